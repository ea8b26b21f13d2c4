/*
 * Keeps a native menu bar in step with a tree of menu nodes. reconcile() compares the new tree
 * with the last one and either updates titles and states in place or has the backend build
 * everything again; ids_ links item ids to the backend's entry handles for the updates.
 * Accelerator texts are parsed here into modifier bits and a key name while entries are built. A
 * process-wide number records which bar is the installed main menu, and it follows a bar when that
 * is moved.
 */
#include "osbridge/menubar.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <utility>

namespace osbridge::menubar {

// Comparing the children comes back here through MenuNode, so the whole tree below is compared,
// labels and states included.
bool Submenu::operator==(const Submenu& other) const {
    return label == other.label && role == other.role && children == other.children;
}

bool MenuNode::operator==(const MenuNode& other) const { return value == other.value; }

// True when sync_nodes() can turn one tree into the other. What it can set (item and check titles,
// enabled, checked) is ignored here; what it cannot (ids, accelerators, submenu labels and roles,
// order) must match. Ticking a check keeps the shape, while renaming a submenu changes it and
// leads to a rebuild. A new property of a node belongs in one of the two groups.
bool same_shape(const NodeList& a, const NodeList& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto& x = a[i].value;
        const auto& y = b[i].value;
        // Equal indexes mean equal node types; without this test the std::get below would throw.
        if (x.index() != y.index()) return false;
        bool same = std::visit(
            [&](const auto& node) {
                using T = std::decay_t<decltype(node)>;
                const T& other = std::get<T>(y);
                if constexpr (std::is_same_v<T, Item>)
                    return node.id == other.id && node.accelerator == other.accelerator;
                else if constexpr (std::is_same_v<T, Check>) return node.id == other.id;
                else if constexpr (std::is_same_v<T, Submenu>)
                    return node.label == other.label && node.role == other.role &&
                           same_shape(node.children, other.children);
                else if constexpr (std::is_same_v<T, Predefined>) return node.kind == other.kind;
                else return true;
            },
            x);
        if (!same) return false;
    }
    return true;
}

// A single "&" marks a mnemonic and is dropped, a double one stands for the character: "&File"
// gives "File" and "Cut && Paste" gives "Cut & Paste". A lone "&" at the end is dropped too.
std::string submenu_title(std::string_view label) {
    std::string shown;
    for (size_t i = 0; i < label.size(); ++i) {
        if (label[i] != '&') {
            shown += label[i];
        } else if (i + 1 < label.size() && label[i + 1] == '&') {
            shown += '&';
            ++i;
        }
    }
    return shown;
}

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char is required: tolower is undefined for the negative values a plain
    // char can hold with UTF-8 bytes.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// Upper and lower case are equal here. CmdOrCtrl has a bit of its own and is not resolved to Super
// or Control at this point; accelerator_text() shows it as Ctrl.
std::optional<uint8_t> modifier(std::string_view token) {
    static constexpr std::pair<std::string_view, uint8_t> names[] = {
        {"shift", Shift},
        {"control", Control},
        {"ctrl", Control},
        {"alt", Alt},
        {"option", Alt},
        {"cmd", Super},
        {"command", Super},
        {"super", Super},
        {"cmdorctrl", CmdOrCtrl},
        {"commandorctrl", CmdOrCtrl},
        {"cmdorcontrol", CmdOrCtrl},
        {"commandorcontrol", CmdOrCtrl},
    };
    std::string name = lower(token);
    for (auto [text, bit] : names)
        if (name == text) return bit;
    return std::nullopt;
}

