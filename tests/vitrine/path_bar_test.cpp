// The path bar: crumbs of every kind of location, where a typed address leads, editing it in the
// box (commit with Enter, Escape), the filter box's keys, and the edited-file banners' rules.
#include <gtest/gtest.h>

#include <fstream>

#include "headless.hpp"
#include "shell_fakes.hpp"
#include "testkit.hpp"
#include "vitrine/viewer/banners.hpp"
#include "vitrine/viewer/path_bar.hpp"
#include "vitrine/viewer/path_bar_draw.hpp"
#include "vitrine/viewer/seams.hpp"
#include "vitrine/window/archive_window.hpp"

using namespace vitrine;
using viewer::CrumbTarget;
namespace fs = std::filesystem;

namespace {

// Builds an open archive level purely in memory; the path need not exist and no archive is read.
// Without entry names the level is empty, which is enough for the crumb tests.
viewer::ArchiveLevel level_with_entries(std::string name, fs::path path, std::vector<std::string> entry_names = {}) {
    viewer::ArchiveLevel level{.name = std::move(name), .path = std::move(path)};
    std::vector<arkiv::Entry> entries;
    for (std::string& entry_name : entry_names) {
        arkiv::Entry entry;
        // Taken before the push, so the index equals the entry's place in the vector, starting at
        // 0.
        entry.index = uint32_t(entries.size());
        entry.name = std::move(entry_name);
        entries.push_back(std::move(entry));
    }
    // Has to come before the next statement, which moves the entries away. Folders arise from the
    // names alone: "docs/readme" yields "docs" without an entry of its own.
    level.folders = viewer::build_folder_map(entries);
    level.entries = std::make_shared<const std::vector<arkiv::Entry>>(std::move(entries));
    return level;
}

// A crumb reduced to what can be compared simply: the glyph becomes a yes or no, so the tests do
// not depend on which one is drawn.
struct CrumbText {
    std::string label;
    CrumbTarget target;
    bool glyph;
    bool operator==(const CrumbText&) const = default;
};

std::vector<CrumbText> crumbs(const viewer::Listing& listing) {
    std::vector<CrumbText> out;
    for (const viewer::Crumb& crumb : viewer::build_crumbs(listing))
        out.push_back({crumb.label, crumb.target, crumb.glyph != nullptr});
    return out;
}

// Short forms for the two kinds of target used here: a folder on disk, and a folder inside the
// level at that index of path_stack, where "" is the archive's root.
CrumbTarget folder(fs::path path) { return {CrumbTarget::Folder{std::move(path)}}; }
CrumbTarget inside(size_t level, std::string folder) { return {CrumbTarget::InArchive{level, std::move(folder)}}; }

}  // namespace

