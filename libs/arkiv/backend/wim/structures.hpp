// The pieces of a WIM file that the writer builds in memory: directory entries and the metadata
// resource that holds them, the reparse data of a symbolic link, the XML description, and the
// resource headers and lookup-table entries that point at each resource.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arkiv/model.hpp"

namespace arkiv::backend::wim {

using Sha1 = std::array<uint8_t, 20>;

inline constexpr uint32_t ATTRIBUTE_FOLDER = 0x10;
inline constexpr uint32_t ATTRIBUTE_FILE = 0x20;
inline constexpr uint32_t ATTRIBUTE_LINK = 0x420;  // reparse point + archive
inline constexpr uint32_t REPARSE_TAG_SYMLINK = 0xA000000C;

inline constexpr uint8_t RESOURCE_METADATA = 0x02;
inline constexpr uint8_t RESOURCE_COMPRESSED = 0x04;

// One directory entry of the image; the root is element 0 of the node list.
struct WimNode {
    std::string name;                // the path component, empty for the root
    std::vector<uint32_t> children;  // in creation order
    std::optional<Timestamp> modified;
    uint32_t attributes = ATTRIBUTE_FOLDER;
    Sha1 hash{};  // all zero: no data stream
    uint32_t reparse_tag = 0;
    bool is_folder = false;
};

// UTF-8 text as UTF-16LE, code points above U+FFFF as surrogate pairs, invalid bytes as U+FFFD; no
// byte-order mark, no terminator.
std::vector<uint8_t> utf16le_bytes(std::string_view text);

// The Windows file time of whole seconds since 1970 (fractions dropped toward zero): 0 for times
// before 1601, the start of 1970 when absent, the largest value for times beyond it.
uint64_t file_time(const std::optional<Timestamp>& time);

// One directory entry, padded to a multiple of 8 bytes; its subdirectory offset is 0.
std::vector<uint8_t> encode_dentry(std::string_view name, uint32_t attributes, const std::optional<Timestamp>& modified,
                                   const Sha1& hash, uint32_t reparse_tag);

// The metadata resource: empty security data, the root's entry, then the children lists of every
// folder that has children, breadth-first, each list sorted by name bytes and ended by 8 zero bytes.
// nodes[0] is the root.
std::vector<uint8_t> build_metadata(std::span<const WimNode> nodes);

// The XML description of the one image, UTF-16LE after a byte-order mark.
std::vector<uint8_t> build_xml(uint64_t total_bytes, uint64_t folder_count, uint64_t file_count);

// The data stream of a symbolic link: the target with "\" separators as both substitute and print
// name, relative unless it starts with "\". A target longer than 65,535 bytes of UTF-16 is cut at
// the last whole code point that fits.
std::vector<uint8_t> link_reparse_data(std::string_view target);

struct ResourceHeader {
    uint64_t stored_size = 0;  // the low 56 bits are kept
    uint8_t flags = 0;
    uint64_t offset = 0;
    uint64_t uncompressed_size = 0;
};
inline constexpr size_t RESOURCE_HEADER_SIZE = 24;
void put_resource_header(std::vector<uint8_t>& out, const ResourceHeader& header);

inline constexpr size_t LOOKUP_ENTRY_SIZE = 50;
void put_lookup_entry(std::vector<uint8_t>& out, const ResourceHeader& header, uint32_t refcount, const Sha1& hash);

inline constexpr size_t HEADER_SIZE = 208;
struct HeaderFields {
    bool compressed = false;
    Sha1 metadata_hash{};  // its first 16 bytes are the file's GUID
    ResourceHeader lookup_table;
    ResourceHeader xml;
};
std::array<uint8_t, HEADER_SIZE> build_header(const HeaderFields& fields);

}  // namespace arkiv::backend::wim
