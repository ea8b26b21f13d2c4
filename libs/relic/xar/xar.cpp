/*
 * Turns the XML table of contents into a flat list of entries and decodes their data from the heap
 * on request. open reads the header, inflates and parses the table, then walk_toc fills a Walk
 * with entries, locators, ids and open hard links. complete_links must run after the whole walk,
 * as a link may come before its original. The finished table goes to XarArchive, whose extract
 * runs heap bytes through a decoder and an optional SHA-1 check, unless a stored "Content" file
 * opens as cpio and replaces the listing.
 */
#include "relic/xar/xar.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/bytes.hpp"
#include "codecs/io.hpp"
#include "codecs/try.hpp"
#include "codecs/utf8.hpp"
#include "codecs/wrapped_inflate.hpp"
#include "relic/cpio/cpio.hpp"
#include "relic/listing.hpp"
#include "relic/payload/batch.hpp"
#include "relic/payload/payload.hpp"
#include "relic/util/copy.hpp"
#include "relic/util/writers.hpp"

namespace relic::xar {

namespace {

enum class Encoding : uint8_t { Stored = 0, Zlib = 1, Bzip2 = 2, Lzma = 3, Xz = 4 };

// Where an entry's data lies, with offset counted from the start of the heap and length in packed
// bytes. The default kind is NoData, so directories, symlinks and unresolved hard links extract as
// zero bytes without further marking.
struct Locator {
    enum Kind : uint8_t { Data = 0, DataWithDigest = 1, NoData = 2 };
    uint64_t offset = 0;
    uint64_t length = 0;
    uint8_t kind = NoData;
    std::array<uint8_t, 20> digest{};
    Encoding encoding = Encoding::Stored;
};

Error toc_too_large() { return Error::corrupt("XAR TOC too large"); }

// Inflates the table of contents, refusing more than MAX_TOC bytes of it.
Result<std::vector<uint8_t>> inflate_toc(std::vector<uint8_t> packed, uint64_t declared) {
    auto inflater = codecs::WrappedInflater::open(std::make_unique<codecs::io::OwnedMemoryReader>(std::move(packed)),
                                                  codecs::InflateWrapper::Zlib);
    std::vector<uint8_t> toc;
    // The declared size is just a hint for the reservation; the real limit is tested on the bytes
    // that come out of the inflater.
    toc.reserve(size_t(std::min(declared, MAX_TOC)));
    std::vector<uint8_t> buffer(util::COPY_CHUNK);
    for (;;) {
        auto n = inflater->read(buffer);
        if (!n) {
            if (n.error().kind() == codecs::io::IoKind::Interrupted) continue;
            return std::unexpected(Error::corrupt("bad XAR TOC"));
        }
        if (*n == 0) return toc;
        // Tested before the insert, so toc does not grow past MAX_TOC even when the data inflates
        // to more than was declared.
        if (toc.size() + *n > MAX_TOC) return std::unexpected(toc_too_large());
        toc.insert(toc.end(), buffer.begin(), buffer.begin() + ptrdiff_t(*n));
    }
}

// An optional '+' and at least one digit, fitting in 64 bits. The character tests come first in
// the condition below, so the overflow test works on a real digit value.
std::optional<uint64_t> decimal(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9' || v > (UINT64_MAX - uint64_t(c - '0')) / 10) return std::nullopt;
        v = v * 10 + uint64_t(c - '0');
    }
    return v;
}

// "0644" runs through 0, 6, 52 and 420. Empty text, a digit above 7 or a value over 32 bits gives
// no mode at all.
std::optional<uint32_t> octal_mode(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '7') return std::nullopt;
        v = v * 8 + uint64_t(c - '0');
        // Checked after the step: v was at most UINT32_MAX before it, so v * 8 + 7 still fits in
        // 64 bits.
        if (v > UINT32_MAX) return std::nullopt;
    }
    return uint32_t(v);
}