TEST(PathBar, Crumbs) {
    viewer::Listing disk;
    disk.current_folder = "/Users/ann/Documents";
    // Each target is the whole path up to its crumb, not just the label, and the root alone
    // carries a glyph.
    EXPECT_EQ(crumbs(disk), (std::vector<CrumbText>{{"/", folder("/"), true},
                                                    {"Users", folder("/Users"), false},
                                                    {"ann", folder("/Users/ann"), false},
                                                    {"Documents", folder("/Users/ann/Documents"), false}}));
    disk.current_folder = "/";
    EXPECT_EQ(crumbs(disk), (std::vector<CrumbText>{{"/", folder("/"), true}}));

    viewer::Listing archive;
    archive.path_stack.push_back(level_with_entries("a.zip", "/Users/ann/a.zip"));
    archive.path_stack.back().current_folder = "docs/img";
    // With an archive open, the disk part shrinks to the one folder that holds it: "ann" appears,
    // "/" and "Users" do not.
    EXPECT_EQ(crumbs(archive), (std::vector<CrumbText>{{"ann", folder("/Users/ann"), true},
                                                       {"a.zip", inside(0, ""), true},
                                                       {"docs", inside(0, "docs"), false},
                                                       {"img", inside(0, "docs/img"), false}}));

    viewer::Listing nested;
    nested.path_stack.push_back(level_with_entries("a.zip", "/Users/ann/a.zip"));
    // The inner archive lies in a temporary folder, yet that folder gets no crumb; the trail runs
    // from the outer archive's folder through both archives. The level number keeps the roots
    // apart, 0 for a.zip and 1 for b.7z.
    nested.path_stack.push_back(level_with_entries("b.7z", "/tmp/nested-1-1/b.7z"));
    nested.path_stack.back().current_folder = "x";
    EXPECT_EQ(crumbs(nested), (std::vector<CrumbText>{{"ann", folder("/Users/ann"), true},
                                                      {"a.zip", inside(0, ""), true},
                                                      {"b.7z", inside(1, ""), true},
                                                      {"x", inside(1, "x"), false}}));

    testkit::TempDir dir;
    viewer::Listing copy;
    copy.path_stack.push_back(level_with_entries("c.zip", dir / "nested-1-2" / "c.zip"));
    // Marks the outermost archive as a temporary copy. Otherwise "nested-1-2" would lead the
    // trail, just as "ann" does above.
    copy.path_stack.back().temp_folder = viewer::TempFolder(dir / "nested-1-2");
    EXPECT_EQ(crumbs(copy), (std::vector<CrumbText>{{"c.zip", inside(0, ""), true}})) << "no folder of a copy";

    // At 1000 points 222 are held back. Holding back as much from 200 would leave less than
    // nothing, so the lower bound decides there.
    EXPECT_EQ(viewer::crumb_box_width(1000), 778);
    EXPECT_EQ(viewer::crumb_box_width(200), 120) << "a narrow window keeps 120 points";
}

TEST(PathBar, AddressTargets) {
    testkit::TempDir dir;
    fs::create_directories(dir / "folder");
    std::ofstream(dir / "b.zip") << "x";
    // The name begins with the whole path of the open archive. It must still resolve to a file of
    // its own, so the archive's path has to match up to a separator and not merely as a prefix.
    std::ofstream(dir / "b.zipx") << "x";
    const std::string zip = (dir / "b.zip").string();
    viewer::Listing listing;
    listing.path_stack.push_back(level_with_entries("b.zip", dir / "b.zip", {"docs/readme", "docs/img/a.png", "top"}));
    using T = viewer::AddressTarget;
    struct Case {
        std::string typed;
        T target;
    };
    // Both kinds of slash separate folders, a trailing one is dropped, and so are blanks around
    // the address. The bare archive path means its root. What matches neither the archive nor the
    // disk is reported with the typed text, which is why an empty address gives a message starting
    // with a space.
    const Case cases[] = {
        {zip + "/docs/", viewer::ArchiveFolder{"docs"}},
        {zip + "\\docs", viewer::ArchiveFolder{"docs"}},
        {"  " + zip + "/docs/img  ", viewer::ArchiveFolder{"docs/img"}},
        {zip + "\\docs\\img\\", viewer::ArchiveFolder{"docs/img"}},
        {zip, viewer::ArchiveFolder{""}},
        {zip + "/missing", viewer::NotFound{zip + "/missing was not found"}},
        {zip + "x", viewer::ArchiveFile{dir / "b.zipx"}},
        {(dir / "folder").string(), viewer::DiskFolder{dir / "folder"}},
        {(dir / "gone").string(), viewer::NotFound{(dir / "gone").string() + " was not found"}},
        {"", viewer::NotFound{" was not found"}},
    };
    for (const Case& c : cases) EXPECT_EQ(viewer::resolve_address(listing, c.typed), c.target) << c.typed;

    // With two levels open the archive's folders are not matched: the disk is asked.
    listing.path_stack.push_back(level_with_entries("inner.zip", dir / "inner.zip", {"docs/x"}));
    // The same address led to "docs" while one level was open. On disk b.zip is a plain file, so
    // nothing can exist beneath it.
    EXPECT_EQ(viewer::resolve_address(listing, zip + "/docs"), T(viewer::NotFound{zip + "/docs was not found"}));
}

