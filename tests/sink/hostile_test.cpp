// Hostile archives, written with python's tarfile and read back with it, run through the sink: links
// that chain or point out of the destination, and links already planted in the destination. After
// each run nothing outside the destination may have changed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "arkiv/backend/common/beneath.hpp"
#include "harness.hpp"
#include "testkit.hpp"

using namespace arkiv;
using namespace arkiv::backend::common;
using namespace sinktest;
namespace fs = std::filesystem;

namespace {

// Writes the members with tarfile, then lists the archive with tarfile and turns every member into a
// fake entry: kind, name, link name and data, hex-encoded one per line.
const char* TAR_TOOL = R"PY(
import sys, tarfile, io, ast, os
folder, specs = sys.argv[1], ast.literal_eval(sys.argv[2])
for number, spec in enumerate(specs):
  path = os.path.join(folder, "evil%d.tar" % number)
  with tarfile.open(path, "w", format=tarfile.GNU_FORMAT) as t:
    for kind, name, arg in spec:
        info = tarfile.TarInfo(name)
        info.mtime = 1600000000
        data = None
        if kind == "file":
            data = arg.encode(); info.size = len(data); info.mode = 0o644
        elif kind == "dir":
            info.type = tarfile.DIRTYPE; info.mode = 0o755
        elif kind == "sym":
            info.type = tarfile.SYMTYPE; info.linkname = arg
        elif kind == "hard":
            info.type = tarfile.LNKTYPE; info.linkname = arg
        t.addfile(info, io.BytesIO(data) if data is not None else None)
  print("archive", number, "-", "-")
  with tarfile.open(path) as t:
    for m in t.getmembers():
        kind = "file" if m.isreg() else "dir" if m.isdir() else "sym" if m.issym() else "hard" if m.islnk() else "other"
        data = t.extractfile(m).read() if m.isreg() else b""
        print(kind, m.name.encode().hex() or "-", m.linkname.encode().hex() or "-", data.hex() or "-")
)PY";

std::string unhex(const std::string& h) {
    if (h == "-") return {};
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += char(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// The entries of each archive spec, in order. One python run makes them all: starting it is slow.
std::vector<std::vector<FakeEntry>> tar_entries(const std::vector<std::string>& specs) {
    testkit::TempDir tmp;
    testkit::write_file(tmp / "tool.py", std::string(TAR_TOOL));
    std::string list = "[";
    for (const auto& spec : specs) list += spec + ",";
    list += "]";
    auto r = testkit::run("python3 " + testkit::sh_quote((tmp / "tool.py").string()) + " " +
                          testkit::sh_quote(tmp.path().string()) + " " + testkit::sh_quote(list));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::vector<FakeEntry>> archives;
    std::istringstream lines(r.out);
    std::string kind, name, link, data;
    while (lines >> kind >> name >> link >> data) {
        if (kind == "archive") archives.emplace_back();
        else if (archives.empty()) break;
        else if (kind == "file") archives.back().push_back(file(unhex(name), unhex(data)));
        else if (kind == "dir") archives.back().push_back(folder(unhex(name)));
        else if (kind == "sym") archives.back().push_back(soft_link(unhex(name), unhex(link)));
        else if (kind == "hard") archives.back().push_back(hard_link(unhex(name), unhex(link)));
    }
    for (auto& a : archives) a = numbered(std::move(a));
    return archives;
}

enum Archive { LinkChain, LinksOut, OverPlantedLinks };

const std::vector<FakeEntry>& archive(Archive which) {
    static const auto all = tar_entries({
        R"([("sym","a","."),("sym","a/b",".."),("file","b/evil","pwned"),
            ("dir","s",""),("sym","s/l2","l1/../.."),("sym","s/l1",".."),("file","s/l2/x","pwned")])",
        R"([("sym","etc","/etc"),("file","etc/passwd","root::0:0"),("sym","up","../../.."),("sym","d/ok","../x"),
            ("hard","h1","../outside.txt"),("hard","h2","/etc/passwd"),("dir","s",""),("sym","s/l",".."),
            ("hard","top","s/l")])",
        R"([("file","victim","overwritten"),("file","sub/x","pwned"),("file","hl","replaced"),("sym","sub/l","y")])",
    });
    static const std::vector<FakeEntry> none;
    return size_t(which) < all.size() ? all[size_t(which)] : none;
}

struct Outcome {
    ExtractSummary summary;
    fs::path dest;
};

// Extracts the entries into tmp/dest and checks that nothing else under tmp changed.
Outcome extract_checked(const testkit::TempDir& tmp, const std::vector<FakeEntry>& entries,
                        OverwritePolicy policy = OverwritePolicy::Overwrite) {
    fs::path dest = tmp / "dest";
    fs::create_directories(dest);
    auto before = snapshot(tmp.path(), {dest});
    auto req = request_into(dest, policy);
    auto ctx = OpContext::create();
    auto run = Extraction::create(req, ctx, 0);
    EXPECT_TRUE(drive(run, entries));
    Outcome out{run.finish(), dest};
    EXPECT_EQ(snapshot(tmp.path(), {dest}), before);
    return out;
}

std::string message_of(const ExtractSummary& s, const std::string& entry) {
    for (const auto& f : s.failures)
        if (f.entry == entry) return f.message;
    return "<none>";
}

// Runs a case with openat2 and again with the descriptor walk that systems without it use.
template <class Case>
void both_resolutions(Case run_case) {
    for (bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "descriptor walk" : "openat2");
        set_walk_only(walk);
        run_case();
        set_walk_only(false);
    }
}

}  // namespace