// W3C UI Events code values of keys without a character of their own, in their spelling.
constexpr std::array named_keys = {
    "Backspace",
    "Tab",
    "Enter",
    "Escape",
    "Space",
    "Delete",
    "Insert",
    "Home",
    "End",
    "PageUp",
    "PageDown",
    "ArrowUp",
    "ArrowDown",
    "ArrowLeft",
    "ArrowRight",
    "CapsLock",
    "PrintScreen",
    "ScrollLock",
    "Pause",
    "ContextMenu",
    "NumLock",
    "NumpadAdd",
    "NumpadSubtract",
    "NumpadMultiply",
    "NumpadDivide",
    "NumpadDecimal",
    "NumpadEnter",
    "NumpadEqual",
    "AudioVolumeUp",
    "AudioVolumeDown",
    "AudioVolumeMute",
    "MediaPlayPause",
    "MediaStop",
    "MediaTrackNext",
    "MediaTrackPrevious",
};

// Code values that stand for a printable character.
constexpr std::pair<std::string_view, char> character_keys[] = {
    {"comma", ','},     {"period", '.'},      {"slash", '/'},        {"backslash", '\\'},
    {"semicolon", ';'}, {"quote", '\''},      {"backquote", '`'},    {"minus", '-'},
    {"equal", '='},     {"bracketleft", '['}, {"bracketright", ']'}, {"intlbackslash", '\\'},
};

// Brings the spellings of a key to one form, so that equal keys compare equal: "a" and "KeyA" give
// "A", "5" and "Digit5" give "5", "," and "Comma" give ",". Numpad digits stay apart as "Numpad5".
// An unknown or empty name gives none.
std::optional<std::string> key(std::string_view token) {
    if (token.size() == 1) {
        auto c = static_cast<unsigned char>(token[0]);
        // Blanks and control characters are refused; the space bar has to be written as "Space".
        if (!std::isgraph(c)) return std::nullopt;
        return std::string(1, static_cast<char>(std::toupper(c)));
    }
    std::string name = lower(token);
    for (const char* named : named_keys)
        if (name == lower(named)) return std::string(named);
    for (auto [text, c] : character_keys)
        if (name == text) return std::string(1, c);
    if (name.size() == 4 && name.starts_with("key") && std::isalpha(static_cast<unsigned char>(name[3])))
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(name[3]))));
    if (name.size() == 6 && name.starts_with("digit") && std::isdigit(static_cast<unsigned char>(name[5])))
        return std::string(1, name[5]);
    if (name.size() == 7 && name.starts_with("numpad") && std::isdigit(static_cast<unsigned char>(name[6])))
        return "Numpad" + std::string(1, name[6]);
    // "F12" is read as 1, then 1 * 10 + 2 = 12. The accepted range is F1 to F24, and a leading
    // zero as in "F05" is refused so that each key has one spelling.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
        int number = 0;
        for (char c : name.substr(1)) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
            number = number * 10 + (c - '0');
        }
        if (number >= 1 && number <= 24 && name[1] != '0') return "F" + std::to_string(number);
    }
    return std::nullopt;
}

}  // namespace

// Splits at each "+", takes the last part as the key and the parts before it as modifiers. Blanks
// around a part are ignored: "Ctrl + Shift + a" gives Control | Shift and "A". One unknown part
// makes the whole text fail, so no half-read shortcut comes out.
std::optional<Accelerator> parse_accelerator(std::string_view text) {
    std::vector<std::string_view> tokens;
    size_t start = 0;
    for (;;) {
        size_t plus = text.find('+', start);
        if (plus == std::string_view::npos) {
            tokens.push_back(text.substr(start));
            break;
        }
        tokens.push_back(text.substr(start, plus - start));
        start = plus + 1;
    }
    // "Ctrl++": the key is the plus sign itself.
    if (tokens.size() >= 3 && trim(tokens.back()).empty() && trim(tokens[tokens.size() - 2]).empty()) {
        // "Ctrl++" was split into "Ctrl", "" and "". One empty part goes and the other becomes the
        // key, which leaves "Ctrl" and "+". "Ctrl+" has only two parts, does not come here and
        // fails for want of a key.
        tokens.pop_back();
        tokens.back() = "+";
    }
    Accelerator accelerator;
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        auto bit = modifier(trim(tokens[i]));
        if (!bit) return std::nullopt;
        accelerator.modifiers |= *bit;
    }
    auto last = key(trim(tokens.back()));
    if (!last) return std::nullopt;
    accelerator.key = std::move(*last);
    return accelerator;
}

