// The reading rules: missing keys keep their defaults, unknown keys are skipped, records may be
// arrays, and any value of the wrong form fails the whole load.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "vitrine/settings/model.hpp"
#include "vitrine/settings/writer.hpp"

namespace {

using namespace vitrine::settings;

// One row of the table. A null error marks a document that must load, and only then is expect
// called. Failing rows leave expect as an empty std::function, and calling that would throw
// std::bad_function_call.
struct Case {
    const char* name;
    const char* document;
    std::function<void(Settings&)> expect;  // what differs from the defaults, for a document that loads
    const char* error = nullptr;            // a part of the reason, for one that does not
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing row is reported by its
// name instead of a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Each expect receives a record that still holds the defaults, so a row sets just the fields its
// document changes. A new row needs a name that stays unique after the suffix generator below has
// replaced its punctuation.
const Case CASES[] = {
    {"only theme", "theme = \"Dark\"\n", [](Settings& s) { s.theme = Theme::Dark; }},
    {"unknown keys at every level",
     "theme = \"Light\"\nextra = [1, {a = 2}]\n[view]\ntree = false\nzoom = 3\n[unknown]\nx = 1\n"
     "[[add_profiles]]\nname = \"p\"\nfuture = true\n",
     [](Settings& s) {
         // Four unknown items are dropped here: extra at the root, zoom inside view, the whole
         // table unknown, and future inside a profile. The known keys beside them must still
         // arrive.
         s.theme = Theme::Light;
         s.view.tree = false;
         // resize adds a default-built Profile, so the name is the only field that differs.
         s.add_profiles.resize(1);
         s.add_profiles[0].name = "p";
     }},
    {"jobs with only max_parallel", "[jobs]\nmax_parallel = 0\n", [](Settings& s) { s.jobs.max_parallel = 0; }},
    {"inline table", "jobs = { threads_per_job = 4294967295, memory_limit = 0 }\n",
     [](Settings& s) {
         // 4294967295 is 2^32 - 1, the largest value that fits; the failing row with 4294967296 is
         // one past it.
         s.jobs.threads_per_job = 4294967295u;
         s.jobs.memory_limit = 0;
     }},
    {"record as a short array", "view = [false]\n", [](Settings& s) { s.view.tree = false; }},
    {"record as a full array", "integration = [false, true]\nextract = [\"Newer\", \"Always\"]\n",
     [](Settings& s) {
         // Array elements fill the fields by position. The second element, true, equals the
         // default of menu_icons, so only cascaded changes; extract gets two of its five values
         // and keeps the other three.
         s.integration.cascaded = false;
         s.extract.overwrite = OverwriteMode::Newer;
         s.extract.folder = FolderMode::Always;
     }},
    {"unwritable format and unnamed level", "[compress]\nformat = \"Ntfs\"\nlevel = 2\n",
     [](Settings& s) {
         s.compress.format = arkiv::Format::Ntfs;
         s.compress.level = 2;
     }},
    {"saved password as table and as array",
     "saved_passwords = [{id = \"pw-1\", label = \"A\"}, [\"pw-2\", \"B\"]]\n",
     [](Settings& s) { s.saved_passwords = {{"pw-1", "A"}, {"pw-2", "B"}}; }},
    {"profile with only a name", "[[add_profiles]]\nname = \"only\"\n",
     [](Settings& s) {
         s.add_profiles.resize(1);
         s.add_profiles[0].name = "only";
     }},
    {"profile as an array", "add_profiles = [[\"arr\", \"Xz\", 9, \"Lzma2\"]]\n",
     [](Settings& s) {
         // The four elements are name, format, level and method, in the order a profile table
         // lists them; the fields after them keep their defaults.
         Profile p;
         p.name = "arr";
         p.format = arkiv::Format::Xz;
         p.level = 9;
         p.method = CompressionMethod::Lzma2;
         s.add_profiles = {p};
     }},
    {"empty volume in gigabytes", "[[add_profiles]]\nvolume = \"\"\nvolume_unit = \"Gb\"\n",
     [](Settings& s) {
         // An empty volume is already the default, so only the unit, Mb by default, shows up as a
         // difference.
         s.add_profiles.resize(1);
         s.add_profiles[0].volume_unit = VolumeUnit::Gb;
     }},
    {"more than 12 recent entries",
     "recent = [\"1\", \"2\", \"3\", \"4\", \"5\", \"6\", \"7\", \"8\", \"9\", \"10\", \"11\", \"12\", \"13\"]\n",
     [](Settings& s) { s.recent = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13"}; }},
    {"optional texts", "default_add_profile = \"\"\ntemp_dir = \"/t\"\n",
     [](Settings& s) {
         // A key present with an empty text is a set value, not an absent one, so the two must not
         // compare equal.
         s.default_add_profile = "";
         s.temp_dir = "/t";
     }},

    {"lower-case theme", "theme = \"dark\"\n", {}, "unknown variant `dark`, expected one of `System`, `Light`, `Dark`"},
    {"negative max_parallel", "[jobs]\nmax_parallel = -1\n", {}, "invalid value: integer `-1`, expected u64"},
    {"level above 255", "[compress]\nlevel = 300\n", {}, "invalid value: integer `300`, expected u8"},
    {"threads_per_job above u32", "[jobs]\nthreads_per_job = 4294967296\n", {}, "expected u32"},
    {"solid as a string", "[compress]\nsolid = \"x\"\n", {}, "invalid type: string \"x\", expected a boolean"},
    {"float for an integer", "[extract]\nshrink_keep_free = 1.5\n", {}, "invalid type: floating point"},
    {"saved password without label", "[[saved_passwords]]\nid = \"pw-1\"\n", {}, "missing field `label`"},
    {"saved password array of one", "saved_passwords = [[\"pw-1\"]]\n", {}, "invalid length 1"},
    {"lower-case method", "[[add_profiles]]\nmethod = \"lzma2\"\n", {}, "unknown variant `lzma2`"},
    {"lower-case volume unit", "[[add_profiles]]\nvolume_unit = \"mb\"\n", {}, "unknown variant `mb`"},
    {"unknown format", "[compress]\nformat = \"zip\"\n", {}, "unknown variant `zip`"},
    {"profile of the wrong kind", "add_profiles = [3]\n", {}, "expected struct Profile"},
    {"record of the wrong kind", "view = true\n", {}, "expected struct ViewPrefs"},
    {"path list with a number", "recent = [\"/a\", 1]\n", {}, "expected path string for key `recent[1]`"},
    {"list as a string", "favorites = \"/a\"\n", {}, "expected a sequence"},
    {"a date for a text", "default_add_profile = 1979-05-27\n", {}, "invalid type: date or time"},
    {"duplicate key", "theme = \"Dark\"\ntheme = \"Light\"\n", {}, "TOML parse error"},
    {"not TOML", "[jobs\n", {}, "TOML parse error"},
    {"array closed by a brace", "recent = [\n    \"/a\",\n}\n", {}, "TOML parse error"},
    {"non-ASCII text outside strings", "theme = \"Dark\"\nlevel = 1\xcf\xba\n", {}, "TOML parse error"},
};

class SettingsReading : public ::testing::TestWithParam<Case> {};

// Loads the row's document, then takes one of two paths: a failing row checks the reason, a
// loading row compares the result with the defaults as edited by expect, first as a record and
// then as a saved document.
TEST_P(SettingsReading, LoadsOrFailsAsARule) {
    const Case& c = GetParam();
    auto loaded = Settings::load(c.document);
    if (c.error) {
        // Must be an ASSERT: the next line reads the error, which a successful result does not
        // hold.
        ASSERT_FALSE(loaded) << "loaded a document that must fail";
        // A substring is enough, so a row can give just the telling part, such as "expected u32",
        // and not depend on the position text around it.
        EXPECT_NE(loaded.error().find(c.error), std::string::npos) << loaded.error();
        return;
    }
    ASSERT_TRUE(loaded) << loaded.error();
    Settings want;
    c.expect(want);
    EXPECT_EQ(*loaded, want);
    // What was skipped is gone from the next save.
    EXPECT_EQ(to_document(*loaded).value(), to_document(want).value());
}

// GoogleTest does not accept spaces or punctuation in a parameter's name, so each such character
// becomes an underscore: "lower-case theme" turns into "lower_case_theme". The cast to uint8_t
// matters because isalnum is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Rules, SettingsReading, ::testing::ValuesIn(CASES), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(uint8_t(*p)) ? *p : '_';
    return name;
});

}  // namespace
