// Opening real archives made at test time by the reference tools, compared with their listings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "fake_window.hpp"
#include "osbridge/paths.hpp"
#include "testkit.hpp"
#include "vitrine/viewer/commands.hpp"
#include "vitrine/viewer/drag_out.hpp"

using namespace viewer_test;
using testkit::run_ok;
using testkit::sh_quote;

namespace {

// Points TMPDIR at a private folder for the test's temporary copies.
class ScopedTmpdir {
public:
    // Both members are constructed before this body runs, so dir_ already has its path when TMPDIR
    // is pointed at it.
    ScopedTmpdir() {
        // The old value is copied into a string because the pointer from getenv may stop being
        // valid once setenv changes the variable.
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        ::setenv("TMPDIR", dir_.path().c_str(), 1);
    }
    // The body runs before the members are destroyed, so TMPDIR is back to its old value before
    // dir_ goes away. A variable that was not set before is unset again rather than left empty.
    ~ScopedTmpdir() {
        if (old_) ::setenv("TMPDIR", old_->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }
    const fs::path& path() const { return dir_.path(); }

private:
    testkit::TempDir dir_;
    std::optional<std::string> old_;
};

// A window without a screen: commands are given context(), answers come back through events, and
// the test itself plays the part of the event pump by calling install. Nothing reaches the listing
// until install is called, which lets a test look at a load result first.
struct OpenedWindow {
    app::AppShared app;
    FakeServices services;
    viewer::Listing listing;
    EventQueue events;
    // Initialised from events, so events has to stay declared above it.
    viewer::WorkerPort port = events.port();
    viewer::CommandContext context() { return {listing, app, services, port}; }

