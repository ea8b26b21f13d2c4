/*
 * Checks the glob patterns on two levels: the compiled set with its matching, error texts and
 * trimming, and the store masks built on top of it. Most tests are tables that put the pattern
 * into the failure message. Building can fail, so each test looks at the result before it uses the
 * matcher or the error inside.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arkiv/create/store_masks.hpp"
#include "arkiv/glob.hpp"

using namespace arkiv;

namespace {

// Builds a set of one pattern. If that fails, a test failure is recorded and false comes back
// without touching the missing set, so the remaining table rows still run.
bool glob_matches(const std::string& pattern, const std::string& name) {
    auto set = glob::GlobSet::build(std::vector<std::string>{pattern});
    EXPECT_TRUE(set) << pattern << ": " << (set ? "" : set.error().message());
    return set && set->matches(name);
}

}  // namespace

TEST(Glob, Dialect) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    // In a class, both "!" and "^" negate, a "]" in first place is a literal, and so is a "-" in
    // last place. A comma separates alternatives only inside braces.
    const Case cases[] = {
        {"*.jpg", "photo.JPG", true},
        {"*.JPG", "photo.jpg", true},
        {"*.jpg", "a/b/photo.jpg", true},  // "*" crosses "/"
        {"a?c", "a/c", true},
        {"a?c", "abbc", false},
        {"*.jpg", "photo.jpeg", false},   // whole name only
        {"photo", "my photo", false},
        {"ÄB*", "äbc", true},             // case folding beyond ASCII
        {"?", "é", true},                 // one code point, not one byte
        {"[a-c]x", "Bx", true},
        {"[a-c]x", "dx", false},
        {"[!a-c]x", "dx", true},
        {"[^a]x", "ax", false},
        {"[]]", "]", true},
        {"[a-]", "-", true},
        {"{*.zip,*.7z}", "x.7z", true},
        {"{*.zip,*.7z}", "x.rar", false},
        {"x{,.txt}", "x", false},          // an empty alternative matches nothing
        {"x{,.txt}", "x.txt", true},
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"a.b", "axb", false},             // regular-expression characters are literals
        {"(a)+", "(a)+", true},
        {"a,b", "a,b", true},
        {"**", "deep/er/name", true},
    };
    for (const auto& c : cases) EXPECT_EQ(glob_matches(c.pattern, c.name), c.matches) << c.pattern << " ~ " << c.name;
}

TEST(Glob, Faults) {
    struct Case {
        const char* pattern;
        const char* message;
    };
    const Case cases[] = {
        {"[a", "error parsing glob '[a': unclosed character class; missing ']'"},
        {"{a,{b}}", "error parsing glob '{a,{b}}': nested alternate groups are not allowed"},
        {"{a", "error parsing glob '{a': unclosed alternate group; missing '}'"},
        {"a}", "error parsing glob 'a}': unopened alternate group; missing '{'"},
        {"a\\", "error parsing glob 'a\\': dangling '\\'"},
        {"[z-a]", "error parsing glob '[z-a]': invalid range; 'z' > 'a'"},
        {"\xff", "error parsing glob '\xff': invalid UTF-8"},
    };
    for (const auto& c : cases) {
        // The good pattern comes first to show that one bad pattern fails the whole set and that
        // the message quotes the bad one.
        auto set = glob::GlobSet::build(std::vector<std::string>{"ok", c.pattern});
        ASSERT_FALSE(set) << c.pattern;
        EXPECT_EQ(set.error().message(), c.message);
    }
}

TEST(Glob, TrimMaskTakesUnicodeSpace) {
    // U+3000 takes three bytes in UTF-8 and U+00A0 two, so trimming must remove whole code points,
    // not bytes.
    EXPECT_EQ(glob::trim_mask(" \t*.zip\u3000\u00a0"), "*.zip");
    EXPECT_EQ(glob::trim_mask("\u2028"), "");
    EXPECT_EQ(glob::trim_mask("a b"), "a b");
    // E3 80 is how U+3000 begins, but its third byte is missing.
    EXPECT_EQ(glob::trim_mask("x\xe3\x80"), "x\xe3\x80");  // a cut sequence at the end stays
}

TEST(StoreMasks, MatchByWholeNameOrLastComponent) {
    const std::vector<std::string> masks = {"  *.JPG ", " *.zip  ", "docs/*", "readme.txt", ""};
    auto matcher = create::store_mask_matcher(masks);
    ASSERT_TRUE(matcher) << matcher.error();
    ASSERT_TRUE(matcher->has_value());
    // The first star opens the result, the second the optional within it.
    const auto& m = **matcher;
    EXPECT_TRUE(m.matches("photo.jpg"));
    EXPECT_TRUE(m.matches("dir/x.zip"));
    // Slashes at the ends must be ignored: taken literally, the name doesn't begin with "docs/"
    // and the part after its last slash is empty.
    EXPECT_TRUE(m.matches("/docs/readme.txt/"));
    EXPECT_TRUE(m.matches("other/readme.txt"));
    EXPECT_FALSE(m.matches("docs"));
    EXPECT_FALSE(m.matches("readme.txt.bak"));
}

TEST(StoreMasks, NoMaskOrBadMask) {
    // Masks that are blank after trimming are dropped. With none left the call succeeds but holds
    // no matcher, which keeps "nothing to match" apart from an error.
    auto none = create::store_mask_matcher(std::vector<std::string>{" ", ""});
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    auto bad = create::store_mask_matcher(std::vector<std::string>{"*.zip", " [a "});
    ASSERT_FALSE(bad);
    // The message quotes the mask after trimming, without the spaces around it.
    EXPECT_EQ(bad.error(), "Bad store mask \"[a\": error parsing glob '[a': unclosed character class; missing ']'");
}
