/*
 * Builds the node tree from a flat list of input items. Nodes live in one vector with the root at
 * index 0 and refer to each other by index, while a map from parent and name finds existing ones.
 * build_tree feeds the items to add one by one, then finish sorts, counts and names the nodes and
 * moves the vector out, so it has to be the last call.
 */
#include "arkiv/backend/iso/tree.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace arkiv::backend::iso {
namespace {

constexpr uint32_t NONE = UINT32_MAX;

// The parent index fills a constant number of leading bytes, so different pairs of parent and name
// can't give the same key.
std::string map_key(uint32_t parent, std::string_view name) {
    std::string key(sizeof parent, '\0');
    std::memcpy(key.data(), &parent, sizeof parent);
    key.append(name);
    return key;
}

// The components of an item name: "/" and "\" separate, empty, "." and ".." are dropped.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
        std::string_view piece = path.substr(start, i - start);
        // "a/../b" becomes "a", "b" and so names b inside a; no path can climb above the root.
        if (!piece.empty() && piece != "." && piece != "..") out.push_back(piece);
        start = i + 1;
    }
    return out;
}

Timestamp now() {
    using namespace std::chrono;
    const auto since = system_clock::now().time_since_epoch();
    // Rounding down, not toward zero, keeps the nanosecond part from going negative for a clock
    // before 1970.
    const auto secs = floor<seconds>(since);
    return {int64_t(secs.count()), uint32_t(duration_cast<nanoseconds>(since - secs).count())};
}

}  // namespace

TreeBuilder::TreeBuilder(Timestamp start) : start_(start) {
    Node root;
    root.is_folder = true;
    root.mode = FOLDER_MODE;
    root.modified = start;
    root.serial = 1;
    nodes_.push_back(std::move(root));
}

uint32_t TreeBuilder::child(uint32_t parent, std::string_view name) {
    auto it = by_parent_and_name_.find(map_key(parent, name));
    return it == by_parent_and_name_.end() ? NONE : it->second;
}

uint32_t TreeBuilder::create(uint32_t parent, std::string_view name) {
    const auto index = uint32_t(nodes_.size());
    Node node;
    node.name = std::string(name);
    node.parent = parent;
    node.serial = index + 1;  // serials count nodes in creation order from the root's 1
    nodes_.push_back(std::move(node));
    // The push above may move the vector's storage, so the parent is looked up by index
    // afterwards; callers likewise take node references only after create returns.
    nodes_[parent].children.push_back(index);
    by_parent_and_name_.emplace(map_key(parent, name), index);
    return index;
}

void TreeBuilder::add(const NodeFacts& facts) {
    const auto parts = components(facts.path);
    // A path such as "/" or ".." leaves no components and adds no node.
    if (parts.empty()) return;
    uint32_t parent = 0;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        uint32_t found = child(parent, parts[i]);
        if (found == NONE) {
            found = create(parent, parts[i]);
            Node& folder = nodes_[found];
            folder.is_folder = true;
            folder.mode = FOLDER_MODE;
            folder.modified = start_;
        }
        parent = found;
    }
    uint32_t index = child(parent, parts.back());
    // A folder listed after its contents, or twice, only updates the mode and time of the node
    // already there.
    if (index != NONE && nodes_[index].is_folder && facts.is_folder) {
        nodes_[index].mode = facts.mode;
        nodes_[index].modified = facts.modified;
        return;
    }
    if (index == NONE) index = create(parent, parts.back());
    Node& node = nodes_[index];
    node.is_folder = facts.is_folder;
    node.mode = facts.mode;
    node.modified = facts.modified;
    node.link_target = facts.link_target;
    // Links carry neither source nor size, so no data is laid out or copied for them.
    const bool file = !facts.is_folder && !facts.link_target;
    node.source = file ? facts.source : std::nullopt;
    node.size = file ? facts.size : 0;
}

std::vector<Node> TreeBuilder::finish() && {
    for (auto& node : nodes_) {
        sort_children(node.children, nodes_);
        node.child_folders = 0;
        for (uint32_t child : node.children) node.child_folders += nodes_[child].is_folder ? 1 : 0;
    }
    // Names come after sorting because clash suffixes are dealt out in child order: "A.TXT" sorts
    // before "a.txt" and keeps "A.TXT;1", while the other becomes "A_1.TXT;1", whichever came
    // first in the input.
    assign_names(nodes_);
    return std::move(nodes_);
}

void sort_children(std::vector<uint32_t>& children, const std::vector<Node>& nodes) {
    // std::string compares char as unsigned bytes, a prefix first.
    auto before = [&](uint32_t a, uint32_t b) { return nodes[a].name < nodes[b].name; };
    if (children.size() > 20) {
        std::stable_sort(children.begin(), children.end(), before);
        return;
    }
    // Shifts only past names that are strictly greater, so this path is as stable as the sort
    // above.
    for (size_t i = 1; i < children.size(); ++i) {
        const uint32_t moving = children[i];
        size_t j = i;
        for (; j > 0 && before(moving, children[j - 1]); --j) children[j] = children[j - 1];
        children[j] = moving;
    }
}

Result<std::vector<Node>> build_tree(std::span<const create::InputItem> items, const OpContext& ctx) {
    TreeBuilder builder(now());
    for (const auto& item : items) {
        if (auto c = ctx.checkpoint(); !c) return fail(c.error());
        auto attributes = create::entry_attributes(item);
        if (!attributes) return fail(attributes.error());
        NodeFacts facts;
        facts.path = item.name;
        facts.is_folder = item.kind == 1;
        // Links get the symbolic link type with full permissions; other kinds take their mode from
        // the upper 16 bits of the attribute word.
        facts.mode = item.kind == 2 ? 0120777u : attributes->word >> 16;
        facts.modified = item.modified;
        if (item.kind == 2) facts.link_target = attributes->link_target.value_or("");
        if (item.kind == 0) {
            facts.source = item.source;
            facts.size = item.size;
        }
        builder.add(facts);
    }
    return std::move(builder).finish();
}

}  // namespace arkiv::backend::iso