    // Takes the next event and expects it to be a load answer; std::get throws on any other kind.
    // With no event it records a failure and returns an empty result, so callers can dereference
    // the pointer without a check.
    std::unique_ptr<viewer::LoadResult> wait_loaded() {
        auto event = events.next();
        if (!event) ADD_FAILURE() << "no load answer";
        if (!event) return std::make_unique<viewer::LoadResult>();
        return std::move(std::get<viewer::Loaded>(*event).result);
    }
    // What the window's event pump does with a load of the current ticket: the level goes on the
    // stack (a nested one on top) and is listed.
    bool install(viewer::LoadResult& result) {
        auto* level = std::get_if<viewer::ArchiveLevel>(&result.outcome);
        if (!level) ADD_FAILURE() << std::get<arkiv::Error>(result.outcome).display();
        // A result with an old ticket is turned down without a test failure: after two opens
        // open_generation is 2, so ticket 1 returns false here and the listing stays as it was.
        if (!level || result.ticket != listing.open_generation) return false;
        listing.loading.reset();
        // The number comes from a counter in the shared app state and is set before the level is
        // moved onto the stack.
        level->number = app.temp_counter++;
        // Any load other than a nested one replaces the whole stack, so its level becomes the only
        // one.
        if (result.request.kind != viewer::LoadKind::Nested) listing.path_stack.clear();
        listing.path_stack.push_back(std::move(*level));
        viewer::rebuild_rows(listing, app, services);
        return true;
    }
    // Opens the archive and installs it; false (with a test failure) when it did not open.
    bool open(const fs::path& path, std::optional<std::string> password = {}) {
        // The password has to be stored under the archive's path before the load starts, because
        // open_or_resume is not handed one.
        if (password) services.passwords[path] = *password;
        viewer::open_or_resume(context(), path);
        return install(*wait_loaded());
    }
    // Looks only at the rows listed now, so the right folder must be current and the rows rebuilt
    // first. A missing name records a failure and gives 0, and the test goes on with the first
    // row.
    size_t row(std::string_view name) {
        for (size_t i = 0; i < listing.row_count(); ++i)
            if (listing.row(i).name == name) return i;
        ADD_FAILURE() << "no row " << name;
        return 0;
    }
};

// The form both listings are brought into before they are compared. Folders carry neither size nor
// crc, and an absent value is equal only to another absent value.
struct ListedEntry {
    bool folder = false;
    std::optional<uint64_t> size;
    std::optional<uint32_t> crc;
    bool operator==(const ListedEntry&) const = default;
};
using ListedTree = std::map<std::string, ListedEntry>;

// Every row of every folder of the innermost level, by its path inside the archive.
ListedTree walk(OpenedWindow& w, const std::string& folder = "") {
    // Calls itself for each subfolder and changes the window as it goes: afterwards the level
    // stays at the last folder visited, docs/sub for the tree of make_tree. A test that then needs
    // a certain folder has to set it again.
    ListedTree out;
    w.listing.path_stack.back().current_folder = folder;
    viewer::rebuild_rows(w.listing, w.app, w.services);
    // Subfolders are gathered first and entered after the loop, because each nested call rebuilds
    // the very rows this loop reads.
    std::vector<std::string> folders;
    for (size_t i = 0; i < w.listing.row_count(); ++i) {
        const viewer::Row& row = w.listing.row(i);
        std::string path = std::get<viewer::EntryTarget>(viewer::row_target(w.listing, row)).path;
        // Size and crc of a folder row are dropped, as reference_listing drops them too; otherwise
        // a total shown for a folder would count as a difference.
        out[path] = {row.is_folder, row.is_folder ? std::nullopt : row.size, row.is_folder ? std::nullopt : row.crc};
        if (row.is_folder) folders.push_back(path);
    }
    for (const std::string& f : folders) out.merge(walk(w, f));
    return out;
}

// What `7zz l -slt` lists, with every folder its paths imply.
ListedTree reference_listing(const fs::path& archive, const std::string& password = "") {
    auto result = testkit::run("7zz l -slt -p" + sh_quote(password) + " " + sh_quote(archive.string()));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    ListedTree out;
    // Reading starts at the dashed line, since the block above it describes the archive itself and
    // has a Path line of its own. If the dashes are missing, find gives npos and substr throws, so
    // a failed listing does not pass as an empty one.
    std::istringstream lines(result.out.substr(result.out.find("----------")));
    std::string line, path;
    ListedEntry item;
    // Ends one entry and resets the state for the next. With no path collected it does nothing, so
    // the dashed line and repeated blank lines add no entry.
    auto flush = [&] {
        if (path.empty()) return;
        // Adds each parent folder of the path: docs/sub/b.txt gives docs and docs/sub. Archives
        // that store no entries for folders thus compare equal to the window's tree, which shows
        // them.
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            out[path.substr(0, slash)] = {true, {}, {}};
        if (item.folder) item = {true, {}, {}};
        out[path] = item;
        path.clear();
        item = {};
    };
    while (std::getline(lines, line)) {
        if (line.empty()) flush();
        // Matches only at the start of the line, so "Packed Size = " is not taken for "Size = ".
        auto value = [&](std::string_view key) -> std::optional<std::string> {
            if (!line.starts_with(key)) return std::nullopt;
            return line.substr(key.size());
        };
        // An empty CRC value is skipped because stoul would throw on it. Folder and Attributes are
        // joined with or, so either one is enough to mark a folder and a later line cannot take
        // the mark back.
        if (auto v = value("Path = ")) path = *v;
        else if (auto v = value("Size = ")) item.size = std::stoull(*v);
        else if (auto v = value("CRC = "); v && !v->empty()) item.crc = uint32_t(std::stoul(*v, nullptr, 16));
        else if (auto v = value("Folder = ")) item.folder = item.folder || *v == "+";
        else if (auto v = value("Attributes = ")) item.folder = item.folder || v->starts_with("D");
    }
    // The last entry may end with the output instead of a blank line.
    flush();
    return out;
}

// A small tree: docs/a.txt, docs/sub/b.txt, top.bin.
void make_tree(const fs::path& root) {
    // Both folders are made in one call and must exist before the files are written. With them the
    // tree has five entries, the number the listing test counts on.
    fs::create_directories(root / "docs" / "sub");
    testkit::write_file(root / "docs" / "a.txt", std::string("alpha text\n"));
    testkit::write_file(root / "docs" / "sub" / "b.txt", std::string(3000, 'b'));
    testkit::write_file(root / "top.bin", testkit::random_bytes(5000, 3));
}

using testkit::mode_of;

}  // namespace

// Each archive is made by a command line tool, opened in a fresh window and walked folder by
// folder; the resulting tree must equal the one parsed from the reference tool's output.
TEST(OpenArchive, EachFolderMatchesTheReferenceListing) {
    TESTKIT_REQUIRE_TOOL("7zz");
    TESTKIT_REQUIRE_TOOL("zip");
    ScopedTmpdir tmp;
    testkit::TempDir dir;
    make_tree(dir / "src");
    const std::string src = sh_quote((dir / "src").string());
    struct Case {
        const char* name;
        std::string make;
        std::string password;
        // Set where 7zz would list only the compressed tar as a single item. The tar is then
        // unpacked first and the reference listing is taken from that.
        bool list_as_tar = false;
    };
    const Case cases[] = {
        {"plain.zip", "cd " + src + " && zip -qr ../plain.zip .", ""},
        {"locked.zip", "cd " + src + " && zip -qr -P secret ../locked.zip .", "secret"},
        {"locked.7z", "cd " + src + " && 7zz a -bd -psecret ../locked.7z . >/dev/null", "secret"},
        {"hidden.7z", "cd " + src + " && 7zz a -bd -psecret -mhe=on ../hidden.7z . >/dev/null", "secret"},
        {"tree.tar.gz", "cd " + src + " && tar czf ../tree.tar.gz docs top.bin", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_ok(c.make);
        OpenedWindow w;
        // An empty password becomes nullopt, so nothing is stored for an archive that has none.
        ASSERT_TRUE(w.open(dir / c.name, c.password.empty() ? std::nullopt : std::optional(c.password)));
        fs::path reference = dir / c.name;
        if (c.list_as_tar) {
            run_ok("gzip -dc " + sh_quote(reference.string()) + " > " + sh_quote((dir / "tree.tar").string()));
            reference = dir / "tree.tar";
        }
        ListedTree expected = reference_listing(reference, c.password);
        EXPECT_EQ(walk(w), expected);
        // docs, docs/a.txt, docs/sub, docs/sub/b.txt and top.bin. Without this count two empty
        // trees would also compare equal.
        EXPECT_EQ(expected.size(), 5u);
    }

    // Names encrypted: without the password the load fails with the password error, asking again
    // for the same file.
    OpenedWindow w;
    // This window is new and has no password stored, unlike the one that opened the same file in
    // the loop.
    viewer::open_or_resume(w.context(), dir / "hidden.7z");
    auto loaded = w.wait_loaded();
    const auto* error = std::get_if<arkiv::Error>(&loaded->outcome);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->tag(), arkiv::Error::Tag::PasswordRequired);
    EXPECT_EQ(loaded->request.archive, dir / "hidden.7z");
}

TEST(OpenArchive, OnlyTheNewestLoadCounts) {
    TESTKIT_REQUIRE_TOOL("zip");
    testkit::TempDir dir;
    make_tree(dir / "src");
    run_ok("cd " + sh_quote((dir / "src").string()) + " && zip -qr ../a.zip .");
    OpenedWindow w;
    viewer::open_or_resume(w.context(), dir / "a.zip");
    viewer::open_or_resume(w.context(), dir / "a.zip");
    // Each of the two calls clears what was pending, even though the first load has not been
    // answered yet.
    EXPECT_EQ(w.services.pending_cleared, 2);
    EXPECT_EQ(w.listing.loading->generation, 2u);
    // The two answers may arrive in either order, so they are sorted by ticket before the checks.
    auto first = w.wait_loaded(), second = w.wait_loaded();
    if (first->ticket == 2) std::swap(first, second);
    EXPECT_EQ(first->ticket, 1u);
    EXPECT_TRUE(w.install(*second));
    EXPECT_EQ(w.listing.location_text, (dir / "a.zip").string());
}

TEST(OpenArchive, NestedArchiveOpensFromAPrivateCopyThatGoesWithItsLevel) {
    TESTKIT_REQUIRE_TOOL("zip");
    TESTKIT_REQUIRE_TOOL("unzip");
    ScopedTmpdir tmp;
    testkit::TempDir dir;
    make_tree(dir / "src");
    // Both archives are locked with pw, but the test stores it for outer.zip only. The inner one,
    // and later a file inside it, must be readable without a second password being stored.
    run_ok("cd " + sh_quote((dir / "src").string()) +
           " && zip -qr -P pw ../inner.zip . && cd .. && zip -q -P pw outer.zip inner.zip");
    OpenedWindow w;
    ASSERT_TRUE(w.open(dir / "outer.zip", "pw"));
    viewer::activate_row(w.context(), w.row("inner.zip"));
    auto loaded = w.wait_loaded();
    ASSERT_EQ(loaded->request.kind, viewer::LoadKind::Nested);
    ASSERT_TRUE(loaded->request.temp_folder);
    // Kept as its own value because the last step checks that this folder is gone, after the level
    // that used it has left the stack.
    const fs::path copy_folder = *loaded->request.temp_folder;
    EXPECT_EQ(copy_folder.parent_path(), tmp.path() / "zarnik");
    EXPECT_TRUE(copy_folder.filename().string().starts_with("nested-" + std::to_string(::getpid()) + "-"));
    EXPECT_EQ(mode_of(copy_folder), fs::perms::owner_all);
    EXPECT_EQ(mode_of(tmp.path() / "zarnik"), fs::perms::owner_all);
    const fs::path copy = loaded->request.archive;
    EXPECT_EQ(copy.parent_path(), copy_folder);
    EXPECT_EQ(testkit::read_file(copy), testkit::read_file(dir / "inner.zip"));
    // The copy is data to be read, so its owner gets no execute permission on it.
    EXPECT_EQ(mode_of(copy) & fs::perms::owner_exec, fs::perms::none);

    ASSERT_TRUE(w.install(*loaded));
    ASSERT_EQ(w.listing.path_stack.size(), 2u);
    EXPECT_EQ(w.listing.location_text, (dir / "outer.zip").string() + "/inner.zip");
    // walk reads the top of the stack, which is now the nested level, so the comparison is with
    // inner.zip and not with outer.zip.
    EXPECT_EQ(walk(w), reference_listing(dir / "inner.zip", "pw"));

    // A file inside the nested archive opens for viewing without the watch flag.
    w.listing.path_stack.back().current_folder = "docs";
    // walk ended in docs/sub. The rows must be rebuilt for docs before row can find a.txt among
    // them.
    viewer::rebuild_rows(w.listing, w.app, w.services);
    viewer::activate_row(w.context(), w.row("a.txt"));
    auto event = w.events.next();
    ASSERT_TRUE(event);
    const auto* ready = std::get_if<viewer::ReadyEntry>(&std::get<viewer::EntryReady>(*event).result);
    ASSERT_TRUE(ready);
    EXPECT_FALSE(ready->watch);
    EXPECT_EQ(ready->entry, "docs/a.txt");
    EXPECT_EQ(testkit::read_file(ready->file), testkit::read_file(dir / "src" / "docs" / "a.txt"));
    EXPECT_TRUE(ready->file.parent_path().filename().string().starts_with("view-"));

    // Going to the root of level 0 drops the nested level above it, and the folder with its
    // private copy goes at that moment.
    viewer::go_to_crumb(w.listing, w.app, w.services, {viewer::CrumbTarget::InArchive{0, ""}});
    EXPECT_FALSE(fs::exists(copy_folder));
    EXPECT_TRUE(fs::exists(ready->file)) << "a view folder stays";
}

TEST(OpenArchive, ViewingAnEntryOfAnArchiveThatCanChange) {
    TESTKIT_REQUIRE_TOOL("zip");
    ScopedTmpdir tmp;
    testkit::TempDir dir;
    make_tree(dir / "src");
    // The source file is made executable so that the permission check at the end means something:
    // zip records the mode, and the viewed copy must not take the execute bits over.
    run_ok("cd " + sh_quote((dir / "src").string()) + " && chmod +x top.bin && zip -qr ../a.zip .");
    OpenedWindow w;
    ASSERT_TRUE(w.open(dir / "a.zip"));
    viewer::activate_row(w.context(), w.row("top.bin"));
    auto event = w.events.next();
    ASSERT_TRUE(event);
    const auto* ready = std::get_if<viewer::ReadyEntry>(&std::get<viewer::EntryReady>(*event).result);
    ASSERT_TRUE(ready);
    // The archive was opened straight from disk, so the watch flag is set, in contrast to an entry
    // seen through a nested archive.
    EXPECT_TRUE(ready->watch);
    EXPECT_EQ(ready->archive, dir / "a.zip");
    EXPECT_EQ(testkit::read_file(ready->file), testkit::read_file(dir / "src" / "top.bin"));
    EXPECT_EQ(mode_of(ready->file) & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec),
              fs::perms::none);
}