std::optional<Accelerator> key_equivalent(std::string_view text) {
    // The search is case-sensitive and runs on the raw text: "Cmd+S" and "CmdOrCtrl+S" pass, while
    // "Ctrl+S", "cmd+S" and "Command+S" give none although parse_accelerator() would accept them.
    if (text.find("Cmd") == std::string_view::npos) return std::nullopt;
    return parse_accelerator(text);
}

// The order is fixed, whatever order the text had: "CmdOrCtrl+Shift+S" is shown as "Shift+Ctrl+S".
// Control and CmdOrCtrl together still print one "Ctrl+".
std::string accelerator_text(const Accelerator& accelerator) {
    std::string text;
    if (accelerator.modifiers & Shift) text += "Shift+";
    if (accelerator.modifiers & (Control | CmdOrCtrl)) text += "Ctrl+";
    if (accelerator.modifiers & Alt) text += "Alt+";
    if (accelerator.modifiers & Super) text += "Super+";
    return text + accelerator.key;
}

namespace {
// The root menu installed as the application's main menu, by bar number; 0 for none.
uint64_t installed_root = 0;
// Starts at 1 because 0 stands for no bar, both in installed_root and in a bar that was moved
// from.
uint64_t next_root = 1;
}  // namespace

MenuBar::MenuBar(std::unique_ptr<Backend> backend) : backend_(std::move(backend)), root_(next_root++) {}

// The number moves along, so an installed bar remains installed in its new place. The source is
// left with 0, and its destructor then does not clear installed_root.
MenuBar::MenuBar(MenuBar&& other) noexcept
    : backend_(std::move(other.backend_)),
      last_(std::move(other.last_)),
      ids_(std::move(other.ids_)),
      root_(std::exchange(other.root_, 0)) {}

MenuBar& MenuBar::operator=(MenuBar&& other) noexcept {
    if (this == &other) return *this;
    // The menu this bar held is given up, so its installation has to be forgotten while root_
    // still has the old number. If the other bar was the installed one, its number arrives below
    // and stays valid.
    if (root_ != 0 && installed_root == root_) installed_root = 0;
    backend_ = std::move(other.backend_);
    last_ = std::move(other.last_);
    ids_ = std::move(other.ids_);
    root_ = std::exchange(other.root_, 0);
    return *this;
}

MenuBar::~MenuBar() {
    if (root_ != 0 && installed_root == root_) installed_root = 0;
}

void MenuBar::rebuild(const NodeList& nodes) {
    backend_->remove_top_menus();
    // The handles belong to the entries of the previous build; keeping them would let a sync write
    // to the wrong entries.
    ids_.clear();
    for (const MenuNode& node : nodes) {
        const auto* submenu = std::get_if<Submenu>(&node.value);
        // Only submenus can stand in the bar itself; any other node at the top level is skipped
        // without a message.
        if (!submenu) continue;
        Backend::Menu menu = backend_->create_menu(submenu_title(submenu->label));
        // Each menu is filled and given its role before it joins the bar.
        build_submenu(menu, submenu->children);
        if (submenu->role) backend_->set_role_menu(menu, *submenu->role);
        backend_->append_top_menu(menu);
    }
}

