// Directory indexes: the $I30 B+ tree of a folder's $FILE_NAME keys, its root in the record and
// its other nodes in index blocks, walked in index order. Each node is entered once and the tree's
// depth is bounded, so a damaged index that points back at itself ends with an error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "relic/ntfs/volume.hpp"

namespace relic::ntfs {

// One $FILE_NAME key of a directory index.
struct FileNameKey {
    uint64_t record = 0;    // the file reference without its sequence number
    uint64_t modified = 0;  // last data change, 100 ns units since 1601
    uint32_t flags = 0;
    uint8_t name_space = 0;  // 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
    std::u16string name;
};

// Appends the keys of the folder's index in index order.
Result<void> read_directory(Volume& volume, const FileRecord& folder, std::vector<FileNameKey>& out);

}  // namespace relic::ntfs
