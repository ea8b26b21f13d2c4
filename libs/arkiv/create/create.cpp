/*
 * Decides how a request for an archive is carried out. create_archive resolves the format, makes
 * its refusals and then takes one of three ways: adding to the existing file, calling the format's
 * writer, or building a self-extractor. write_new is the plain step beneath it, which finds the
 * writer in a table and calls it, and it is also what the self-extracting build receives.
 */
#include "arkiv/create/create.hpp"

#include <array>

#include "codecs/try.hpp"

#include "arkiv/backend/aar/create.hpp"
#include "arkiv/backend/cab/create.hpp"
#include "arkiv/backend/dmg/write.hpp"
#include "arkiv/backend/iso/write.hpp"
#include "arkiv/backend/rar/create.hpp"
#include "arkiv/backend/sevenz/create.hpp"
#include "arkiv/backend/sfx/build.hpp"
#include "arkiv/backend/tar/create.hpp"
#include "arkiv/backend/uue/create.hpp"
#include "arkiv/backend/wim/create.hpp"
#include "arkiv/backend/zip/create.hpp"
#include "arkiv/update/update.hpp"

namespace arkiv::create {
namespace fs = std::filesystem;

namespace {

using WriterFunction = Result<CreateSummary> (*)(const fs::path&, std::span<const InputItem>, const CreateOptions&,
                                                 const OpContext&);

// Holds a plain function pointer rather than the header's std::function, so that the table can be
// constexpr; an entry point must therefore match WriterFunction exactly and carry no state.
struct WriterSlot {
    WriterKind kind;
    WriterFunction write;
};

// Every writer kind, in numbering order; each writer puts its entry point in its own line.
constexpr std::array<WriterSlot, 11> WRITERS = {{
    {WriterKind::Zip, backend::zip::write_zip},
    {WriterKind::SevenZip, backend::sevenz::write_new_archive},
    {WriterKind::Rar, backend::rar::create},
    {WriterKind::Cab, backend::cab::write_cab},
    {WriterKind::Tar, backend::tar::write_tar},
    {WriterKind::Stream, backend::tar::write_compressed_stream},
    {WriterKind::Uue, backend::uue::write_uue},
    {WriterKind::Iso, backend::iso::write_iso},
    {WriterKind::Dmg, backend::dmg::write},
    {WriterKind::Wim, backend::wim::write},
    {WriterKind::AppleArchive, backend::aar::write_aar},
}};

// Searches by kind, so the place of a line in the table does not matter. A kind without a line,
// such as WriterKind::None, gives null, which the caller must check before calling.
WriterFunction writer_for(WriterKind kind) {
    for (const auto& slot : WRITERS)
        if (slot.kind == kind) return slot.write;
    return nullptr;
}

// An archive already at the destination, of a format that can be changed in place, receives the
// items through the update, under the options' update mode, instead of being replaced. A
// self-extractor or a volume set is always written anew: the updates write neither.
bool updates_existing(const fs::path& destination, Format format) {
    // With an error code the query does not throw: a destination that is missing or cannot be
    // examined counts as no existing file, and the request goes on to the ordinary writer.
    std::error_code ec;
    return (info(format).capabilities & Capabilities::Modify) != 0 && fs::is_regular_file(destination, ec);
}

Result<CreateSummary> add_to_existing(const fs::path& destination, std::span<const InputItem> items,
                                      const CreateOptions& options, const OpContext& ctx) {
    // Each item becomes one addition, in the order given; an empty list still runs the update,
    // with no changes.
    std::vector<update::UpdateOp> changes;
    changes.reserve(items.size());
    for (const auto& item : items) changes.push_back(update::AddItem{item});
    return update::update_archive(destination, std::move(changes), options.clone(), ctx);
}

}  // namespace

Result<CreateSummary> write_new(const fs::path& destination, std::span<const InputItem> items,
                                const CreateOptions& options, const OpContext& ctx) {
    auto format = format_from_index(options.format);
    if (!format) return fail(Error::unknown_format());
    WriterFunction write = writer_for(info(*format).writer);
    if (!write) return fail(Error::unsupported(*format, "creating archives"));
    return write(destination, items, options, ctx);
}

Result<CreateSummary> create_archive(const fs::path& destination, std::span<const InputItem> items,
                                     const CreateOptions& options, const OpContext& ctx) {
    auto format = format_from_index(options.format);
    if (!format) return fail(Error::unknown_format());
    const bool volumes = options.volumes().has_value();
    // Tested here although write_new refuses the same, because the update and self-extracting
    // routes below do not pass through write_new first.
    if (info(*format).writer == WriterKind::None)
        return fail(Error::unsupported(*format, "creating archives"));
    // Volumes choose the message before the format does: lock with volumes on a ZIP reports
    // "locking multi-volume archives", not "locking archives".
    if (options.lock && (*format != Format::Rar || volumes))
        return fail(Error::unsupported(*format, volumes ? "locking multi-volume archives" : "locking archives"));
    if (!options.sfx_module && !volumes && updates_existing(destination, *format))
        return add_to_existing(destination, items, options, ctx);
    if (!options.sfx_module) return write_new(destination, items, options, ctx);
    // From here on a self-extractor is wanted. The format is tested before the volumes, so an ISO
    // with both is refused for its format.
    if (*format != Format::SevenZip && *format != Format::Zip)
        return fail(Error::unsupported(*format, "creating self-extracting archives"));
    if (volumes) return fail(Error::unsupported(*format, "creating self-extracting volumes"));
    // Passing write_new rather than create_archive means that an archive written through it goes
    // straight to its writer, without the update route or a second self-extracting build.
    return backend::sfx::build_self_extracting(destination, items, options, ctx, write_new);
}

}  // namespace arkiv::create