TEST(ExtractEntry, StaysInsideItsFolder) {
    TESTKIT_REQUIRE_TOOL("zip");
    testkit::TempDir dir;
    make_tree(dir / "src");
    run_ok("cd " + sh_quote((dir / "src").string()) + " && zip -qr ../a.zip .");
    OpenedWindow w;
    ASSERT_TRUE(w.open(dir / "a.zip"));
    const viewer::ArchiveHandle& archive = w.listing.path_stack.back().archive;
    // The entry itself is a normal one; only the output name is bad. Joined to the folder out it
    // would land beside it as x, which is the path checked below.
    auto escaped = viewer::extract_entry_to(archive, 0, "../x", std::nullopt, dir / "out");
    ASSERT_FALSE(escaped);
    EXPECT_EQ(escaped.error().tag(), arkiv::Error::Tag::UnsafePath);
    EXPECT_FALSE(fs::exists(dir / "x"));
    // A name already taken in the folder is never written through.
    fs::create_directories(dir / "out");
    // The link points at a file that does not exist. Opening y for writing through it would create
    // victim, so its absence shows that the link was not followed.
    fs::create_symlink(dir / "victim", dir / "out" / "y");
    EXPECT_FALSE(viewer::extract_entry_to(archive, 0, "y", std::nullopt, dir / "out"));
    EXPECT_FALSE(fs::exists(dir / "victim"));
}

