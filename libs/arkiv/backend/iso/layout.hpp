// Where everything of an ISO 9660 image lies, computed before its first byte is written: the
// breadth-first directory list, the path tables, every directory extent of the primary tree each
// followed by the continuation blocks of its records, those of the Joliet tree, and every file's
// data, in that order on the image.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "arkiv/backend/iso/rock_ridge.hpp"
#include "arkiv/backend/iso/tree.hpp"
#include "arkiv/error.hpp"

namespace arkiv::backend::iso {

// One directory record describes at most this much of a file: 2097151 whole sectors.
inline constexpr uint64_t MAX_EXTENT = 0xFFFFF800;
inline constexpr uint32_t MAX_EXTENT_SECTORS = 2097151;
inline constexpr uint32_t FIRST_PATH_TABLE = 19;

enum class Tree : uint8_t { Primary, Joliet };

struct Layout {
    std::vector<uint32_t> directories;       // node indices, breadth-first from the root
    std::vector<uint16_t> directory_number;  // per node: its 1-based position in `directories`, 0 for others
    uint32_t primary_table_size = 0, joliet_table_size = 0;
    uint32_t primary_table_sectors = 1, joliet_table_sectors = 1;
    // Per directory, in `directories` order: the continuation blocks of its children's records,
    // whole sectors right after its primary extent (none when nothing spilled).
    std::vector<std::vector<uint8_t>> continuation;
    uint32_t volume_sectors = 0;
    uint64_t data_bytes = 0;  // the sum of the sizes of the files with data
};

// Breadth-first from the root, child folders in child order. 65536 directories or more are refused
// with LimitExceeded "too many directories for ISO 9660".
Result<std::vector<uint32_t>> directory_order(const std::vector<Node>& nodes);

// One directory record: the fixed 33 bytes, the name with its pad byte, the system use, made even.
std::vector<uint8_t> directory_record(uint32_t location, uint32_t length, const std::optional<Timestamp>& time,
                                      uint8_t flags, std::string_view name, std::span<const uint8_t> system_use);

// The records of one directory in one tree, in order: ".", "..", then one per child and extent.
// Their lengths never depend on the locations, so the layout measures them before placing anything.
std::vector<std::vector<uint8_t>> directory_records(const std::vector<Node>& nodes, uint32_t folder, Tree tree);

// Records packed into sectors (none straddles a sector end), the last sector zero-filled.
std::vector<uint8_t> packed_directory(const std::vector<std::vector<uint8_t>>& records);

// Sets every location, length and continuation triple in the nodes. A location beyond u32 gives
// LimitExceeded "ISO 9660 volume too large".
Result<Layout> lay_out(std::vector<Node>& nodes, std::vector<uint32_t> directories, const std::vector<Spill>& spills);

}  // namespace arkiv::backend::iso
