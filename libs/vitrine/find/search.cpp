/*
 * Carries out a search from start to end: compiles the masks and the content matcher, walks folder
 * trees or one archive, and sends hits, progress and a closing message through the sender. A
 * thread enters at search_thread, which registers its cancel flag and calls run_search; from there
 * search_root hands files to search_file, which may pass archives on to search_archive. They share
 * one SearchState, whose batch gathers hits until flush_hits sends them. A process-wide registry
 * ties the GUI to the running searches, so that shutdown can cancel them and detach the repaint
 * callback.
 */
#include "vitrine/find/search.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "arkiv/archive.hpp"
#include "arkiv/naming.hpp"
#include "codecs/utf8.hpp"

namespace vitrine::find {

namespace fs = std::filesystem;

// Shared by the registry and the handles given out by current(), so a handle stays usable after
// the callback is cleared. The mutex is held while repaint runs, so the callback must not call
// request_repaint itself.
struct GuiHandle::State {
    std::mutex mutex;
    std::function<void()> repaint;  // empty once the GUI is gone
};

namespace {

// The handle every search is given, and the flags of the searches still running.
struct Registry {
    std::mutex mutex;
    std::shared_ptr<GuiHandle::State> gui = std::make_shared<GuiHandle::State>();
    // Weak, so that a finished search's flag is not kept alive here; search_thread drops the
    // expired ones when it adds its own.
    std::vector<std::weak_ptr<arkiv::Control>> running;
};

// Never destroyed: detached search threads may reach it while the program exits.
Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

std::optional<arkiv::Timestamp> timestamp(const struct stat& st) {
    return arkiv::Timestamp{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec)};
}

// A folder's items with the type its listing gives (DT_UNKNOWN when it gives none).
struct Item {
    std::string name;
    unsigned char type = DT_UNKNOWN;
};

// Reads each regular file named in a folder: opened without blocking (a FIFO put in its place after
// the listing must not hold the thread) and read only when its descriptor is a regular file.
std::optional<std::unique_ptr<codecs::io::FileReader>> open_regular(int folder_fd, const std::string& name) {
    // The name is looked up in the folder that was listed, even if that folder has been renamed
    // since. O_NOFOLLOW makes the open fail when a link has taken the file's place.
    int fd = openat(folder_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    codecs::io::File file(fd);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return std::make_unique<codecs::io::FileReader>(std::make_shared<const codecs::io::File>(std::move(file)));
}

// The file itself and its content as an archive are judged separately: an archive that fails the
// name masks is still searched inside, and one that passes them can give its own hit as well as
// hits for its entries.
void search_file(SearchState& state, int folder_fd, const fs::path& folder, const Item& item, const fs::path& path) {
    ++state.scanned;
    if (state.query.search_files && state.names.matches(codecs::utf8_lossy(item.name))) {
        FindHit hit;
        hit.name = codecs::utf8_lossy(item.name);
        hit.location = display_text(folder);
        hit.path = path;
        struct stat st {};
        // When this fails the hit goes on without size and time.
        if (fstatat(folder_fd, item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            hit.size = static_cast<uint64_t>(st.st_size);
            hit.modified = timestamp(st);
        }
        if (!state.matcher) {
            push_hit(state, std::move(hit));
        } else if (auto reader = open_regular(folder_fd, item.name)) {
            auto found = search::find_in_stream(*state.matcher, **reader, *state.cancel);
            // The outer test is for a read error, the inner one for a match. Either failing drops
            // the hit without a message, and so does a cancelled scan, which returns no match.
            if (found && *found) {
                hit.match = std::move(**found);
                push_hit(state, std::move(hit));
            }
        }
    }
    if (state.query.search_archives && arkiv::naming::format_for_name(item.name).format &&
        state.archive_types.matches(codecs::utf8_lossy(item.name)))
        search::search_archive(state, path, std::nullopt);
}

// Walks depth first with an explicit stack, so that deep trees cost no call depth. Subfolders are
// pushed in name order and popped from the back: of a and b, b and everything below it is searched
// before a.
void search_root(SearchState& state, const fs::path& root) {
    std::vector<fs::path> stack{root};
    while (!stack.empty() && !state.cancelled()) {
        fs::path folder = std::move(stack.back());
        stack.pop_back();
        state.send({display_text(folder), state.scanned});
        int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        DIR* dir = fdopendir(fd);
        // fdopendir takes over the descriptor only when it succeeds, so it is closed by hand here
        // and by closedir otherwise.
        if (!dir) {
            close(fd);
            continue;
        }
        std::vector<Item> items;
        while (dirent* e = readdir(dir)) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            items.push_back({std::string(name), e->d_type});
        }
        // Byte order: std::string compares as unsigned bytes, a prefix first.
        std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
        for (Item& item : items) {
            if (state.cancelled()) break;
            if (item.type == DT_UNKNOWN) {
                struct stat st {};
                if (fstatat(fd, item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                // Whatever is neither a regular file nor a folder, such as a FIFO or a device, is
                // marked DT_LNK, a type that neither branch below handles, so it is passed over
                // like a link.
                item.type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
            }
            fs::path path = folder / item.name;
            if (item.type == DT_REG) {
                search_file(state, fd, folder, item, path);
            } else if (item.type == DT_DIR) {
                // A folder has no content to match, so it is a hit only in a search by names.
                // Whether it matches has no bearing on its being entered below.
                if (state.query.search_files && !state.matcher && state.names.matches(codecs::utf8_lossy(item.name))) {
                    FindHit hit;
                    hit.name = codecs::utf8_lossy(item.name);
                    hit.location = display_text(folder);
                    hit.path = path;
                    hit.is_folder = true;
                    struct stat st {};
                    if (fstatat(fd, item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) hit.modified = timestamp(st);
                    push_hit(state, std::move(hit));
                }
                if (state.query.subfolders) stack.push_back(std::move(path));
            }
        }
        // Also closes fd, which the loop above needs for fstatat and openat, so this must stay
        // after it.
        closedir(dir);
    }
    // Sends a partly filled batch at the end of each root instead of holding it until the next
    // root fills it.
    flush_hits(state);
    state.gui.request_repaint();
}

}  // namespace

GuiHandle GuiHandle::current() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    GuiHandle handle;
    handle.state_ = r.gui;
    return handle;
}

// Does nothing on a handle without state, or once the callback has been cleared.
void GuiHandle::request_repaint() const {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (state_->repaint) state_->repaint();
}

void install_gui_repaint(std::function<void()> repaint) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::lock_guard gui_lock(r.gui->mutex);
    r.gui->repaint = std::move(repaint);
}

// Since request_repaint calls the callback under the GUI mutex, taking that mutex here waits for a
// call in progress; afterwards no search reaches the old callback. The threads are told to stop
// but not waited for.
void shut_down_searches() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto& weak : r.running)
        if (auto control = weak.lock()) control->cancel();
    r.running.clear();
    std::lock_guard gui_lock(r.gui->mutex);
    r.gui->repaint = nullptr;
}

