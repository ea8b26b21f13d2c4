/*
 * Recounts an archive's totals from its entries; links count as files, and an entry of unknown
 * size adds no bytes.
 */
#include "arkiv/model.hpp"

namespace arkiv {

void ArchiveInfo::count_entries(std::span<const Entry> entries) {
    files = folders = unpacked_size = 0;
    flags = 0;
    for (const auto& e : entries) {
        if (e.kind == EntryKind::Folder) {
            ++folders;
        } else {
            ++files;
            if (e.size) unpacked_size += *e.size;
        }
        flags |= e.flags;
    }
}

}  // namespace arkiv