// "2020-01-02T03:04:05Z": digit groups at fixed places, the characters between them unchecked; a
// group may instead be "+" and one digit fewer.
std::optional<Time> parse_mtime(std::string_view s) {
    // The last group ends at 17 + 2 = 19, so this test gives the groups below their full width and
    // front() has a character to read. Text after the seconds is not read.
    if (s.size() < 19) return std::nullopt;
    auto group = [&](size_t at, size_t width) -> std::optional<uint32_t> {
        std::string_view g = s.substr(at, width);
        if (g.front() == '+') g.remove_prefix(1);
        if (g.empty()) return std::nullopt;
        uint32_t v = 0;
        for (char c : g) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + uint32_t(c - '0');
        }
        return v;
    };
    auto y = group(0, 4), mo = group(5, 2), d = group(8, 2), h = group(11, 2), mi = group(14, 2), sec = group(17, 2);
    if (!y || !mo || !d || !h || !mi || !sec) return std::nullopt;
    return civil_to_unix(*y, *mo, *d, *h, *mi, *sec);
}

// Two hex digits make a byte, the high half first: "a9" leaves 0x0a after the first digit and 0xa9
// after the second. A wrong length or character gives nothing, and walk_toc then leaves the file
// unchecked.
std::optional<std::array<uint8_t, 20>> sha1_text(std::string_view s) {
    if (s.size() != 40) return std::nullopt;
    std::array<uint8_t, 20> out{};
    for (size_t i = 0; i < 40; ++i) {
        const char c = s[i];
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0) return std::nullopt;
        out[i / 2] = uint8_t(out[i / 2] << 4 | v);
    }
    return out;
}

// The gzip style names zlib-wrapped data here. A style not in this list, or none, means the heap
// bytes are passed on as they are.
Encoding encoding_of(std::string_view style) {
    if (style == "application/x-gzip") return Encoding::Zlib;
    if (style == "application/x-bzip2") return Encoding::Bzip2;
    if (style == "application/x-lzma") return Encoding::Lzma;
    if (style == "application/x-xz") return Encoding::Xz;
    return Encoding::Stored;
}

// The name shown in the listing, independent of the decoder choice: "application/x-bzip2" becomes
// "x-bzip2", and a missing style stays empty.
std::string method_of(std::string_view style) {
    while (style.starts_with("application/")) style.remove_prefix(12);
    return std::string(style);
}

// The casts matter because std::tolower is undefined for a negative char.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(uint8_t(x)) == std::tolower(uint8_t(y)); });
}

// A hard link that names its original by id, to be given the original's data.
struct PendingLink {
    // An index into Walk's table, not a reference, because the table still grows while the walk
    // runs.
    size_t entry;
    std::string target_id;
};

// State shared by the recursive walk and complete_links. It owns its strings, so open can drop the
// XML document once both are done.
struct Walk {
    EntryTable<Locator> table;
    std::map<std::string, size_t> by_id;
    std::vector<PendingLink> links;
};

// Called with the root element, whose own name is not checked; "toc" must be its direct child.
pugi::xml_node find_toc(pugi::xml_node node) { return node.child("toc"); }

void walk_toc(pugi::xml_node node, const std::string& parent, int depth, Walk& walk) {
    // Depth is 0 for files directly under "toc", so a file with 256 "file" ancestors is still
    // listed. The limit also bounds the recursion.
    if (depth > MAX_DEPTH) return;
    for (pugi::xml_node file : node.children("file")) {
        std::string name = file.child("name").child_value();
        // Skips the nested files as well, since they would have no parent path.
        if (name.empty()) continue;
        // Keeps one element to one path level: "a/b" becomes "a_b" and cannot pose as a file
        // inside another directory.
        std::replace(name.begin(), name.end(), '/', '_');
        const std::string path = parent.empty() ? name : parent + "/" + name;
        pugi::xml_node type_node = file.child("type");
        // A view into the XML document, like style below; both need the document to stay loaded
        // during the walk.
        const std::string_view type = type_node ? std::string_view(type_node.child_value()) : std::string_view("file");
        Entry e;
        e.name = path;
        e.is_dir = type == "directory";
        e.unix_mode = octal_mode(file.child("mode").child_value());
        e.mtime = parse_mtime(file.child("mtime").child_value());
        Locator loc;
        pugi::xml_node data = file.child("data");
        // Comes before the data test, so a symlink is listed with size 0 and no payload even if it
        // has a data element.
        if (type == "symlink") {
            e.link_target = file.child("link").child_value();
            e.size = 0;
        } else if (!data) {
            if (!e.is_dir) e.size = 0;
        } else {
            // "size" is the extracted length and "length" the packed one in the heap. A missing or
            // malformed number counts as 0.
            e.size = decimal(data.child("size").child_value()).value_or(0);
            const uint64_t length = decimal(data.child("length").child_value()).value_or(0);
            e.packed_size = length;
            const std::string_view style = data.child("encoding").attribute("style").value();
            e.method = method_of(style);
            // A directory with a data element keeps the listed sizes, but its locator stays NoData
            // and nothing is extracted for it.
            if (!e.is_dir) {
                loc.offset = decimal(data.child("offset").child_value()).value_or(0);
                loc.length = length;
                loc.encoding = encoding_of(style);
                loc.kind = Locator::Data;
                pugi::xml_node sum = data.child("extracted-checksum");
                if (iequals(sum.attribute("style").value(), "sha1"))
                    if (auto digest = sha1_text(sum.child_value())) {
                        loc.digest = *digest;
                        loc.kind = Locator::DataWithDigest;
                    }
            }
        }
        // Taken before the push, this is the position the entry will have. The push comes before
        // the recursion, so a parent precedes its children.
        const size_t index = walk.table.entries.size();
        // emplace keeps the first entry when an id occurs twice.
        if (auto id = file.attribute("id"); id) walk.by_id.emplace(id.value(), index);
        if (type == "hardlink" && !data) {
            const std::string target = type_node.attribute("link").value();
            // "original" marks the file that holds the data itself and is not an id to look up.
            if (!target.empty() && target != "original") walk.links.push_back({index, target});
        }
        walk.table.push(std::move(e), loc);
        walk_toc(file, path, depth + 1, walk);
    }
}

