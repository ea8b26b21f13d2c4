// Opening a single-stream file: a tar or cpio archive inside is shown as that archive, anything
// else as one entry.
#include <sys/stat.h>

#include <cstring>

#include "arkiv/backend/lrzip/reader.hpp"
#include "arkiv/backend/single/backend.hpp"
#include "arkiv/backend/stream/chain.hpp"
#include "arkiv/backend/stream/cpio.hpp"
#include "arkiv/backend/stream/lzw.hpp"
#include "arkiv/backend/stream/probe.hpp"
#include "arkiv/backend/tar/backend.hpp"
#include "arkiv/detect.hpp"
#include "arkiv/readers.hpp"

namespace arkiv::backend::stream {

namespace {

// A gzip member's stored name is the compressing program's idea of the file name, possibly with the
// folders it came from ("a/b", "../../x"): only its last component names the output. Empty when
// nothing usable is left, so the name comes from the archive's own.
std::string safe_stored_name(const std::optional<std::string>& stored) {
    if (!stored) return {};
    // Both separators count, whichever system wrote the name: "docs\a.txt" gives "a.txt". A name
    // ending in a separator, such as "dir/", leaves an empty leaf, which the caller treats like no
    // name at all.
    size_t cut = stored->find_last_of("/\\");
    std::string leaf = cut == std::string::npos ? *stored : stored->substr(cut + 1);
    // These would name a folder rather than a file, as the leaf of "a/.." does.
    if (leaf == "." || leaf == "..") return {};
    return leaf;
}

bool prefix_ok(Format format, std::span<const uint8_t> p) {
    // The length is compared first, so a file shorter than its magic is refused instead of being
    // read past its end.
    auto starts = [&](std::initializer_list<uint8_t> magic) {
        return p.size() >= magic.size() && std::equal(magic.begin(), magic.end(), p.begin());
    };
    switch (format) {
        case Format::Gzip: return starts({0x1F, 0x8B});
        case Format::Bzip2: return starts({'B', 'Z', 'h'});
        case Format::Xz: return starts({0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00});
        case Format::Lzip: return starts({'L', 'Z', 'I', 'P'});
        case Format::Zstd: return starts({0x28, 0xB5, 0x2F, 0xFD});
        // Brotli data has no magic number, so one byte is enough here and a wrong guess shows only
        // when decoding starts.
        case Format::Brotli: return !p.empty();
        case Format::Lrzip: return starts({'L', 'R', 'Z', 'I'});
        case Format::Compress: return starts({0x1F, 0x9D});
        // Formats without a magic to test, .lzma among them, are held only to the 13 bytes that
        // probe_lzma reads as a header: a 12-byte file fails here.
        default: return p.size() >= 13;
    }
}

const char* method_text(Format format) {
    switch (format) {
        case Format::Gzip: return "Deflate";
        case Format::Bzip2: return "BZip2";
        case Format::Xz: return "LZMA2";
        case Format::Lzma: case Format::Lzip: return "LZMA";
        case Format::Zstd: return "Zstandard";
        case Format::Brotli: return "Brotli";
        case Format::Lrzip: return "LRZIP";
        default: return "LZW";
    }
}

// Tells the errors that end the open from those that only mean "not this kind of archive". After a
// cancel or a limit, trying the next reading of the same stream would be pointless or would hit
// the same limit.
bool stops_search(const Error& e) {
    return e.tag() == Error::Tag::Cancelled || e.tag() == Error::Tag::LimitExceeded;
}

std::optional<Timestamp> file_mtime(const std::filesystem::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // The range is checked before the value is narrowed to uint32_t; a time outside it is given up
    // as a whole.
    if (st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1'000'000'000) return std::nullopt;
    return Timestamp{int64_t(st.st_mtim.tv_sec), uint32_t(st.st_mtim.tv_nsec)};
}

}  // namespace

Result<std::unique_ptr<Backend>> open(const std::filesystem::path& path, const Detection& d, const OpContext& ctx) {
    using codecs::io::Whence;
    if (auto r = ctx.checkpoint(); !r) return fail(r.error());
    const Format format = d.format;
    ArchiveSource source = ArchiveSource::from_volume_set(path, d.volumes);
    auto raw = source.open_reader();
    if (!raw) return fail(Error::io(raw.error()));

    uint8_t prefix[16];
    auto got = codecs::io::read_full(**raw, prefix);
    if (!got) return fail(Error::io(got.error()));
    // Only the bytes really read are tested, since a file under 16 bytes leaves the rest of prefix
    // unset.
    if (!prefix_ok(format, std::span(prefix, *got)))
        return fail(Error::corrupt("invalid " + std::string(name(format)) + " header"));

    if (format == Format::Lrzip) {
        uint8_t header[lrzip::HEADER_SIZE] = {};
        if (auto r = (*raw)->seek(0, Whence::Start); !r) return fail(Error::io(r.error()));
        auto n = codecs::io::read_full(**raw, header);
        if (!n) return fail(Error::io(n.error()));
        // Byte 22 is looked at only when at least 23 bytes were read. Asking for the password here
        // comes before any attempt to decode the stream.
        if (*n >= 23 && std::memcmp(header, "LRZI", 4) == 0 && header[22] != 0) return fail(Error::password_required());
    }
    if (format == Format::Compress) {
        if (auto r = (*raw)->seek(0, Whence::Start); !r) return fail(Error::io(r.error()));
        // Built only so that a bad header fails the open. The reader takes over raw, so raw has to
        // be opened again afterwards.
        auto tested = lzw_reader(std::move(*raw));
        if (!tested) return fail(tested.error());
        raw = source.open_reader();
        if (!raw) return fail(Error::io(raw.error()));
    }

    const uint32_t threads = ctx.thread_count();
    StreamSource streams(ctx, source, threads, format);
    const uint64_t packed = source.size();

    // Tar inside: by the name (.tgz) or by the first decoded block.
    std::vector<uint8_t> head;
    // When detection already names tar, nothing is decoded here and head stays empty.
    bool tar_inside = d.inner == Format::Tar;
    if (!tar_inside) {
        auto decoded = streams.open();
        if (!decoded) return fail(decoded.error());
        head.resize(512);
        size_t filled = 0;
        // A decoder may hand out fewer bytes than asked for, so reading goes on until the block is
        // full or the data ends.
        while (filled < head.size()) {
            auto n = (*decoded)->read(std::span(head).subspan(filled));
            if (!n) {
                // Running out of memory fails the open. Other decoding errors merely end the
                // probe: the block is then short, so the tar test fails, and the cpio test sees
                // what was decoded.
                if (n.error().kind() == codecs::io::IoKind::OutOfMemory) return fail(Error::limit_exceeded("codec memory"));
                break;
            }
            if (*n == 0) break;
            filled += *n;
        }
        head.resize(filled);
        tar_inside = filled == 512 && is_tar_header(head);
    }
    if (tar_inside) {
        // The backend gets a copy of streams, which leaves the original usable for the cpio and
        // single-entry attempts below.
        auto tar = tar::TarBackend::create(streams, path, format, ctx);
        if (tar) {
            // Replaces what create() filled in from the one file at path, with its volume count of
            // 1, by the figures for the whole volume set.
            ArchiveInfo& info = (*tar)->info();
            info.method = method_text(format);
            info.packed_size = packed;
            info.volumes = source.volume_count();
            return std::unique_ptr<Backend>(std::move(*tar));
        }
        // Any other error means the data did not hold up as a tar, and the search goes on.
        // Emptying head keeps a block already taken for tar from being tested as cpio too.
        if (stops_search(tar.error())) return fail(tar.error());
        head.clear();
    }

    if (d.inner == Format::Cpio || is_cpio(head)) {
        auto cpio = open_cpio(streams, path.string(), source.volume_count(), packed);
        if (cpio) return std::move(*cpio);
        if (stops_search(cpio.error())) return fail(cpio.error());
    }

    single::MemberFacts facts;
    std::optional<std::string> stored_name;
    if (format == Format::Gzip) {
        // The prefix read moved raw forward by up to 16 bytes, and gzip_info reads the header from
        // wherever the reader stands.
        if (auto r = (*raw)->seek(0, Whence::Start); !r) return fail(Error::io(r.error()));
        auto gz = gzip_info(**raw);
        if (!gz) return fail(gz.error());
        stored_name = gz->name;
        facts.size = gz->size;
        facts.modified = gz->modified;
    } else {
        // Outside gzip no stored time is read, so the entry takes the modification time of the
        // file on disk.
        facts.modified = file_mtime(path);
        if (format == Format::Lrzip) {
            // The size is optional: a failed seek leaves it absent and the open still succeeds.
            // The lzip and .lzma probes below do their own seeking.
            if ((*raw)->seek(0, Whence::Start)) facts.size = lrzip::probe(**raw);
        } else if (format == Format::Lzip) {
            facts.size = lzip_members(**raw);
        } else if (format == Format::Lzma) {
            facts.size = probe_lzma(**raw);
        }
    }
    facts.name = safe_stored_name(stored_name);
    // Reached for formats without a stored name as well as for gzip names that safe_stored_name
    // refused.
    if (facts.name.empty()) facts.name = single::member_name(path, format);
    // The last use of streams and facts, so both are moved.
    return std::unique_ptr<Backend>(single::SingleBackend::create(path.string(), format, source.volume_count(),
                                                                  method_text(format), std::move(facts),
                                                                  std::move(streams), packed));
}

}  // namespace arkiv::backend::stream
