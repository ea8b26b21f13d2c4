/*
 * Checks how command-line arguments turn into a launch request, a list command or a parser error.
 * cli::parse takes the working directory and the arguments without the program's name and returns
 * one of these as a variant. Two helpers unwrap the expected kind and record a failure if another
 * came back, so most checks fit on one line. Paths are only joined as text, so the files named
 * here need not exist.
 */
#include <gtest/gtest.h>

#include "cli.hpp"

using namespace zarnik;
using cli::ParserError;

namespace {

// The default directory "/w" makes it visible in a result which paths were resolved.
cli::ParseOutcome parse(std::vector<std::string> args, const char* wd = "/w") { return cli::parse(wd, args); }

// On a wrong outcome it records the failure, with the parser's text if there is one, and returns a
// default request. The checks after it can then still run, where std::get would throw.
LaunchRequest request(std::vector<std::string> args, const char* wd = "/w") {
    auto out = parse(std::move(args), wd);
    if (auto* err = std::get_if<ParserError>(&out)) ADD_FAILURE() << "parser error: " << err->text;
    EXPECT_TRUE(std::holds_alternative<LaunchRequest>(out));
    return std::holds_alternative<LaunchRequest>(out) ? std::get<LaunchRequest>(out) : LaunchRequest{};
}

ParserError::Kind error_kind(std::vector<std::string> args) {
    auto out = parse(std::move(args));
    EXPECT_TRUE(std::holds_alternative<ParserError>(out));
    // Help is only a filler here. The failure recorded above makes the test fail even where Help
    // was expected.
    return std::holds_alternative<ParserError>(out) ? std::get<ParserError>(out).kind : ParserError::Kind::Help;
}

}  // namespace

TEST(CommandLine, LaunchRequests) {
    EXPECT_EQ(request({}), LaunchRequest(LaunchActivate{}));
    EXPECT_EQ(request({"x.zip"}), LaunchRequest(LaunchOpen{"/w/x.zip"}));
    // The "./" keeps a file called list from being taken for the subcommand, and it stays in the
    // resulting path.
    EXPECT_EQ(request({"./list"}), LaunchRequest(LaunchOpen{"/w/./list"}));
    EXPECT_EQ(request({"open", "/a/b"}), LaunchRequest(LaunchOpen{"/a/b"}));
    // The fields of LaunchAdd are, in order, the paths, the output, the dialog flag and the
    // format.
    EXPECT_EQ(request({"add", "a", "b"}), LaunchRequest(LaunchAdd{{"/w/a", "/w/b"}, std::nullopt, false, std::nullopt}));
    EXPECT_EQ(request({"add", "--dialog", "--format", "zip", "-o", "out.zip", "a"}),
              LaunchRequest(LaunchAdd{{"/w/a"}, "/w/out.zip", true, arkiv::Format::Zip}));
    EXPECT_EQ(request({"add", "--output", "/o/x.7z", "a"}), LaunchRequest(LaunchAdd{{"/w/a"}, "/o/x.7z", false, std::nullopt}));
    // Without a mode flag extract asks in the dialog, just as with --dialog below.
    EXPECT_EQ(request({"extract", "a.zip", "b.zip"}),
              LaunchRequest(LaunchExtract{{"/w/a.zip", "/w/b.zip"}, false, LaunchExtractMode::Dialog}));
    EXPECT_EQ(request({"extract", "--dialog", "a.zip"}), LaunchRequest(LaunchExtract{{"/w/a.zip"}, false, LaunchExtractMode::Dialog}));
    EXPECT_EQ(request({"extract", "--here", "a.zip"}), LaunchRequest(LaunchExtract{{"/w/a.zip"}, false, LaunchExtractMode::Here}));
    EXPECT_EQ(request({"extract", "--to-folder", "a.zip"}),
              LaunchRequest(LaunchExtract{{"/w/a.zip"}, false, LaunchExtractMode::ToFolder}));
    EXPECT_EQ(request({"extract", "--shrink", "--here", "a.zip"}),
              LaunchRequest(LaunchExtract{{"/w/a.zip"}, true, LaunchExtractMode::Here}));
    EXPECT_EQ(request({"test", "a.zip", "/b.rar"}), LaunchRequest(LaunchTest{{"/w/a.zip", "/b.rar"}}));
    // Texts shaped like a flag with a value, where they are values.
    EXPECT_EQ(request({"add", "-o", "--dialog=x", "a"}), LaunchRequest(LaunchAdd{{"/w/a"}, "/w/--dialog=x", false, std::nullopt}));
    EXPECT_EQ(request({"test", "--", "--here=1"}), LaunchRequest(LaunchTest{{"/w/--here=1"}}));
    // list isn't a launch request but an outcome of its own, so the request helper can't be used
    // for it.
    auto list = parse({"list", "x.tgz"});
    ASSERT_TRUE(std::holds_alternative<cli::List>(list));
    EXPECT_EQ(std::get<cli::List>(list).archive, "/w/x.tgz");
}

