// The settings document: its exact layout, the round trip of every field, and an independent TOML
// reader's view of what we write.
#include <gtest/gtest.h>

#include <string>

#include "sample.hpp"
#include "testkit.hpp"
#include "vitrine/settings/file.hpp"
#include "vitrine/settings/writer.hpp"

namespace {

using namespace vitrine::settings;
using settings_test::DEFAULT_DOCUMENT;
using settings_test::FULL_DOCUMENT;
using settings_test::full_settings;

// Compares with a fixed text as well as reading back, since a writer and a reader that share the
// same mistake would still agree with each other. The ASSERT lines stop the test before a failed
// result is dereferenced.
TEST(SettingsDocument, DefaultsWriteTheGoldenTextAndReadBack) {
    auto text = to_document(Settings{});
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, DEFAULT_DOCUMENT);
    auto back = Settings::load(*text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, Settings{});
}

// Reads the fixed text rather than the one just written, so writing and reading are each held to
// the same constant. The last check writes the loaded value again, which shows that a load
// followed by a save leaves the file's bytes as they were.
TEST(SettingsDocument, EveryFieldRoundTripsByteForByte) {
    auto text = to_document(full_settings());
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, FULL_DOCUMENT);
    auto back = Settings::load(FULL_DOCUMENT);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, full_settings());
    EXPECT_EQ(to_document(*back).value(), FULL_DOCUMENT);
}

TEST(SettingsDocument, OptionalsAppearOnlyWhileSet) {
    Settings s;
    s.jobs.threads_per_job = 0;  // present values are written even when they look like a default
    s.jobs.memory_limit = 0;
    std::string text = to_document(s).value();
    // The search text spans four neighbouring lines, so it also fixes where the optional keys go:
    // threads_per_job between max_parallel and sequential, memory_limit right after sequential.
    EXPECT_NE(text.find("max_parallel = 2\nthreads_per_job = 0\nsequential = false\nmemory_limit = 0\n"),
              std::string::npos);
    EXPECT_EQ(Settings::load(text).value(), s);
    s.jobs.threads_per_job.reset();
    s.jobs.memory_limit.reset();
    // With both optionals cleared their keys vanish altogether, and the text is the default
    // document again.
    EXPECT_EQ(to_document(s).value(), DEFAULT_DOCUMENT);
}

TEST(SettingsDocument, ValuesTheFileCannotHoldFailTheSave) {
    Settings bad_path;
    // The byte 0xFF can occur nowhere in UTF-8. A TOML file must be UTF-8, so the save reports an
    // error instead of replacing the byte and remembering a different path.
    bad_path.favorites = {std::string("/home/\xff")};
    EXPECT_EQ(to_document(bad_path).error(), "path contains invalid UTF-8 characters");
    Settings bad_temp;
    // 0xC3 opens a two-byte sequence whose second byte is absent: a cut-off character is refused
    // just like an impossible one.
    bad_temp.temp_dir = std::string("/tmp/\xc3");
    EXPECT_EQ(to_document(bad_temp).error(), "path contains invalid UTF-8 characters");
    // TOML integers are signed: a larger value would write a file that no longer loads.
    Settings too_large;
    // 2^63 = 9223372036854775808 is one more than a signed 64-bit integer can hold. The value
    // below it, 9223372036854775807, is the largest that must still be saved and loaded unchanged.
    too_large.extract.shrink_keep_free = uint64_t(1) << 63;
    EXPECT_EQ(to_document(too_large).error(), "an error occurred when writing a value");
    too_large.extract.shrink_keep_free = (uint64_t(1) << 63) - 1;
    EXPECT_EQ(Settings::load(to_document(too_large).value()).value(), too_large);
}

TEST(SettingsDocument, ControlCharactersAreEscapedAndReadBack) {
    Settings s;
    // The explicit length counts the bytes after unescaping: slash, a, 0x01, 0x7F, newline, quote,
    // b and backslash make 8.
    s.recent = {std::string("/a\x01\x7f\n\"b\\", 8)};
    // Here the length is essential: without it the string would end at the zero byte and hold just
    // "x".
    s.default_add_profile = std::string("x\0y", 3);
    std::string text = to_document(s).value();
    EXPECT_NE(text.find(R"(recent = ["/a\u0001\u007F\n\"b\\"])"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(default_add_profile = "x\u0000y")"), std::string::npos) << text;
    EXPECT_EQ(Settings::load(text).value(), s);
}

