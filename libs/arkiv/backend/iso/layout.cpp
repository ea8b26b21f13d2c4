/*
 * Assigns a sector to everything in the image and builds the directory records that refer to those
 * sectors. Folders are first listed and numbered breadth-first; lay_out then measures each
 * directory by building its records with provisional locations, and reserves space from a single
 * running sector counter. The results are stored in the nodes themselves, so records meant for the
 * image must be built again after lay_out has succeeded. Measuring and final packing share the
 * same rule for sector ends, which is what makes the reserved and the written sizes agree.
 */
#include "arkiv/backend/iso/layout.hpp"

#include <deque>
#include <limits>

#include "arkiv/backend/iso/records.hpp"

namespace arkiv::backend::iso {
namespace {

// Directory numbers are 16-bit and start at 1, with 0 kept for nodes that are not listed, so 65535
// is the last one available.
constexpr size_t MAX_DIRECTORIES = 65535;

Error volume_too_large() { return Error::limit_exceeded("ISO 9660 volume too large"); }

// Rounds up: 0 bytes need 0 sectors, 2048 need 1 and 2049 need 2.
uint64_t sectors_for(uint64_t bytes) { return (bytes + SECTOR - 1) / SECTOR; }

// Its length is the same whatever the triple holds, so a record can be measured before its
// continuation block has a place.
std::vector<uint8_t> continuation_entry(const Continuation& c) {
    std::vector<uint8_t> out{'C', 'E', uint8_t(CE_LENGTH), 1};
    put_both32(out, c.location);
    put_both32(out, c.offset);
    put_both32(out, c.length);
    return out;
}

uint32_t location_in(const Node& n, Tree tree) { return tree == Tree::Primary ? n.primary_location : n.joliet_location; }
uint32_t length_in(const Node& n, Tree tree) { return tree == Tree::Primary ? n.primary_length : n.joliet_length; }

// The end offset of packed records, or each record's offset when asked.
uint64_t pack(const std::vector<std::vector<uint8_t>>& records, std::vector<uint64_t>* offsets) {
    uint64_t at = 0;
    for (const auto& r : records) {
        // A record that would cross a sector end moves to the next sector: at offset 2000 a
        // 60-byte record goes to 2048, while at 1988 it ends exactly on the boundary and stays.
        if (at % SECTOR + r.size() > SECTOR) at = (at / SECTOR + 1) * SECTOR;
        if (offsets) offsets->push_back(at);
        at += r.size();
    }
    return at;
}

uint64_t packed_length(const std::vector<std::vector<uint8_t>>& records) {
    const uint64_t end = pack(records, nullptr);
    return std::max<uint64_t>(SECTOR, sectors_for(end) * SECTOR);
}

uint32_t path_table_size(const std::vector<Node>& nodes, const std::vector<uint32_t>& directories, Tree tree) {
    // The root's entry: 8 fixed bytes, a one-byte name and its pad byte. The loop therefore starts
    // at 1, and directories[0] must be the root.
    uint64_t size = 10;
    for (size_t i = 1; i < directories.size(); ++i) {
        const Node& n = nodes[directories[i]];
        const size_t name = (tree == Tree::Primary ? n.iso_name : n.joliet_name).size();
        // Names are padded to even length, so a 5-byte name takes 8 + 5 + 1 = 14 bytes.
        size += 8 + name + name % 2;
    }
    return uint32_t(size);  // at most 65535 directories of at most 255-byte names
}

}  // namespace

// The total is stored in a single byte, so name and system use together must keep the record
// within 255 bytes; longer Rock Ridge data has to go to a continuation block.
std::vector<uint8_t> directory_record(uint32_t location, uint32_t length, const std::optional<Timestamp>& time, uint8_t flags,
                            std::string_view name, std::span<const uint8_t> system_use) {
    std::vector<uint8_t> out{0, 0};
    put_both32(out, location);
    put_both32(out, length);
    const auto date = recording_date(time);
    out.insert(out.end(), date.begin(), date.end());
    // After the flags come unit size and interleave gap, both 0 for files stored in one piece,
    // then volume number 1 as a 16-bit value in both byte orders, then the name's length.
    out.insert(out.end(), {flags, 0, 0, 1, 0, 0, 1, uint8_t(name.size())});
    out.insert(out.end(), name.begin(), name.end());
    // The fixed part has 33 bytes, an odd number, so an even name needs the pad to let the system
    // use start at an even offset: 33 + 4 + 1 = 38, and 33 + 5 = 38 without it.
    if (name.size() % 2 == 0) out.push_back(0);
    out.insert(out.end(), system_use.begin(), system_use.end());
    if (out.size() % 2 != 0) out.push_back(0);
    out[0] = uint8_t(out.size());
    return out;
}

// The queue hands folders out first in, first out, so a parent always gets a lower number than its
// subfolders, and node 0, the root, comes first.
Result<std::vector<uint32_t>> directory_order(const std::vector<Node>& nodes) {
    std::vector<uint32_t> order;
    std::deque<uint32_t> queue{0};
    while (!queue.empty()) {
        const uint32_t folder = queue.front();
        queue.pop_front();
        order.push_back(folder);
        // Checked after adding, so 65535 directories pass and the next one fails.
        if (order.size() > MAX_DIRECTORIES) return fail(Error::limit_exceeded("too many directories for ISO 9660"));
        for (uint32_t child : nodes[folder].children)
            if (nodes[child].is_folder) queue.push_back(child);
    }
    return order;
}

std::vector<std::vector<uint8_t>> directory_records(const std::vector<Node>& nodes, uint32_t folder, Tree tree) {
    const Node& self = nodes[folder];
    const Node& parent = nodes[self.parent];
    const bool primary = tree == Tree::Primary;
    std::vector<std::vector<uint8_t>> out;
    const std::vector<uint8_t> none;
    // Only the primary tree carries Rock Ridge entries, and the root's "." has a system use of its
    // own; Joliet records get none.
    const auto dot_use = primary ? (folder == 0 ? root_dot_system_use(nodes) : posix_entry(self)) : none;
    out.push_back(directory_record(location_in(self, tree), length_in(self, tree), self.modified, 2, std::string_view("\0", 1),
                         dot_use));
    const auto parent_use = primary ? posix_entry(parent) : none;
    out.push_back(directory_record(location_in(parent, tree), length_in(parent, tree), parent.modified, 2,
                         std::string_view("\1", 1), parent_use));
    for (uint32_t index : self.children) {
        const Node& child = nodes[index];
        const std::string_view name = primary ? child.iso_name : child.joliet_name;
        std::vector<uint8_t> use;
        if (primary) {
            use = child.system_use;
            // While lay_out is still measuring, the triple may not be set yet; the entry is added
            // all the same so that the record has its final length.
            if (child.continued) {
                const auto ce = continuation_entry(child.continuation);
                use.insert(use.end(), ce.begin(), ce.end());
            }
        }
        if (child.is_folder) {
            out.push_back(directory_record(location_in(child, tree), length_in(child, tree), child.modified, 2, name, use));
            continue;
        }
        // Such a node has no sectors on the image, so its record shows location 0 and length 0. It
        // needs this branch because the extent loop below would write no record for a size of 0.
        if (!child.has_data()) {
            out.push_back(directory_record(0, 0, child.modified, 0, name, use));
            continue;
        }
        uint64_t remaining = child.size;
        // A 5 GiB file at sector L gets two records: 4294965248 bytes at L with flag 0x80, then
        // the remaining 1073743872 bytes at L + 2097151 with flag 0.
        for (uint64_t k = 0; remaining > 0; ++k) {
            const uint64_t length = std::min(remaining, MAX_EXTENT);
            // 0x80 says that another extent of the same file follows. A file of exactly MAX_EXTENT
            // bytes fits one record and does not get it.
            const uint8_t flags = remaining > MAX_EXTENT ? 0x80 : 0;
            // Locations were checked to stay in u32 when the data was placed.
            const auto location = uint32_t(child.data_location + k * MAX_EXTENT_SECTORS);
            // Every extent carries the Rock Ridge entries: readers join extents by the name they
            // show, and without its NM a later extent would appear as a file of its own.
            out.push_back(directory_record(location, uint32_t(length), child.modified, flags, name, use));
            remaining -= length;
        }
    }
    return out;
}

std::vector<uint8_t> packed_directory(const std::vector<std::vector<uint8_t>>& records) {
    std::vector<uint64_t> offsets;
    const uint64_t end = pack(records, &offsets);
    // The same size as packed_length gives, so the bytes fill exactly the sectors lay_out
    // reserved. Starting from zeros also fills the gaps left where a record moved to the next
    // sector.
    std::vector<uint8_t> out(std::max<uint64_t>(SECTOR, sectors_for(end) * SECTOR), 0);
    for (size_t i = 0; i < records.size(); ++i) std::copy(records[i].begin(), records[i].end(), out.begin() + offsets[i]);
    return out;
}

// Expects the list from directory_order. The nodes are changed as it goes, so after a failure they
// hold a mix of set and unset locations.
Result<Layout> lay_out(std::vector<Node>& nodes, std::vector<uint32_t> directories, const std::vector<Spill>& spills) {
    Layout layout;
    layout.directories = std::move(directories);
    layout.directory_number.assign(nodes.size(), 0);
    for (size_t i = 0; i < layout.directories.size(); ++i)
        layout.directory_number[layout.directories[i]] = uint16_t(i + 1);

    layout.primary_table_size = path_table_size(nodes, layout.directories, Tree::Primary);
    layout.joliet_table_size = path_table_size(nodes, layout.directories, Tree::Joliet);
    layout.primary_table_sectors = uint32_t(std::max<uint64_t>(1, sectors_for(layout.primary_table_size)));
    layout.joliet_table_sectors = uint32_t(std::max<uint64_t>(1, sectors_for(layout.joliet_table_size)));
    // Each node's continuation block goes into the sectors right after the primary directory that
    // holds its record: readers that take the image in one forward pass (libarchive) read
    // continuation blocks only there, and refuse one behind its directory or after its file's data.
    std::vector<std::vector<const Spill*>> spills_of(layout.directories.size());
    for (const auto& spill : spills) {
        const uint16_t holder = layout.directory_number[nodes[spill.node].parent];
        if (holder != 0) spills_of[holder - 1].push_back(&spill);  // others sit in no written directory
    }
    layout.continuation.resize(layout.directories.size());

    // Each path table is stored twice, in little-endian and in big-endian order. With one-sector
    // tables the first directory lands at 19 + 2 + 2 = 23.
    uint64_t next = FIRST_PATH_TABLE + 2 * layout.primary_table_sectors + 2 * layout.joliet_table_sectors;
    // Reserves consecutive sectors and gives the first. The counter has 64 bits, so passing the
    // 32-bit limit is seen here instead of wrapping, and checking the end covers every sector of
    // the range.
    auto place = [&](uint64_t sectors) -> Result<uint32_t> {
        const uint64_t at = next;
        next += sectors;
        if (next > std::numeric_limits<uint32_t>::max()) return fail(volume_too_large());
        return uint32_t(at);
    };
    for (const Tree tree : {Tree::Primary, Tree::Joliet}) {
        for (size_t d = 0; d < layout.directories.size(); ++d) {
            const uint32_t folder = layout.directories[d];
            // Only the length counts here: the locations in these records are not final, and the
            // records are thrown away.
            const uint64_t length = packed_length(directory_records(nodes, folder, tree));
            if (length > std::numeric_limits<uint32_t>::max()) return fail(volume_too_large());
            auto at = place(length / SECTOR);
            if (!at) return fail(at.error());
            Node& n = nodes[folder];
            (tree == Tree::Primary ? n.primary_location : n.joliet_location) = *at;
            (tree == Tree::Primary ? n.primary_length : n.joliet_length) = uint32_t(length);
            if (tree == Tree::Joliet || spills_of[d].empty()) continue;
            auto& area = layout.continuation[d];
            // The sector right behind the directory just placed. The area is reserved only after
            // it has been filled, so nothing else may call place before that.
            const uint64_t first = next;
            for (const Spill* spill : spills_of[d]) {
                // Keeps a block of up to one sector from crossing a sector end: with 2000 bytes
                // used, a 100-byte block starts at 2048.
                if (area.size() % SECTOR != 0 && area.size() % SECTOR + spill->bytes.size() > SECTOR)
                    area.resize(sectors_for(area.size()) * SECTOR, 0);
                const uint64_t location = first + area.size() / SECTOR;
                if (location > std::numeric_limits<uint32_t>::max()) return fail(volume_too_large());
                Node& node = nodes[spill->node];
                // Location and offset split the position in the area: at byte 2100 the block lies
                // in sector first + 1 at offset 52.
                node.continuation = {uint32_t(location), uint32_t(area.size() % SECTOR), uint32_t(spill->bytes.size())};
                area.insert(area.end(), spill->bytes.begin(), spill->bytes.end());
            }
            area.resize(sectors_for(area.size()) * SECTOR, 0);
            if (auto placed = place(area.size() / SECTOR); !placed) return fail(placed.error());
        }
    }
    // Data follows both trees in node order, skipping the root. Each file gets one unbroken range,
    // which directory_records relies on when it computes the location of later extents.
    for (size_t i = 1; i < nodes.size(); ++i) {
        Node& n = nodes[i];
        if (!n.has_data()) continue;
        auto at = place(sectors_for(n.size));
        if (!at) return fail(at.error());
        n.data_location = *at;
        layout.data_bytes += n.size;
    }
    // Fits 32 bits, since place checked the counter after each reservation.
    layout.volume_sectors = uint32_t(next);
    return layout;
}

}  // namespace arkiv::backend::iso
