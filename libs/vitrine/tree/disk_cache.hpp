// What the sidebar and the start page know of the disk: each expanded folder's subfolders and whether
// a remembered path still exists. Every read runs on one worker thread of the window, so the frame
// never waits on a slow or hung file system; until its answer arrives a row shows a placeholder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "codecs/channel.hpp"

namespace vitrine::tree {

struct Subfolder {
    std::string name;            // for the label: invalid sequences replaced
    std::filesystem::path path;  // the folder itself, its name's bytes kept
    bool operator==(const Subfolder&) const = default;
};
using SubfolderList = std::vector<Subfolder>;

// A folder's subfolders in natural name order: entries whose status (not following the entry for
// the test, so a FIFO or socket is only looked at, never opened) says folder; names beginning with
// "." left out unless hidden files are shown. A folder that cannot be listed has none.
SubfolderList subfolders(const std::filesystem::path& folder, bool show_hidden);

class DiskCache {
public:
    // `wake` asks the window for a frame once an answer has arrived (any thread).
    explicit DiskCache(std::function<void()> wake);
    DiskCache(DiskCache&&) noexcept = default;
    DiskCache& operator=(DiskCache&&) noexcept = default;
    ~DiskCache() = default;

    // The folder's subfolders as read once; none while the read is under way (it is asked for here).
    // Kept until `clear`, so that collapsing and expanding reuse them.
    const SubfolderList* subfolders(const std::filesystem::path& folder, bool show_hidden);
    // Whether the path exists; none until it is first known. An answer older than two seconds is
    // asked for again and the old one is given meanwhile.
    std::optional<bool> exists(const std::filesystem::path& path, std::chrono::steady_clock::time_point now);

    // Takes the worker's answers; waits for the first one until `until` when given (tests). True when
    // anything changed.
    bool poll(std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);
    // Forgets every answer; answers to earlier questions still on their way are dropped.
    void clear();
    // Raised by every answer taken and by `clear`: what was built from the cache is out of date.
    uint64_t version() const { return version_; }

private:
    struct Question {
        uint64_t generation = 0;
        std::filesystem::path path;
        bool folders = false;  // the subfolders, else whether the path exists
        bool show_hidden = false;
    };
    struct Answer {
        uint64_t generation = 0;
        std::filesystem::path path;
        std::optional<SubfolderList> folders;
        bool exists = false;
    };
    struct Known {
        bool exists = false;
        std::chrono::steady_clock::time_point read;
    };

    void ask(Question question);
    void take(Answer answer);

    std::function<void()> wake_;
    std::optional<codecs::Sender<Question>> questions_;
    std::optional<codecs::Receiver<Answer>> answers_;
    uint64_t generation_ = 0;
    uint64_t version_ = 0;
    std::map<std::filesystem::path, SubfolderList> folders_;
    std::map<std::filesystem::path, Known> known_;
    std::set<std::filesystem::path> asked_folders_, asked_paths_;
};

}  // namespace vitrine::tree