// python3's tomllib reads what we save to the values we hold.
TEST(SettingsDocument, PythonTomllibReadsWhatWeWrite) {
    TESTKIT_REQUIRE_TOOL("python3");
    testkit::TempDir dir;
    ASSERT_TRUE(write_file(full_settings(), dir / "settings.toml"));
    // The script spells out the expected values by hand and shares no code with our reader. The
    // plain profile has no method, dictionary or solid_block key while the fast one sets all
    // three, so an unset optional that was written anyway would make the comparison fail. On a
    // mismatch it prints each differing top-level key with both values and exits with 1. A new
    // settings field has to be added here too.
    const char* script = R"PY(
import sys, tomllib
doc = tomllib.load(open(sys.argv[1], "rb"))
plain = {"name": "Plain", "format": "Zip", "level": 5, "solid": True, "threads": 0, "volume": "",
         "volume_unit": "Mb", "encrypt_names": False, "zip_legacy": False, "update_mode": "AddReplace",
         "delete_after": False, "delete_mode": "RecycleBin", "test_after": False, "recovery": False,
         "recovery_percent": 3, "sfx": False, "lock": False, "separate": False, "exclude": "",
         "store_uncompressed": False,
         "store_masks": "*.7z; *.rar; *.zip; *.gz; *.tgz; *.bz2; *.xz; *.zst; *.jpg; *.jpeg; *.png; *.gif; "
                        "*.webp; *.heic; *.mp3; *.aac; *.ogg; *.flac; *.mp4; *.mkv; *.mov; *.avi; *.webm",
         "quick_open": False, "file_refs": False, "path_mode": "Relative", "archive_time": "Current",
         "when_done": "Nothing"}
fast = dict(plain, name="Fast", format="Rar", level=1, method="Lzma2", dictionary=67108864, solid=False,
            solid_block=1048576, threads=8, volume="700", volume_unit="Gb", encrypt_names=True,
            zip_legacy=True, update_mode="Sync", delete_after=True, delete_mode="Permanent", test_after=True,
            recovery=True, recovery_percent=10, sfx=True, lock=True, separate=True, exclude="*.tmp;*.bak",
            store_uncompressed=True, store_masks="*.iso", quick_open=True, file_refs=True, path_mode="None",
            archive_time="LatestFile", when_done="OpenFolder")
want = {
    "theme": "Dark", "recent": ["/home/u/a.zip", '/home/u/b "q".7z'], "favorites": ["/home/u"],
    "destinations": [], "default_add_profile": "Fast", "temp_dir": "/tmp/zk",
    "jobs": {"max_parallel": 4, "threads_per_job": 3, "sequential": True, "memory_limit": 536870912,
             "low_priority": True},
    "extract": {"overwrite": "Rename", "folder": "Never", "open_after": False, "keep_broken": True,
                "shrink_keep_free": 5},
    "compress": {"format": "SevenZip", "level": 9, "solid": False, "encrypt_headers": True, "delete_after": True},
    "view": {"tree": False, "preview": False, "grid": True, "show_hidden": True, "details": True},
    "integration": {"cascaded": False, "menu_icons": False},
    "saved_passwords": [{"id": "pw-1-2", "label": "Work"}, {"id": "pw-3-4", "label": "Home\t\u00fc\\"}],
    "add_profiles": [fast, plain],
}
if doc != want:
    for k in sorted(set(doc) | set(want)):
        if doc.get(k) != want.get(k): print(k, doc.get(k), want.get(k))
    sys.exit(1)
)PY";
    // Running the script from a file spares it from shell quoting; only the two paths need that.
    testkit::write_file(dir / "check.py", std::string(script));
    auto r = testkit::run("python3 " + testkit::sh_quote((dir / "check.py").string()) + " " +
                          testkit::sh_quote((dir / "settings.toml").string()));
    // The differing keys arrive on standard output and a Python traceback on standard error, so
    // both go into the failure message.
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

}  // namespace
