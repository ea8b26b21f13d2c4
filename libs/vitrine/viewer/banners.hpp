// The banners above the listing, as decisions: the files opened from an archive for editing and
// what the Update archive and Discard buttons of their banners do. No GUI code.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "arkiv/context.hpp"
#include "arkiv/model.hpp"
#include "arkiv/update/update.hpp"

namespace vitrine::viewer {

// A file's modification time and size as its metadata gives them.
struct FileStamp {
    arkiv::Timestamp modified;
    uint64_t size = 0;
    bool operator==(const FileStamp&) const = default;
};
// None when the metadata cannot be read.
std::optional<FileStamp> file_modified_time(const std::filesystem::path& path);

// A file extracted for editing: changes to it are offered back to its archive.
struct WatchedFile {
    std::filesystem::path file;
    std::optional<FileStamp> seen;  // when last looked at; none when it could not be read then
    std::filesystem::path archive;
    std::string entry;
    std::optional<arkiv::Password> password;
    bool changed = false;  // its banner shows while set
};

// Marks the files whose metadata can be read and differs from what was last seen (or nothing was).
// A file that cannot be read (deleted, say) raises no banner.
void note_changes(std::vector<WatchedFile>& files,
                  const std::function<std::optional<FileStamp>(const std::filesystem::path&)>& stamp_of);

// The clicks of one frame on the edited-file banners: the last of each kind counts.
struct BannerClicks {
    std::optional<std::filesystem::path> update, discard;
};

// Where the outcome of the clicks goes: the update job of the window's outermost archive, and the
// notice of a copy that can no longer be read.
struct BannerEffects {
    std::function<void(std::vector<arkiv::update::UpdateOp>)> submit_update;
    std::function<void(std::string)> error;
};

// Update wins over discard. An update of a copy that can no longer be read submits nothing, keeps
// the banner and says so; otherwise the record takes the copy's time and size, its banner goes and,
// when the outermost open archive is the one the file came from, its entry is replaced by the copy.
// A discard forgets the record (the copy stays on disk).
void apply_banner_clicks(
    std::vector<WatchedFile>& files, const BannerClicks& clicks, const std::filesystem::path* outermost_archive,
    const BannerEffects& effects,
    const std::function<std::optional<FileStamp>(const std::filesystem::path&)>& stamp_of = file_modified_time);

// "{name} was modified. Update it in the archive?"
std::string edited_message(const std::filesystem::path& file);
// "Shrink-extract of this archive was interrupted. Files so far are in {folder}."
std::string interrupted_message(const std::filesystem::path& output);

}  // namespace vitrine::viewer
