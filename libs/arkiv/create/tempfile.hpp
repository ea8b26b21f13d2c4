// Hidden files and private folders beside a destination, created exclusively under random names, and
// the renames and flushes that make them final.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "codecs/io.hpp"

namespace arkiv::create {

// The folder new files beside this path go in: its parent, or "." when it has none.
std::filesystem::path parent_folder(const std::filesystem::path& path);

// Fails with InvalidInput for a path holding a NUL byte, which the system would cut short.
codecs::io::IoResult<void> check_no_nul(const std::filesystem::path& path);

// prefix + 6 random letters or digits.
std::string random_name(std::string_view prefix);

struct UniqueFile {
    std::filesystem::path path;
    codecs::io::File file;  // open for reading and writing
};

// folder / (prefix + 6 random letters or digits), created with O_EXCL|O_NOFOLLOW and the mode; a
// taken name is drawn again.
codecs::io::IoResult<UniqueFile> create_unique_file(const std::filesystem::path& folder, std::string_view prefix,
                                                    unsigned mode);
// The same for a folder, private (0700), checked with lstat to be the folder just made.
codecs::io::IoResult<std::filesystem::path> create_unique_folder(const std::filesystem::path& parent,
                                                                 std::string_view prefix);

// Renames without replacing: an existing target fails with AlreadyExists "{target} already exists".
codecs::io::IoResult<void> rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);
// Makes the folder's entries (a rename into it) durable.
codecs::io::IoResult<void> sync_folder(const std::filesystem::path& folder);
// Flushes an open file to the storage device.
codecs::io::IoResult<void> sync_file(const codecs::io::File& file);

// True when something (a dangling link too) has that name.
bool name_taken(const std::filesystem::path& path);
codecs::io::IoError already_exists(const std::filesystem::path& path);

}  // namespace arkiv::create
