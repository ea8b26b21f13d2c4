#include "arkiv/update/update.hpp"

#include <array>

#include "arkiv/backend/rar/update.hpp"
#include "arkiv/backend/sevenz/update.hpp"
#include "arkiv/backend/tar/update.hpp"
#include "arkiv/backend/zip/update.hpp"

namespace arkiv::update {
namespace fs = std::filesystem;

namespace {

using Updater = Result<CreateSummary> (*)(const fs::path&, std::vector<UpdateOp>, CreateOptions, const OpContext&);

struct UpdaterSlot {
    WriterKind kind;
    Updater update;  // null while that format's update does not exist
};

// The writer kinds whose archives can be changed; each updater puts its entry point in its own line.
constexpr std::array<UpdaterSlot, 4> UPDATERS = {{
    {WriterKind::Zip, backend::zip::update_zip},
    {WriterKind::SevenZip, backend::sevenz::update_sevenz},
    {WriterKind::Rar, backend::rar::update_rar},
    {WriterKind::Tar, backend::tar::update_tar},
}};

}  // namespace

Result<CreateSummary> update_archive(const fs::path& archive, std::vector<UpdateOp> changes, CreateOptions options,
                                     const OpContext& ctx) {
    auto format = format_from_index(options.format);
    if (!format) return fail(Error::unknown_format());
    const WriterKind kind = info(*format).writer;
    for (const auto& slot : UPDATERS)
        if (slot.kind == kind && slot.update) return slot.update(archive, std::move(changes), std::move(options), ctx);
    return fail(Error::unsupported(*format, "updating archives"));
}

}  // namespace arkiv::update
