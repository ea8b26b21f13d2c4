// Creating an archive where one of a changeable format already lies adds to it under the options'
// update mode instead of replacing it, through the library's entry and the driver's --mode alike.
#include <gtest/gtest.h>

#include <map>

#include "arkiv/archive.hpp"
#include "arkiv/create/create.hpp"
#include "arkiv/create/inputs.hpp"
#include "helpers.hpp"
#include "testkit.hpp"

namespace fs = std::filesystem;
using arkiv::UpdateMode;
using update_test::q;

namespace {

// Fatal assertions need a void function, so a failure is recorded here and an empty list returned,
// which lets the caller go on.
std::vector<arkiv::create::InputItem> items(const std::vector<fs::path>& paths) {
    auto gathered = arkiv::create::gather_inputs(paths);
    EXPECT_TRUE(gathered) << gathered.error().display();
    return gathered ? gathered->items : std::vector<arkiv::create::InputItem>{};
}

// Each file entry's name and contents.
std::map<std::string, std::string> contents(const fs::path& archive) {
    std::map<std::string, std::string> out;
    auto opened = arkiv::open(archive, arkiv::OpContext::create());
    EXPECT_TRUE(opened) << opened.error().display();
    if (!opened) return out;
    for (const auto& e : opened->backend->entries()) {
        // Folders are left out, so the expected maps need list files alone. The map is keyed by
        // name: if an archive held two entries of one name, the later would hide the earlier.
        if (e.kind != arkiv::EntryKind::File) continue;
        auto stream = opened->backend->open_entry(e.index, arkiv::OpContext::create());
        EXPECT_TRUE(stream) << e.name;
        if (!stream) continue;
        codecs::io::VectorWriter bytes;
        EXPECT_TRUE(codecs::io::copy_all(**stream, bytes));
        out[e.name] = std::string(bytes.bytes.begin(), bytes.bytes.end());
    }
    return out;
}

// Ages count back from the present, so the order of two files depends on the numbers given and not
// on which was written first.
void set_age(const fs::path& file, int seconds_ago) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

// The archive's a.txt and b.txt were written 1,000 s ago; the inputs are a newer a.txt, an older
// b.txt and a c.txt it does not hold.
struct Scene {
    testkit::TempDir dir;
    fs::path archive;
    std::vector<fs::path> inputs;

    // Builds the archive from the old files first and then writes the new ones into another
    // folder, so that both sets can have the same names. The contents tell them apart: A1 and B1
    // are in the archive, A2, B2 and C are offered to it.
    Scene(const std::string& file, arkiv::Format format) : archive(dir / file) {
        for (const auto& [name, text] : {std::pair{"a.txt", "A1"}, std::pair{"b.txt", "B1"}}) {
            testkit::write_file(dir / "old" / name, std::string(text));
            set_age(dir / "old" / name, 1000);
        }
        arkiv::CreateOptions o;
        o.format = uint8_t(format);
        auto made = arkiv::create::create_archive(archive, items({dir / "old" / "a.txt", dir / "old" / "b.txt"}), o,
                                                  arkiv::OpContext::create());
        EXPECT_TRUE(made) << made.error().display();
        // Against the 1,000 s of the archived files, a.txt at 10 s is newer and b.txt at 2,000 s
        // is older. The gaps are far wider than the two-second steps of ZIP's basic timestamps, so
        // rounding cannot change the order.
        for (const auto& [name, text, age] :
             {std::tuple{"a.txt", "A2", 10}, std::tuple{"b.txt", "B2", 2000}, std::tuple{"c.txt", "C", 10}}) {
            testkit::write_file(dir / "new" / name, std::string(text));
            set_age(dir / "new" / name, age);
            inputs.push_back(dir / "new" / name);
        }
    }
};

using Contents = std::map<std::string, std::string>;

// What each mode makes of the same three inputs. Adding takes them all, even the older b.txt;
// updating keeps B1 because B2 is older; freshening does the same and also leaves out c.txt, which
// the archive does not hold. The word is the driver's spelling of the mode.
const struct ModeCase {
    UpdateMode mode;
    const char* word;
    Contents expected;
} MODES[] = {
    {UpdateMode::AddReplace, "add", {{"a.txt", "A2"}, {"b.txt", "B2"}, {"c.txt", "C"}}},
    {UpdateMode::Update, "update", {{"a.txt", "A2"}, {"b.txt", "B1"}, {"c.txt", "C"}}},
    {UpdateMode::Freshen, "freshen", {{"a.txt", "A2"}, {"b.txt", "B1"}}},
};

}  // namespace

