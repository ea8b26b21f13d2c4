#include "vitrine/find/window.hpp"

#include <gtest/gtest.h>

#include "vitrine/find/search.hpp"

namespace fs = std::filesystem;
using namespace vitrine::find;
using Kind = SearchIn::Kind;
using osbridge::volumes::Volume;
using osbridge::volumes::VolumeKind;

namespace {

// The archive window as a record of what the actions asked of it.
class FakeSeams final : public FindSeams {
public:
    // Left empty, this stands for browsing the disk rather than an archive.
    std::optional<Level> level;
    fs::path folder = "/home/u";
    std::vector<Volume> volumes;
    std::optional<arkiv::Password> session, default_pw;
    std::optional<fs::path> picked;

    // Each start_search adds one entry to queries and one to senders, so the same index in both
    // belongs to the same search.
    std::vector<FindQuery> queries;
    std::vector<codecs::Sender<FindMessage>> senders;
    // One line per outward call, in the order made, so a single comparison also catches missing,
    // extra or reordered calls.
    std::vector<std::string> calls;

    std::optional<Level> innermost_level() const override {
        if (!level) return std::nullopt;
        Level copy = *level;
        return copy;
    }
    fs::path current_folder() const override { return folder; }
    std::vector<Volume> drives() const override { return volumes; }
    // The path is ignored: the same session password is given for whichever archive is asked
    // about.
    std::optional<arkiv::Password> session_password_for(const fs::path&) const override { return session; }
    std::optional<arkiv::Password> default_password() const override { return default_pw; }
    // Nothing is searched here. Keeping the sender lets a test play the searching side, step by
    // step, on its own thread. The cancel flag is dropped because tests read the window's own copy
    // in w.cancel.
    void start_search(FindQuery query, codecs::Sender<FindMessage> sender, CancelFlag) override {
        queries.push_back(std::move(query));
        senders.push_back(std::move(sender));
    }
    // The start folder is recorded even when picked is empty, which plays a dialog the user
    // cancelled.
    std::optional<fs::path> pick_folder(const fs::path& start) override {
        calls.push_back("pick " + start.string());
        return picked;
    }
    void show_disk_folder(const fs::path& f, std::string select) override {
        calls.push_back("disk " + f.string() + " " + select);
    }
    // The quotes keep an archive's root visible in the record: an empty folder gives "crumb ''
    // top.txt".
    void show_archive_folder(std::string f, std::string select) override {
        calls.push_back("crumb '" + f + "' " + select);
    }
    // The pw= suffix appears only when a password was handed over, so the record tells "none" from
    // "some".
    void open_archive_at(const fs::path& archive, std::optional<arkiv::Password> password, std::string f,
                         std::string select) override {
        calls.push_back("open " + archive.string() + " '" + f + "' " + select +
                        (password ? " pw=" + std::string(password->view()) : ""));
    }
    void set_clipboard(std::string text) override { calls.push_back("clip " + text); }
};

// The label is the last path component, so "/media/usb" gives "usb" and "/" gives an empty label.
// A size of 0 makes a drive that the choices and the search roots must leave out.
Volume drive(const char* path, uint64_t size, VolumeKind kind = VolumeKind::LocalDisk) {
    Volume v;
    v.mount_path = path;
    v.label = fs::path(path).filename().string();
    v.total_bytes = size;
    v.kind = kind;
    return v;
}

// The entry field stays unset, which is what distinguishes a file on disk from a hit inside an
// archive.
FindHit disk_hit(const char* path) {
    FindHit hit;
    hit.path = path;
    hit.name = fs::path(path).filename().string();
    return hit;
}

FindHit entry_hit(const char* archive, const char* entry) {
    FindHit hit;
    hit.path = archive;
    hit.entry = EntryRef{3, entry};
    hit.name = fs::path(entry).filename().string();
    return hit;
}

// This only queues the batch; w.results stays as it was until drain_messages runs.
void send(codecs::Sender<FindMessage>& sender, FindMessage::Hits hits) { sender.send(FindMessage{std::move(hits)}); }

}  // namespace

