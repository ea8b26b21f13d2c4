// A fake reader for driving the extraction sink, a scripted prompter and a snapshot of a folder tree.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arkiv/backend/common/sink.hpp"
#include "arkiv/context.hpp"
#include "arkiv/model.hpp"

namespace sinktest {

using arkiv::Entry;
using arkiv::EntryKind;

// One entry of the fake archive: its record, its data, and the decoding failure its reader reports.
struct FakeEntry {
    Entry entry;
    std::string data;
    std::optional<std::string> failure;
};

FakeEntry file(std::string name, std::string data, std::optional<uint64_t> declared = std::nullopt);
FakeEntry folder(std::string name);
FakeEntry soft_link(std::string name, std::optional<std::string> target, std::string data = {});
FakeEntry hard_link(std::string name, std::optional<std::string> target);
// Gives entries their positions as indices.
std::vector<FakeEntry> numbered(std::vector<FakeEntry> entries);

// Walks the entries as every reader does: expand the selection, then begin, write, complete.
arkiv::Result<void> drive(arkiv::backend::common::Extraction& run, std::span<const FakeEntry> entries,
                          const std::optional<std::vector<uint32_t>>& selection = std::nullopt);

arkiv::ExtractRequest request_into(const std::filesystem::path& destination,
                                   arkiv::OverwritePolicy policy = arkiv::OverwritePolicy::Overwrite);

// Everything below root, except the folders named in skip: type, size, mode, time, link target and
// content, so any change shows up as a difference.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root,
                                            const std::vector<std::filesystem::path>& skip = {});

std::string slurp(const std::filesystem::path& p);
std::vector<std::string> failure_entries(const arkiv::ExtractSummary& summary);

}  // namespace sinktest
