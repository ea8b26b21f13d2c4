// What a window's worker threads send to it over its own channel; job events do not travel here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "arkiv/context.hpp"
#include "arkiv/error.hpp"
#include "arkiv/update/update.hpp"
#include "vitrine/shrink/pending.hpp"
#include "vitrine/viewer/level.hpp"
#include "vitrine/widgets/secret_text.hpp"

namespace vitrine::viewer {

enum class LoadKind : uint8_t { FromDisk = 0, Nested = 1, Reload = 2 };

// What an archive open asks: kept whole when the open stops for a password.
struct OpenRequest {
    std::filesystem::path archive;  // the archive file to open
    std::string display_name;
    std::optional<std::filesystem::path> temp_folder;  // of a nested archive
    LoadKind kind = LoadKind::FromDisk;
    std::optional<std::string> first_folder;
};

struct LoadResult {
    uint64_t ticket = 0;  // the open generation it answers
    OpenRequest request;
    std::optional<arkiv::Password> password;  // the one that was used
    bool remember = false;
    std::variant<ArchiveLevel, arkiv::Error> outcome;
};

struct Loaded {
    std::unique_ptr<LoadResult> result;
};

struct ReadyEntry {
    std::filesystem::path file;  // the extracted copy
    std::filesystem::path archive;
    std::string entry;
    std::optional<arkiv::Password> password;
    bool watch = false;  // opened for editing: changes are offered back to the archive
};
// An extracted entry to open with its default application, or the "Cannot open {}: {}" text of a
// failed extraction or opening.
struct EntryReady {
    std::variant<std::string, ReadyEntry> result;
};

struct AddFailure {
    std::string context, error;
};
struct AddItems {
    std::filesystem::path archive;
    std::variant<std::vector<arkiv::update::UpdateOp>, AddFailure> result;
};

struct DiskDeleted {
    std::variant<uint64_t, std::string> result;  // items removed, or the error
    bool permanent = false;
};

// The answer of a shrink-extract space check: what it found, or the error's text.
struct ShrinkChecked {
    uint64_t ticket = 0;  // the check's id
    std::variant<shrink::ShrinkCheck, std::string> result;
};

// Variant order is fixed: Loaded, EntryReady, AddItems, DiskDeleted, ShrinkChecked.
using WindowEvent = std::variant<Loaded, EntryReady, AddItems, DiskDeleted, ShrinkChecked>;

// An archive open that stopped for a password; the prompt's text lives in zeroing storage.
struct PendingOpen {
    OpenRequest request;
    bool remember = true;
    widgets::SecretText typed;
    std::optional<std::string> message;
    std::optional<double> shake_start;
};

}  // namespace vitrine::viewer