TEST(FindWindowChoices, OrderLabelsAndDrivesWithASize) {
    std::vector<Volume> drives = {drive("/", 100), drive("/mnt/empty", 0),
                                  drive("/media/usb", 50, VolumeKind::Removable)};
    std::vector<SearchIn> choices = search_in_choices(true, drives);
    // A Drive choice holds the index into the full list, not its position among the offered ones:
    // "/mnt/empty" is skipped, yet "/media/usb" keeps index 2.
    std::vector<SearchIn> expected = {{Kind::ThisArchive},    {Kind::CurrentFolder}, {Kind::AnotherFolder},
                                      {Kind::AllFixedDrives}, {Kind::Drive, 0},      {Kind::Drive, 2}};
    EXPECT_EQ(choices, expected);
    EXPECT_EQ(search_in_choices(false, {}).front().kind, Kind::CurrentFolder);
    EXPECT_EQ(search_in_label({Kind::CurrentFolder}, "/home/u", drives), "Current folder (/home/u)");
    EXPECT_EQ(search_in_label({Kind::AnotherFolder}, "", drives), "Another folder\u2026");
    EXPECT_EQ(search_in_label({Kind::Drive, 2}, "", drives), drives[2].display_name());
    // Index 9 is past the three drives, so the label falls back to plain text instead of reading
    // outside the vector.
    EXPECT_EQ(search_in_label({Kind::Drive, 9}, "", drives), "Drive");
    EXPECT_EQ(make_find_window(true, "/x").search_in.kind, Kind::ThisArchive);
    EXPECT_EQ(make_find_window(false, "/x").folder, "/x");
}

TEST(FindWindowForm, EnablingRules) {
    FindWindow w = make_find_window(false, "/");
    EXPECT_TRUE(form_enabled(w).text_options);
    w.hexadecimal = true;
    EXPECT_FALSE(form_enabled(w).text_options);
    w.search_archives = false;
    EXPECT_FALSE(form_enabled(w).archive_types);
    EXPECT_TRUE(form_enabled(w).archive_options);
    // Archive searching is on again here, so only the choice of ThisArchive can account for both
    // groups being disabled.
    w.search_archives = true;
    w.search_in = {Kind::ThisArchive};
    EXPECT_FALSE(form_enabled(w).archive_options);
    EXPECT_FALSE(form_enabled(w).archive_types);
}

TEST(FindWindowFind, WhereToSearch) {
    struct Case {
        SearchIn in;
        std::string folder_text;
        std::vector<fs::path> roots;  // empty: "Choose where to search"
    };
    // Typed folders are trimmed: "  /srv/data \t" becomes "/srv/data", while three blanks leave
    // nothing to search. All fixed drives yields "/" and "/data", passing over the removable drive
    // and the one of size 0. Choosing Drive 1 by itself does accept the removable one, and index 7
    // is beyond the four drives.
    std::vector<Case> cases = {
        {{Kind::CurrentFolder}, "", {"/home/u"}}, {{Kind::AnotherFolder}, "  /srv/data \t", {"/srv/data"}},
        {{Kind::AnotherFolder}, "   ", {}},       {{Kind::AllFixedDrives}, "", {"/", "/data"}},
        {{Kind::Drive, 1}, "", {"/media/usb"}},   {{Kind::Drive, 7}, "", {}},
    };
    for (const Case& c : cases) {
        FakeSeams seams;
        seams.volumes = {drive("/", 10), drive("/media/usb", 5, VolumeKind::Removable), drive("/data", 3),
                         drive("/mnt/none", 0)};
        FindWindow w = make_find_window(false, c.folder_text);
        w.search_in = c.in;
        carry_out(w, {FindAction::Kind::Find}, seams);
        // Both flags are set even when the search is refused; what differs then is that searching
        // stays false and no query reaches the seams.
        EXPECT_TRUE(w.searched);
        EXPECT_TRUE(w.show_results);
        if (c.roots.empty()) {
            EXPECT_EQ(w.error, "Choose where to search");
            EXPECT_FALSE(w.searching);
            EXPECT_TRUE(seams.queries.empty());
            continue;
        }
        // This must stop the test on failure, since the next line indexes the vector.
        ASSERT_EQ(seams.queries.size(), 1u);
        EXPECT_EQ(seams.queries[0].roots, c.roots);
        EXPECT_TRUE(w.searching);
    }
    // All fixed drives with no local drive that has a size.
    FakeSeams none;
    none.volumes = {drive("/media/usb", 5, VolumeKind::Removable), drive("/mnt/none", 0)};
    FindWindow w = make_find_window(false, "");
    w.search_in = {Kind::AllFixedDrives};
    carry_out(w, {FindAction::Kind::Find}, none);
    EXPECT_EQ(w.error, "Choose where to search");
    EXPECT_TRUE(w.results.empty());
}

