// Path resolution beneath the extraction destination that never follows a symbolic link: the
// destination is opened once, and every output path is reached from that descriptor one folder at
// a time with O_NOFOLLOW (or in one openat2 call with RESOLVE_BENEATH|RESOLVE_NO_SYMLINKS where the
// kernel has it). A link planted in the destination, or made by an earlier entry, therefore cannot
// redirect a later write.
//
// The folder reached last stays open: archives store a folder's files together, so the next file
// is normally created in the same folder, or below it, without walking from the destination again.
// The sink never removes a folder, so a folder once reached stays the one its path names.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arkiv/model.hpp"
#include "codecs/io.hpp"

namespace arkiv::backend::common {

// A name inside a folder opened beneath the destination.
struct Located {
    std::shared_ptr<const codecs::io::File> folder;
    std::string leaf;  // empty when the path is the destination itself
};

class Beneath {
public:
    // Opens the destination folder (following links: the user named it). A destination that cannot
    // be opened makes every later operation fail with that error.
    static std::shared_ptr<const Beneath> open(const std::filesystem::path& destination);

    const std::filesystem::path& destination() const { return destination_; }

    // The components of path below the destination, when it lies there (a component-wise prefix
    // test; empty and "." components ignored).
    std::optional<std::vector<std::string>> components_of(const std::filesystem::path& path) const;

    // The folder made of components, each opened without following links. create: missing folders
    // are made (mode 0o777 before the umask). The descriptor may be shared with later calls.
    codecs::io::IoResult<std::shared_ptr<const codecs::io::File>> open_folder(std::span<const std::string> components,
                                                                              bool create) const;
    // Forgets the folder reached last, so the next call walks from the destination again: for a call
    // that found nothing (ENOENT) in that folder, which someone may have removed since.
    void forget_reached() const;
    // The parent folder of path opened as open_folder does, and path's last name.
    codecs::io::IoResult<Located> locate(const std::filesystem::path& path, bool create_parents) const;

    // Metadata of path, its last component not followed.
    codecs::io::IoResult<struct stat> status(const std::filesystem::path& path) const;
    // Removes the non-folder at path, errors ignored.
    void remove_file(const std::filesystem::path& path) const;
    // Sets the modification time of path (a link at path is not followed); errors ignored.
    void set_modified(const std::filesystem::path& path, Timestamp time) const;
    // Sets the permission bits (mode & 0o777) of the regular file at path; errors ignored.
    void set_permissions(const std::filesystem::path& path, uint32_t mode) const;

private:
    std::unexpected<codecs::io::IoError> refuse_link(std::span<const std::string> components) const;
    // Opens components[done..] below start, a folder already reached as components[..done].
    codecs::io::IoResult<codecs::io::File> open_below(const codecs::io::File& start, std::span<const std::string> components,
                                                      size_t done, bool create) const;

    std::filesystem::path destination_;
    std::vector<std::string> destination_components_;
    std::shared_ptr<const codecs::io::File> root_;  // none when the destination could not be opened
    int open_error_ = 0;
    // The folder reached last and its components; outputs may be removed from other threads.
    mutable std::mutex last_mutex_;
    mutable std::vector<std::string> last_components_;
    mutable std::shared_ptr<const codecs::io::File> last_folder_;
};

// Creates name in folder for writing: a non-folder already there is unlinked first, then the file
// is made with O_CREAT|O_EXCL|O_NOFOLLOW (mode before the umask), so a link or hard link at the
// name can never redirect the write or alter another file.
codecs::io::IoResult<codecs::io::File> create_exclusive(const codecs::io::File& folder, const std::string& name,
                                                        mode_t mode = 0666);
// Creates name in folder for writing only where nothing is there yet (O_CREAT|O_EXCL|O_NOFOLLOW),
// failing with EEXIST otherwise.
codecs::io::IoResult<codecs::io::File> create_new(const codecs::io::File& folder, const std::string& name,
                                                  mode_t mode = 0666);

// Makes every resolution use the O_NOFOLLOW walk, as on systems without openat2, or lets openat2 be
// tried again; the tests run the hostile cases both ways.
void set_walk_only(bool walk_only);

// The system error of a failed call as the sink records it.
std::string errno_text(int err);

}  // namespace arkiv::backend::common
