/*
 * Builds the lists of changes for the update tests and runs them. Deletes and renames open the
 * archive and turn names into entry indexes, so a list belongs to the archive as it was then and
 * must be built anew after an update. Adds come from paths on disk instead.
 */
#include "helpers.hpp"

#include <gtest/gtest.h>

#include "arkiv/archive.hpp"
#include "arkiv/create/inputs.hpp"
#include "testkit.hpp"

namespace update_test {
namespace fs = std::filesystem;
using arkiv::update::UpdateOp;

namespace {

std::vector<arkiv::Entry> listing(const fs::path& archive, const arkiv::OpContext& ctx) {
    auto opened = arkiv::open(archive, ctx);
    EXPECT_TRUE(opened.has_value()) << archive << ": " << (opened ? "" : opened.error().display());
    if (!opened) return {};
    auto entries = opened->backend->entries();
    return {entries.begin(), entries.end()};
}

// Matches the entry itself or anything below it: "sub" covers "sub/b" but not "subway", since a
// slash must follow. The length test keeps that index inside the entry's name.
bool under(std::string_view entry, std::string_view name) {
    return entry == name || (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '/');
}

}  // namespace

std::vector<UpdateOp> deletes(const fs::path& archive, const std::vector<std::string>& names, const arkiv::OpContext& ctx) {
    std::vector<UpdateOp> ops;
    // A name that matches no entry adds no change and reports nothing.
    for (const auto& e : listing(archive, ctx))
        for (const auto& n : names)
            if (under(e.name, n)) ops.push_back(arkiv::update::DeleteEntry{e.index});
    return ops;
}

std::vector<UpdateOp> renames(const fs::path& archive, const std::string& from, const std::string& to,
                              const arkiv::OpContext& ctx) {
    std::vector<UpdateOp> ops;
    // The part after the old name is kept: renaming "sub" to "top" turns "sub/b" into "top/b".
    for (const auto& e : listing(archive, ctx))
        if (under(e.name, from)) ops.push_back(arkiv::update::RenameEntry{e.index, to + e.name.substr(from.size())});
    return ops;
}

std::vector<UpdateOp> adds(const std::vector<fs::path>& paths) {
    auto gathered = arkiv::create::gather_inputs(paths);
    EXPECT_TRUE(gathered.has_value());
    std::vector<UpdateOp> ops;
    if (gathered)
        for (auto& item : gathered->items) ops.push_back(arkiv::update::AddItem{std::move(item)});
    return ops;
}

arkiv::Result<arkiv::CreateSummary> run_update(const fs::path& archive, std::vector<UpdateOp> changes,
                                               arkiv::CreateOptions options, const arkiv::OpContext& ctx) {
    auto detected = arkiv::volume::detect(archive);
    if (!detected) return std::unexpected(detected.error());
    // The detected format replaces whatever the caller set.
    options.format = uint8_t(detected->format);
    return arkiv::update::update_archive(archive, std::move(changes), std::move(options), ctx);
}

std::vector<std::string> temporaries(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with(".tmp")) out.push_back(e.path().filename().string());
    return out;
}

std::string q(const std::filesystem::path& p) { return testkit::sh_quote(p.string()); }

}  // namespace update_test
