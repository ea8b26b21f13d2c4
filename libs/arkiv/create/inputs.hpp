// The user's source paths expanded into the flat, ordered list of items an archive is written from,
// and the permission word and link target writers store for each item.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arkiv/error.hpp"
#include "arkiv/model.hpp"
#include "codecs/io.hpp"

namespace arkiv::create {

struct InputItem {
    std::filesystem::path source;
    std::string name;  // "/"-separated, no leading or trailing "/"
    std::optional<Timestamp> modified;
    uint64_t size = 0;  // files only
    uint8_t kind = 0;   // 0 file, 1 folder, 2 symbolic link (the EntryKind values)
};

struct GatheredInputs {
    std::vector<InputItem> items;
    uint64_t skipped = 0;  // FIFOs, devices and sockets, which are never opened
};

// Each path and, below a folder, its contents in byte order of their names; folders before their
// contents; links stored as links, never followed. A path without a final name ("/", ".", "..")
// gives UnsafePath; unreadable metadata or folders give Io. The first error ends the call.
Result<GatheredInputs> gather_inputs(std::span<const std::filesystem::path> paths);

// The DOS attribute bits of the attribute word; the upper 16 bits hold the POSIX mode.
inline constexpr uint32_t ATTRIBUTE_READ_ONLY = 0x0001;
inline constexpr uint32_t ATTRIBUTE_FOLDER = 0x0010;
inline constexpr uint32_t ATTRIBUTE_ARCHIVE = 0x0020;
inline constexpr uint32_t ATTRIBUTE_UNIX_MODE = 0x8000;

struct EntryAttributes {
    std::optional<std::string> link_target;  // "/"-separated, invalid UTF-8 replaced
    uint32_t word = 0;
    bool has_attributes = true;
};

Result<EntryAttributes> entry_attributes(const InputItem& item);

// Opens a file for reading without blocking and refuses anything that is not a regular file by then
// (a FIFO would block its reader). Gathered items are opened without following a link, as they were
// gathered; a program file the user named (the self-extractor stub) may be reached through one.
enum class FollowLinks : bool { No, Yes };
codecs::io::IoResult<codecs::io::File> open_input_file(const std::filesystem::path& path,
                                                       FollowLinks follow = FollowLinks::No);

}  // namespace arkiv::create