// The address in the box: Enter commits what was typed in the frame the field lets go; Escape
// restores the location and the crumbs.
TEST(PathBar, EditingTheAddress) {
    testkit::TempDir dir;
    fs::create_directories(dir / "other");
    shell_test::Shell shell;
    headless::Context ui;
    window::ArchiveWindow& window = shell.main();
    window.current_folder = dir.path();
    window.path_stack.push_back(level_with_entries("b.zip", dir / "b.zip", {"docs/readme"}));
    std::vector<viewer::Action> actions;
    // Draws one frame's worth of the bar. Widgets need an enclosing ImGui window, and every frame
    // and key press below goes through this same function.
    auto draw = [&] {
        ImGui::Begin("bar");
        viewer::breadcrumbs(600, window, shell.shared(), window_palette(false), actions);
        ImGui::End();
    };
    // Editing starts with the text given; the field takes the focus in the next frame.
    auto start_editing = [&](const std::string& text) {
        // The checks below read this flag again to see that editing has ended.
        window.edit_path_request = true;
        window.address_text = text;
        ui.frame(draw);
        ui.frame(draw);
    };
    const std::string zip = (dir / "b.zip").string();

    start_editing(zip + "/docs");
    ui.key(headless::Enter, draw);
    EXPECT_FALSE(window.edit_path_request);
    // The address named a folder of the open archive, so the level stays open and only its current
    // folder changes.
    EXPECT_EQ(window.path_stack.back().current_folder, "docs");

    start_editing(zip + "/nothing");
    ui.key(headless::Escape, draw);
    EXPECT_FALSE(window.edit_path_request);
    EXPECT_EQ(window.address_text, zip + "/docs") << "the location again";
    EXPECT_EQ(window.path_stack.back().current_folder, "docs");
    // The abandoned address does not exist, so committing it would have left a notice, as the next
    // step shows with the same text.
    EXPECT_FALSE(window.notice);

    start_editing(zip + "/nothing");
    ui.key(headless::Enter, draw);
    EXPECT_EQ(window.notice, dialogs::Notice::error(zip + "/nothing was not found"));

    window.notice.reset();
    start_editing((dir / "other").string());
    ui.key(headless::Enter, draw);
    EXPECT_TRUE(window.path_stack.empty()) << "a disk folder closes the archive";
    EXPECT_EQ(window.current_folder, dir / "other");
}

// Return keeps the filter and gives the keys back to the listing; Escape empties it.
TEST(PathBar, FilterKeys) {
    shell_test::Shell shell;
    headless::Context ui;
    ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;  // as the host runs it
    window::ArchiveWindow& window = shell.main();
    window.path_stack.push_back(level_with_entries("a.zip", "/x/a.zip", {"z9.zip", "a1.txt", "b2.txt"}));
    // The level was pushed by hand, so the rows have to be built from its entries before there is
    // anything to filter.
    viewer::rebuild_rows(window, shell.shared());
    ASSERT_EQ(window.row_count(), 3u);
    auto draw = [&] {
        ImGui::Begin("bar");
        viewer::filter_box(window_palette(false)[8], window);
        ImGui::End();
    };
    window.focus_filter_request = true;
    // Two frames, as with the address field: one for the request, one for the focus to arrive.
    ui.frame(draw);
    ui.frame(draw);
    EXPECT_FALSE(window.focus_filter_request);
    ui.type("z9", draw);
    EXPECT_EQ(window.filter_text, "z9");
    // Just z9.zip of the three names contains "z9".
    EXPECT_EQ(window.row_count(), 1u) << "filtered as it is typed";
    ui.key(headless::Enter, draw);
    EXPECT_EQ(window.filter_text, "z9");
    EXPECT_EQ(window.row_count(), 1u);
    // In ImGui an active id of 0 means that no widget holds the input.
    EXPECT_EQ(ImGui::GetActiveID(), 0u) << "the listing has the keys again";
    // The next Down and Return are the listing's (here they open an archive, which empties the
    // filter): the toolkit's keyboard navigation does not take them back into the field.
    ui.key(headless::Down, draw);
    // The listing is not drawn in this test, so its part, emptying the filter on opening an
    // archive, is done by hand.
    window.filter_text.clear();
    viewer::filter_and_sort_rows(window);
    ui.key(headless::Enter, draw);
    // One more frame, so that a field activated a frame after the key press would be caught too.
    ui.frame(draw);
    EXPECT_EQ(ImGui::GetActiveID(), 0u);
    EXPECT_EQ(window.filter_text, "");

    window.focus_filter_request = true;
    ui.frame(draw);
    ui.frame(draw);
    ui.key(headless::Escape, draw);
    EXPECT_EQ(window.filter_text, "");
    EXPECT_EQ(window.row_count(), 3u);
    EXPECT_EQ(ImGui::GetActiveID(), 0u);
}