TEST(CreateOverExisting, AddsUnderTheUpdateMode) {
    for (const auto& [file, format] :
         {std::pair{"x.zip", arkiv::Format::Zip}, std::pair{"x.7z", arkiv::Format::SevenZip},
          std::pair{"x.tar", arkiv::Format::Tar}, std::pair{"x.rar", arkiv::Format::Rar}}) {
        // Each pair of format and mode needs a fresh scene, because the call changes the archive
        // and a second mode would start from the result of the first.
        for (const auto& m : MODES) {
            SCOPED_TRACE(std::string(file) + " " + m.word);
            Scene scene(file, format);
            arkiv::CreateOptions o;
            o.format = uint8_t(format);
            o.update_mode = m.mode;
            // This is the same call that made the archive. What differs is that a file now lies at
            // the path and that the options name a mode.
            auto r = arkiv::create::create_archive(scene.archive, items(scene.inputs), o, arkiv::OpContext::create());
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_EQ(contents(scene.archive), m.expected);
            EXPECT_TRUE(update_test::temporaries(scene.dir.path()).empty());
        }
    }
}

TEST(CreateOverExisting, DriverModeGoesThroughTheUpdate) {
    for (const auto& m : MODES) {
        SCOPED_TRACE(m.word);
        Scene scene("x.zip", arkiv::Format::Zip);
        std::string inputs;
        for (const auto& p : scene.inputs) inputs += " " + q(p);
        // The driver gets no format, just the archive's path, the inputs and the mode's word. A
        // nonzero exit would fail here, before the contents are compared.
        testkit::run_ok(q(testkit::built("arkiv-tool")) + " create " + q(scene.archive) + inputs + " --mode " + m.word);
        EXPECT_EQ(contents(scene.archive), m.expected);
    }
}

TEST(CreateOverExisting, OtherFormatsAreWrittenAnewAndOtherFilesKept) {
    Scene cab("x.cab", arkiv::Format::Cab);
    arkiv::CreateOptions o;
    o.format = uint8_t(arkiv::Format::Cab);
    // Freshening is chosen because it would show: had it been applied, b.txt would still be B1 and
    // c.txt would be absent. B2 and C in the result prove that the archive was written from the
    // inputs alone.
    o.update_mode = UpdateMode::Freshen;
    ASSERT_TRUE(arkiv::create::create_archive(cab.archive, items(cab.inputs), o, arkiv::OpContext::create()));
    EXPECT_EQ(contents(cab.archive), (Contents{{"a.txt", "A2"}, {"b.txt", "B2"}, {"c.txt", "C"}}));

    // An archive that is no ZIP is never replaced by mistake: the update reports what it found.
    testkit::write_file(cab.dir / "junk.zip", std::string("not an archive"));
    o.format = uint8_t(arkiv::Format::Zip);
    o.update_mode = UpdateMode::AddReplace;
    // Adding is the mode that takes every input, yet the call must fail, since the file at the
    // path cannot be read as the ZIP that its name and the options promise.
    auto r = arkiv::create::create_archive(cab.dir / "junk.zip", items(cab.inputs), o, arkiv::OpContext::create());
    ASSERT_FALSE(r);
    const auto kept = testkit::read_file(cab.dir / "junk.zip");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "not an archive");
}
