// Our reader of OLE compound files (structured storage): header, DIFAT, FAT, MiniFAT, the directory
// and the mini stream, version 3 (512-byte sectors) and 4 (4096-byte sectors). The whole structure
// is read and checked when the file is opened; any damage, cycles in a chain or in the directory
// tree included, is an I/O error of kind InvalidData.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/io.hpp"
#include "relic/source.hpp"

namespace relic::compound::cfb {

enum class ObjectType : uint8_t { Unknown = 0, Storage = 1, Stream = 2, Root = 5 };

// One directory entry as the walk meets it.
struct Node {
    uint32_t id = 0;                   // directory entry number, to open the stream by
    std::vector<std::u16string> path;  // names from the root down; empty for the root itself
    ObjectType type = ObjectType::Unknown;
    uint64_t size = 0;                 // streams only
    uint64_t modified = 0;             // FILETIME
};

class File : public std::enable_shared_from_this<File> {
public:
    static codecs::io::IoResult<std::shared_ptr<const File>> open(SharedSource source);
    explicit File(SharedSource source) : source_(std::move(source)) {}

    // Every entry in pre-order: a storage before its children, the children of one storage in the
    // in-order sequence of its tree.
    const std::vector<Node>& walk() const { return nodes_; }

    // A forward reader of the stream with that directory entry number; it ends where the stream's
    // sectors end (a chain shorter than the stated size just ends early).
    codecs::io::IoResult<std::unique_ptr<codecs::io::Reader>> open_stream(uint32_t id) const;

private:
    struct DirEntry {
        std::u16string name;
        ObjectType type = ObjectType::Unknown;
        uint32_t left = 0, right = 0, child = 0;
        uint32_t start = 0;
        uint64_t size = 0;
        uint64_t modified = 0;
    };
    friend class Loader;
    friend class StreamReader;

    SharedSource source_;
    uint32_t sector_shift_ = 9;
    uint32_t sector_count_ = 0;  // sectors present in the file
    uint32_t mini_cutoff_ = 4096;
    std::vector<uint32_t> fat_;
    std::vector<uint32_t> mini_fat_;
    std::vector<uint32_t> mini_stream_sectors_;  // the root's chain
    std::vector<DirEntry> dir_;
    std::vector<Node> nodes_;
};

}  // namespace relic::compound::cfb