// Hard links are stored once, with the original; every other name of the file gets its data.
void complete_links(Walk& walk) {
    // Runs in document order, so a link to another link gets data only if that one was completed
    // earlier. A link with an unknown id, or whose target has no data, keeps size 0.
    for (const auto& link : walk.links) {
        auto it = walk.by_id.find(link.target_id);
        if (it == walk.by_id.end()) continue;
        const Entry& original = walk.table.entries[it->second];
        const Locator& data = walk.table.locators[it->second];
        if (data.kind == Locator::NoData || original.is_dir) continue;
        Entry& e = walk.table.entries[link.entry];
        e.size = original.size;
        e.packed_size = original.packed_size;
        e.method = original.method;
        // Copies offset, encoding and digest together, so both names decode the same heap bytes
        // with the same check.
        walk.table.locators[link.entry] = data;
    }
}

// Nested files carry their parent's path and slashes in names were replaced, so an exact match
// means a top-level file.
std::optional<size_t> find_content(const std::vector<Entry>& entries) {
    for (size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].is_dir && entries[i].name == "Content") return i;
    return std::nullopt;
}

StreamCodec codec_of(Encoding e) {
    switch (e) {
        case Encoding::Zlib: return StreamCodec::Zlib;
        case Encoding::Bzip2: return StreamCodec::Bzip2;
        case Encoding::Lzma: return StreamCodec::Lzma;
        case Encoding::Xz: return StreamCodec::Xz;
        case Encoding::Stored: break;
    }
    return StreamCodec::Stored;
}

class XarArchive final : public Archive {
public:
    XarArchive(SharedSource heap, EntryTable<Locator> table, ArchiveInfo info)
        : heap_(std::move(heap)), table_(std::move(table)), info_(std::move(info)) {}

    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return table_.entries; }

    Result<uint64_t> extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) override {
        if (index >= table_.entries.size()) return std::unexpected(index_out_of_range(index));
        const Locator& loc = table_.locators[index];
        if (loc.kind == Locator::NoData) return 0;
        // Just this entry's part of the heap is given to the decoder.
        ZK_TRY(decoder, stream_decoder(heap_.window(loc.offset, loc.length), codec_of(loc.encoding)));
        util::ProgressWriter counted(sink, progress);
        // Decoded bytes pass through the hasher, then the counter, then the sink. Hashing is
        // switched on only when the table gave a usable digest.
        util::DigestWriter hashed(counted, loc.kind == Locator::DataWithDigest);
        std::vector<uint8_t> buffer(util::COPY_CHUNK);
        for (;;) {
            if (!progress.keep_going()) return std::unexpected(Error::cancelled());
            auto n = decoder->read(buffer);
            if (!n) {
                if (n.error().kind() == codecs::io::IoKind::Interrupted) continue;
                return std::unexpected(Error::from_io(n.error()));
            }
            if (*n == 0) break;
            if (auto w = hashed.write(std::span(buffer).first(*n)); !w) return std::unexpected(Error::from_io(w.error()));
        }
        // The digest covers the extracted bytes and is known after the last one, so a mismatch is
        // reported when the sink has already received the data.
        if (auto digest = hashed.finish(); digest && *digest != loc.digest) return std::unexpected(Error::crc());
        return counted.written();
    }

    Result<void> extract_batch(std::span<const size_t> indices, PasswordBytes password, BatchSink& sink) override {
        return payload::batch_one_by_one(*this, indices, password, sink);
    }

