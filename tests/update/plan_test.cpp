// The update plan: which entries stay, which inputs are added, and the renames; and the refusal of
// formats that cannot be updated.
#include <gtest/gtest.h>

#include "arkiv/update/update.hpp"
#include "testkit.hpp"

using arkiv::Entry;
using arkiv::Timestamp;
using arkiv::UpdateMode;
using arkiv::update::AddItem;
using arkiv::update::DeleteEntry;
using arkiv::update::RenameEntry;
using arkiv::update::UpdateOp;

namespace {

// Each entry's index is its position in the list, so the number in DeleteEntry{1} or in a renames
// map means the second entry, and the keep flags read off in the same order. A name may occur
// twice.
std::vector<Entry> entries_named(std::initializer_list<std::pair<const char*, std::optional<Timestamp>>> list) {
    std::vector<Entry> out;
    for (const auto& [name, time] : list) {
        Entry e;
        e.name = name;
        e.modified = time;
        // The size is read before the push, so the first entry gets 0.
        e.index = uint32_t(out.size());
        out.push_back(e);
    }
    return out;
}

// Sets just the name and the time; the input's other fields keep their defaults. Left without a
// time, the input has no age to compare, which Update mode takes as not newer.
UpdateOp add(const char* name, std::optional<Timestamp> time = std::nullopt) {
    arkiv::create::InputItem item;
    item.name = name;
    item.modified = time;
    return AddItem{item};
}

// Reads the names from the plan and not from the changes, so that trimming /x/ to x shows. Order
// and duplicates are kept.
std::vector<std::string> added_names(const arkiv::update::UpdatePlan& p) {
    std::vector<std::string> out;
    for (const auto& item : p.adds) out.push_back(item.name);
    return out;
}

}  // namespace

TEST(UpdatePlan, Cases) {
    // The nanoseconds are not zero, so that {1000, 501} is newer by the smallest possible step.
    const Timestamp t{1000, 500};
    // Entries 0 and 2 share a name on purpose: adding a.txt must clear the flag of 0 and leave 2
    // alone. Entry 3 has no time, for the case where ages cannot be compared.
    const auto entries = entries_named({{"a.txt", t}, {"docs/b.txt", t}, {"a.txt", t}, {"untimed", std::nullopt}});
    struct Case {
        const char* what;
        std::vector<UpdateOp> changes;
        UpdateMode mode;
        std::vector<uint8_t> keep;
        std::vector<std::string> adds;
        std::map<uint32_t, std::string> renames;
    };
    // In the signed case, {-5, 999} against {1000, 500} must come out older. Read as unsigned, -5
    // would be a huge number and the entry would be replaced.
    const Case cases[] = {
        {"no changes keep everything", {}, UpdateMode::AddReplace, {1, 1, 1, 1}, {}, {}},
        {"delete past the end is ignored", {DeleteEntry{1}, DeleteEntry{4}, DeleteEntry{99}}, UpdateMode::AddReplace,
         {1, 0, 1, 1}, {}, {}},
        {"rename trims slashes, a later one wins", {RenameEntry{1, "x"}, RenameEntry{1, "/docs/a.txt/"}},
         UpdateMode::AddReplace, {1, 1, 1, 1}, {}, {{1, "docs/a.txt"}}},
        {"an add named /x/ is written as x", {add("/x/")}, UpdateMode::AddReplace, {1, 1, 1, 1}, {"x"}, {}},
        {"only the first of two same names is replaced", {add("a.txt")}, UpdateMode::AddReplace, {0, 1, 1, 1},
         {"a.txt"}, {}},
        {"names compare exactly", {add("A.txt")}, UpdateMode::AddReplace, {1, 1, 1, 1}, {"A.txt"}, {}},
        {"update: equal time keeps the entry", {add("a.txt", t)}, UpdateMode::Update, {1, 1, 1, 1}, {}, {}},
        {"update: 1 ns newer replaces", {add("a.txt", Timestamp{1000, 501})}, UpdateMode::Update, {0, 1, 1, 1},
         {"a.txt"}, {}},
        {"update: seconds compare signed", {add("a.txt", Timestamp{-5, 999})}, UpdateMode::Update, {1, 1, 1, 1}, {}, {}},
        {"update: an input without time keeps the entry", {add("a.txt")}, UpdateMode::Update, {1, 1, 1, 1}, {}, {}},
        {"update: an entry without time is kept", {add("untimed", Timestamp{9999, 0})}, UpdateMode::Freshen,
         {1, 1, 1, 1}, {}, {}},
        {"update adds what matches nothing", {add("new")}, UpdateMode::Update, {1, 1, 1, 1}, {"new"}, {}},
        {"freshen drops what matches nothing", {add("new", t), add("docs/b.txt", Timestamp{2000, 0})},
         UpdateMode::Freshen, {1, 0, 1, 1}, {"docs/b.txt"}, {}},
        {"sync replaces like add", {add("docs/b.txt")}, UpdateMode::Sync, {1, 0, 1, 1}, {"docs/b.txt"}, {}},
        {"an unknown mode acts as add", {add("docs/b.txt")}, UpdateMode(9), {1, 0, 1, 1}, {"docs/b.txt"}, {}},
        {"two adds of one name are both written", {add("n"), add("n")}, UpdateMode::AddReplace, {1, 1, 1, 1},
         {"n", "n"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto p = arkiv::update::plan(entries, c.changes, c.mode);
        EXPECT_EQ(p.keep, c.keep);
        EXPECT_EQ(added_names(p), c.adds);
        EXPECT_EQ(p.renames, c.renames);
    }
}

// The path does not exist, so opening it first would give a different error. Getting Unsupported
// shows that the format is judged before the file is touched.
TEST(UpdateArchive, FormatsWithoutAnUpdaterFailBeforeOpening) {
    testkit::TempDir dir;
    for (auto format : {arkiv::Format::Cab, arkiv::Format::Gzip, arkiv::Format::Iso, arkiv::Format::Lzh}) {
        arkiv::CreateOptions o;
        o.format = uint8_t(format);
        auto r = arkiv::update::update_archive(dir / "missing", {}, o, arkiv::OpContext::create());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().tag(), arkiv::Error::Tag::Unsupported);
        EXPECT_EQ(r.error().format(), format);
        EXPECT_EQ(r.error().text(), "updating archives");
    }
}
