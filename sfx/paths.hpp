// Keeping every extracted item inside the destination, and writing files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

#include "codecs/io.hpp"

namespace sfx {

// A relative path of segments joined by "/", none empty, ".", "..", or holding ":" or NUL; nothing
// for an unsafe name.
std::optional<std::string> sanitize_path(const std::string& name);
std::string first_component(const std::string& safe_path);

// The stub's own file, which no extraction may overwrite.
struct OwnFile {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;
};
OwnFile identify_own_file(const std::string& own_path);

// Creates the parents, then writes the data at the target: never through a folder or a link that is
// in the way, never over the stub's own file. Modes keep only their 0o777 bits.
codecs::io::IoResult<void> write_file(const std::string& target, codecs::io::Reader& data, bool has_mode, uint32_t mode,
                                      const OwnFile& own);

// mkdir -p with 0o777 (the mask applies).
codecs::io::IoResult<void> create_folders(const std::string& path);

std::string join(const std::string& dest, const std::string& safe_path);

}  // namespace sfx
