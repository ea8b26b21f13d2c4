// The stub's work once its command line is parsed: locate, read the table, list or extract.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codecs/secure.hpp"
#include "error.hpp"
#include "locate.hpp"
#include "options.hpp"

namespace sfx {

struct EntryInfo {
    std::string name;  // trailing "/" removed
    uint64_t size = 0;
    bool is_folder = false;
    bool encrypted = false;
};

struct Counters {
    uint64_t files = 0, folders = 0, skipped = 0;
};

Result<void> run(const std::string& own_path, const Options& options, bool interactive);

Result<std::vector<EntryInfo>> read_entries(const Located& located, const std::string& own_path,
                                            const std::optional<codecs::SecureBytes>& password);
// With escape_controls (standard output is a terminal), control characters in names are shown
// escaped so that an archive cannot rewrite the terminal.
std::string format_list(const std::vector<EntryInfo>& entries, bool escape_controls);
std::string choose_destination(const std::optional<std::string>& dest, const std::string& own_path,
                               const std::vector<EntryInfo>& entries);
Result<Counters> extract_all(const Located& located, const std::string& own_path, const std::string& dest,
                             const std::optional<codecs::SecureBytes>& password);

}  // namespace sfx