// Works depth first: a nested menu is created and filled completely before the entry that opens it
// is appended to its parent.
void MenuBar::build_submenu(Backend::Menu menu, const NodeList& children) {
    for (const MenuNode& child : children) {
        Backend::EntrySpec spec;
        std::optional<Role> role;
        std::visit(
            [&](const auto& node) {
                using T = std::decay_t<decltype(node)>;
                if constexpr (std::is_same_v<T, Item>) {
                    spec = {.kind = Backend::Kind::Item, .title = node.label, .id = node.id, .enabled = node.enabled};
                    // A text that gives no key equivalent leaves the item without a shortcut; the
                    // item itself is still added.
                    if (node.accelerator) spec.key = key_equivalent(*node.accelerator);
                } else if constexpr (std::is_same_v<T, Check>) {
                    spec = {.kind = Backend::Kind::Check,
                            .title = node.label,
                            .id = node.id,
                            .enabled = node.enabled,
                            .checked = node.checked};
                } else if constexpr (std::is_same_v<T, Submenu>) {
                    Backend::Menu inner = backend_->create_menu(submenu_title(node.label));
                    build_submenu(inner, node.children);
                    role = node.role;
                    spec = {.kind = Backend::Kind::Submenu, .title = submenu_title(node.label), .submenu = inner};
                } else if constexpr (std::is_same_v<T, Predefined>) {
                    spec = {.kind = Backend::Kind::Predefined, .predefined = node.kind};
                } else {
                    spec = {.kind = Backend::Kind::Separator};
                }
            },
            child.value);
        // A refused entry costs only itself: it is logged, gets no id, and later syncs pass over
        // it because ids_ does not know it.
        auto entry = backend_->append(menu, spec);
        if (!entry) {
            spdlog::warn("menu bar: {}", entry.error());
            continue;
        }
        // Waits for the append, so a nested menu gets its role only once it has a place in its
        // parent.
        if (role) backend_->set_role_menu(spec.submenu, *role);
        // Only these two kinds change after the build. With a duplicate id the last entry wins,
        // and the earlier one gets no more updates.
        if (spec.kind == Backend::Kind::Item || spec.kind == Backend::Kind::Check)
            ids_.insert_or_assign(spec.id, Mapped{*entry, spec.kind == Backend::Kind::Check});
    }
}

void MenuBar::sync_state(const NodeList& nodes) { sync_nodes(nodes); }

void MenuBar::sync_nodes(const NodeList& nodes) {
    for (const MenuNode& node : nodes) {
        if (const auto* item = std::get_if<Item>(&node.value)) {
            auto found = ids_.find(item->id);
            // Ids are shared between items and checks, so the stored kind must match the node's.
            // This keeps an item from writing to a check's entry when both have the same id.
            if (found == ids_.end() || found->second.check) continue;
            backend_->set_title(found->second.entry, item->label);
            backend_->set_enabled(found->second.entry, item->enabled);
        } else if (const auto* check = std::get_if<Check>(&node.value)) {
            auto found = ids_.find(check->id);
            if (found == ids_.end() || !found->second.check) continue;
            backend_->set_title(found->second.entry, check->label);
            backend_->set_enabled(found->second.entry, check->enabled);
            backend_->set_checked(found->second.entry, check->checked);
        } else if (const auto* submenu = std::get_if<Submenu>(&node.value)) {
            // Only the children are visited. The submenu's own title needs no update, since a
            // changed label never passes same_shape().
            sync_nodes(submenu->children);
        }
    }
}

// Cheapest way first: equal trees touch nothing, equal shapes are updated in place, and anything
// else is rebuilt. last_ is stored after the backend has been brought up to date, so the next call
// compares with what was last applied.
void MenuBar::reconcile(const NodeList& nodes) {
    if (nodes == last_) return;
    if (same_shape(nodes, last_)) sync_state(nodes);
    else rebuild(nodes);
    last_ = MenuNode::clone_list(nodes);
}

void MenuBar::install() {
    // A moved-from bar has number 0 and no backend to call, so it stops here. Repeated calls for
    // the installed bar do nothing, while another bar takes the place over by writing its own
    // number.
    if (root_ == 0 || installed_root == root_) return;
    backend_->make_main_menu();
    installed_root = root_;
}

}  // namespace osbridge::menubar
