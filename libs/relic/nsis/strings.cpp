#include "relic/nsis/strings.hpp"

#include <array>
#include <vector>

#include "codecs/bytes.hpp"
#include "relic/listing.hpp"

namespace relic::nsis {

namespace {

// The codes that stand for a shell folder, a variable, and an escape of the next unit; code 1 is a
// language string, what the rendering falls back to.
constexpr uint32_t SHELL_CODE = 2, VAR_CODE = 3, SKIP_CODE = 4;
constexpr uint32_t INSTDIR = 21, OUTDIR = 22;
// Folder codes name strings of the table only through the registry form; one level is what
// makensis writes, a little more is tolerated, a loop is not.
constexpr unsigned MAX_DEPTH = 4;
// Paths on the installer's own system stop far below this.
constexpr size_t MAX_RENDERED = 32768;

constexpr std::array<const char*, 12> NAMED_VARIABLES = {
    "CMDLINE", "INSTDIR", "OUTDIR", "EXEDIR", "LANGUAGE", "TEMP",
    "PLUGINSDIR", "EXEPATH", "EXEFILE", "HWNDPARENT", "_CLICK", "_OUTDIR"};
constexpr uint32_t FIRST_NAMED = 20, FIRST_USER = FIRST_NAMED + NAMED_VARIABLES.size();

// Shell folder ids (CSIDL values) by the names scripts use for them.
struct ShellName {
    uint8_t id;
    const char* name;
};
constexpr ShellName SHELL_NAMES[] = {
    {0x00, "DESKTOP"},    {0x01, "INTERNET"},  {0x02, "SMPROGRAMS"},    {0x03, "CONTROLS"},
    {0x04, "PRINTERS"},   {0x05, "DOCUMENTS"}, {0x06, "FAVORITES"},     {0x07, "SMSTARTUP"},
    {0x08, "RECENT"},     {0x09, "SENDTO"},    {0x0A, "BITBUCKET"},     {0x0B, "STARTMENU"},
    {0x0D, "MUSIC"},      {0x0E, "VIDEOS"},    {0x10, "DESKTOP"},       {0x13, "NETHOOD"},
    {0x14, "FONTS"},      {0x15, "TEMPLATES"}, {0x16, "STARTMENU"},     {0x17, "SMPROGRAMS"},
    {0x18, "SMSTARTUP"},  {0x19, "DESKTOP"},   {0x1A, "APPDATA"},       {0x1B, "PRINTHOOD"},
    {0x1C, "LOCALAPPDATA"}, {0x20, "INTERNET_CACHE"}, {0x21, "COOKIES"}, {0x22, "HISTORY"},
    {0x23, "APPDATA"},    {0x24, "WINDIR"},    {0x25, "SYSDIR"},        {0x26, "PROGRAMFILES"},
    {0x27, "PICTURES"},   {0x28, "PROFILE"},   {0x2B, "COMMONFILES"},   {0x2D, "TEMPLATES"},
    {0x2E, "DOCUMENTS"},  {0x2F, "ADMINTOOLS"}, {0x30, "ADMINTOOLS"},   {0x35, "MUSIC"},
    {0x36, "PICTURES"},   {0x37, "VIDEOS"},    {0x38, "RESOURCES"},     {0x39, "RESOURCES_LOCALIZED"},
    {0x3B, "CDBURN_AREA"},
};

const char* shell_name(uint8_t id) {
    for (const auto& s : SHELL_NAMES)
        if (s.id == id) return s.name;
    return nullptr;
}

// A number stored in two code units of seven bits each.
uint32_t short_number(uint8_t lo, uint8_t hi) { return uint32_t(lo & 0x7F) | uint32_t(hi & 0x7F) << 7; }

std::string variable(uint32_t index, std::string_view outdir) {
    if (index == INSTDIR) return {};
    if (index == OUTDIR) return std::string(outdir);
    if (index < 10) return "$" + std::to_string(index);
    if (index < FIRST_NAMED) return "$R" + std::to_string(index - 10);
    if (index < FIRST_USER) return std::string("$") + NAMED_VARIABLES[index - FIRST_NAMED];
    return "$_" + std::to_string(index - FIRST_USER) + "_";
}

}  // namespace

bool StringTable::charge(uint64_t n) {
    if (n > budget_) {
        budget_ = 0;
        return false;
    }
    budget_ -= n;
    return true;
}

std::optional<uint32_t> StringTable::unit(uint64_t index) const {
    if (unicode_) {
        if (index >= table_.size() / 2) return std::nullopt;
        return codecs::le16(table_.data() + 2 * index);
    }
    if (index >= table_.size()) return std::nullopt;
    return table_[size_t(index)];
}

bool StringTable::starts_with_folder(uint32_t offset) const {
    auto first = unit(offset);
    return first && (*first == VAR_CODE || *first == SHELL_CODE);
}

std::optional<std::string> StringTable::render(uint32_t offset, std::string_view outdir) {
    return render(offset, outdir, 0);
}

std::string StringTable::shell_folder(uint8_t first, uint8_t second, std::string_view outdir, unsigned depth) {
    if (first & 0x80) {
        // The folder is read from the registry value whose name is a string of the table.
        auto value = render(first & 0x3F, outdir, depth + 1);
        const char* wide = (first & 0x40) ? "64" : "";
        if (value == "ProgramFilesDir") return std::string("$PROGRAMFILES") + wide;
        if (value == "CommonFilesDir") return std::string("$COMMONFILES") + wide;
        return value ? "$" + *value : std::string("$SHELL");
    }
    if (const char* name = shell_name(first)) return std::string("$") + name;
    if (const char* name = shell_name(second)) return std::string("$") + name;
    return "$SHELL" + std::to_string(first);
}

std::optional<std::string> StringTable::render(uint32_t offset, std::string_view outdir, unsigned depth) {
    if (depth > MAX_DEPTH) return std::nullopt;
    std::string out;
    std::vector<uint8_t> literal;
    const auto flush = [&] {
        out += unicode_ ? utf16le_to_string(literal) : decode_name_bytes(literal);
        literal.clear();
    };
    const auto keep = [&](uint32_t u) {
        literal.push_back(uint8_t(u));
        if (unicode_) literal.push_back(uint8_t(u >> 8));
    };
    for (uint64_t i = offset;;) {
        if (!charge(1)) return std::nullopt;
        auto c = unit(i++);
        if (!c) return std::nullopt;
        if (*c == 0) break;
        if (*c > SKIP_CODE) {
            keep(*c);
        } else if (*c == SKIP_CODE) {
            auto next = unit(i++);
            if (!next) return std::nullopt;
            keep(*next);
        } else {
            // The code's argument: two bytes, in a Unicode table the two halves of one unit.
            uint8_t lo, hi;
            if (unicode_) {
                auto arg = unit(i++);
                if (!arg) return std::nullopt;
                lo = uint8_t(*arg), hi = uint8_t(*arg >> 8);
            } else {
                auto a = unit(i++);
                auto b = unit(i++);
                if (!a || !b) return std::nullopt;
                lo = uint8_t(*a), hi = uint8_t(*b);
            }
            flush();
            const std::string text = *c == VAR_CODE     ? variable(short_number(lo, hi), outdir)
                                     : *c == SHELL_CODE ? shell_folder(lo, hi, outdir, depth)
                                                        : "$(LSTR_" + std::to_string(short_number(lo, hi)) + ")";
            if (!charge(text.size())) return std::nullopt;
            out += text;
        }
        if (out.size() + literal.size() > MAX_RENDERED) return std::nullopt;
    }
    flush();
    if (out.size() > MAX_RENDERED) return std::nullopt;
    return out;
}

}  // namespace relic::nsis
