// The add dialog's model: opening, the name stamp, the output path, volume sizes, masks, dates,
// toasts, profiles and the password editor's result, with a fixed clock and time zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>

#include "fake_keychain.hpp"
#include "testkit.hpp"
#include "vitrine/add_dialog/add_dialog.hpp"
#include "vitrine/add_dialog/availability.hpp"
#include "vitrine/add_dialog/layout.hpp"
#include "vitrine/add_dialog/profiles.hpp"
#include "vitrine/app/shared.hpp"

using namespace vitrine;
using namespace vitrine::add_dialog;
namespace fs = std::filesystem;

namespace {

// Sets TZ for one test and restores it.
class TimeZone {
public:
    // Remembers the current TZ before it is overwritten. tzset makes the C library take up the new
    // value. The environment belongs to the whole process, so objects of this type must be nested
    // and end in reverse order, as scopes do.
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone() {
        // A TZ that was not set has to be removed again, because an empty TZ is not the same as
        // none.
        if (old_) ::setenv("TZ", old_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty when TZ was not set at all.
    std::optional<std::string> old_;
};

// 2025-03-03 14:05:09 in the zone in force.
std::chrono::system_clock::time_point march_third() {
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from zero, so 125 and 2 mean March 2025.
    t.tm_year = 125;
    t.tm_mon = 2;
    t.tm_mday = 3;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    // A negative value lets mktime work out whether summer time applies in the zone in force.
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// Starts from the system environment and replaces what would vary between machines: the clock, the
// home folder, the program's path and the keychain. With no executable given, there is no place to
// look for the SFX stub.
Environment test_env(std::optional<fs::path> executable = std::nullopt) {
    Environment env = Environment::system();
    env.now = [] { return march_third(); };
    env.home = fs::path("/home/tester");
    env.executable = std::move(executable);
    env.keychain = nullptr;
    return env;
}

// Goes through AddDialog::make, so settings, default profile and session password take effect.
// Tests that declare a bare AddDialog see only the defaults of its fields.
AddDialog open(const app::AppShared& shared, std::vector<fs::path> sources, std::optional<arkiv::Format> format = {},
               std::optional<fs::path> output = {}, std::optional<fs::path> executable = {}) {
    return AddDialog::make(shared, test_env(std::move(executable)), std::move(sources), format, std::move(output));
}

}  // namespace

TEST(AddDialogOpen, NameFolderAndDefaultsFollowTheSources) {
    TimeZone zone("UTC");
    testkit::TempDir dir;
    fs::create_directories(dir / "Photos");
    testkit::write_file(dir / "report.pdf", "r");
    testkit::write_file(dir / "Work" / "a.txt", "a");
    testkit::write_file(dir / "Work" / "b.txt", "b");
    app::AppShared shared;
    shared.settings.compress = {
        .format = arkiv::Format::SevenZip, .level = 7, .solid = false, .encrypt_headers = true, .delete_after = true};
    // A single source gives its parent folder and its own name, without the extension for a file.
    // Several sources give the folder they share and that folder's name. No sources fall back to
    // the home folder and "archive". A given output wins over the sources: /out/x.tar.gz gives the
    // base "x", with both extensions removed, but does not change the format.
    struct Case {
        const char* name;
        std::vector<fs::path> sources;
        std::optional<fs::path> output;
        std::string folder, base, extension;
    } cases[] = {
        {"a folder", {dir / "Photos"}, {}, dir.path().string(), "Photos", "7z"},
        {"a file", {dir / "report.pdf"}, {}, dir.path().string(), "report", "7z"},
        {"two items", {dir / "Work" / "a.txt", dir / "Work" / "b.txt"}, {}, (dir / "Work").string(), "Work", "7z"},
        {"no sources", {}, {}, "/home/tester", "archive", "7z"},
        {"an output", {dir / "Photos"}, fs::path("/out/x.tar.gz"), "/out", "x", "7z"},
    };
    for (const Case& c : cases) {
        // No format is passed, so the one in the settings applies.
        AddDialog d = open(shared, c.sources, {}, c.output);
        EXPECT_EQ(d.folder, c.folder) << c.name;
        EXPECT_EQ(d.name, c.base) << c.name;
        EXPECT_EQ(d.extension(), c.extension) << c.name;
        EXPECT_EQ(d.format, arkiv::Format::SevenZip) << c.name;
        EXPECT_EQ(d.level, 7);
        EXPECT_FALSE(d.solid);
        EXPECT_TRUE(d.encrypt_names);
        EXPECT_TRUE(d.delete_after);
        // Today's date by the fixed clock fills the filter's date field, in a form parse_date
        // accepts.
        EXPECT_EQ(d.filter_date, "2025-03-03");
        EXPECT_EQ(d.name_date_template, "yyyymmddhhmm");
    }
}

TEST(AddDialogOpen, DefaultProfileOnlyForItsFormatAndTheSessionPassword) {
    app::AppShared shared;
    settings::Profile zip_profile{.name = "fast", .format = arkiv::Format::Zip, .level = 1, .volume = "100"};
    // Two profiles share a name, and the default is stored by name alone, so the lookup has to
    // settle on the first.
    shared.settings.add_profiles = {zip_profile, settings::Profile{.name = "fast", .level = 9}};
    shared.settings.default_add_profile = "fast";
    AddDialog zip = open(shared, {}, arkiv::Format::Zip);
    EXPECT_EQ(zip.level, 1);  // the first profile of that name
    EXPECT_EQ(zip.volume, "100");
    AddDialog seven = open(shared, {}, arkiv::Format::SevenZip);
    // The profile found under that name is for ZIP, so a 7z dialog ignores it and keeps the
    // settings' level and an empty volume.
    EXPECT_EQ(seven.level, shared.settings.compress.level);
    EXPECT_EQ(seven.volume, "");

    shared.default_password =
        app::DefaultPassword{.password = arkiv::Password("pw"), .encrypt_names = true, .zip_legacy = true};
    AddDialog with = open(shared, {}, arkiv::Format::Zip);
    EXPECT_EQ(with.password.view(), "pw");
    // The confirmation is filled in as well; otherwise a session password would count as a
    // mismatch before the user had typed anything.
    EXPECT_EQ(with.password_confirm.view(), "pw");
    // The dialog keeps this choice even for ZIP, which cannot hide names. It is create_options
    // that drops it for such a format.
    EXPECT_TRUE(with.encrypt_names);
    EXPECT_TRUE(with.zip_legacy);
}

TEST(AddDialogOpen, TheStubIsARegularFileBesideTheProgramOrAboveIt) {
    testkit::TempDir dir;
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "lib" / "zarnik");
    testkit::write_file(dir / "bin" / "zarnik", "program");
    app::AppShared shared;
    // The program is there but no stub is in either place yet.
    EXPECT_FALSE(open(shared, {}, {}, {}, dir / "bin" / "zarnik").sfx_module);
    EXPECT_FALSE(open(shared, {}, {}, {}, std::nullopt).sfx_module);
    // A dangling link is no stub; the next candidate is taken.
    fs::create_symlink(dir / "nowhere", dir / "bin" / "zarnik-sfx");
    testkit::write_file(dir / "lib" / "zarnik" / "zarnik-sfx", "stub");
    // Paths compare by their text, so the expected one keeps the "..": a tidied path to the same
    // file would not be equal.
    EXPECT_EQ(open(shared, {}, {}, {}, dir / "bin" / "zarnik").sfx_module,
              dir / "bin" / "../lib/zarnik" / "zarnik-sfx");
    // The program reached through a link looks beside its real file.
    fs::create_symlink(dir / "bin" / "zarnik", dir / "launcher");
    EXPECT_EQ(open(shared, {}, {}, {}, dir / "launcher").sfx_module, dir / "bin" / "../lib/zarnik" / "zarnik-sfx");
}

TEST(AddDialogName, DateTemplatesExpandFromTheLeft) {
    TimeZone zone("UTC");
    // The template is read from the left, in upper or lower case, and other characters are copied.
    // "mm" means the month until an "hh" has come before it, then the minutes: "mmhh" gives 03 and
    // 14, "hh:mm:ss" gives 14:05:09. In "yyy" the first two letters become 25 and the third stays.
    // A blank template adds nothing.
    struct Case {
        const char* stamp;
        const char* expected;
    } cases[] = {
        {"yyyymmddhhmm", "202503031405"},
        {"dd.mm.yy hh-mm", "03.03.25 14-05"},
        {"mmhh", "0314"},
        {"yyy", "25y"},
        {"YYYY_MM", "2025_03"},
        {"hh:mm:ss", "14:05:09"},
        {"   ", ""},
    };
    app::AppShared shared;
    AddDialog d = open(shared, {});
    d.append_date = true;
    for (const Case& c : cases) {
        d.name_date_template = c.stamp;
        EXPECT_EQ(name_with_date(d, "n"), std::string("n") + c.expected) << c.stamp;
    }
    // With the switch off, the template is not consulted.
    d.append_date = false;
    EXPECT_EQ(name_with_date(d, "n"), "n");
}

TEST(AddDialogName, OutputPathExtensionsFoldersAndRefusals) {
    testkit::TempDir dir;
    fs::create_directories(dir / "tree");
    testkit::write_file(dir / "one.txt", "1");
    app::AppShared shared;
    // gzip holds a single stream, so a folder or several sources get a TAR layer and the longer
    // extension, while a path that does not exist is treated like a file. The SFX extension
    // applies to ZIP; TAR has no self-extractor, so the switch is ignored there.
    struct Case {
        const char* name;
        arkiv::Format format;
        std::vector<fs::path> sources;
        bool sfx;
        std::string extension;
    } cases[] = {
        {"gzip of a file", arkiv::Format::Gzip, {dir / "one.txt"}, false, "gz"},
        {"gzip of a folder", arkiv::Format::Gzip, {dir / "tree"}, false, "tar.gz"},
        {"gzip of two", arkiv::Format::Gzip, {dir / "one.txt", dir / "tree"}, false, "tar.gz"},
        {"gzip of a missing path", arkiv::Format::Gzip, {dir / "gone"}, false, "gz"},
        {"zip sfx", arkiv::Format::Zip, {dir / "one.txt"}, true, std::string(SFX_EXTENSION)},
        {"tar sfx", arkiv::Format::Tar, {dir / "one.txt"}, true, "tar"},
    };
    for (const Case& c : cases) {
        AddDialog d = open(shared, c.sources, c.format);
        d.sfx = c.sfx;
        EXPECT_EQ(d.output_file_name(), d.name + "." + c.extension) << c.name;
    }
    AddDialog d = open(shared, {dir / "one.txt"}, arkiv::Format::Zip);
    // Spaces around the folder and the name are trimmed, and "~" stands for the home folder in the
    // test environment, not for that of the user running the test.
    d.folder = "  ~/Archives ";
    d.name = " out ";
    EXPECT_EQ(*d.output_path(), fs::path("/home/tester/Archives/out.zip"));
    d.folder = "~";
    EXPECT_EQ(*d.output_path(), fs::path("/home/tester/out.zip"));
    d.folder = "relative/place";
    // The folder has to be absolute after "~" is expanded, since a relative one would depend on
    // the process's working directory.
    ASSERT_FALSE(d.output_path());
    EXPECT_EQ(d.output_path().error(), "\"relative/place\" is not a full folder path; start it with / or ~");
    // The picked path is used while the text still shows it, with bytes that are not UTF-8 kept.
    fs::path raw = fs::path("/tmp") / std::string("caf\xE9");
    d.picked_folder = raw;
    d.folder = raw.string();
    EXPECT_EQ(*d.output_path(), raw / "out.zip");
}

TEST(AddDialogValues, VolumeSizes) {
    constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
    using Expected = std::variant<std::monostate, uint64_t, std::string>;  // none, bytes, message
    // Units are powers of 1024, and a comma or a point marks the decimals: 1.5 MB is 1.5 *
    // 1,048,576 = 1,572,864 bytes and 4480 MB is 4,697,620,480. A blank text means no volumes.
    // 0.0001 KB is about a tenth of a byte, comes down to zero and is refused. 1e30 GB does not
    // fit in 64 bits and is held at the maximum. "inf" and "NaN" are refused as text, although
    // common number parsers accept them.
    struct Case {
        const char* text;
        VolumeUnit unit;
        Expected expected;
    } cases[] = {
        {"1,5", VolumeUnit::Mb, uint64_t(1572864)},
        {"1.5", VolumeUnit::Kb, uint64_t(1536)},
        {" 4480 ", VolumeUnit::Mb, uint64_t(4697620480)},
        {"   ", VolumeUnit::Mb, std::monostate{}},
        {"0", VolumeUnit::Mb, std::string("Volume size must be greater than zero")},
        {"-3", VolumeUnit::Gb, std::string("Volume size must be greater than zero")},
        {"0.0001", VolumeUnit::Kb, std::string("Volume size must be greater than zero")},
        {"abc", VolumeUnit::Mb, std::string("\"abc\" is not a volume size")},
        {"1,5x", VolumeUnit::Mb, std::string("\"1,5x\" is not a volume size")},
        {"inf", VolumeUnit::Mb, std::string("\"inf\" is not a volume size")},
        {"NaN", VolumeUnit::Mb, std::string("\"NaN\" is not a volume size")},
        {"1e30", VolumeUnit::Gb, max},
        {"+2e0", VolumeUnit::Kb, uint64_t(2048)},
    };
    for (const Case& c : cases) {
        // The result has two layers: an error with its message, or success holding an optional
        // that is empty for a blank text.
        auto got = parse_volume_size(c.text, c.unit);
        if (auto* message = std::get_if<std::string>(&c.expected)) {
            ASSERT_FALSE(got) << c.text;
            EXPECT_EQ(got.error(), *message) << c.text;
        } else {
            ASSERT_TRUE(got) << c.text << ": " << got.error();
            if (auto* bytes = std::get_if<uint64_t>(&c.expected))
                EXPECT_EQ(*got, std::optional<uint64_t>(*bytes)) << c.text;
            else EXPECT_FALSE(*got) << c.text;
        }
    }
}

TEST(AddDialogValues, MasksSplitAtSemicolonsCommasAndLines) {
    // Each piece is trimmed and empty pieces are dropped, so the run of separators at the end adds
    // no masks. An empty mask would otherwise reach the filter.
    EXPECT_EQ(split_masks(" *.tmp ;Thumbs.db,\n node_modules ;; ,"),
              (std::vector<std::string>{"*.tmp", "Thumbs.db", "node_modules"}));
    EXPECT_TRUE(split_masks("  ").empty());
}

TEST(AddDialogValues, DatesAreLocalMidnightsThatExist) {
    // A zone away from UTC shows up a parser that takes UTC midnight: midnight of 1 March in
    // Berlin is 23:00 UTC on 28 February.
    TimeZone zone("Europe/Berlin");
    // Works out the expected time with mktime, so it follows whichever zone is in force when it is
    // called.
    auto midnight = [](int y, int m, int d) {
        std::tm t{};
        t.tm_year = y - 1900;
        t.tm_mon = m - 1;
        t.tm_mday = d;
        t.tm_isdst = -1;
        return std::chrono::system_clock::from_time_t(std::mktime(&t));
    };
    // Dots and slashes mean day first, so 01/03/2025 is 1 March and not 3 January. Spaces around
    // the text are allowed.
    for (const char* text : {"2025-03-01", "01.03.2025", " 01/03/2025 "})
        EXPECT_EQ(parse_date(text), midnight(2025, 3, 1)) << text;
    // Slashes with the year first, a day that does not exist, empty text and trailing characters
    // are all refused; nothing is rounded to a nearby date.
    for (const char* text : {"2025/03/01", "2025-02-30", "", "2025-03-01x", "tomorrow"})
        EXPECT_FALSE(parse_date(text)) << text;
    // Summer time begins at midnight there: that midnight never happens.
    TimeZone sao_paulo("America/Sao_Paulo");
    EXPECT_FALSE(parse_date("2018-11-04"));
    // The next day has its midnight, so the refusal above is due to the clock change and not to
    // the zone.
    EXPECT_TRUE(parse_date("2018-11-05"));
}

TEST(AddDialogToasts, SameTextRestartsAndAThirdReplacesTheOldest) {
    AddDialog d;
    d.push_toast(ToastKind::Warning, "w");
    // Stands for a toast whose time is already running. Pushing the same kind and text again has
    // to clear the expiry, so that the toast starts over instead of vanishing early.
    d.toasts[0].expiry = 5.0;
    d.push_toast(ToastKind::Warning, "w");
    ASSERT_EQ(d.toasts.size(), 1u);
    EXPECT_FALSE(d.toasts[0].expiry);
    d.push_toast(ToastKind::Error, "w");  // another kind is another toast
    // The list holds the warning and the error at this point and keeps no more than two, so the
    // warning, the oldest, makes room.
    d.push_toast(ToastKind::Info, "third");
    ASSERT_EQ(d.toasts.size(), 2u);
    EXPECT_EQ(d.toasts[0].kind, ToastKind::Error);
    EXPECT_EQ(d.toasts[1].text, "third");
    d.warn_default_password_cleared();
    // The new toast goes to the end again: the error is dropped and "third" moves to the front.
    EXPECT_EQ(d.toasts[1].text, "Default password cleared; this archive will not be encrypted.");
}

TEST(AddDialogProfiles, TheTwentyEightFieldsRoundTripAndNothingElse) {
    // Values are chosen to stand out from the usual defaults. A field added to Profile should get
    // such a value here too, since one left at its default could compare equal even if
    // apply_profile or to_profile skipped it.
    settings::Profile p{.name = "x",
                        .format = arkiv::Format::Rar,
                        .level = 8,
                        .method = settings::CompressionMethod::Ppmd,
                        .dictionary = 1 << 20,
                        .solid = false,
                        .solid_block = 1 << 24,
                        .threads = 3,
                        .volume = "7",
                        .volume_unit = VolumeUnit::Gb,
                        .encrypt_names = true,
                        .zip_legacy = true,
                        .update_mode = UpdateMode::Sync,
                        .delete_after = true,
                        .delete_mode = DeleteMode::Permanent,
                        .test_after = true,
                        .recovery = true,
                        .recovery_percent = 9,
                        .sfx = true,
                        .lock = true,
                        .separate = true,
                        .exclude = "*.o",
                        .store_uncompressed = true,
                        .store_masks = "*.jpg",
                        .quick_open = true,
                        .file_refs = true,
                        .path_mode = StoredPaths::None,
                        .archive_time = ArchiveTime::LatestFile,
                        .when_done = WhenDone::OpenFolder};
    AddDialog d;
    // From here on come fields a profile does not hold: the archive's name, folder and comment,
    // the open tab, the date stamp and the time filter. Applying a profile must leave them alone.
    d.name = "keep";
    d.folder = "/keep";
    d.comment = "c";
    d.tab = 4;
    d.append_date = true;
    d.filter_mode = TimeFilter::OlderThan;
    d.apply_profile(p);
    // Compares the whole profile at once. The name is passed in because the dialog does not take
    // it over from the profile.
    EXPECT_EQ(d.to_profile("x"), p);
    EXPECT_EQ(d.name, "keep");
    EXPECT_EQ(d.folder, "/keep");
    EXPECT_EQ(d.comment, "c");
    EXPECT_EQ(d.tab, 4);
    EXPECT_TRUE(d.append_date);
    EXPECT_EQ(d.filter_mode, TimeFilter::OlderThan);
    // Automatic is an absent method both ways.
    d.method = arkiv::Method::Automatic;
    EXPECT_FALSE(d.to_profile("y").method);
}

TEST(AddDialogProfiles, SaveUpdateDefaultAndDelete) {
    settings::Settings s;
    AddDialog d;
    d.profile_name = "  daily ";
    d.level = 3;
    ASSERT_TRUE(save_profile(d, s));
    EXPECT_EQ(d.toasts.back().text, "Saved profile \"daily\"");
    // The name field is emptied after saving, so the name has to be typed again before the next
    // save.
    EXPECT_TRUE(d.profile_name.empty());
    // The order is now daily, other. Saving "daily" again removes the old entry and appends the
    // new one, giving other, daily with no duplicate.
    s.add_profiles.push_back(settings::Profile{.name = "other"});
    d.profile_name = "daily";
    d.level = 4;
    ASSERT_TRUE(save_profile(d, s));
    EXPECT_EQ(d.toasts.back().text, "Updated profile \"daily\"");
    ASSERT_EQ(s.add_profiles.size(), 2u);
    EXPECT_EQ(s.add_profiles[1].name, "daily");  // saved again: now last
    EXPECT_EQ(s.add_profiles[1].level, 4);
    d.profile_name = "   ";
    // A name of spaces only is empty after trimming, so nothing is saved.
    EXPECT_FALSE(save_profile(d, s));

    d.level = 9;
    // The result tells whether the settings changed: true for Update, ToggleDefault and Delete,
    // false for Apply, which changes only the dialog. Unlike save_profile, Update keeps the
    // entry's position.
    EXPECT_TRUE(profile_action(d, s, "other", ProfileAction::Update));
    EXPECT_EQ(s.add_profiles[0].name, "other");  // updated in place
    EXPECT_EQ(s.add_profiles[0].level, 9);
    EXPECT_FALSE(profile_action(d, s, "daily", ProfileAction::Apply));
    // Applying brings back the 4 stored in "daily" in place of the 9 set above.
    EXPECT_EQ(d.level, 4);
    EXPECT_EQ(d.toasts.back().text, "Applied profile \"daily\"");
    EXPECT_TRUE(profile_action(d, s, "daily", ProfileAction::ToggleDefault));
    EXPECT_EQ(s.default_add_profile, "daily");
    EXPECT_EQ(d.toasts.back().text, "\"daily\" set as default for new archives");
    EXPECT_TRUE(profile_action(d, s, "daily", ProfileAction::Delete));
    // Deleting the default profile has to clear the default too, or the setting would name a
    // profile that is gone.
    EXPECT_FALSE(s.default_add_profile);
    EXPECT_EQ(d.toasts.back().text, "Deleted profile \"daily\"");
    ASSERT_EQ(s.add_profiles.size(), 1u);
}

TEST(AddDialogProfiles, Summaries) {
    // The parts are joined by a middle dot, written as its two UTF-8 bytes. A part appears only
    // where it applies: "Solid" shows for 7z, where it is on by default, but not for ZIP, and SFX
    // is left out for TAR even though the switch is set. The volume text is trimmed, so " 100 "
    // reads "100 MB".
    struct Case {
        settings::Profile profile;
        const char* expected;
    } cases[] = {
        {{.format = arkiv::Format::Zip}, "ZIP \xC2\xB7 Normal"},
        {{.format = arkiv::Format::SevenZip, .level = 9, .volume = " 100 ", .sfx = true},
         "7z \xC2\xB7 Best \xC2\xB7 Solid \xC2\xB7 Split 100 MB \xC2\xB7 SFX"},
        {{.format = arkiv::Format::Rar,
          .level = 0,
          .solid = false,
          .delete_after = true,
          .recovery = true,
          .recovery_percent = 5,
          .lock = true},
         "RAR \xC2\xB7 Store \xC2\xB7 Recovery 5% \xC2\xB7 Locked \xC2\xB7 Delete after"},
        {{.format = arkiv::Format::Tar, .level = 4, .sfx = true}, "TAR \xC2\xB7 Fast"},
    };
    for (const Case& c : cases) EXPECT_EQ(profile_summary(c.profile), c.expected);
}

TEST(AddDialogProfiles, PasswordEditorResult) {
    AddDialog d;
    PasswordEdit shown;
    shown.password.assign("open");
    // A leftover from typing while the password was hidden. It must not block the archive once the
    // password is shown.
    shown.password_confirm.assign("stale");
    shown.password_shown = true;
    shown.encrypt_names = true;
    d.apply_password_edit(shown);
    EXPECT_EQ(d.password_confirm.view(), "open");  // shown in plain text: no confirmation asked
    EXPECT_TRUE(d.password_shown);
    EXPECT_TRUE(d.encrypt_names);
    EXPECT_TRUE(can_create(AddDialog{.sources = {"/a"}, .folder = "/f", .name = "n"}));
    PasswordEdit hidden;
    hidden.password.assign("a");
    hidden.password_confirm.assign("b");
    d.apply_password_edit(hidden);
    // While the password is hidden, the confirmation is kept as typed, so that a mismatch can
    // still be noticed.
    EXPECT_EQ(d.password_confirm.view(), "b");
    // Fills in everything else can_create asks for, which leaves the differing passwords as the
    // only reason for the refusal.
    d.sources = {"/a"};
    d.folder = "/f";
    d.name = "n";
    EXPECT_FALSE(can_create(d));
}

TEST(AddDialogLayout, MeasuresAndLabels) {
    // The formula gives 920 * 0.7 + 620 = 1264, which the upper bound cuts to 1120. A window of
    // 500 is too narrow even for the lower bound of 560, and the dialog then takes 468, the window
    // less 32.
    EXPECT_FLOAT_EQ(dialog_width(1600), std::clamp(920 * 0.7f + 620, 560.0f, 1120.0f));
    EXPECT_FLOAT_EQ(dialog_width(500), 468);
    // Here 580 * 0.65 + 260 = 637 stays just under the cap of 640, so the formula itself decides
    // the height.
    EXPECT_FLOAT_EQ(content_height(1000), std::min(580 * 0.65f + 260, 640.0f));
    EXPECT_FLOAT_EQ(content_height(300), 180);
    // The padding shrinks with the width, from 40 through 29 to 24. It is still 24 when the tabs
    // at 400 are wider than the 300 on offer.
    EXPECT_EQ(tab_spacing(1000, 400).padding, 40);
    EXPECT_EQ(tab_spacing(600, 400).padding, 29);
    EXPECT_EQ(tab_spacing(600, 400).gap, 2);
    EXPECT_EQ(tab_spacing(300, 400).padding, 24);
    EXPECT_EQ(size_label(std::nullopt), "Automatic");
    EXPECT_EQ(size_label(128ull << 20), "128 MB");
    // Small sizes show one decimal; 128 MB above shows none.
    EXPECT_EQ(size_label(1ull << 20), "1.0 MB");
    EXPECT_EQ(level_name(4), "Fast");
    // A level above the top of the scale still gets the highest name instead of an empty label.
    EXPECT_EQ(level_name(12), "Best");
    // The label counts the archives that will be made, so three sources count only while separate
    // is on.
    AddDialog three{.sources = {"/a", "/b", "/c"}, .separate = true};
    EXPECT_EQ(create_label(three), "Create 3 archives");
    three.separate = false;
    EXPECT_EQ(create_label(three), "Create archive");
}

TEST(AddDialogAvailability, CellsAndReasonsByFormat) {
    // An available option has no reason, but the reverse does not hold: the RAR method and the TAR
    // password are unavailable with an empty reason too. Code that uses the result has to test
    // available and not the text.
    struct Case {
        const char* name;
        arkiv::Format format;
        std::function<void(AddDialog&)> set;
        Option option;
        bool available;
        std::string_view reason;
    } cases[] = {
        {"7z method", arkiv::Format::SevenZip, {}, Option::Method, true, ""},
        {"RAR method", arkiv::Format::Rar, {}, Option::Method, false, ""},
        {"CAB dictionary", arkiv::Format::Cab, {}, Option::Dictionary, false, ""},
        {"Brotli dictionary", arkiv::Format::Brotli, {}, Option::Dictionary, true, ""},
        {"7z block without solid", arkiv::Format::SevenZip, [](AddDialog& d) { d.solid = false; }, Option::SolidBlock,
         false, ""},
        {"7z block with solid", arkiv::Format::SevenZip, [](AddDialog& d) { d.solid = true; }, Option::SolidBlock, true,
         ""},
        {"RAR block", arkiv::Format::Rar, [](AddDialog& d) { d.solid = true; }, Option::SolidBlock, false, ""},
        {"ZIP recovery", arkiv::Format::Zip, {}, Option::Recovery, false, "RAR archives only"},
        {"RAR percent without the record", arkiv::Format::Rar, {}, Option::RecoveryPercent, false, ""},
        {"ZIP sfx without a stub",
         arkiv::Format::Zip,
         {},
         Option::Sfx,
         false,
         "The SFX module (zarnik-sfx) was not found next to Zarnik"},
        {"ZIP sfx with a stub", arkiv::Format::Zip, [](AddDialog& d) { d.sfx_module = "/s"; }, Option::Sfx, true, ""},
        {"TAR sfx", arkiv::Format::Tar, [](AddDialog& d) { d.sfx_module = "/s"; }, Option::Sfx, false,
         "7Z and ZIP archives only"},
        {"TAR password", arkiv::Format::Tar, {}, Option::Password, false, ""},
        {"ZIP names", arkiv::Format::Zip, {}, Option::EncryptNames, false, "Not supported by this format"},
        {"TAR store", arkiv::Format::Tar, {}, Option::StoreUncompressed, false, "ZIP, 7z and RAR archives only"},
        {"RAR quick open in volumes", arkiv::Format::Rar, [](AddDialog& d) { d.volume = "5"; }, Option::QuickOpen,
         false, "Not available for multi-volume archives"},
        {"RAR quick open, names hidden", arkiv::Format::Rar,
         [](AddDialog& d) {
             // Names are hidden only when the switch and a password are both set, so both are
             // needed to block quick open. The next case sets the switch alone and quick open
             // stays available, in line with what create_options does.
             d.encrypt_names = true;
             d.password.assign("p");
         },
         Option::QuickOpen, false, "Not available when file names are encrypted"},
        {"RAR quick open, names option without a password", arkiv::Format::Rar,
         [](AddDialog& d) { d.encrypt_names = true; }, Option::QuickOpen, true, ""},
        {"RAR references, names hidden", arkiv::Format::Rar,
         [](AddDialog& d) {
             // The same state that blocks quick open leaves file references available.
             d.encrypt_names = true;
             d.password.assign("p");
         },
         Option::FileRefs, true, ""},
        {"ZIP references", arkiv::Format::Zip, {}, Option::FileRefs, false, "RAR archives only"},
        {"RAR checksums",
         arkiv::Format::Rar,
         {},
         Option::Blake2,
         false,
         "Always on: every file gets a BLAKE2sp hash next to its CRC32"},
        {"archive attribute", arkiv::Format::Zip, {}, Option::ArchiveAttribute, false, "Windows only"},
    };
    for (const Case& c : cases) {
        AddDialog d;
        d.format = c.format;
        // Cases that need no changes leave set empty, and calling an empty std::function throws.
        if (c.set) c.set(d);
        Availability a = availability(d, c.option);
        EXPECT_EQ(a.available, c.available) << c.name;
        EXPECT_EQ(a.reason, c.reason) << c.name;
    }
    EXPECT_EQ(encryption_status(AddDialog{.format = arkiv::Format::Tar}).text, "TAR archives cannot be encrypted");
    AddDialog zip;
    zip.password.assign("p");
    // The format is still the default, ZIP. The status must not promise hidden names there
    // although the switch is on, and after the change to 7z it must ignore the older ZIP
    // encryption in turn.
    zip.zip_legacy = zip.encrypt_names = true;
    EXPECT_EQ(encryption_status(zip).text, "Protected with ZipCrypto");
    zip.format = arkiv::Format::SevenZip;
    EXPECT_EQ(encryption_status(zip).text, "Protected with AES-256, file names hidden");
}

TEST(AddDialogWorkers, CommentFilesAreDecodedAndBounded) {
    testkit::TempDir dir;
    // FF FE is the byte order mark of little-endian UTF-16. It selects the decoding and is not
    // part of the text.
    testkit::write_file(dir / "utf16.txt", std::vector<uint8_t>{0xFF, 0xFE, 'h', 0, 'i', 0});
    // E9 on its own is not valid UTF-8, so the file is read as Latin-1, where it is the letter é;
    // in UTF-8 that becomes the bytes C3 A9.
    testkit::write_file(dir / "latin.nfo", std::vector<uint8_t>{'c', 'a', 'f', 0xE9});
    // The limit itself is still accepted, and one byte more is refused.
    testkit::write_file(dir / "limit.txt", std::string(COMMENT_FILE_LIMIT, 'x'));
    testkit::write_file(dir / "big.txt", std::string(COMMENT_FILE_LIMIT + 1, 'x'));
    EXPECT_EQ(read_comment_file(dir / "utf16.txt"), "hi");
    EXPECT_EQ(read_comment_file(dir / "latin.nfo"), "caf\xC3\xA9");
    EXPECT_EQ(read_comment_file(dir / "limit.txt")->size(), COMMENT_FILE_LIMIT);
    EXPECT_EQ(read_comment_file(dir / "big.txt").error(),
              "Cannot read " + (dir / "big.txt").string() + ": file too large");
    EXPECT_EQ(read_comment_file(dir / "gone.txt").error(),
              "Cannot read " + (dir / "gone.txt").string() + ": No such file or directory");
    // A directory has to give an error as well, not an empty comment.
    EXPECT_FALSE(read_comment_file(dir.path()));

    // Off the GUI thread: the answer comes over the dialog's channel.
    AddDialog d;
    start_comment_read(d.workers, dir / "latin.nfo");
    // The deadline turns a worker that never answers into a failed test instead of one that hangs.
    auto answer = d.workers.answers.recv_until(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    ASSERT_TRUE(answer);
    EXPECT_EQ(std::get<CommentRead>(*answer).text, "caf\xC3\xA9");
}

TEST(AddDialogWorkers, SavedPasswordsAreReadOffTheGuiThreadAndOnlyTheLatestCounts) {
    // Declared before the dialog, so it is destroyed after the dialog whose workers read from it.
    FakeKeychain keychain;
    keychain.items["pw-1"] = "first";
    keychain.items["pw-2"] = "second";
    AddDialog d;
    start_saved_password_read(d.workers, keychain, "pw-1");
    start_saved_password_read(d.workers, keychain, "pw-2");
    start_saved_password_read(d.workers, keychain, "missing");
    // The reads may finish in any order, so the answers are sorted by ticket and not by arrival.
    std::map<uint64_t, std::optional<std::string>> answers;
    for (int i = 0; i < 3; ++i) {
        auto answer = d.workers.answers.recv_until(std::chrono::steady_clock::now() + std::chrono::seconds(10));
        ASSERT_TRUE(answer);
        const auto& read = std::get<SavedPasswordRead>(*answer);
        answers[read.ticket] =
            read.secret ? std::optional<std::string>(std::string(read.secret->view())) : std::nullopt;
    }
    // Tickets count up from 1 and the dialog remembers the last one given out. The older reads are
    // not cancelled and their answers arrive as well; comparing an answer's ticket with this
    // number tells which one still counts.
    EXPECT_EQ(d.workers.password_ticket, 3u);
    EXPECT_EQ(answers[1], "first");
    EXPECT_EQ(answers[2], "second");
    EXPECT_EQ(answers[3], std::nullopt);
}
