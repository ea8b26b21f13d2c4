// The menu bar's reconciling against a backend that records what it was asked to do, and the
// accelerator grammar.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "osbridge/linux/menu_strip.hpp"
#include "osbridge/menubar.hpp"

namespace osbridge::menubar {
namespace {

// The test owns this record and the backend only refers to it, because MenuBar takes the backend
// itself into a unique_ptr. The counters are never reset, so a test compares with an earlier copy
// or starts from a fresh record.
struct Calls {
    int removes = 0, menus = 0, top_menus = 0, appends = 0, titles = 0, enables = 0, checks = 0, installs = 0;
    std::vector<std::string> top_titles;
    // Keyed by the handle that append gave out. Nothing erases from this map, so after a rebuild
    // the entries of the earlier build are still found here.
    std::map<Backend::Entry, Backend::EntrySpec> entries;
    std::vector<std::pair<Backend::Menu, Role>> roles;
    std::optional<std::string> fail_title;  // appending an entry with this title fails
};

// Stands in for the real menu system: it hands out handles like one and writes what it was told
// into the shared Calls record.
class CountingBackend final : public Backend {
public:
    explicit CountingBackend(Calls& calls) : calls_(calls) {}
    // The titles are cleared along with the menus, so top_titles describes the latest build only,
    // while the count of removals goes on growing.
    void remove_top_menus() override { ++calls_.removes, calls_.top_titles.clear(); }
    Menu create_menu(std::string_view title) override {
        titles_.emplace_back(title);
        ++calls_.menus;
        // The handle is the title's index in titles_, which is how append_top_menu finds the title
        // again. The list is not emptied on a rebuild, so a new menu never gets an old menu's
        // handle.
        return static_cast<Menu>(titles_.size() - 1);
    }
    void append_top_menu(Menu menu) override { ++calls_.top_menus, calls_.top_titles.push_back(titles_.at(menu)); }
    std::expected<Entry, std::string> append(Menu, const EntrySpec& spec) override {
        // An unset fail_title equals no string, so by default nothing is refused. The refusal
        // comes before the count and the handle, so a failed append leaves no trace in the record.
        if (calls_.fail_title == spec.title) return std::unexpected("refused");
        ++calls_.appends;
        calls_.entries[next_] = spec;
        return next_++;
    }
    void set_role_menu(Menu menu, Role role) override { calls_.roles.emplace_back(menu, role); }
    void set_title(Entry entry, std::string_view title) override {
        ++calls_.titles;
        // at() throws for a handle that append never returned, so a sync with a wrong handle fails
        // the test instead of quietly adding an entry.
        calls_.entries.at(entry).title = title;
    }
    void set_enabled(Entry entry, bool enabled) override {
        ++calls_.enables;
        calls_.entries.at(entry).enabled = enabled;
    }
    void set_checked(Entry entry, bool checked) override {
        ++calls_.checks;
        calls_.entries.at(entry).checked = checked;
    }
    void make_main_menu() override { ++calls_.installs; }

private:
    Calls& calls_;
    std::vector<std::string> titles_;
    Entry next_ = 0;
};

// Returns a new, equal list on each call, so tests can edit one and compare it with another. They
// reach nodes by position (File holds item, item, separator, submenu at 0 to 3) and std::get
// throws if another kind stands there, so reordering this list breaks them.
NodeList sample_bar() {
    return {
        {Submenu{"&File",
                 {{Item{"0:0", "Open archive…", "CmdOrCtrl+O", true}},
                  {Item{"0:1", "View file", "Alt+V", true}},
                  {Separator{}},
                  {Submenu{"Recent", {{Item{"0:note:0", "No recent archives", std::nullopt, false}}}, std::nullopt}}},
                 std::nullopt}},
        {Submenu{"&Options", {{Check{"0:2", "Hidden files", false, true}}}, std::nullopt}},
        {Submenu{"Window", {{Predefined{5}}}, Role::Window}},
    };
}

// Searches in handle order, so the oldest entry with that title wins. The pointer leads into
// calls.entries, and it is null when no entry has the title.
const Backend::EntrySpec* entry_titled(const Calls& calls, std::string_view title) {
    for (const auto& [handle, spec] : calls.entries)
        if (spec.title == title) return &spec;
    return nullptr;
}

struct BarTest : testing::Test {
    // Must stay declared before bar: the backend inside bar keeps a reference to it, and members
    // are destroyed in reverse order, so the record outlives its user.
    Calls calls;
    MenuBar bar{std::make_unique<CountingBackend>(calls)};
};

// The first reconcile has no earlier list to match and so builds, which counts one removal even
// though no menu was there yet.
TEST_F(BarTest, FirstListBuildsEveryMenuAndAnEqualListDoesNothing) {
    bar.reconcile(sample_bar());
    EXPECT_EQ(calls.removes, 1);
    EXPECT_EQ(calls.top_titles, (std::vector<std::string>{"File", "Options", "Window"}));
    ASSERT_EQ(calls.roles.size(), 1u);
    EXPECT_EQ(calls.roles[0].second, Role::Window);
    // Only the accelerator containing "Cmd" becomes a key equivalent.
    EXPECT_EQ(entry_titled(calls, "Open archive…")->key, (Accelerator{CmdOrCtrl, "O"}));
    EXPECT_FALSE(entry_titled(calls, "View file")->key);
    EXPECT_EQ(entry_titled(calls, "Recent")->kind, Backend::Kind::Submenu);

    Calls before = calls;
    bar.reconcile(sample_bar());
    EXPECT_EQ(calls.removes, before.removes);
    EXPECT_EQ(calls.appends, before.appends);
    // Zero also covers the first build: the enabled and checked states travel inside the EntrySpec
    // given to append, and the setters are left for later changes.
    EXPECT_EQ(calls.titles + calls.enables + calls.checks, 0);
}

TEST_F(BarTest, LabelAndFlagChangesAreSyncedInPlace) {
    bar.reconcile(sample_bar());
    NodeList changed = sample_bar();
    auto& file = std::get<Submenu>(changed[0].value);
    // An item's label and enabled flag and a check's mark are not part of the shape, so all three
    // edits can go through the setters on existing entries.
    std::get<Item>(file.children[1].value).label = "View the file";
    std::get<Item>(file.children[1].value).enabled = false;
    std::get<Check>(std::get<Submenu>(changed[1].value).children[0].value).checked = true;
    bar.reconcile(changed);

    EXPECT_EQ(calls.removes, 1) << "no rebuild";
    EXPECT_EQ(entry_titled(calls, "View the file")->enabled, false);
    EXPECT_TRUE(entry_titled(calls, "Hidden files")->checked);
    // The list is remembered after an in-place sync too, so the next reconcile compares with what
    // is shown now.
    EXPECT_EQ(bar.last_list(), changed);
}

TEST_F(BarTest, ShapeChangesRebuild) {
    // The edits are lambdas without captures, which convert to plain function pointers.
    struct Case {
        const char* what;
        void (*change)(NodeList&);
    };
    const Case cases[] = {
        {"accelerator",
         [](NodeList& l) {
             std::get<Item>(std::get<Submenu>(l[0].value).children[0].value).accelerator = "CmdOrCtrl+P";
         }},
        {"node added", [](NodeList& l) { std::get<Submenu>(l[1].value).children.push_back({Separator{}}); }},
        {"node removed", [](NodeList& l) { std::get<Submenu>(l[0].value).children.pop_back(); }},
        {"submenu label", [](NodeList& l) { std::get<Submenu>(l[0].value).label = "&Files"; }},
        {"nested submenu label",
         [](NodeList& l) {
             // A submenu's label counts as shape at any depth shown here, while an item's label
             // does not.
             std::get<Submenu>(std::get<Submenu>(l[0].value).children[3].value).label = "Recent files";
         }},
        {"item id", [](NodeList& l) { std::get<Item>(std::get<Submenu>(l[0].value).children[1].value).id = "0:9"; }},
        {"role", [](NodeList& l) { std::get<Submenu>(l[2].value).role = Role::Help; }},
    };
    for (const Case& c : cases) {
        // Each case gets its own record and bar, so the removals of one case do not add to the
        // next.
        Calls fresh;
        MenuBar own{std::make_unique<CountingBackend>(fresh)};
        own.reconcile(sample_bar());
        NodeList changed = sample_bar();
        c.change(changed);
        EXPECT_FALSE(same_shape(changed, sample_bar())) << c.what;
        own.reconcile(changed);
        // One removal from the first list and one from the rebuild. A change wrongly taken for a
        // sync would leave this at 1.
        EXPECT_EQ(fresh.removes, 2) << c.what;
        EXPECT_EQ(own.last_list(), changed) << c.what;
    }
}

TEST_F(BarTest, TopLevelNodesOtherThanSubmenusAreIgnored) {
    NodeList list = sample_bar();
    // The stray item goes in front and the separator behind, so skipping is tested both before and
    // after the real submenus.
    list.insert(list.begin(), {Item{"0:5", "Stray", std::nullopt, true}});
    list.push_back({Separator{}});
    bar.rebuild(list);
    EXPECT_EQ(calls.top_titles, (std::vector<std::string>{"File", "Options", "Window"}));
    EXPECT_EQ(entry_titled(calls, "Stray"), nullptr);
}

TEST_F(BarTest, AFailedAppendIsSkippedAndTheRestBuilt) {
    // Compared with the title as it reaches append; this label has no "&" marker, so the two are
    // the same text.
    calls.fail_title = "View file";
    bar.rebuild(sample_bar());
    EXPECT_EQ(entry_titled(calls, "View file"), nullptr);
    EXPECT_NE(entry_titled(calls, "Hidden files"), nullptr);
    // Nothing was mapped for it: a sync with a new label touches nothing.
    NodeList changed = sample_bar();
    std::get<Item>(std::get<Submenu>(changed[0].value).children[1].value).label = "Renamed";
    bar.sync_state(changed);
    EXPECT_EQ(entry_titled(calls, "Renamed"), nullptr);
}

TEST_F(BarTest, SyncSkipsAnIdMappedToTheOtherKind) {
    bar.rebuild(sample_bar());
    // "0:2" is a check item; an Item under that id leaves it alone.
    NodeList changed = sample_bar();
    // Same id, other kind, with both label and flag changed. A lookup by id alone would rename the
    // check item and disable it, which the two expectations below would catch.
    std::get<Submenu>(changed[1].value).children[0] = {Item{"0:2", "Other", std::nullopt, false}};
    bar.sync_state(changed);
    EXPECT_EQ(entry_titled(calls, "Other"), nullptr);
    EXPECT_TRUE(entry_titled(calls, "Hidden files")->enabled);
}

// Which bar is installed is one record shared between bars, so installing one makes the other need
// installing again. The second bar lives in an inner block so that it is destroyed while it holds
// that record.
TEST(MenuBarInstall, TheFocusedBarIsInstalledOnceAndADestroyedOneForgotten) {
    Calls first_calls, second_calls;
    MenuBar first{std::make_unique<CountingBackend>(first_calls)};
    {
        MenuBar second{std::make_unique<CountingBackend>(second_calls)};
        first.install();
        // Already the installed bar, so the backend is not asked again and the count stays at 1.
        first.install();
        EXPECT_EQ(first_calls.installs, 1);
        second.install();
        first.install();
        EXPECT_EQ(first_calls.installs, 2);
        EXPECT_EQ(second_calls.installs, 1);
        second.install();
    }
    // The second bar, installed when destroyed, is no longer the record.
    first.install();
    EXPECT_EQ(first_calls.installs, 3);
}

TEST(MenuNodes, CloneIsDeepAndEqualityCountsEveryField) {
    NodeList list = sample_bar();
    NodeList copy = MenuNode::clone_list(list);
    EXPECT_EQ(copy, list);
    // If the clone shared its children, this would also shorten the original, which must still
    // hold four.
    std::get<Submenu>(copy[0].value).children.pop_back();
    EXPECT_NE(copy, list);
    EXPECT_EQ(std::get<Submenu>(list[0].value).children.size(), 4u);

    NodeList relabelled = sample_bar();
    std::get<Check>(std::get<Submenu>(relabelled[1].value).children[0].value).label = "Hidden";
    EXPECT_NE(relabelled, list);
    // Equality sees the new label and same_shape does not. This difference is what lets reconcile
    // choose a sync over a rebuild.
    EXPECT_TRUE(same_shape(relabelled, list));
}

// A single "&" is dropped wherever it stands, even at the end with no letter after it, and a
// doubled one yields one literal "&".
TEST(SubmenuTitle, MnemonicMarkersAreDropped) {
    EXPECT_EQ(submenu_title("&File"), "File");
    EXPECT_EQ(submenu_title("F&avorites"), "Favorites");
    EXPECT_EQ(submenu_title("Tom && Jerry"), "Tom & Jerry");
    EXPECT_EQ(submenu_title("&Tools&"), "Tools");
}

TEST(AcceleratorGrammar, TextsParseToModifiersAndOneKey) {
    struct Case {
        const char* text;
        std::optional<Accelerator> parsed;
    };
    // Names are matched without regard to case or surrounding spaces, and a repeated modifier
    // merges into one bit. Exactly one key must come last: "Ctrl+Shift" has none and "O+Ctrl" has
    // it too early. In "Ctrl++" the second plus is the key. Function keys run from F1 to F24.
    const Case cases[] = {
        {"CmdOrCtrl+O", Accelerator{CmdOrCtrl, "O"}},
        {"CmdOrCtrl+,", Accelerator{CmdOrCtrl, ","}},
        {"Shift+Delete", Accelerator{Shift, "Delete"}},
        {"F3", Accelerator{0, "F3"}},
        {"Alt+V", Accelerator{Alt, "V"}},
        {"cmdorctrl + shift + keyp", Accelerator{CmdOrCtrl | Shift, "P"}},
        {"Command+Option+Comma", Accelerator{Super | Alt, ","}},
        {"Ctrl+Control+Digit1", Accelerator{Control, "1"}},
        {"Super+ArrowUp", Accelerator{Super, "ArrowUp"}},
        {"CommandOrControl+F24", Accelerator{CmdOrCtrl, "F24"}},
        {"Ctrl++", Accelerator{Control, "+"}},
        {"Cmd+Foo", std::nullopt},
        {"F25", std::nullopt},
        {"F0", std::nullopt},
        {"Ctrl+Shift", std::nullopt},
        {"Shift+", std::nullopt},
        {"O+Ctrl", std::nullopt},
        {"Hyper+O", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_accelerator(c.text), c.parsed) << c.text;
}

TEST(AcceleratorGrammar, OnlyCmdTextsBecomeKeyEquivalentsAndShowAsCtrl) {
    EXPECT_EQ(key_equivalent("CmdOrCtrl+O"), (Accelerator{CmdOrCtrl, "O"}));
    EXPECT_FALSE(key_equivalent("Alt+V"));
    EXPECT_FALSE(key_equivalent("Shift+Delete"));
    // Containing "Cmd" is not enough; the text must also parse, and "Foo" is no key.
    EXPECT_FALSE(key_equivalent("Cmd+Foo"));
    EXPECT_EQ(accelerator_text(Accelerator{CmdOrCtrl, "O"}), "Ctrl+O");
    // Shift is written before Ctrl, whatever the order of the bits given.
    EXPECT_EQ(accelerator_text(Accelerator{CmdOrCtrl | Shift, ","}), "Shift+Ctrl+,");
}

TEST(MenuStrip, PredefinedItemsCarryTheirTitlesAndTheUnsupportedOnesAreDisabled) {
    MenuBar bar{native_backend("Zarnik")};
    NodeList predefined;
    // Kinds are added in ascending order, so the position in seen is the kind number; 7 and 8
    // share one title.
    for (uint8_t kind = 0; kind <= 8; ++kind) predefined.push_back({Predefined{kind}});
    bar.rebuild({{Submenu{"Zarnik", predefined, std::nullopt}}});
    // A cast to a reference throws std::bad_cast on a mismatch, so the test fails here if the
    // native backend is of another type.
    const auto& strip = dynamic_cast<const StripBackend&>(bar.backend());
    std::vector<std::pair<std::string, bool>> seen;
    for (Backend::Entry entry : strip.menu(strip.top_menus().at(0)).entries)
        seen.emplace_back(strip.entry(entry).title, strip.entry(entry).enabled);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"Services", false},
                                                               {"Hide Zarnik", true},
                                                               {"Hide Others", false},
                                                               {"Show All", false},
                                                               {"Quit Zarnik", true},
                                                               {"Minimize", true},
                                                               {"Zoom", true},
                                                               {"Bring All to Front", true},
                                                               {"Bring All to Front", true}}));
}

TEST(MenuStrip, ARebuildReplacesEveryMenu) {
    MenuBar bar{native_backend("Zarnik")};
    bar.reconcile(sample_bar());
    // The wizard item reuses the id "0:0" of the former first item, but the different shape forces
    // a rebuild, so nothing of the old entry is carried over.
    bar.reconcile({{Submenu{"&Tools", {{Item{"0:0", "Wizard", std::nullopt, true}}}, std::nullopt}}});
    const auto& strip = dynamic_cast<const StripBackend&>(bar.backend());
    ASSERT_EQ(strip.top_menus().size(), 1u);
    EXPECT_EQ(strip.menu(strip.top_menus()[0]).title, "Tools");
    // The first bar had several entries and this one has a single entry, so an old entry left
    // behind would still answer under this handle.
    EXPECT_EQ(strip.entry_or_null(1), nullptr);
}

}  // namespace
}  // namespace osbridge::menubar