TEST(DragOut, WritesTheRequestedItems) {
    TESTKIT_REQUIRE_TOOL("zip");
    testkit::TempDir dir;
    fs::create_directories(dir / "src" / "top");
    make_tree(dir / "src" / "top");
    run_ok("cd " + sh_quote((dir / "src").string()) + " && zip -qr ../a.zip . && zip -qr -P pw ../locked.zip .");
    OpenedWindow w;
    ASSERT_TRUE(w.open(dir / "a.zip"));
    const auto& entries = *w.listing.path_stack.back().entries;
    // Makes a fresh drag each time, with overlapping items: item 0 is everything under top/docs,
    // item 1 is just top/docs/a.txt. The archive is that of a.zip and the password is left unset.
    auto drag_of = [&](const fs::path& staging) {
        viewer::DragOut drag;
        drag.items = {viewer::entries_under(entries, "top/docs"), viewer::entries_under(entries, "top/docs/a.txt")};
        drag.staging = staging;
        // This part is cut from the entry paths, so top/docs/a.txt is written as docs/a.txt under
        // the staging folder.
        drag.prefix = "top";  // the window shows the folder top
        drag.archive = w.listing.path_stack.back().archive;
        return drag;
    };
    // A folder and a file inside it: each entry once, the folder's name at the top.
    viewer::DragOut drag = drag_of(dir / "drop");
    // Items 0 and 1 both contain a.txt, and 7 is past the end of the two items; the call must
    // still succeed.
    const size_t both[] = {0, 1, 7};
    ASSERT_TRUE(viewer::drag_out_writer(drag, both));
    EXPECT_EQ(testkit::read_file(dir / "drop" / "docs" / "sub" / "b.txt"),
              testkit::read_file(dir / "src" / "top" / "docs" / "sub" / "b.txt"));
    EXPECT_TRUE(fs::exists(dir / "drop" / "docs" / "a.txt"));
    // It lies in the shown folder but in neither item, so it must not be written.
    EXPECT_FALSE(fs::exists(dir / "drop" / "top.bin"));

    // Encrypted, and no password known.
    OpenedWindow locked;
    // Opening works without the password because this zip encrypts the contents and not the names.
    // Only reading an entry needs it.
    ASSERT_TRUE(locked.open(dir / "locked.zip"));
    viewer::DragOut no_password = drag_of(dir / "drop2");
    // The entries still come from a.zip. They fit this archive because both were packed from the
    // same folder by the same command options.
    no_password.archive = locked.listing.path_stack.back().archive;
    const size_t first[] = {1};
    auto refused = viewer::drag_out_writer(no_password, first);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("password required"), std::string::npos) << refused.error();
    // The same drag is tried again with the same staging folder, so the refused attempt must not
    // have left anything that blocks a.txt.
    no_password.password = arkiv::Password("pw");
    EXPECT_TRUE(viewer::drag_out_writer(no_password, first));
}

