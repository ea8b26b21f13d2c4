// The native menu bar of a window: the node list the menu model hands over each frame, and the bar
// that brings the native menus up to date with the least work (nothing, a state update in place, or
// a full rebuild). Everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace osbridge::menubar {

enum class Role : uint8_t { Window, Help };

struct MenuNode;
using NodeList = std::vector<MenuNode>;

struct Item {
    std::string id;
    std::string label;
    std::optional<std::string_view> accelerator;  // static text in the accelerator grammar
    bool enabled = true;
    bool operator==(const Item&) const = default;
};

struct Check {
    std::string id;
    std::string label;
    bool checked = false;
    bool enabled = true;
    bool operator==(const Check&) const = default;
};

struct Submenu {
    std::string label;
    NodeList children;
    std::optional<Role> role;
    bool operator==(const Submenu&) const;
};

// Kinds: 0 Services, 1 Hide, 2 Hide Others, 3 Show All, 4 Quit, 5 Minimize, 6 Zoom, any other
// Bring All to Front.
struct Predefined {
    uint8_t kind = 0;
    bool operator==(const Predefined&) const = default;
};

struct Separator {
    bool operator==(const Separator&) const = default;
};

struct MenuNode {
    std::variant<Item, Check, Submenu, Predefined, Separator> value;

    static NodeList clone_list(const NodeList& nodes) { return nodes; }
    // Written out, as Submenu's is: clang 16 crashes on a defaulted comparison of this recursive type.
    bool operator==(const MenuNode& other) const;
};

// Same length and, node by node, the same kind and the same ids, accelerators, submenu labels and
// roles and predefined kinds; item labels and the enabled and checked flags do not count.
bool same_shape(const NodeList& a, const NodeList& b);

// A Submenu's label as shown: every single "&" (a mnemonic marker) dropped, "&&" shown as one "&".
std::string submenu_title(std::string_view label);

// The accelerator grammar: modifiers, then exactly one key, joined by "+", case-insensitive, blanks
// around tokens ignored.
enum Modifier : uint8_t {
    Shift = 1,
    Control = 2,
    Alt = 4,
    Super = 8,       // Cmd, Command or Super
    CmdOrCtrl = 16,  // Command on macOS, Control elsewhere
};

struct Accelerator {
    uint8_t modifiers = 0;
    // A printable key as its one character (letters upper case: "O", ","), any other key by its
    // W3C code value ("Delete", "F3", "ArrowUp").
    std::string key;
    bool operator==(const Accelerator&) const = default;
};

std::optional<Accelerator> parse_accelerator(std::string_view text);

// The key equivalent a native menu item gets: only texts containing "Cmd" that parse have one.
std::optional<Accelerator> key_equivalent(std::string_view text);

// How the menu strip shows a key equivalent: "Ctrl+O", "Shift+Ctrl+,", "Super+Q".
std::string accelerator_text(const Accelerator& accelerator);

// What the bar asks of the platform's menus; one backend per bar.
class Backend {
public:
    using Menu = uint32_t;
    using Entry = uint32_t;

    enum class Kind : uint8_t { Item, Check, Submenu, Predefined, Separator };
    struct EntrySpec {
        Kind kind = Kind::Item;
        std::string title;
        std::string id;  // Item and Check
        bool enabled = true;
        bool checked = false;
        std::optional<Accelerator> key;  // Item only
        Menu submenu = 0;                // Submenu only
        uint8_t predefined = 0;          // Predefined only
    };

    virtual ~Backend() = default;
    // Removes every top-level menu of the root menu (clearing a Services registration and closing an
    // open menu it removes).
    virtual void remove_top_menus() = 0;
    // A new menu with automatic enabling off, always enabled.
    virtual Menu create_menu(std::string_view title) = 0;
    virtual void append_top_menu(Menu menu) = 0;
    // Appends an entry to a menu; the error text is the menu builder's.
    virtual std::expected<Entry, std::string> append(Menu menu, const EntrySpec& spec) = 0;
    virtual void set_role_menu(Menu menu, Role role) = 0;
    virtual void set_title(Entry entry, std::string_view title) = 0;
    virtual void set_enabled(Entry entry, bool enabled) = 0;
    virtual void set_checked(Entry entry, bool checked) = 0;
    // Makes the root menu the application's main menu.
    virtual void make_main_menu() = 0;
};

// The platform's own menus ("Hide", "Quit" carry the application's name).
std::unique_ptr<Backend> native_backend(std::string application_name);

class MenuBar {
public:
    explicit MenuBar(std::unique_ptr<Backend> backend);
    MenuBar(MenuBar&& other) noexcept;
    MenuBar& operator=(MenuBar&& other) noexcept;
    MenuBar(const MenuBar&) = delete;
    ~MenuBar();

    // Replaces all menus of the bar; top-level nodes other than submenus are ignored.
    void rebuild(const NodeList& nodes);
    // Updates titles and flags of the built items in place; for a list of the last one's shape.
    void sync_state(const NodeList& nodes);
    // Nothing when the list equals the last one; a sync when it has the same shape; else a rebuild.
    void reconcile(const NodeList& nodes);
    // Makes this bar the application's main menu unless it already is.
    void install();

    const NodeList& last_list() const { return last_; }
    Backend& backend() { return *backend_; }

private:
    struct Mapped {
        Backend::Entry entry;
        bool check;
    };
    void build_submenu(Backend::Menu menu, const NodeList& children);
    void sync_nodes(const NodeList& nodes);

    std::unique_ptr<Backend> backend_;
    NodeList last_;
    std::map<std::string, Mapped, std::less<>> ids_;
    uint64_t root_ = 0;  // this bar's root menu among all bars; 0 once moved from
};

}  // namespace osbridge::menubar