TEST(FindWindowFind, ThisArchiveAndThePasswordOrder) {
    FakeSeams seams;
    // All three password sources are filled with different texts, so the text in the query shows
    // which one won. Removing them one at a time then reveals the order: level, session, default.
    seams.level = FindSeams::Level{"/a.7z", "docs", arkiv::Password(std::string_view("level")), 1};
    seams.session = arkiv::Password(std::string_view("session"));
    seams.default_pw = arkiv::Password(std::string_view("default"));
    FindWindow w = make_find_window(true, "/");
    carry_out(w, {FindAction::Kind::Find}, seams);
    ASSERT_EQ(seams.queries.size(), 1u);
    EXPECT_EQ(seams.queries[0].archive, fs::path("/a.7z"));
    EXPECT_EQ(seams.queries[0].archive_folder, "docs");
    EXPECT_TRUE(seams.queries[0].roots.empty());
    EXPECT_EQ(seams.queries[0].password->view(), "level");

    seams.level->password.reset();
    carry_out(w, {FindAction::Kind::Find}, seams);
    EXPECT_EQ(seams.queries.back().password->view(), "session");
    seams.session.reset();
    carry_out(w, {FindAction::Kind::Find}, seams);
    EXPECT_EQ(seams.queries.back().password->view(), "default");
    seams.level.reset();  // on the disk: the default password only
    // The session password is put back to show that it is passed over on disk, not merely absent.
    seams.session = arkiv::Password(std::string_view("session"));
    w.search_in = {Kind::CurrentFolder};
    carry_out(w, {FindAction::Kind::Find}, seams);
    EXPECT_EQ(seams.queries.back().password->view(), "default");
}

TEST(FindWindowFind, StopThenFindNeverMixesResults) {
    FakeSeams seams;
    FindWindow w = make_find_window(false, "/");
    carry_out(w, {FindAction::Kind::Find}, seams);
    // A copy is needed because the next Find gives the window a new flag, and the old one must
    // still be checked afterwards.
    CancelFlag first = w.cancel;
    send(seams.senders[0], {{disk_hit("/old/1")}});
    drain_messages(w);
    ASSERT_EQ(w.results.size(), 1u);

    carry_out(w, {FindAction::Kind::Stop}, seams);
    EXPECT_TRUE(first->is_cancelled());
    EXPECT_FALSE(w.searching);
    // The receiver is kept: what the stopped search still sends is shown, Done last.
    send(seams.senders[0], {{disk_hit("/old/2")}});
    seams.senders[0].send(FindMessage{FindMessage::Done{}});
    drain_messages(w);
    EXPECT_EQ(w.results.size(), 2u);
    EXPECT_EQ(status_line(w), StatusLine::Counts);

    // A new Find clears the results and listens to a new sender. The late hit sent through
    // senders[0] therefore never arrives, and only "/new/1" is counted.
    carry_out(w, {FindAction::Kind::Find}, seams);
    EXPECT_NE(w.cancel, first);
    send(seams.senders[0], {{disk_hit("/old/late")}});
    send(seams.senders[1], {{disk_hit("/new/1")}});
    drain_messages(w);
    ASSERT_EQ(w.results.size(), 1u);
    EXPECT_EQ(w.results[0].name, "1");

    // Find while searching cancels the running search.
    CancelFlag second = w.cancel;
    carry_out(w, {FindAction::Kind::Find}, seams);
    EXPECT_TRUE(second->is_cancelled());

    // Closing works on the optional that holds the window and empties it, so the flag has to be
    // copied out first.
    std::optional<FindWindow> open = std::move(w);
    CancelFlag third = open->cancel;
    close_find_window(open);
    EXPECT_TRUE(third->is_cancelled());
    EXPECT_FALSE(open);
}

TEST(FindWindowResults, StatusLineEmptyStateAndMatchColumn) {
    FakeSeams seams;
    FindWindow w = make_find_window(false, "/");
    EXPECT_EQ(status_line(w), StatusLine::None);
    EXPECT_EQ(empty_state(w).first, "No results yet");
    carry_out(w, {FindAction::Kind::Find}, seams);
    EXPECT_EQ(empty_state(w).first, "Searching\u2026");
    EXPECT_EQ(status_line(w), StatusLine::Counts);  // nothing heard yet
    // The first status message moves the line from Counts to Place and supplies the scanned count.
    seams.senders[0].send(FindMessage{FindMessage::Status{"/home/u/src", 12}});
    drain_messages(w);
    EXPECT_EQ(status_line(w), StatusLine::Place);
    EXPECT_EQ(w.scanned, 12u);
    send(seams.senders[0], {{disk_hit("/a")}});
    drain_messages(w);
    EXPECT_FALSE(has_match_column(w));
    // One hit with match text is enough to bring up the column, although "/a" has none.
    FindHit matched = disk_hit("/b");
    matched.match = "x";
    send(seams.senders[0], {{matched}});
    // A Done that carries text ends the search as an error, and draining it also clears the status
    // text.
    seams.senders[0].send(FindMessage{FindMessage::Done{"Bad mask \"[a\": ..."}});
    drain_messages(w);
    EXPECT_TRUE(has_match_column(w));
    EXPECT_FALSE(w.searching);
    EXPECT_EQ(status_line(w), StatusLine::Error);
    EXPECT_TRUE(w.status.empty());
    // The window has already searched, so an empty list now reads "No results" rather than the
    // initial "No results yet".
    w.results.clear();
    w.error.reset();
    EXPECT_EQ(empty_state(w).first, "No results");
}

