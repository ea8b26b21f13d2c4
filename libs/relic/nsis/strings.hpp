// The script's string table and how its texts render: literal text with variable, shell-folder,
// language-string and escape codes in between. $INSTDIR renders as nothing, so files installed
// under it list relative to the installation; other variables keep their names.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace relic::nsis {

class StringTable {
public:
    // table: the string block; in a Unicode installer offsets count UTF-16 units, else bytes.
    StringTable(std::span<const uint8_t> table, bool unicode) : table_(table), unicode_(unicode) {}

    // The text at offset as UTF-8, with $OUTDIR rendered as outdir; nothing when the text runs off
    // the table, nests too deep or grows past the longest name we accept.
    std::optional<std::string> render(uint32_t offset, std::string_view outdir) const;

    // Whether the text at offset starts with a variable or shell folder: an absolute path.
    bool starts_with_folder(uint32_t offset) const;

private:
    std::optional<uint32_t> unit(uint64_t index) const;
    std::optional<std::string> render(uint32_t offset, std::string_view outdir, unsigned depth) const;
    std::string shell_folder(uint8_t first, uint8_t second, std::string_view outdir, unsigned depth) const;

    std::span<const uint8_t> table_;
    bool unicode_;
};

}  // namespace relic::nsis
