#include "arkiv/readers.hpp"

#include "arkiv/archive.hpp"

namespace arkiv {

namespace {

// A numbered split set: its joined content is detected again and read by the reader that fits it.
Result<std::unique_ptr<Backend>> open_split(const ArchiveSource& source, const Detection& d, const OpContext& ctx) {
    auto r = detect_and_open(source.opened_path(), d, ctx);
    if (r && !*r) return fail(Error::unknown_format());
    return r;
}

struct Reader {
    ReaderKind kind;
    OpenReader open;
};

constexpr Reader READERS[] = {
    {ReaderKind::Zip, backend::zip::open},       {ReaderKind::SevenZip, backend::sevenz::open},
    {ReaderKind::Rar, backend::rar::open},       {ReaderKind::Tar, backend::tar::open},
    {ReaderKind::Stream, backend::stream::open}, {ReaderKind::Split, open_split},
};

}  // namespace

OpenReader reader_for(ReaderKind kind) {
    // Every legacy kind is read by the legacy-format library through one adapter.
    if (is_legacy(kind)) return backend::relic::open;
    for (const auto& r : READERS)
        if (r.kind == kind) return r.open;
    return nullptr;
}

}  // namespace arkiv
