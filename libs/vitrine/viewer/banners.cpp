/*
 * Decides when a file opened from an archive counts as edited and what its banner's buttons lead
 * to. `note_changes` raises the `changed` flag by comparing a fresh stamp with the one last seen,
 * and `apply_banner_clicks` lowers it by adopting the fresh stamp or drops the record altogether.
 * Stamps come in and results go out through callables, so these decisions depend on neither the
 * window nor the job code.
 */
#include "vitrine/viewer/banners.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "codecs/utf8.hpp"
#include "vitrine/settings/model.hpp"

namespace vitrine::viewer {

namespace fs = std::filesystem;

namespace {

// For display only: bytes that are not valid UTF-8 are replaced, so the result may no longer name
// the file.
std::string name_text(const fs::path& file) { return codecs::utf8_lossy(file.filename().native()); }

}  // namespace

std::optional<FileStamp> file_modified_time(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
#ifdef __APPLE__
    const struct timespec& t = st.st_mtimespec;
#else
    const struct timespec& t = st.st_mtim;
#endif
    // Out-of-range nanoseconds are refused before the cast to unsigned, which would turn -1 into
    // 4294967295.
    if (t.tv_nsec < 0 || t.tv_nsec >= 1'000'000'000) return std::nullopt;
    return FileStamp{{int64_t(t.tv_sec), uint32_t(t.tv_nsec)}, uint64_t(st.st_size)};
}

void note_changes(std::vector<WatchedFile>& files,
                  const std::function<std::optional<FileStamp>(const fs::path&)>& stamp_of) {
    for (WatchedFile& watched : files) {
        std::optional<FileStamp> now = stamp_of(watched.file);
        // The flag is only ever set here and `seen` stays as it was, so a banner remains up even
        // if the file later gets its old stamp back.
        if (now && watched.seen != now) watched.changed = true;
    }
}

void apply_banner_clicks(std::vector<WatchedFile>& files, const BannerClicks& clicks, const fs::path* outermost_archive,
                         const BannerEffects& effects,
                         const std::function<std::optional<FileStamp>(const fs::path&)>& stamp_of) {
    auto find = [&](const fs::path& file) {
        return std::ranges::find_if(files, [&](const WatchedFile& w) { return w.file == file; });
    };
    if (clicks.update) {
        auto record = find(*clicks.update);
        if (record == files.end()) return;
        std::optional<FileStamp> now = stamp_of(record->file);
        if (!now) {
            // Nothing to write back: the banner stays, so that the change is not lost unseen.
            effects.error(name_text(record->file) + " can no longer be read");
            return;
        }
        // The stamp was read before the job is submitted, so a later edit that alters time or size
        // differs from it and `note_changes` raises the banner again.
        record->seen = now;
        record->changed = false;
        // The pointer is null when there is no outermost archive; the record is then already up to
        // date and no job starts.
        if (outermost_archive == nullptr || !settings::same_path(*outermost_archive, record->archive)) return;
        arkiv::create::InputItem item{
            .source = record->file, .name = record->entry, .modified = now->modified, .size = now->size, .kind = 0};
        std::vector<arkiv::update::UpdateOp> ops;
        ops.push_back(arkiv::update::AddItem{std::move(item)});
        effects.submit_update(std::move(ops));
        return;
    }
    if (clicks.discard) {
        auto record = find(*clicks.discard);
        if (record != files.end()) files.erase(record);
    }
}

std::string edited_message(const fs::path& file) {
    return name_text(file) + " was modified. Update it in the archive?";
}

std::string interrupted_message(const fs::path& output) {
    return "Shrink-extract of this archive was interrupted. Files so far are in " +
           codecs::utf8_lossy(output.native()) + ".";
}

}  // namespace vitrine::viewer