TEST(FindWindowResults, NameAndMatchGiveWidthToLocation) {
    struct Case {
        float room;
        bool match_column;
        float name, match;
    } cases[] = {
        {1000, true, 220, 180},  // room for all three: the starting widths
        {600, true, 198, 162},   // Location gets 40 % of the row: 240
        {300, true, 120, 80},    // never below the columns' minimums
        {300, false, 180, 0},    // without Match, Name alone gives way
        {200, false, 120, 0},
    };
    for (const Case& c : cases) {
        ResultWidths widths = result_widths(c.room, {220, 180}, c.match_column);
        EXPECT_NEAR(widths.name, c.name, 0.01) << c.room;
        EXPECT_NEAR(widths.match, c.match, 0.01) << c.room;
        // At its minimum Name may cut into Location's share: at 300 with Match, only 100 is left
        // instead of 120. The share is therefore checked only while Name is wider than 120, with
        // 0.01 allowed for float rounding.
        if (widths.name > 120) EXPECT_GE(c.room - widths.name - widths.match, 0.4f * c.room - 0.01f) << c.room;
    }
}

TEST(FindWindowActions, GoToCopyPathAndBrowse) {
    FakeSeams seams;
    seams.session = arkiv::Password(std::string_view("s"));
    FindWindow w = make_find_window(false, "/typed");
    w.results = {disk_hit("/home/u/a.txt"), entry_hit("/z/pack.zip", "docs/x.txt"),
                 entry_hit("/z/pack.zip", "top.txt")};
    w.results[1].is_folder = false;

    // The number in the action is a row of w.results. A disk hit shows its parent folder and
    // selects the name.
    carry_out(w, {FindAction::Kind::GoTo, 0}, seams);
    carry_out(w, {FindAction::Kind::GoTo, 1}, seams);
    // With this same archive now showing as the single open level, going to a hit only changes the
    // folder; before, the archive had to be opened with the session password.
    seams.level = FindSeams::Level{"/z/pack.zip", "", std::nullopt, 1};
    carry_out(w, {FindAction::Kind::GoTo, 1}, seams);
    carry_out(w, {FindAction::Kind::GoTo, 2}, seams);
    seams.level->open_levels = 2;  // a nested level shows: the archive is opened again
    carry_out(w, {FindAction::Kind::GoTo, 2}, seams);
    carry_out(w, {FindAction::Kind::GoTo, 3}, seams);  // no such row
    carry_out(w, {FindAction::Kind::CopyPath, 0}, seams);
    carry_out(w, {FindAction::Kind::CopyPath, 1}, seams);
    carry_out(w, {FindAction::Kind::CopyPath, 9}, seams);
    carry_out(w, {FindAction::Kind::Browse}, seams);  // cancelled: the typed folder stays
    EXPECT_EQ(w.folder, "/typed");
    seams.picked = "/chosen";
    carry_out(w, {FindAction::Kind::Browse}, seams);
    EXPECT_EQ(w.folder, "/chosen");
    // Rows 3 and 9 do not exist and leave no line here. The second pick starts from "/typed" again
    // because the cancelled one changed nothing.
    EXPECT_EQ(seams.calls, (std::vector<std::string>{
                               "disk /home/u a.txt",
                               "open /z/pack.zip 'docs' x.txt pw=s",
                               "crumb 'docs' x.txt",
                               "crumb '' top.txt",
                               "open /z/pack.zip '' top.txt pw=s",
                               "clip /home/u/a.txt",
                               "clip /z/pack.zip/docs/x.txt",
                               "pick /typed",
                               "pick /typed",
                           }));

    // GoTo took its row from the action and left selected unset, so nothing can be gone to until a
    // row is selected. A folder can be gone to but not viewed.
    EXPECT_FALSE(can_go_to(w));
    w.selected = 1;
    EXPECT_TRUE(can_view(w));
    w.results[1].is_folder = true;
    EXPECT_FALSE(can_view(w));
    EXPECT_TRUE(can_go_to(w));
}
