// What a search is asked, what it finds and what its thread sends to the find window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "arkiv/context.hpp"
#include "arkiv/model.hpp"

namespace vitrine::find {

// A search's cancel flag. It is the arkiv::Control of every archive the search opens, so setting it
// (Stop, a new Find, closing the window, quitting) also stops the decoding of the entry being read.
using CancelFlag = std::shared_ptr<arkiv::Control>;

struct FindQuery {
    std::vector<std::filesystem::path> roots;  // empty in the archive mode
    std::string names;
    std::string text;  // hexadecimal digits when hexadecimal is set; empty: names only
    bool match_case = false;
    bool whole_words = false;
    bool all_code_pages = true;
    bool hexadecimal = false;
    std::string archive_types;
    std::optional<std::filesystem::path> archive;  // the archive mode: this archive instead of roots
    std::string archive_folder;                    // in it, '/'-separated; empty: the whole archive
    std::optional<arkiv::Password> password;       // offered once to every archive opened
    bool subfolders = true;
    bool search_archives = true;
    bool search_files = true;
    bool skip_encrypted = true;
};

struct EntryRef {
    uint32_t index = 0;
    std::string path;  // the entry's full name, '/'-separated
};

struct FindHit {
    std::optional<uint64_t> size;
    std::string name;
    std::string location;        // the Location column
    std::filesystem::path path;  // the item on the disk, or the archive that holds the entry
    std::optional<std::string> match;
    std::optional<EntryRef> entry;
    std::optional<arkiv::Timestamp> modified;
    bool is_folder = false;
};

struct FindMessage {
    struct Hits {
        std::vector<FindHit> hits;  // at most HIT_BATCH
    };
    struct Status {
        std::string text;  // the folder or archive being searched; empty at the end
        uint64_t scanned = 0;
    };
    struct Done {
        std::optional<std::string> error;
    };
    std::variant<Hits, Status, Done> value;
};

inline constexpr size_t HIT_BATCH = 32;

}  // namespace vitrine::find