TEST(EditedFiles, ChangesAreNoticedOnlyWhenTheCopyCanBeRead) {
    using viewer::FileStamp;
    // Plays the part of the file system. A stamp is the modification time, whose second part is
    // nanoseconds, followed by the size in bytes.
    std::map<fs::path, FileStamp> disk{{"/t/a.txt", {{10, 0}, 4}}, {"/t/b.txt", {{10, 0}, 4}}};
    auto stamp_of = [&](const fs::path& p) -> std::optional<FileStamp> {
        if (auto found = disk.find(p); found != disk.end()) return found->second;
        // No value is how a deleted or unreadable file shows itself.
        return std::nullopt;
    };
    std::vector<viewer::WatchedFile> files{{.file = "/t/a.txt", .seen = FileStamp{{10, 0}, 4}},
                                           {.file = "/t/b.txt", .seen = FileStamp{{10, 0}, 4}},
                                           {.file = "/t/c.txt", .seen = std::nullopt}};
    // With the stamps equal to those seen, this pass must flag nothing; it is the baseline for the
    // edits below.
    viewer::note_changes(files, stamp_of);
    EXPECT_FALSE(files[0].changed);
    // One nanosecond is enough to count. The size of b.txt changes while its time stays, so either
    // difference alone raises the flag.
    disk["/t/a.txt"].modified.nanoseconds = 1;
    disk["/t/b.txt"].size = 5;
    disk.erase("/t/c.txt");
    viewer::note_changes(files, stamp_of);
    EXPECT_TRUE(files[0].changed) << "a newer time";
    EXPECT_TRUE(files[1].changed) << "another size";
    EXPECT_FALSE(files[2].changed) << "deleted: no banner";
    disk["/t/c.txt"] = {{1, 0}, 1};
    viewer::note_changes(files, stamp_of);
    EXPECT_TRUE(files[2].changed) << "nothing was seen before";

    testkit::TempDir dir;
    // The unnamed stream closes at the end of the statement, so the five bytes are on disk before
    // the file is examined.
    std::ofstream(dir / "real") << "12345";
    auto real = viewer::file_modified_time(dir / "real");
    ASSERT_TRUE(real);
    EXPECT_EQ(real->size, 5u);
    EXPECT_FALSE(viewer::file_modified_time(dir / "gone"));
}

