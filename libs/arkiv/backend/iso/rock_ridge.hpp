// The Rock Ridge entries of the primary tree: PX (mode, links, serial), TF (modification time), NM
// (the full name) and SL (a symbolic link's target). What does not fit in a node's directory record
// goes to the continuation area, reached through a CE entry the layout appends.
#pragma once

#include <cstdint>
#include <vector>

#include "arkiv/backend/iso/tree.hpp"

namespace arkiv::backend::iso {

inline constexpr size_t CE_LENGTH = 28;

struct Spill {
    uint32_t node = 0;
    std::vector<uint8_t> bytes;
};

// The PX entry: mode, link count (a folder: 2 + its child folders; else 1), user and group 0, serial.
std::vector<uint8_t> posix_entry(const Node& node);
// SP, the root's PX and an ER entry naming Rock Ridge: the system use of the primary root's "." record.
std::vector<uint8_t> root_dot_system_use(const std::vector<Node>& nodes);

// The entries of one node in order: PX, TF when it has a time, NM in 240-byte pieces, SL for a link.
std::vector<std::vector<uint8_t>> node_entries(const Node& node);

// Sets the in-record system use of every node but the root and gives, in node order, the nodes whose
// remaining entries spill, with those bytes.
std::vector<Spill> rock_ridge_entries(std::vector<Node>& nodes);

}  // namespace arkiv::backend::iso
