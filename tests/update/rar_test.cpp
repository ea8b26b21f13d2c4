// RAR update by re-creation: archives we wrote (stored, compressed, solid, encrypted) after a
// delete, a rename and an add read back as the expected tree in node-unrar-js, unar, bsdtar and our
// reader; password, encrypted names and comment carry over, the lock goes; hard links, links that
// point anywhere and an old RAR 4 archive come through; volume sets, other formats and clashing
// names are refused with the archive left as it was and no work folder behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <map>

#include "arkiv/archive.hpp"
#include "arkiv/create/create.hpp"
#include "arkiv/create/inputs.hpp"
#include "helpers.hpp"
#include "testkit.hpp"

namespace fs = std::filesystem;
using arkiv::Error;
using testkit::run;
using testkit::run_ok;
using update_test::adds;
using update_test::deletes;
using update_test::q;
using update_test::renames;
using update_test::run_update;
using update_test::temporaries;

namespace {

// Every child of the folder as an item named from the folder down.
std::vector<arkiv::create::InputItem> items_of(const fs::path& tree) {
    std::vector<fs::path> children;
    for (const auto& e : fs::directory_iterator(tree)) children.push_back(e.path());
    // Directory iteration has no fixed order. Sorting makes the entry order repeatable, which
    // tests that address entries by index rely on.
    std::sort(children.begin(), children.end());
    // The children are passed and not the folder itself, so a name is "a.txt" and not
    // "tree/a.txt".
    auto g = arkiv::create::gather_inputs(children);
    EXPECT_TRUE(g) << g.error().display();
    // ASSERT cannot be used in a function that returns a value, so a failure is recorded above and
    // an empty list goes back to the caller.
    return g ? g->items : std::vector<arkiv::create::InputItem>{};
}

arkiv::CreateOptions rar_options(uint8_t level) {
    arkiv::CreateOptions o;
    o.format = uint8_t(arkiv::Format::Rar);
    o.level = level;
    return o;
}

// A failed ASSERT leaves this helper only; the calling test goes on and meets the missing archive
// at its next step.
void make_rar(const fs::path& archive, const fs::path& tree, const arkiv::CreateOptions& o) {
    auto made = arkiv::create::create_archive(archive, items_of(tree), o, arkiv::OpContext::create());
    ASSERT_TRUE(made) << made.error().display();
}

// The tree covers what a re-creation has to carry: nested files, an empty folder, compressible and
// random data, and a link. Tests address these names directly, so a change here has to be followed
// in their deletes and renames.
void make_tree(const fs::path& root) {
    // Creates root and sub along with the empty folder, so the later lines find their parents.
    fs::create_directories(root / "sub/empty");
    testkit::write_file(root / "a.txt", testkit::text_bytes(40000, 1));
    testkit::write_file(root / "gone.txt", testkit::text_bytes(3000, 5));
    testkit::write_file(root / "sub/b.bin", testkit::random_bytes(70000, 2));
    testkit::write_file(root / "sub/zero", std::string());
    // The target is relative text. Once a test renames sub to moved the link dangles, and it is
    // still expected to hold "sub/b.bin".
    fs::create_symlink("sub/b.bin", root / "link");
}

// Counts the password questions and answers each with the same password.
class CountingPrompter final : public arkiv::Prompter {
public:
    explicit CountingPrompter(std::string pw) : pw_(std::move(pw)) {}
    std::optional<arkiv::Password> password(const arkiv::PasswordRequest&) override {
        // Counted before the answer is made, so a repeated question shows even though it gets the
        // same reply.
        ++asked;
        return arkiv::Password(pw_);
    }
    arkiv::OverwriteChoice overwrite(const arkiv::OverwriteRequest&) override { return arkiv::OverwriteChoice::Skip; }
    // Atomic, so the count holds whichever thread the question comes from.
    std::atomic<int> asked{0};

private:
    std::string pw_;
};

// With an empty pw no prompter is set, so the same call serves plain and encrypted archives.
arkiv::OpContext with_password(const std::string& pw) {
    auto ctx = arkiv::OpContext::create();
    if (!pw.empty()) ctx.prompter = std::make_shared<arkiv::PresetPassword>(arkiv::Password(pw));
    return ctx;
}

fs::path repo() { return fs::path(ZARNIK_REPO_DIR); }

// Needs both the node program and the installed module; without either one the node-unrar-js
// checks are passed over and the tests still run.
bool have_reference() {
    return testkit::have_tool("node") && fs::exists(repo() / "scripts/npm/node_modules/node-unrar-js/package.json");
}

// node-unrar-js extracts into dest; its exit code.
int reference_extract(const fs::path& archive, const fs::path& dest, const std::string& pw) {
    // The script extracts into ".", so the shell changes to dest first. The archive path therefore
    // has to resolve from there too, which an absolute path does.
    return run("cd " + q(dest) + " && node " + q(repo() / "tests/rar/unrar_reference.js") + " extract " + q(archive) +
               " . " + testkit::sh_quote(pw))
        .exit_code;
}

void expect_same_tree(const fs::path& expected, const fs::path& got, const std::string& reader) {
    // Links are compared by their text. Following them would fail on the links that dangle after a
    // rename, even when both trees agree.
    auto d = run("diff -r --no-dereference " + q(expected) + " " + q(got));
    EXPECT_EQ(d.exit_code, 0) << reader << ":\n" << d.out << d.err;
}

// The regular files of the tree, which is what node-unrar-js writes (it makes no links or empty folders).
void expect_same_files(const fs::path& expected, const fs::path& got, const std::string& reader) {
    for (const auto& e : fs::recursive_directory_iterator(expected)) {
        // is_regular_file() follows links, so a link to a file passes the first test and has to be
        // ruled out by the second.
        if (!e.is_regular_file() || e.is_symlink()) continue;
        const fs::path rel = fs::relative(e.path(), expected);
        EXPECT_TRUE(testkit::read_file(got / rel) == testkit::read_file(e.path())) << reader << ": " << rel;
    }
}

// Each reader extracts the archive to the tree (unar not for solid archives, which it misreads, and
// bsdtar not for encrypted ones, which it cannot decrypt).
void expect_readers_give(const fs::path& archive, const fs::path& tree, const std::string& pw, bool solid) {
    {
        // Each reader gets a fresh folder in its own scope, so nothing one of them wrote can hide
        // a file that another left out.
        testkit::TempDir out;
        auto opened = arkiv::open(archive, with_password(pw));
        ASSERT_TRUE(opened) << opened.error().display();
        arkiv::ExtractRequest r;
        r.destination = out.path();
        r.restore_attributes = true;
        auto done = opened->backend->extract(r, with_password(pw));
        ASSERT_TRUE(done) << done.error().display();
        // The message is built only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(done->failures.empty()) << done->failures.front().entry << ": " << done->failures.front().message;
        expect_same_tree(tree, out.path(), "our reader");
    }
    if (have_reference()) {
        testkit::TempDir out;
        EXPECT_EQ(reference_extract(archive, out.path(), pw), 0);
        expect_same_files(tree, out.path(), "node-unrar-js");
        // A wrong password, "pwx" for "pw", has to fail. Otherwise an archive written without
        // encryption would pass the check above, its password simply ignored.
        if (!pw.empty()) {
            testkit::TempDir wrong;
            EXPECT_NE(reference_extract(archive, wrong.path(), pw + "x"), 0);
        }
    }
    if (testkit::have_tool("unar") && !solid) {
        testkit::TempDir out;
        // -D stops unar from wrapping the contents in a folder of their own, which would put the
        // tree one level too deep for the comparison. The password goes into the command unquoted,
        // so it must hold no characters special to the shell.
        run_ok("unar -q -D -o " + q(out.path()) + (pw.empty() ? "" : " -p " + pw) + " " + q(archive));
        expect_same_tree(tree, out.path(), "unar");
    }
    if (testkit::have_tool("bsdtar") && pw.empty()) {
        testkit::TempDir out;
        run_ok("bsdtar -xf " + q(archive) + " -C " + q(out.path()));
        expect_same_tree(tree, out.path(), "bsdtar");
    }
}

// Hands over the backend alone, or null after a recorded failure, so callers check the pointer
// before they use it.
std::unique_ptr<arkiv::Backend> opened(const fs::path& archive, const std::string& pw = "") {
    auto a = arkiv::open(archive, with_password(pw));
    EXPECT_TRUE(a) << a.error().display();
    return a ? std::move(a->backend) : nullptr;
}

}  // namespace

