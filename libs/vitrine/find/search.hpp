// The search thread of the find window: walks folders on the disk (or one archive), tests names
// against the masks and contents with the matcher, looks inside archives, and streams hits and
// progress over the window's channel. It never blocks on the window and reports nothing unreadable.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arkiv/archive.hpp"
#include "arkiv/glob.hpp"
#include "codecs/channel.hpp"
#include "vitrine/find/matcher.hpp"
#include "vitrine/find/query.hpp"

namespace vitrine::find {

// How a search asks the GUI for a frame. Once the GUI is gone (shut_down_searches) every handle,
// held by threads that may outlive it, does nothing.
class GuiHandle {
public:
    // The handle of the running GUI; a no-op handle before install_gui_repaint and after shutdown.
    static GuiHandle current();
    void request_repaint() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The GUI's repaint request, called from search threads.
void install_gui_repaint(std::function<void()> repaint);
// At exit: sets the cancel flag of every search still running and turns every GuiHandle into a no-op.
void shut_down_searches();

// Splits at ';' and ',', trims, drops empty pieces; "*" when nothing is left. A piece that is not a
// valid pattern gives "Bad mask \"{piece}\": {the glob compiler's message}".
std::expected<arkiv::glob::GlobSet, std::string> compile_masks(std::string_view text);

// How a search opens the archives it looks into; arkiv::open but in tests.
struct SearchHooks {
    std::function<arkiv::Result<arkiv::Archive>(const std::filesystem::path&, const arkiv::OpContext&)> open_archive =
        arkiv::open;
};

// What one search keeps while it runs.
struct SearchState {
    const FindQuery& query;
    arkiv::glob::GlobSet names;
    arkiv::glob::GlobSet archive_types;
    std::optional<search::Matcher> matcher;
    CancelFlag cancel;
    codecs::Sender<FindMessage>& sender;
    GuiHandle gui;
    SearchHooks hooks;
    uint64_t scanned = 0;
    std::vector<FindHit> batch;

    // Set, or nobody listens any more (the window that asked is gone): the flag is set then, which
    // also stops a decoder the search is reading from.
    bool cancelled() const {
        if (!cancel->is_cancelled() && !sender.receiver_alive()) cancel->cancel();
        return cancel->is_cancelled();
    }
    void send(FindMessage::Status status) { sender.send(FindMessage{std::move(status)}); }
};

// Appends the hit, sending the batch once it holds HIT_BATCH hits.
void push_hit(SearchState& state, FindHit hit);
// Sends the batch when it is not empty.
void flush_hits(SearchState& state);

// The whole search; FindMessage::Done is always its last message.
void run_search(const FindQuery& query, const CancelFlag& cancel, codecs::Sender<FindMessage>& sender, GuiHandle gui,
                SearchHooks hooks = {});
// run_search, then a repaint; the sender goes with the thread. Registers the flag for shutdown.
void search_thread(FindQuery query, codecs::Sender<FindMessage> sender, CancelFlag cancel, GuiHandle gui);

// The display text of a path.
std::string display_text(const std::filesystem::path& path);

}  // namespace vitrine::find

namespace vitrine::search {

// Searches one archive's entries under the folder (all of them when none); entries are not counted
// in scanned and archives inside it are not opened.
void search_archive(find::SearchState& state, const std::filesystem::path& archive,
                    std::optional<std::string_view> folder);

}  // namespace vitrine::search