private:
    SharedSource heap_;
    EntryTable<Locator> table_;
    ArchiveInfo info_;
};

bool starts_with(const std::vector<uint8_t>& v, std::string_view p) {
    // The size test comes first because the head of a short file may hold fewer bytes than the
    // prefix.
    return v.size() >= p.size() && std::memcmp(v.data(), p.data(), p.size()) == 0;
}

}  // namespace

Result<std::unique_ptr<Archive>> open(SharedSource source) {
    ZK_TRY(header, source.read_exact_vec(0, 28));
    if (std::memcmp(header.data(), "xar!", 4) != 0) return std::unexpected(Error::corrupt("not a XAR archive"));
    const uint64_t header_size = codecs::be16(header.data() + 4);
    const uint64_t packed_len = codecs::be64(header.data() + 8);
    const uint64_t toc_len = codecs::be64(header.data() + 16);
    // Refused before the table is read, so lengths stated in the header cannot ask for huge
    // buffers.
    if (packed_len > MAX_PACKED_TOC || toc_len > MAX_TOC) return std::unexpected(toc_too_large());
    ZK_TRY(packed, source.read_exact_vec(header_size, packed_len));
    ZK_TRY(toc, inflate_toc(std::move(packed), toc_len));
    const std::string text = codecs::utf8_lossy(toc);
    toc = {};

    pugi::xml_document doc;
    // pugixml skips a doctype by default; parse_doctype keeps it as a node, which lets the loop
    // below refuse such a document.
    const auto parsed = doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
    if (!parsed) return std::unexpected(Error::corrupt("bad XAR TOC XML"));
    for (pugi::xml_node n : doc.children())
        if (n.type() == pugi::node_doctype) return std::unexpected(Error::corrupt("bad XAR TOC XML"));
    pugi::xml_node toc_node = find_toc(doc.document_element());
    if (!toc_node) return std::unexpected(Error::corrupt("XAR TOC missing"));

    Walk walk;
    walk_toc(toc_node, "", 0, walk);
    complete_links(walk);
    doc.reset();
    util::add_implied_dirs(walk.table, Locator{});

    // Data offsets count from the end of the packed table. With a header of 28 and a table of 1000
    // bytes the heap starts at 1028, and offset 20 is byte 1048 of the source.
    const uint64_t heap_start = std::min(header_size + packed_len, source.len());
    SharedSource heap = source.window(heap_start, source.len());

    if (auto content = find_content(walk.table.entries)) {
        const Locator& loc = walk.table.locators[*content];
        if (loc.kind != Locator::NoData && loc.encoding == Encoding::Stored) {
            SharedSource window = heap.window(loc.offset, loc.length);
            auto head = window.read_vec_up_to(0, 8);
            if (!head) return std::unexpected(Error::from_io(head.error()));
            const PayloadKind kind = sniff_payload(*head);
            // Covers bare cpio: the ASCII formats start with "07070", and the old binary one with
            // octal 070707, which is 0x71C7 in either byte order.
            const bool cpio_magic = starts_with(*head, "07070") || starts_with(*head, "\xC7\x71") || starts_with(*head, "\x71\xC7");
            if (kind != PayloadKind::Unknown || cpio_magic) {
                auto inner = cpio::open(cpio::PayloadSource{window, kind}, "Xip", source.len());
                // If the payload does not open as cpio, the error is dropped and the plain XAR
                // listing is returned below.
                if (inner) return std::move(*inner);
            }
        }
    }

    ArchiveInfo info;
    info.format_name = "Xar";
    info.physical_size = source.len();
    return std::unique_ptr<Archive>(std::make_unique<XarArchive>(std::move(heap), std::move(walk.table), std::move(info)));
}

}  // namespace relic::xar