// One way of writing the source archive. The name becomes part of the test's name, so it must be
// unique and made of letters and digits. An empty password means no encryption.
struct RarKind {
    const char* name;
    uint8_t level;
    bool solid;
    const char* password;
    bool encrypt_names;
};

class RarKinds : public ::testing::TestWithParam<RarKind> {};

// Applies three changes in one update, makes the same three in the source tree, and compares the
// two through several readers. What the update must carry over by itself, such as the comment, is
// checked on the reopened archive.
TEST_P(RarKinds, DeleteRenameAndAddKeepTheRest) {
    const RarKind& c = GetParam();
    {
        testkit::TempDir dir;
        const fs::path tree = dir / "tree", archive = dir / "t.rar";
        make_tree(tree);
        auto o = rar_options(c.level);
        o.solid = c.solid;
        const std::string pw = c.password;
        if (!pw.empty()) o.password = arkiv::Password(pw);
        o.encrypt_names = c.encrypt_names;
        o.comment = "the old comment";
        // Set so that the check further down, that the lock is gone, has something to prove.
        o.lock = true;
        make_rar(archive, tree, o);
        ::chmod(archive.c_str(), 0644);

        // The user is asked for the password once and the options carry none.
        auto ctx = arkiv::OpContext::create();
        // Attached only when there is a password, so the expected count is 0 for plain archives
        // and 1 for encrypted ones.
        auto prompter = std::make_shared<CountingPrompter>(pw);
        if (!pw.empty()) ctx.prompter = prompter;
        // The names are looked up with a context of their own. With ctx, reading the archive here
        // would raise the count that is meant for the update alone.
        auto changes = deletes(archive, {"gone.txt"}, with_password(pw));
        // Both lookups run against the unchanged archive, before the update, so deletes and
        // renames speak of the same entries.
        for (auto& r : renames(archive, "sub", "moved", with_password(pw))) changes.push_back(std::move(r));
        testkit::write_file(dir / "new/new.txt", testkit::text_bytes(5000, 7));
        for (auto& a : adds({dir / "new/new.txt"})) changes.push_back(std::move(a));
        // The empty options carry neither password nor comment, so both must come from elsewhere:
        // the password from the prompter, the comment from the old archive.
        auto updated = run_update(archive, std::move(changes), {}, ctx);
        ASSERT_TRUE(updated) << updated.error().display();
        EXPECT_EQ(prompter->asked, pw.empty() ? 0 : 1);
        EXPECT_EQ(updated->paths, std::vector<fs::path>{archive});
        EXPECT_EQ(updated->size, fs::file_size(archive));
        EXPECT_TRUE(temporaries(dir.path()).empty());
        struct stat st {};
        ASSERT_EQ(::stat(archive.c_str(), &st), 0);
        // The archive is written anew, so its permissions survive only if they are carried across.
        // The mask drops the file type bits and leaves 0644 to compare.
        EXPECT_EQ(st.st_mode & 07777, 0644u);

        // The same delete, rename and add, done by hand on the source, turn it into the expected
        // tree.
        fs::remove(tree / "gone.txt");
        fs::rename(tree / "sub", tree / "moved");
        fs::copy_file(dir / "new/new.txt", tree / "new.txt");
        expect_readers_give(archive, tree, pw, c.solid);

        auto backend = opened(archive, pw);
        ASSERT_TRUE(backend);
        const auto& info = backend->info();
        EXPECT_EQ(info.comment, "the old comment");
        EXPECT_FALSE(info.locked);
        EXPECT_EQ(info.names_encrypted, c.encrypt_names);
        // Encryption must be all or nothing across the files: the carried entries and the added
        // new.txt alike.
        for (const auto& e : backend->entries())
            if (e.kind == arkiv::EntryKind::File) {
                EXPECT_EQ(e.encrypted(), !pw.empty()) << e.name;
            }
    }
}

