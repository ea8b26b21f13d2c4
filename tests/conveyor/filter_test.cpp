// The Create job's input filter: masks, folders dropped with their contents, time bounds and the
// path modes. Plain masks are checked against python3's fnmatch as a second opinion.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "conveyor/filter.hpp"
#include "testkit.hpp"

namespace conveyor {
namespace {

using filter::Item;

// Runs small hand-made lists of items through filter::apply and compares the names that come out,
// in their order. The builders file and folder make the input, kept runs the filter, and names
// reduces the result to strings, so that a case comes down to comparing two lists. Nothing is
// created on disk: the filter gets just the sources, names, times and kinds set here. The mask
// comparison calls kept with one file and one mask at a time, and the last test calls
// filter::apply directly because it wants the error.
Item file(std::string name, std::optional<arkiv::Timestamp> t = {}) {
    // The braced members are initialized from left to right, so source is built from name before
    // name is moved from.
    return Item{.source = "/src/" + name, .name = std::move(name), .modified = t};
}
// Kind 1 marks the folder, where file leaves the kind at its default. The time bounds test depends
// on it: a folder with an old time stays where a file would go.
Item folder(std::string name, std::optional<arkiv::Timestamp> t = {}) {
    return Item{.source = "/src/" + name, .name = std::move(name), .modified = t, .kind = 1};
}

std::vector<std::string> names(const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.name);
    return out;
}

// A filter that fails gives the one name "<error>" besides the reported failure, so it cannot pass
// for a filter that dropped everything.
std::vector<std::string> kept(std::vector<Item> items, const InputFilter& f) {
    auto result = filter::apply(std::move(items), f);
    // The message is evaluated only when the check fails, so error() is not read on a result that
    // holds a value.
    EXPECT_TRUE(result) << result.error().display();
    return result ? names(*result) : std::vector<std::string>{"<error>"};
}

// A mask is tried against the last component and against the whole name: "cache" catches
// "p/cache", while "p/build" catches that one path and spares "q/build".
TEST(InputFilter, MasksDropMatchingFilesAndWholeFolders) {
    struct Case {
        std::string what;
        std::vector<std::string> masks;
        std::vector<Item> items;
        std::vector<std::string> kept;
    };
    for (const Case& c : {
             // Blanks around the mask are cut off and case is ignored, but the mask must cover the
             // name to its end, so "x.jpg.txt" stays.
             Case{"suffix mask in any case",
                  {" *.JPG "},
                  {file("a.jpg"), file("d/B.Jpg"), file("c.jpeg"), file("x.jpg.txt")},
                  {"c.jpeg", "x.jpg.txt"}},
             Case{"blank masks are ignored", {"   ", ""}, {file("a"), folder("b"), file("b/c")}, {"a", "b", "b/c"}},
             Case{"a matching folder takes its contents along",
                  {"cache"},
                  {folder("p"), folder("p/cache"), file("p/cache/x.txt"), folder("p/cache/sub"), file("p/cache/sub/y"),
                   file("p/keep.txt"), file("p/cachet")},
                  {"p", "p/keep.txt", "p/cachet"}},
             Case{"a mask on the whole name drops the folder",
                  {"p/build"},
                  {folder("p"), folder("p/build"), file("p/build/o.bin"), file("p/b"), folder("q/build")},
                  {"p", "p/b", "q/build"}},
             Case{"stars cross slashes", {"p*o"}, {file("p/x/o"), file("p/x/a")}, {"p/x/a"}},
         }) {
        InputFilter f{.masks = c.masks};
        EXPECT_EQ(kept(c.items, f), c.kept) << c.what;
    }
}

TEST(InputFilter, PlainMasksAgreeWithFnmatchOnFoldedCase) {
    TESTKIT_REQUIRE_TOOL("python3");
    // Neither list may contain "|", which joins them into one argument each and is where the
    // script splits them again.
    const std::vector<std::string> masks = {"*.txt", "a?c", "*", "*/b*", "READ*ME", "x*y*z", "?", "*.tar.gz", "dir/*"};
    const std::vector<std::string> names = {"a.txt", "A.TXT", "abc", "aXc", "ac", "dir/b.bin", "readme",
                                            "Read.Me", "xyz", "x/y/z", "q", "pack.TAR.gz", "dir/sub/f", "dir"};
    // One line per name comes back, with a digit per mask. For "q" it is 001000100, as only "*"
    // and "?" match. Both sides are lowercased before fnmatchcase, so the platform's own case rule
    // plays no part.
    std::string script = "import fnmatch,sys\nmasks=sys.argv[1].split('|')\nfor n in sys.argv[2].split('|'):\n"
                         "  f=n.rsplit('/',1)[-1]\n"
                         "  print(''.join('1' if fnmatch.fnmatchcase(f.lower(),m.lower()) or "
                         "fnmatch.fnmatchcase(n.lower(),m.lower()) else '0' for m in masks))\n";
    auto joined = [](const std::vector<std::string>& v) { return fmt::format("{}", fmt::join(v, "|")); };
    auto r = testkit::run("python3 -c " + testkit::sh_quote(script) + " " + testkit::sh_quote(joined(masks)) + " " +
                          testkit::sh_quote(joined(names)));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::istringstream oracle(r.out);
    for (const auto& name : names) {
        std::string expected;
        std::getline(oracle, expected);
        std::string ours;
        // A list of one file that comes back empty means the mask matched, which is the script's
        // '1'.
        for (const auto& mask : masks) ours += kept({file(name)}, InputFilter{.masks = {mask}}).empty() ? '1' : '0';
        EXPECT_EQ(ours, expected) << name << " against " << joined(masks);
    }
}

TEST(InputFilter, TimeBoundsKeepTheBoundItselfAndNeverDropFolders) {
    arkiv::Timestamp bound{1'700'000'000, 500};
    arkiv::Timestamp just_before{1'700'000'000, 499}, later{1'700'000'001, 0}, long_ago{1000, 0};
    std::vector<Item> items = {folder("old", long_ago), file("at", bound), file("before", just_before),
                               file("after", later), file("untimed")};
    EXPECT_EQ(kept(items, {.newer_than = bound}), (std::vector<std::string>{"old", "at", "after", "untimed"}));
    EXPECT_EQ(kept(items, {.older_than = bound}), (std::vector<std::string>{"old", "at", "before", "untimed"}));
    // Both bounds are inclusive, so 499 and 500 of the same second pass and "after" is too late. A
    // file without a time passes any of these bounds.
    EXPECT_EQ(kept(items, {.newer_than = just_before, .older_than = bound}),
              (std::vector<std::string>{"old", "at", "before", "untimed"}));
}

TEST(InputFilter, PathModesFormTheStoredNames) {
    std::vector<Item> items = {folder("a"), file("a/Read.me"), folder("b"), file("b/READ.ME"), file("b/other")};
    // Folders vanish and names shrink to their last component. "Read.me" and "READ.ME" are then
    // equal but for case, and the first one wins.
    EXPECT_EQ(kept(items, {.path_mode = StoredPaths::None}), (std::vector<std::string>{"Read.me", "other"}));
    std::vector<Item> deep = {Item{.source = "/one/two/three/f.txt", .name = "three/f.txt"},
                              Item{.source = "/", .name = "root"}, Item{.source = "rel/../x/./y", .name = "y"}};
    // The name is built from source here, not from name. The leading slash goes, and "." and ".."
    // are left out without being resolved: "rel/../x/./y" gives "rel/x/y", not "x/y".
    EXPECT_EQ(kept(deep, {.path_mode = StoredPaths::Full}), (std::vector<std::string>{"one/two/three/f.txt", "", "rel/x/y"}));
    EXPECT_EQ(kept(items, {}), names(items));
}

TEST(InputFilter, AMaskThatDoesNotCompileNamesItself) {
    // The bracket is not closed, so the second mask fails to compile and takes the whole call with
    // it, although "ok*" is fine. The message quotes the mask without its outer blanks.
    auto result = filter::apply({file("a")}, InputFilter{.masks = {"ok*", "  [a "}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().tag(), arkiv::Error::Tag::Backend);
    EXPECT_TRUE(result.error().display().starts_with("Bad exclude mask \"[a\": ")) << result.error().display();
}

}  // namespace
}  // namespace conveyor