TEST(DragOut, ADamagedEntryFailsWithItsNameAndLeavesNoFile) {
    TESTKIT_REQUIRE_TOOL("zip");
    testkit::TempDir dir;
    fs::create_directories(dir / "src" / "docs");
    testkit::write_file(dir / "src" / "docs" / "ok.txt", std::string("fine"));
    testkit::write_file(dir / "src" / "docs" / "bad.txt", std::string("MARKER-") + std::string(200, 'q'));
    // The option 0 stores the files uncompressed, so the marker can be found as plain bytes in the
    // archive.
    run_ok("cd " + sh_quote((dir / "src").string()) + " && zip -q0r ../a.zip docs");
    std::vector<uint8_t> bytes = testkit::read_file(dir / "a.zip");
    std::string text(bytes.begin(), bytes.end());
    size_t at = text.find("MARKER-");
    ASSERT_NE(at, std::string::npos);
    // MARKER- is 7 bytes long, so offset 10 falls among the q characters. The content no longer
    // matches its stored CRC, while sizes and names stay intact and the archive still opens.
    bytes[at + 10] ^= 0xFF;
    testkit::write_file(dir / "a.zip", bytes);

    OpenedWindow w;
    ASSERT_TRUE(w.open(dir / "a.zip"));
    viewer::DragOut drag;
    drag.items = {viewer::entries_under(*w.listing.path_stack.back().entries, "docs")};
    drag.staging = dir / "drop";
    drag.archive = w.listing.path_stack.back().archive;
    const size_t item[] = {0};
    auto result = viewer::drag_out_writer(drag, item);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("docs/bad.txt: ")) << result.error();
    EXPECT_FALSE(fs::exists(dir / "drop" / "docs" / "bad.txt"));
    EXPECT_TRUE(fs::exists(dir / "drop" / "docs" / "ok.txt"));
    // Gathers each regular file outside src, so a partial or temporary file left under another
    // name would show up too.
    std::set<fs::path> written;
    for (const auto& found : fs::recursive_directory_iterator(dir.path()))
        if (found.is_regular_file() && !found.path().string().starts_with((dir / "src").string()))
            written.insert(found.path());
    EXPECT_EQ(written, (std::set<fs::path>{dir / "a.zip", dir / "drop" / "docs" / "ok.txt"}));
}