std::string display_text(const fs::path& path) { return codecs::utf8_lossy(path.native()); }

// Splits at semicolons and commas, trims the pieces and drops empty ones: "*.c; ,*.h" gives "*.c"
// and "*.h". Text without a single mask becomes "*", which is why an empty field does not rule
// everything out.
std::expected<arkiv::glob::GlobSet, std::string> compile_masks(std::string_view text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    // Runs one step past the end, so that the end of the text closes the last piece as a separator
    // would.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != ';' && text[i] != ',') continue;
        std::string_view piece = arkiv::glob::trim_mask(text.substr(start, i - start));
        if (!piece.empty()) pieces.emplace_back(piece);
        start = i + 1;
    }
    if (pieces.empty()) pieces.emplace_back("*");
    // Each piece is tried alone first, so that the error can name the bad mask.
    for (const std::string& piece : pieces) {
        if (auto regex = arkiv::glob::to_regex(piece); !regex)
            return std::unexpected(fmt::format("Bad mask \"{}\": {}", piece, regex.error().message()));
    }
    auto set = arkiv::glob::GlobSet::build(pieces);
    if (!set) return std::unexpected(set.error().message());
    return std::move(*set);
}

void push_hit(SearchState& state, FindHit hit) {
    state.batch.push_back(std::move(hit));
    if (state.batch.size() >= HIT_BATCH) flush_hits(state);
}

void flush_hits(SearchState& state) {
    if (state.batch.empty()) return;
    state.sender.send(FindMessage{FindMessage::Hits{std::move(state.batch)}});
    // The vector was moved from, which leaves its content unspecified; clearing makes it empty
    // again for the next hits.
    state.batch.clear();
}

// A bad mask or rejected hexadecimal input ends the search with a Done carrying the error, before
// anything is opened. Otherwise Done comes last, after the remaining hits and a status with empty
// text, also when the search was cancelled.
void run_search(const FindQuery& query, const CancelFlag& cancel, codecs::Sender<FindMessage>& sender, GuiHandle gui,
                SearchHooks hooks) {
    auto done = [&](std::optional<std::string> error) {
        sender.send(FindMessage{FindMessage::Done{std::move(error)}});
    };
    auto names = compile_masks(query.names);
    if (!names) return done(names.error());
    auto archive_types = compile_masks(query.archive_types);
    if (!archive_types) return done(archive_types.error());
    auto matcher =
        search::build_matcher(query.text, query.hexadecimal, query.match_case, query.whole_words, query.all_code_pages);
    if (!matcher) return done(matcher.error());

    SearchState state{query, std::move(*names), std::move(*archive_types), std::move(*matcher), cancel, sender,
                      gui,   std::move(hooks)};
    if (query.archive) {
        state.send({display_text(*query.archive), 0});
        search::search_archive(state, *query.archive, std::string_view(query.archive_folder));
    } else {
        for (const fs::path& root : query.roots) search_root(state, root);
    }
    flush_hits(state);
    state.send({std::string(), state.scanned});
    done(std::nullopt);
}

