/*
 * Answers questions about the disk from memory while a worker thread does the reading. A lookup
 * that finds nothing usable sends a question over one channel, the worker sends its answer back
 * over another, and poll moves the answers into the maps. The worker never touches the maps, so
 * they need no lock. Each question and answer carries the generation it was asked in, which lets
 * clear disown work already under way.
 */
#include "vitrine/tree/disk_cache.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "codecs/utf8.hpp"
#include "vitrine/text.hpp"

namespace vitrine::tree {

namespace fs = std::filesystem;

namespace {

constexpr auto known_for = std::chrono::seconds(2);

}  // namespace

SubfolderList subfolders(const fs::path& folder, bool show_hidden) {
    SubfolderList found;
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    // If the folder cannot be opened, ec is set and the loop never starts. An error while
    // advancing ends the loop and keeps what was found so far.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code status_error;
        // A link to a folder is a folder here, as in the listing; the status never opens the entry.
        if (!it->is_directory(status_error) || status_error) continue;
        std::string raw = it->path().filename().native();
        if (!show_hidden && raw.starts_with('.')) continue;
        found.push_back({codecs::utf8_lossy(raw), it->path()});
    }
    std::ranges::stable_sort(found,
                             [](const Subfolder& a, const Subfolder& b) { return natural_cmp(a.name, b.name) < 0; });
    return found;
}

DiskCache::DiskCache(std::function<void()> wake) : wake_(std::move(wake)) {}

void DiskCache::ask(Question question) {
    // The first question starts the worker, so a cache that is never asked has no thread.
    if (!questions_) {
        auto [questions, inbox] = codecs::unbounded_channel<Question>();
        auto [outbox, answers] = codecs::unbounded_channel<Answer>();
        try {
            // The thread owns its channel ends and a copy of wake, and does not capture this, so
            // the cache may be moved or destroyed while it runs. Being detached, it never makes
            // the destructor wait for a hung read.
            std::thread([inbox = std::move(inbox), outbox = std::move(outbox), wake = wake_]() mutable {
                // Ends when the cache goes: its sending end is the only one.
                while (auto next = inbox.recv()) {
                    Answer answer{next->generation, next->path, std::nullopt, false};
                    if (next->folders) {
                        answer.folders = tree::subfolders(next->path, next->show_hidden);
                    } else {
                        std::error_code ec;
                        // The status follows links, so a link whose target is gone counts as
                        // missing, and so does a path whose status fails.
                        answer.exists = fs::exists(fs::status(next->path, ec)) && !ec;
                    }
                    if (!outbox.send(std::move(answer))) return;
                    if (wake) wake();
                }
            }).detach();
        } catch (const std::system_error&) {
            std::fputs("failed to spawn thread\n", stderr);
            std::abort();
        }
        questions_ = std::move(questions);
        answers_ = std::move(answers);
    }
    questions_->send(std::move(question));
}

const SubfolderList* DiskCache::subfolders(const fs::path& folder, bool show_hidden) {
    // Lists are kept by folder alone, so a different show_hidden takes effect only after clear.
    // The pointer stays good while other folders are added, but clear ends it.
    if (auto found = folders_.find(folder); found != folders_.end()) return &found->second;
    // The insert succeeds only for the first call, so asking on each frame sends one question
    // until the answer is taken.
    if (asked_folders_.insert(folder).second) ask({generation_, folder, true, show_hidden});
    return nullptr;
}

std::optional<bool> DiskCache::exists(const fs::path& path, std::chrono::steady_clock::time_point now) {
    auto found = known_.find(path);
    bool stale = found == known_.end() || now - found->second.read > known_for;
    // With an answer read at 10.0 s, a call at 11.9 s sends nothing, while one at 12.1 s sends a
    // question and still returns the old answer.
    if (stale && asked_paths_.insert(path).second) ask({generation_, path, false, false});
    if (found == known_.end()) return std::nullopt;
    return found->second.exists;
}

void DiskCache::take(Answer answer) {
    // Leaves the asked sets alone too, since the same path may have been asked again in the new
    // generation.
    if (answer.generation != generation_) return;
    if (answer.folders) {
        asked_folders_.erase(answer.path);
        folders_.insert_or_assign(answer.path, std::move(*answer.folders));
    } else {
        asked_paths_.erase(answer.path);
        known_.insert_or_assign(answer.path, Known{answer.exists, std::chrono::steady_clock::now()});
    }
    ++version_;
}

bool DiskCache::poll(std::optional<std::chrono::steady_clock::time_point> until) {
    if (!answers_) return false;
    bool changed = false;
    if (until) {
        if (auto first = answers_->recv_until(*until)) {
            take(std::move(*first));
            changed = true;
        }
    }
    // Only the first answer is waited for; the others are taken if they have already arrived.
    while (auto answer = answers_->try_recv()) {
        take(std::move(*answer));
        changed = true;
    }
    return changed;
}

void DiskCache::clear() {
    ++generation_;
    ++version_;
    folders_.clear();
    known_.clear();
    // Without this, paths whose answers are now dropped would count as asked for good and never be
    // read again.
    asked_folders_.clear();
    asked_paths_.clear();
}

}  // namespace vitrine::tree
