/*
 * Decides which reader opens an archive and packs the result into an Archive. Opening starts with
 * volume::detect, which looks at the first member's bytes and then at the name; a plain answer
 * goes straight to open_backend. An unknown format or a Pe file takes split_route instead, where
 * detect_and_open probes the joined content of the volumes and, failing a signature or an embedded
 * archive, works through the fallback table. The Split reader also comes back to detect_and_open,
 * so these functions must keep treating a null backend as "nothing fits", not as an error.
 */
#include "arkiv/archive.hpp"

#include "arkiv/detect.hpp"
#include "arkiv/naming.hpp"
#include "arkiv/readers.hpp"

namespace arkiv {
namespace fs = std::filesystem;
using codecs::io::Whence;

namespace {

struct HeadTail {
    std::vector<uint8_t> head;
    std::vector<uint8_t> tail;
};

// Takes the length from a seek to the end, then reads the first and last stretches. Input shorter
// than DETECT_TAIL_BYTES gets an empty tail, and in short input the head and tail may overlap.
// Both buffers are cut to what was actually read, so no zero padding is mistaken for content.
codecs::io::IoResult<HeadTail> read_head_tail(codecs::io::SeekReader& r) {
    HeadTail out;
    auto length = r.seek(0, Whence::End);
    if (!length) return std::unexpected(length.error());
    if (auto s = r.seek(0, Whence::Start); !s) return std::unexpected(s.error());
    out.head.resize(size_t(std::min<uint64_t>(*length, DETECT_HEAD_BYTES)));
    auto got = codecs::io::read_full(r, out.head);
    if (!got) return std::unexpected(got.error());
    out.head.resize(*got);
    if (*length >= DETECT_TAIL_BYTES) {
        if (auto s = r.seek(-int64_t(DETECT_TAIL_BYTES), Whence::End); !s) return std::unexpected(s.error());
        out.tail.resize(DETECT_TAIL_BYTES);
        auto t = codecs::io::read_full(r, out.tail);
        if (!t) return std::unexpected(t.error());
        out.tail.resize(*t);
    }
    return out;
}

// Archive fields taken from an opened reader.
Archive archive_from(std::optional<volume::VolumeSet> volumes, bool by_content, Format format,
                     std::unique_ptr<Backend> backend) {
    Archive a;
    a.volumes = std::move(volumes);
    a.by_content = by_content;
    a.format = format;
    // The header must be asked before the next line moves the backend away.
    a.inner = backend->header_info().inner;
    a.backend = std::move(backend);
    return a;
}

Result<Archive> split_route(const fs::path& path, const OpContext& ctx) {
    // Split only fills the format field here; detect_and_open chooses from the content and does
    // not read it.
    Detection d{volume::find_members(path), false, Format::Split, std::nullopt};
    auto backend = detect_and_open(path, d, ctx);
    if (!backend) return fail(backend.error());
    // Success with a null pointer means that no reader took the data, which becomes the
    // unknown-format error here.
    if (!*backend) return fail(Error::unknown_format());
    Format found = (*backend)->header_info().format;
    return archive_from(volume::find_members(path), true, found, std::move(*backend));
}

// The readers tried, in order, when the joined content shows no signature and no embedded archive.
enum class TriedWhen : uint8_t { Always, Executable, WindowsExecutable };
enum class Claim : uint8_t {
    FromDetection,  // by_content as detection had it
    ByContent,      // by_content true: only content can make these readers accept the data
};
enum class Accept : uint8_t {
    Opened,       // a reader that opens is the answer; errors other than final ones mean "not this"
    WithEntries,  // as Opened, but a reader that lists nothing is dropped too
    Anything,     // the reader's result, error included, is the answer
};
struct Fallback {
    Format format;
    TriedWhen when;
    Claim claim;
    Accept accept;
};
// The order matters. Pe accepts any outcome, so for data starting with MZ its row ends the search,
// and a row placed after it would not be reached.
constexpr Fallback FALLBACKS[] = {
    {Format::Zip, TriedWhen::Always, Claim::FromDetection, Accept::Opened},
    {Format::Rar, TriedWhen::Always, Claim::FromDetection, Accept::Opened},
    {Format::Cab, TriedWhen::Executable, Claim::ByContent, Accept::Opened},
    {Format::Compound, TriedWhen::Executable, Claim::ByContent, Accept::WithEntries},
    {Format::Pe, TriedWhen::WindowsExecutable, Claim::ByContent, Accept::Anything},
};

bool tried(TriedWhen when, const ContentProbe& probe) {
    switch (when) {
        case TriedWhen::Always: return true;
        case TriedWhen::Executable: return probe.executable;
        case TriedWhen::WindowsExecutable: return probe.windows_executable;
    }
    return false;
}

}  // namespace

Result<Detection> volume::detect(const fs::path& path) {
    auto members = find_members(path);
    // This refers into members, which therefore must not be moved before the file is opened.
    const fs::path& examined = members ? members->members.front() : path;
    auto reader = codecs::io::FileReader::open(examined.native());
    if (!reader) return fail(Error::io(reader.error()));
    auto bytes = read_head_tail(**reader);
    if (!bytes) return fail(Error::io(bytes.error()));

    naming::NameFormat by_name;
    // The name comes from the path given, even when the bytes come from the set's first member.
    if (auto name = utf8_file_name(path)) by_name = naming::format_for_name(*name);

    // The tail of a numbered set's first member is not the end of the archive.
    bool numbered = members && members->scheme == VolumeScheme::Numbered;
    auto found = detect_format(bytes->head, numbered ? std::span<const uint8_t>{} : std::span<const uint8_t>(bytes->tail));
    if (found) {
        // The name's inner format counts only if the content agrees with its outer one. For
        // a.tar.gz holding gzip data the inner format is Tar; if the same file holds another
        // format, the inner one is dropped.
        auto inner = by_name.format == found ? by_name.inner : std::nullopt;
        return Detection{std::move(members), true, *found, inner};
    }
    // Content has priority; the name alone decides only when no signature was found, and
    // by_content is then false.
    if (by_name.format) return Detection{std::move(members), false, *by_name.format, by_name.inner};
    return fail(Error::unknown_format());
}

// Examines the source as one joined stream, so the tail is the true end even for a volume set.
// Checkpoints before and after the reads let a cancelled job stop before the search for an
// embedded archive.
Result<ContentProbe> probe_content(const ArchiveSource& source, const OpContext& ctx) {
    if (auto c = ctx.checkpoint(); !c) return fail(c.error());
    HeadTail bytes;
    {
        // The scope drops this reader before find_embedded_archive gets the source.
        auto reader = source.open_reader();
        if (!reader) return fail(Error::io(reader.error()));
        auto read = read_head_tail(**reader);
        if (!read) return fail(Error::io(read.error()));
        bytes = std::move(*read);
    }
    if (auto c = ctx.checkpoint(); !c) return fail(c.error());

    ContentProbe probe;
    probe.signature = detect_format(bytes.head, bytes.tail);
    // The tar test runs only when detect_format found nothing, so it cannot displace another
    // signature.
    if (!probe.signature && is_tar_header(bytes.head)) probe.signature = Format::Tar;
    probe.executable = is_executable(bytes.head);
    probe.windows_executable = bytes.head.size() >= 2 && bytes.head[0] == 'M' && bytes.head[1] == 'Z';
    if (!probe.signature && probe.executable) {
        auto embedded = find_embedded_archive(source, ctx);
        if (!embedded) return fail(embedded.error());
        if (*embedded) probe.embedded = (*embedded)->format;
    }
    return probe;
}

// Tries a signature first, then an embedded archive, then the fallbacks. A null backend inside a
// successful result means nothing fitted; callers must test for it before using the pointer.
Result<std::unique_ptr<Backend>> detect_and_open(const fs::path& path, const Detection& d, const OpContext& ctx) {
    auto probe = probe_content(ArchiveSource::from_volume_set(path, d.volumes), ctx);
    if (!probe) return fail(probe.error());
    if (probe->signature) return open_backend(path, Detection{d.volumes, true, *probe->signature, d.inner}, ctx);
    if (probe->embedded) {
        // Copying d keeps by_content as detection had it, unlike the signature case above, which
        // sets it to true.
        Detection g = d;
        g.format = *probe->embedded;
        return open_backend(path, g, ctx);
    }

    for (const auto& step : FALLBACKS) {
        if (!tried(step.when, *probe)) continue;
        if (auto c = ctx.checkpoint(); !c) return fail(c.error());
        bool by_content = step.claim == Claim::ByContent || d.by_content;
        auto r = open_backend(path, Detection{d.volumes, by_content, step.format, d.inner}, ctx);
        // A final error stops the search at once. Other failures fall through to the next row, and
        // so does a WithEntries reader that opens but lists nothing.
        if (step.accept == Accept::Anything || (!r && r.error().is_final())) return r;
        if (r && (step.accept == Accept::Opened || !(*r)->entries().empty())) return r;
    }
    return std::unique_ptr<Backend>{};
}

Result<std::unique_ptr<Backend>> open_backend(const fs::path& path, const Detection& d, const OpContext& ctx) {
    OpenReader reader = reader_for(info(d.format).reader);
    if (!reader) return fail(Error::unsupported(d.format, "reading"));
    return reader(ArchiveSource::from_volume_set(path, d.volumes), d, ctx);
}

Result<Archive> open(const fs::path& path, const OpContext& ctx) {
    auto d = volume::detect(path);
    if (!d) {
        if (d.error().tag() == Error::Tag::UnknownFormat) return split_route(path, ctx);
        return fail(d.error());
    }
    // A Pe file may carry an archive, so its joined content is probed before it is read as a plain
    // executable.
    if (d->format == Format::Pe) return split_route(path, ctx);
    auto backend = open_backend(path, *d, ctx);
    if (!backend) return fail(backend.error());
    bool split = d->format == Format::Split;
    // Split says only how the data is stored, so the format comes from the backend that read the
    // joined content. It must be read before the backend is moved below.
    Format format = split ? (*backend)->info().format : d->format;
    return archive_from(std::move(d->volumes), split || d->by_content, format, std::move(*backend));
}

}  // namespace arkiv
