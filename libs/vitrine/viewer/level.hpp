// One open archive of a window's path stack, and the handle its readers share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "arkiv/archive.hpp"
#include "arkiv/context.hpp"
#include "arkiv/model.hpp"
#include "vitrine/viewer/folder_map.hpp"

namespace vitrine::viewer {

// The opened archive; every reader of its entries (previews, thumbnails, nested and viewing copies,
// drag-outs) holds the mutex for the whole of one read.
struct SharedArchive {
    std::mutex mutex;
    arkiv::Archive archive;
};
using ArchiveHandle = std::shared_ptr<SharedArchive>;
using EntryList = std::shared_ptr<const std::vector<arkiv::Entry>>;

// Removes a folder recursively, ignoring every error.
void remove_tree_quietly(std::filesystem::path path);

// Owns a temporary folder: removes it when dropped; a moved-from owner holds nothing.
class TempFolder {
public:
    TempFolder() = default;
    explicit TempFolder(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}
    TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, std::nullopt)) {}
    TempFolder& operator=(TempFolder&& other) noexcept {
        if (this != &other) {
            release();
            path_ = std::exchange(other.path_, std::nullopt);
        }
        return *this;
    }
    ~TempFolder() { release(); }
    const std::optional<std::filesystem::path>& path() const { return path_; }

private:
    void release() {
        if (path_) remove_tree_quietly(*std::exchange(path_, std::nullopt));
    }
    std::optional<std::filesystem::path> path_;
};

struct ArchiveLevel {
    std::string name;            // the outer file's name, or the entry a nested archive came from
    std::filesystem::path path;  // the file opened: the outer archive, or a nested entry's copy
    arkiv::ArchiveInfo info;
    ArchiveHandle archive;
    EntryList entries = std::make_shared<const std::vector<arkiv::Entry>>();
    FolderMap folders;
    std::string current_folder;               // "" is the root
    std::optional<arkiv::Password> password;  // zeroing storage
    uint64_t number = 0;
    // Declared last so that it goes first: the nested copy's folder is removed before the password
    // is wiped and the rest freed.
    TempFolder temp_folder;

    bool can_modify() const { return (arkiv::capabilities(info.format) & arkiv::Capabilities::Modify) != 0; }
};

}  // namespace vitrine::viewer