TEST(CommandLine, PathResolution) {
    EXPECT_EQ(request({"open", "/a/b"}), LaunchRequest(LaunchOpen{"/a/b"}));
    // The ".." isn't folded away: if "a" is a symbolic link, "a/../b" may lead somewhere other
    // than "b".
    EXPECT_EQ(request({"open", "a/../b"}), LaunchRequest(LaunchOpen{"/w/a/../b"}));
    EXPECT_EQ(request({"open", "./c"}), LaunchRequest(LaunchOpen{"/w/./c"}));
    EXPECT_EQ(request({"open", "a"}, "/"), LaunchRequest(LaunchOpen{"/a"}));
    // A slash at the end of the directory isn't doubled.
    EXPECT_EQ(request({"open", "a"}, "/w/"), LaunchRequest(LaunchOpen{"/w/a"}));
    // With no working directory the path stays relative.
    EXPECT_EQ(request({"open", "a"}, ""), LaunchRequest(LaunchOpen{"a"}));
}

TEST(CommandLine, ParserErrors) {
    using K = ParserError::Kind;
    // Help and version texts are returned as parser errors of their own kinds, so they share one
    // way out with real usage errors.
    EXPECT_EQ(error_kind({"--help"}), K::Help);
    EXPECT_EQ(error_kind({"-h"}), K::Help);
    EXPECT_EQ(error_kind({"help"}), K::Help);
    EXPECT_EQ(error_kind({"help", "extract"}), K::Help);
    EXPECT_EQ(error_kind({"extract", "--help"}), K::Help);
    EXPECT_EQ(error_kind({"-V"}), K::Version);
    EXPECT_EQ(error_kind({"--version"}), K::Version);
    // Besides unknown flags and missing paths, these show that a path can't be followed by a
    // subcommand, that the extract modes exclude each other, and that --shrink is refused with the
    // dialog, whether that is asked for or is the default. A path that isn't valid UTF-8 is a
    // usage error too.
    const std::vector<std::vector<std::string>> usage = {
        {"--bogus"},
        {"list"},
        {"open"},
        {"add"},
        {"extract"},
        {"test"},
        {"x.zip", "open", "y"},
        {"extract", "--here", "--to-folder", "a"},
        {"extract", "--here", "--dialog", "a"},
        {"extract", "--shrink", "a"},
        {"extract", "--shrink", "--dialog", "a"},
        {"add", "--format", "zstd", "a"},
        {"add", "--format", "ARJ", "a"},
        {"add", "--format"},
        {"list", "a", "b"},
        {"open", std::string("\xff\xfe")},
        // Flags take no value, whatever it says.
        {"add", "--dialog=false", "a"},
        {"add", "--dialog=true", "a"},
        {"extract", "--here=", "a"},
        {"extract", "--shrink=1", "--here", "a"},
        {"--version=no"},
        {"list", "--help=0", "a"},
    };
    for (const auto& args : usage) {
        // Joins the arguments, so that a failure shows which command line it was.
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_EQ(error_kind(args), K::Usage) << joined;
    }
    // The kind alone doesn't say what was wrong, so the text is checked too: it must name the
    // refused value.
    auto out = parse({"add", "--format", "zstd", "a"});
    EXPECT_NE(std::get<ParserError>(out).text.find("unsupported output format `zstd`"), std::string::npos)
        << std::get<ParserError>(out).text;
    // help alone is the program's help; help with a command is that command's.
    auto text = [](std::vector<std::string> args) { return std::get<ParserError>(parse(std::move(args))).text; };
    EXPECT_EQ(text({"help"}), text({"--help"}));
    EXPECT_NE(text({"help"}).find("Usage: zarnik [OPTIONS] [PATH] [SUBCOMMAND]"), std::string::npos) << text({"help"});
    EXPECT_EQ(text({"help", "extract"}), text({"extract", "--help"}));
    auto version = parse({"--version"});
    // The version is written out here, so this line has to change along with the program's
    // version.
    EXPECT_NE(std::get<ParserError>(version).text.find("0.1.2"), std::string::npos);
}

TEST(CommandLine, FormatValues) {
    struct Case {
        const char* text;
        std::optional<arkiv::Format> format;
    };
    // Letter case doesn't matter, but the spelling does: Zstd is accepted as "zst" or "zstandard",
    // not as "zstd", and "apple archive" needs its space. "tgz" is refused, although a file name
    // ending in it is recognised elsewhere.
    const Case cases[] = {
        {"zip", arkiv::Format::Zip},       {"Zip", arkiv::Format::Zip},       {"ZIP", arkiv::Format::Zip},
        {"gzip", arkiv::Format::Gzip},     {"gz", arkiv::Format::Gzip},       {"7Z", arkiv::Format::SevenZip},
        {"zst", arkiv::Format::Zstd},      {"zstandard", arkiv::Format::Zstd}, {"apple archive", arkiv::Format::Aar},
        {"aar", arkiv::Format::Aar},       {"br", arkiv::Format::Brotli},     {"lrz", arkiv::Format::Lrzip},
        {"uue", arkiv::Format::Uue},       {"dmg", arkiv::Format::Dmg},       {"zstd", std::nullopt},
        {"tgz", std::nullopt},             {"ARJ", std::nullopt},             {"applearchive", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // The result is either the format or the finished error text, so each branch first checks
        // which one it holds.
        auto r = parse_format_arg(c.text);
        if (c.format) {
            ASSERT_TRUE(std::holds_alternative<arkiv::Format>(r)) << c.text;
            EXPECT_EQ(std::get<arkiv::Format>(r), *c.format) << c.text;
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.text;
            // The text is repeated as it was typed, so "ARJ" keeps its capitals and an empty value
            // shows as two back quotes with nothing between.
            EXPECT_EQ(std::get<std::string>(r), std::string("unsupported output format `") + c.text + "`");
        }
    }
}