// Takes its arguments by value, so the query and the flag live as long as the thread. The flag is
// registered before the search begins, which lets shut_down_searches find it.
void search_thread(FindQuery query, codecs::Sender<FindMessage> sender, CancelFlag cancel, GuiHandle gui) {
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        std::erase_if(r.running, [](const auto& weak) { return weak.expired(); });
        r.running.push_back(cancel);
    }
    run_search(query, cancel, sender, gui);
    sender.reset();
    // Comes after the last message and the release of the sender, so the repaint it asks for
    // follows everything the search sent.
    gui.request_repaint();
}

}  // namespace vitrine::find

namespace vitrine::search {

// Searches the entries of one archive, below the given folder if there is one. An archive that
// cannot be opened gives no hits and no error. Entries that are archives themselves are matched
// like other files, not opened as archives.
void search_archive(find::SearchState& state, const std::filesystem::path& archive_path,
                    std::optional<std::string_view> folder) {
    // The search's own control, so that its cancel flag stops a decoder in the middle of an entry.
    arkiv::OpContext ctx = arkiv::OpContext::create();
    ctx.control = state.cancel;
    if (state.query.password) ctx.prompter = std::make_shared<arkiv::PresetPassword>(*state.query.password);
    auto archive = state.hooks.open_archive(archive_path, ctx);
    if (!archive) return;
    arkiv::Backend& backend = *archive->backend;
    const arkiv::ArchiveInfo& info = backend.info();
    if (state.query.skip_encrypted && ((info.flags & arkiv::ENTRY_ENCRYPTED) != 0 || info.names_encrypted)) return;
    // The closing slash keeps the folder "docs" from taking in "docs2/a.txt".
    std::string prefix = folder && !folder->empty() ? fmt::format("{}/", *folder) : std::string();
    std::string location = find::display_text(archive_path);

    // A copy, so that the loop does not depend on the backend's own list while open_entry is
    // called on that backend.
    std::vector<arkiv::Entry> entries(backend.entries().begin(), backend.entries().end());
    for (const arkiv::Entry& entry : entries) {
        if (state.cancelled()) break;
        std::string name = entry.name;
        std::replace(name.begin(), name.end(), '\\', '/');
        name = codecs::utf8_lossy(name);
        if (!name.starts_with(prefix)) continue;
        // With the prefix "docs/", "docs/sub/" leaves "sub" and is kept, while "docs/sub/a.txt"
        // leaves "sub/a.txt" and is dropped. Without a folder only the archive's top level
        // remains.
        if (!state.query.subfolders) {
            std::string_view rest = std::string_view(name).substr(prefix.size());
            while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
            if (rest.find('/') != std::string_view::npos) continue;
        }
        std::string base(arkiv::entry_base_name(name));
        if (!state.names.matches(base) || (entry.is_folder() && state.matcher)) continue;

        find::FindHit hit;
        hit.name = base;
        std::string_view trimmed = name;
        while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
        size_t slash = trimmed.rfind('/');
        // The entry "docs/a.txt" in /t/x.zip gets the location "/t/x.zip/docs"; an entry at the
        // top level gets the archive's path alone.
        hit.location =
            slash == std::string_view::npos ? location : fmt::format("{}/{}", location, trimmed.substr(0, slash));
        hit.path = archive_path;
        hit.entry = find::EntryRef{entry.index, std::string(trimmed)};
        hit.size = entry.size;
        hit.modified = entry.modified;
        hit.is_folder = entry.is_folder();
        if (entry.is_folder() || !state.matcher) {
            find::push_hit(state, std::move(hit));
            continue;
        }
        // Tested only when content is to be read, so a search by names can still list an encrypted
        // entry of an archive that passed the check above.
        if (state.query.skip_encrypted && entry.encrypted()) continue;
        auto stream = backend.open_entry(entry.index, ctx);
        if (!stream) continue;
        auto found = find_in_stream(*state.matcher, **stream, *state.cancel);
        if (found && *found) {
            hit.match = std::move(**found);
            find::push_hit(state, std::move(hit));
        }
    }
}

}  // namespace vitrine::search