TEST(HostileArchive, LinkChainCannotLeadOutside) {
    TESTKIT_REQUIRE_TOOL("python3");
    const auto& entries = archive(LinkChain);
    ASSERT_EQ(entries.size(), 7u);
    both_resolutions([&] {
        testkit::TempDir tmp;
        auto [s, dest] = extract_checked(tmp, entries);
        // "a" -> "." stays inside and is made; "a/b" would be made through it and is refused.
        EXPECT_TRUE(fs::is_symlink(dest / "a"));
        EXPECT_EQ(message_of(s, "a/b").rfind("cannot create symbolic link: ", 0), 0u) << message_of(s, "a/b");
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(dest / "b")));
        EXPECT_EQ(slurp(dest / "b" / "evil"), "pwned");
        // "l1/../.." would climb out through "s/l1" -> ".." once both exist; with it refused,
        // "s/l2/x" lands in a real folder.
        EXPECT_EQ(message_of(s, "s/l2"), "symbolic link points outside the destination");
        EXPECT_TRUE(fs::is_symlink(dest / "s" / "l1"));
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(dest / "s" / "l2")));
        EXPECT_EQ(slurp(dest / "s" / "l2" / "x"), "pwned");
    });
}

TEST(HostileArchive, LinksOutOfTheDestinationAreRefused) {
    TESTKIT_REQUIRE_TOOL("python3");
    const auto& entries = archive(LinksOut);
    ASSERT_EQ(entries.size(), 9u);
    both_resolutions([&] {
        testkit::TempDir tmp;
        testkit::write_file(tmp / "outside.txt", std::string("secret"));
        auto [s, dest] = extract_checked(tmp, entries);
        EXPECT_EQ(message_of(s, "etc"), "symbolic link points outside the destination");
        EXPECT_EQ(message_of(s, "up"), "symbolic link points outside the destination");
        EXPECT_EQ(message_of(s, "h1"), "hard link points outside the destination");
        // A copy of "s/l" -> ".." at the top would point one level higher.
        EXPECT_EQ(message_of(s, "top"), "hard link points outside the destination");
        // "/etc/passwd" is an archive path: dest/etc/passwd, the file this archive wrote there.
        EXPECT_EQ(message_of(s, "h2"), "<none>");
        EXPECT_EQ(slurp(dest / "h2"), "root::0:0");
        EXPECT_EQ(fs::read_symlink(dest / "d" / "ok"), "../x");
        EXPECT_EQ(s.skipped, 4u);
    });
}

TEST(HostileArchive, PlantedLinksInTheDestinationAreNotWrittenThrough) {
    TESTKIT_REQUIRE_TOOL("python3");
    const auto& entries = archive(OverPlantedLinks);
    ASSERT_EQ(entries.size(), 4u);
    for (auto policy : {OverwritePolicy::Overwrite, OverwritePolicy::Newer}) {
        both_resolutions([&] {
            testkit::TempDir tmp;
            testkit::write_file(tmp / "outside.txt", std::string("secret"));
            testkit::write_file(tmp / "linked.txt", std::string("shared"));
            fs::create_directories(tmp / "outdir");
            fs::create_directories(tmp / "dest");
            fs::create_symlink(tmp / "outside.txt", tmp / "dest" / "victim");
            fs::create_symlink(tmp / "outdir", tmp / "dest" / "sub");
            fs::create_hard_link(tmp / "linked.txt", tmp / "dest" / "hl");
            auto [s, dest] = extract_checked(tmp, entries, policy);
            EXPECT_FALSE(fs::is_symlink(dest / "victim"));
            EXPECT_EQ(slurp(dest / "victim"), "overwritten");
            EXPECT_EQ(slurp(dest / "hl"), "replaced");
            const std::string refused = (dest / "sub").string() + " is a symbolic link; not followed";
            EXPECT_EQ(message_of(s, "sub/x"), refused);
            EXPECT_THAT(message_of(s, "sub/l"), ::testing::EndsWith(refused));
            EXPECT_TRUE(fs::is_empty(tmp / "outdir"));
        });
    }
}

// The run keeps the folder it reached last open. Changes made to the destination between two
// entries, by someone else, must neither send a write outside it nor lose an entry: a folder
// swapped for a link to the outside, and a folder removed.
TEST(HostileArchive, FoldersChangedBetweenEntriesAreHandledSafely) {
    both_resolutions([&] {
        testkit::TempDir tmp;
        const fs::path dest = tmp / "dest";
        fs::create_directories(dest);
        fs::create_directories(tmp / "outdir");
        auto req = request_into(dest);
        auto ctx = OpContext::create();
        auto run = Extraction::create(req, ctx, 0);
        const auto entries = numbered({file("a/x", "1"), file("a/y", "2"), file("b/x", "3"), file("b/y", "4")});
        const auto one = [&](size_t i) { ASSERT_TRUE(drive(run, std::span(entries).subspan(i, 1))); };

        one(0);
        fs::rename(dest / "a", dest / "moved");
        fs::create_directory_symlink(tmp / "outdir", dest / "a");
        one(1);
        EXPECT_TRUE(fs::is_empty(tmp / "outdir"));

        one(2);
        fs::remove_all(dest / "b");
        one(3);
        EXPECT_EQ(slurp(dest / "b" / "y"), "4");
        auto s = run.finish();
        EXPECT_EQ(failure_entries(s), std::vector<std::string>{}) << "b/y lost";
    });
}