// The kinds decide which readers take part. "solid" goes past unar but through bsdtar; "names" is
// solid and has a password, which leaves our reader and node-unrar-js; "stored" and "compressed"
// meet all that are installed.
INSTANTIATE_TEST_SUITE_P(RarUpdate, RarKinds,
                         ::testing::Values(RarKind{"stored", 0, false, "", false}, RarKind{"compressed", 3, false, "", false},
                                           RarKind{"solid", 5, true, "", false}, RarKind{"password", 3, false, "pw", false},
                                           RarKind{"names", 3, true, "pw", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RarUpdate, DeletingEverythingLeavesAnEmptyArchiveWithTheNewComment) {
    testkit::TempDir dir;
    make_tree(dir / "tree");
    const fs::path archive = dir / "t.rar";
    auto o = rar_options(3);
    o.comment = "old";
    make_rar(archive, dir / "tree", o);
    // These are the four top-level names of make_tree; "sub" takes everything below it along.
    auto changes = deletes(archive, {"a.txt", "gone.txt", "sub", "link"}, arkiv::OpContext::create());
    arkiv::CreateOptions given;
    // A comment given with the update replaces the old one; when none is given, the old one stays.
    given.comment = "new";
    auto updated = run_update(archive, std::move(changes), given);
    ASSERT_TRUE(updated) << updated.error().display();
    EXPECT_EQ(updated->entries, 0u);
    auto backend = opened(archive);
    ASSERT_TRUE(backend);
    EXPECT_TRUE(backend->entries().empty());
    EXPECT_EQ(backend->info().comment, "new");
    if (testkit::have_tool("bsdtar")) {
        auto listed = run("bsdtar -tf " + q(archive));
        EXPECT_EQ(listed.exit_code, 0) << listed.err;
        EXPECT_EQ(listed.out, "");
    }
    EXPECT_TRUE(temporaries(dir.path()).empty());
}

// A dropped entry inside a kept folder is never decoded: here it would need a password nobody gives.
TEST(RarUpdate, DroppedEntriesAreNotDecoded) {
    testkit::TempDir dir;
    testkit::write_file(dir / "tree/d/secret", testkit::text_bytes(1000, 4));
    auto o = rar_options(3);
    // Only the data is encrypted, not the names, so the listing and the delete below work without
    // a password.
    o.password = arkiv::Password("pw");
    make_rar(dir / "t.rar", dir / "tree", o);
    auto updated = run_update(dir / "t.rar", deletes(dir / "t.rar", {"d/secret"}, arkiv::OpContext::create()));
    ASSERT_TRUE(updated) << updated.error().display();
    auto backend = opened(dir / "t.rar");
    ASSERT_TRUE(backend);
    // The folder d has its own entry, which remains when its only file goes.
    ASSERT_EQ(backend->entries().size(), 1u);
    EXPECT_EQ(backend->entries()[0].name, "d");
    EXPECT_TRUE(backend->entries()[0].is_folder());
}

// A hard link follows its renamed target; once the target is deleted it keeps the data as a file.
TEST(RarUpdate, HardLinksAreCarriedOver) {
    testkit::TempDir dir;
    const fs::path archive = dir / "h.rar";
    // Works on a copy, since an update replaces the archive in place.
    fs::copy_file(testkit::repo_fixture("libarchive/rar5_hardlink.rar"), archive);
    auto ctx = arkiv::OpContext::create();
    ASSERT_TRUE(run_update(archive, renames(archive, "file.txt", "renamed.txt", ctx)));
    {
        auto backend = opened(archive);
        ASSERT_TRUE(backend);
        ASSERT_EQ(backend->entries().size(), 2u);
        // The update keeps the order of entries: the file comes first and the link second.
        const auto& link = backend->entries()[1];
        EXPECT_EQ(link.name, "hardlink.txt");
        EXPECT_EQ(link.kind, arkiv::EntryKind::HardLink);
        EXPECT_EQ(link.link_target, "renamed.txt");
        testkit::TempDir out;
        arkiv::ExtractRequest r;
        r.destination = out.path();
        ASSERT_TRUE(backend->extract(r, ctx));
        // A count of 2 shows a true link between the two names; a copy with equal contents would
        // give 1.
        EXPECT_EQ(fs::hard_link_count(out / "hardlink.txt"), 2u);
        EXPECT_EQ(testkit::read_file(out / "hardlink.txt"), testkit::read_file(out / "renamed.txt"));
        EXPECT_EQ(testkit::read_file(out / "renamed.txt").size(), 5u);
    }
    // The link now loses the entry that held its data, so those 5 bytes have to move into
    // hardlink.txt itself.
    ASSERT_TRUE(run_update(archive, deletes(archive, {"renamed.txt"}, ctx)));
    auto backend = opened(archive);
    ASSERT_TRUE(backend);
    ASSERT_EQ(backend->entries().size(), 1u);
    EXPECT_EQ(backend->entries()[0].kind, arkiv::EntryKind::File);
    EXPECT_EQ(backend->entries()[0].size, 5u);
    if (testkit::have_tool("bsdtar")) {
        testkit::TempDir out;
        run_ok("bsdtar -xf " + q(archive) + " -C " + q(out.path()));
        EXPECT_EQ(fs::file_size(out / "hardlink.txt"), 5u);
    }
}

// A link whose target lies outside any destination is no extraction's business here: it is kept.
TEST(RarUpdate, LinksPointingAnywhereAreKept) {
    testkit::TempDir dir;
    fs::create_directories(dir / "tree/d");
    fs::create_symlink("/etc/hostname", dir / "tree/d/outside");
    // From within d the first step up reaches the root of the tree and the second leaves it.
    fs::create_symlink("../../up", dir / "tree/d/up");
    testkit::write_file(dir / "tree/f", std::string("f"));
    const fs::path archive = dir / "l.rar";
    make_rar(archive, dir / "tree", rar_options(3));
    // Deleting f makes the update a real change while both links have to be carried.
    auto updated = run_update(archive, deletes(archive, {"f"}, arkiv::OpContext::create()));
    ASSERT_TRUE(updated) << updated.error().display();
    auto backend = opened(archive);
    ASSERT_TRUE(backend);
    // A map makes the comparison independent of entry order. A missing target turns into an empty
    // string and shows up as a difference.
    std::map<std::string, std::string> links;
    for (const auto& e : backend->entries())
        if (e.kind == arkiv::EntryKind::Symlink) links[e.name] = e.link_target.value_or("");
    EXPECT_EQ(links, (std::map<std::string, std::string>{{"d/outside", "/etc/hostname"}, {"d/up", "../../up"}}));
}

// The new archive's quick-open data is made afresh from its own headers when the update asks for
// it, and there is none when it does not: the reference reader, which lists entries from the copies,
// sees the renamed entry, and the name lies in the file twice (header and copy) or once.
TEST(RarUpdate, QuickOpenDataIsMadeAfreshOrDropped) {
    testkit::TempDir dir;
    testkit::write_file(dir / "tree/first-name.txt", testkit::text_bytes(3000, 1));
    testkit::write_file(dir / "tree/other.txt", testkit::text_bytes(200, 2));
    const fs::path archive = dir / "q.rar";
    auto o = rar_options(3);
    o.quick_open = true;
    make_rar(archive, dir / "tree", o);
    // Reads the file again on each call, so it sees the archive as the latest update left it.
    // Counting works because the names stand as plain bytes in the headers and no name used here
    // is part of another.
    auto occurrences = [&](const std::string& name) {
        auto raw = testkit::read_file(archive);
        const std::string bytes(raw.begin(), raw.end());
        size_t n = 0;
        for (size_t at = bytes.find(name); at != std::string::npos; at = bytes.find(name, at + 1)) ++n;
        return n;
    };
    // Sets the baseline of header plus copy; without it the counts after the updates would prove
    // nothing.
    ASSERT_EQ(occurrences("first-name.txt"), 2u);
    // The order matters. The first round renames first-name to second-name and keeps quick-open
    // data, so the second round starts from an archive that has such data, and the fall from 2 to
    // 1 shows it was dropped.
    for (bool quick_open : {true, false}) {
        SCOPED_TRACE(quick_open ? "quick open asked for" : "quick open not asked for");
        const std::string from = quick_open ? "first-name.txt" : "second-name.txt";
        const std::string to = quick_open ? "second-name.txt" : "third-name.txt";
        arkiv::CreateOptions given;
        given.quick_open = quick_open;
        auto updated = run_update(archive, renames(archive, from, to, arkiv::OpContext::create()), given);
        ASSERT_TRUE(updated) << updated.error().display();
        EXPECT_EQ(occurrences(from), 0u);
        EXPECT_EQ(occurrences(to), quick_open ? 2u : 1u);
        if (have_reference()) {
            auto listed = run("node " + q(repo() / "tests/rar/unrar_reference.js") + " list " + q(archive));
            ASSERT_EQ(listed.exit_code, 0) << listed.err;
            // The tab ends the name in the listing, so a longer name that merely begins the same
            // way would not match.
            EXPECT_NE(listed.out.find(to + "\t"), std::string::npos) << listed.out;
            EXPECT_EQ(listed.out.find(from), std::string::npos) << listed.out;
        }
    }
}

// An archive of the older format is re-created in the new one with the same contents.
TEST(RarUpdate, OldFormatArchiveIsRewritten) {
    TESTKIT_REQUIRE_TOOL("bsdtar");
    testkit::TempDir dir;
    const fs::path archive = dir / "old.rar";
    fs::copy_file(testkit::repo_fixture("libarchive/rar.rar"), archive);
    // The contents are taken before the update, by an independent reader, as the old archive is
    // gone afterwards.
    testkit::TempDir before;
    run_ok("bsdtar -xf " + q(archive) + " -C " + q(before.path()));
    // Even an empty list of changes rewrites the archive, which is what turns the old format into
    // the new one.
    ASSERT_TRUE(run_update(archive, {})) << "empty change list";
    auto backend = opened(archive);
    ASSERT_TRUE(backend);
    EXPECT_EQ(backend->info().method, "RAR5");
    backend.reset();
    expect_readers_give(archive, before.path(), "", false);
}

TEST(RarUpdate, Refusals) {
    testkit::TempDir dir;
    // Stored random data of 150000 bytes in volumes of 65536 needs at least three parts, so the
    // second part is certain to exist.
    testkit::write_file(dir / "src/a", testkit::random_bytes(150000, 3));
    testkit::write_file(dir / "src/b", std::string("b"));

    // A volume set, asked through its first part or its second.
    auto o = rar_options(0);
    o.volume_size = 65536;
    make_rar(dir / "set.rar", dir / "src", o);
    ASSERT_TRUE(fs::exists(dir / "set.part2.rar"));
    for (const char* part : {"set.part1.rar", "set.part2.rar"}) {
        const auto before = testkit::read_file(dir / part);
        auto r = run_update(dir / part, {});
        ASSERT_FALSE(r);
        // Comparing the displayed text checks the kind of error, the format and the wording in one
        // go.
        EXPECT_EQ(r.error().display(), Error::unsupported(arkiv::Format::Rar, "updating multi-volume archives").display());
        EXPECT_EQ(testkit::read_file(dir / part), before);
    }

    // Another format under the RAR writer.
    TESTKIT_REQUIRE_TOOL("zip");
    run_ok("cd " + q(dir / "src") + " && zip -q ../z.zip a b");
    arkiv::CreateOptions as_rar = rar_options(3);
    // Calls update_archive directly, as run_update would pick the archive's own format. The error
    // must name Zip, the format found, and not the RAR that was asked for.
    auto zip = arkiv::update::update_archive(dir / "z.zip", {}, as_rar, arkiv::OpContext::create());
    ASSERT_FALSE(zip);
    EXPECT_EQ(zip.error().display(), Error::unsupported(arkiv::Format::Zip, "updating archives").display());

    // Two entries of one name would overwrite each other when extracted: refused until one goes.
    auto items = items_of(dir / "src");
    // Creation accepts the clash, so this is how such an archive is made; it is the update that
    // refuses it.
    for (auto& item : items) item.name = "same";
    ASSERT_TRUE(arkiv::create::create_archive(dir / "dup.rar", items, rar_options(3), arkiv::OpContext::create()));
    const auto before = testkit::read_file(dir / "dup.rar");
    auto dup = run_update(dir / "dup.rar", {});
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().tag(), Error::Tag::Backend);
    // The message has to name the entry, so the user knows which one clashes.
    EXPECT_NE(dup.error().display().find("same: "), std::string::npos) << dup.error().display();
    EXPECT_EQ(testkit::read_file(dir / "dup.rar"), before);
    // Deleted by index, because the name would match both. The inputs were sorted, so entry 0 is
    // the former a with 150000 bytes, and the one left is b with its single byte.
    ASSERT_TRUE(run_update(dir / "dup.rar", {arkiv::update::DeleteEntry{0}}));
    auto backend = opened(dir / "dup.rar");
    ASSERT_TRUE(backend);
    ASSERT_EQ(backend->entries().size(), 1u);
    EXPECT_EQ(backend->entries()[0].size, 1u);

    // A wrong password fails the update and is not asked again.
    o = rar_options(3);
    o.password = arkiv::Password("pw");
    make_rar(dir / "enc.rar", dir / "src", o);
    const auto encrypted = testkit::read_file(dir / "enc.rar");
    arkiv::CreateOptions bad;
    bad.password = arkiv::Password("bad");
    auto ctx = arkiv::OpContext::create();
    // Deleting b leaves a to be decoded, so the wrong password does come into play. The lookup
    // itself needs none, as the names are not encrypted.
    auto wrong = run_update(dir / "enc.rar", deletes(dir / "enc.rar", {"b"}, ctx), bad, ctx);
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().display().find("password"), std::string::npos) << wrong.error().display();
    EXPECT_EQ(testkit::read_file(dir / "enc.rar"), encrypted);
    // All the updates above worked in this one folder, so a single look covers the refusals and
    // the success alike.
    EXPECT_TRUE(temporaries(dir.path()).empty());
}