TEST(EditedFiles, UpdateAndDiscardRequests) {
    using viewer::FileStamp;
    const fs::path archive = "/x/a.zip";
    std::map<fs::path, FileStamp> disk{{"/t/a.txt", {{20, 5}, 9}}, {"/t/b.txt", {{30, 0}, 3}}};
    auto stamp_of = [&](const fs::path& p) -> std::optional<FileStamp> {
        if (auto found = disk.find(p); found != disk.end()) return found->second;
        return std::nullopt;
    };
    // All three records start out flagged, but gone.txt has no stamp in the map, which makes it
    // the copy that cannot be read.
    auto make = [&] {
        return std::vector<viewer::WatchedFile>{
            {.file = "/t/a.txt", .archive = archive, .entry = "docs/a.txt", .changed = true},
            {.file = "/t/b.txt", .archive = archive, .entry = "b.txt", .changed = true},
            {.file = "/t/gone.txt", .archive = archive, .entry = "gone.txt", .changed = true}};
    };
    std::vector<std::vector<arkiv::update::UpdateOp>> submitted;
    std::vector<std::string> errors;
    // The two callbacks, one for submitting operations and one for telling the user, merely
    // collect what they get, so the test sees exactly what would have been sent.
    viewer::BannerEffects effects{
        [&](std::vector<arkiv::update::UpdateOp> ops) { submitted.push_back(std::move(ops)); },
        [&](std::string text) { errors.push_back(std::move(text)); }};

    // Update wins over a discard in the same frame; the copy goes into the archive under its entry.
    auto files = make();
    viewer::apply_banner_clicks(files, {.update = "/t/a.txt", .discard = "/t/b.txt"}, &archive, effects, stamp_of);
    // The discard of b.txt was passed over, and the update keeps its own record.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_FALSE(files[0].changed);
    // The stamp read for the update becomes the one last seen, so a later edit of the copy is
    // measured against the submitted state.
    EXPECT_EQ(files[0].seen, (FileStamp{{20, 5}, 9}));
    ASSERT_EQ(submitted.size(), 1u);
    ASSERT_EQ(submitted[0].size(), 1u);
    const auto& item = std::get<arkiv::update::AddItem>(submitted[0][0]).item;
    EXPECT_EQ(item.source, "/t/a.txt");
    EXPECT_EQ(item.name, "docs/a.txt");
    EXPECT_EQ(item.size, 9u);
    EXPECT_EQ(item.modified, (arkiv::Timestamp{20, 5}));

    // A copy that can no longer be read: nothing submitted, the banner stays, the user is told.
    submitted.clear();
    viewer::apply_banner_clicks(files, {.update = "/t/gone.txt"}, &archive, effects, stamp_of);
    EXPECT_TRUE(submitted.empty());
    EXPECT_TRUE(files[2].changed);
    EXPECT_EQ(errors, (std::vector<std::string>{"gone.txt can no longer be read"}));

    // Another archive is shown (or none): the banner goes, nothing is queued.
    const fs::path other = "/x//other.zip";
    // The submit callback is not told which archive is meant, so an update for a record of
    // /x/a.zip must not reach it while another archive, or none, is shown.
    viewer::apply_banner_clicks(files, {.update = "/t/b.txt"}, &other, effects, stamp_of);
    viewer::apply_banner_clicks(files, {.update = "/t/b.txt"}, nullptr, effects, stamp_of);
    EXPECT_FALSE(files[1].changed);
    EXPECT_TRUE(submitted.empty());
    const fs::path same = "/x//a.zip";
    // The steps above switched the flag off; it is raised again for a path that differs only by a
    // doubled slash.
    files[1].changed = true;
    viewer::apply_banner_clicks(files, {.update = "/t/b.txt"}, &same, effects, stamp_of);
    EXPECT_EQ(submitted.size(), 1u) << "paths compared by components";

    // Discard forgets the record; a record that is gone is ignored.
    viewer::apply_banner_clicks(files, {.discard = "/t/b.txt"}, &archive, effects, stamp_of);
    viewer::apply_banner_clicks(files, {.discard = "/t/never.txt"}, &archive, effects, stamp_of);
    ASSERT_EQ(files.size(), 2u);
    // With b.txt removed, gone.txt moves up from index 2 to 1, so indices into the list do not
    // survive a discard.
    EXPECT_EQ(files[1].file, "/t/gone.txt");
    // The message names the file without its folder.
    EXPECT_EQ(viewer::edited_message("/t/a.txt"), "a.txt was modified. Update it in the archive?");
}
