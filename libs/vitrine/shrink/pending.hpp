// Shrink-extract requests waiting in a window, the answer of their space check, and the state of the
// confirmation that shows it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "arkiv/format.hpp"
#include "arkiv/model.hpp"
#include "conveyor/spec.hpp"

namespace vitrine::shrink {

// A queued shrink-extraction of one archive; it holds no password and no display name.
struct PendingShrink {
    arkiv::ExtractRequest request;  // its destination is the target folder
    std::filesystem::path archive;
    bool open_after = false;
    conveyor::FolderMode folder = conveyor::FolderMode::Smart;
};

// What the space check found.
struct ShrinkCheck {
    std::filesystem::path output;  // where the files go
    uint64_t total = 0;            // what all extracted files take on disk
    uint64_t peak = 0;             // the most extra room the run takes at any moment
    uint64_t free = 0;             // available on the file system of `output`
    uint64_t keep_free = 0;        // to stay free
    uint64_t largest = 0;          // the need of the largest round
    bool resume = false;           // an interrupted run of this archive goes on
    arkiv::Format format = arkiv::Format::Zip;
};

struct Checking {};
struct CheckFailed {
    std::string text;
};
using CheckState = std::variant<Checking, CheckFailed, ShrinkCheck>;

// The shrink-extract confirmation: the request taken off the queue and the state of its check.
struct ShrinkConfirm {
    PendingShrink request;
    uint64_t request_id = 0;  // the check whose answer it waits for
    CheckState check;
};

}  // namespace vitrine::shrink
