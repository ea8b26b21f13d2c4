// The node tree of an ISO 9660 image: the flat input list turned into folders with sorted children,
// each node named twice (the upper-case 8.3 name of the primary tree and the UTF-16BE name of the
// Joliet tree), plus the places the layout fills in later.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "arkiv/context.hpp"
#include "arkiv/create/inputs.hpp"
#include "arkiv/error.hpp"
#include "arkiv/model.hpp"

namespace arkiv::backend::iso {

inline constexpr uint32_t FOLDER_MODE = 040755;

struct Continuation {
    uint32_t location = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
};

struct Node {
    std::string name;  // the item's last name component; empty for the root
    uint32_t parent = 0;
    std::vector<uint32_t> children;
    uint32_t child_folders = 0;  // counted once the tree is complete
    bool is_folder = false;
    uint32_t mode = 0;  // POSIX mode with the file-type bits
    std::optional<Timestamp> modified;
    uint64_t size = 0;  // files only
    std::optional<std::string> link_target;
    std::optional<std::filesystem::path> source;  // files only
    uint32_t serial = 0;
    std::string iso_name;
    std::string joliet_name;  // UTF-16BE
    std::vector<uint8_t> system_use;  // Rock Ridge entries inside the primary record
    bool continued = false;           // the rest of the entries lie in the continuation area
    Continuation continuation;
    uint32_t primary_location = 0, primary_length = 0;
    uint32_t joliet_location = 0, joliet_length = 0;
    uint32_t data_location = 0;

    bool has_data() const { return !is_folder && !link_target && size > 0; }
};

// One item with its attributes already read.
struct NodeFacts {
    std::string_view path;  // "/" or "\" separated
    bool is_folder = false;
    uint32_t mode = 0;
    std::optional<Timestamp> modified;
    std::optional<std::string> link_target;
    std::optional<std::filesystem::path> source;  // files
    uint64_t size = 0;                            // files
};

// Builds the tree item by item. Empty, "." and ".." components are dropped, not resolved; folders
// on the way are created with FOLDER_MODE and the start time; an item that names an existing node
// takes it over, keeping its serial and children.
class TreeBuilder {
public:
    explicit TreeBuilder(Timestamp start);
    void add(const NodeFacts& facts);
    // Sorts every folder's children and gives both names to every node.
    std::vector<Node> finish() &&;

private:
    uint32_t child(uint32_t parent, std::string_view name);  // index or UINT32_MAX
    uint32_t create(uint32_t parent, std::string_view name);

    Timestamp start_;
    std::vector<Node> nodes_;
    std::unordered_map<std::string, uint32_t> by_parent_and_name_;
};

// Reads each item's attributes (Io when they cannot be read) with a checkpoint per item.
Result<std::vector<Node>> build_tree(std::span<const create::InputItem> items, const OpContext& ctx);

// Byte order of the names, a prefix first; stable. Insertion for short lists.
void sort_children(std::vector<uint32_t>& children, const std::vector<Node>& nodes);

// Both names of every child of every folder, unique within their folder.
void assign_names(std::vector<Node>& nodes);

}  // namespace arkiv::backend::iso
