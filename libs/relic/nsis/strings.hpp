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
    // budget: the work all renderings together may take (see charge).
    StringTable(std::span<const uint8_t> table, bool unicode, uint64_t budget)
        : table_(table), unicode_(unicode), budget_(budget) {}

    // The text at offset as UTF-8, with $OUTDIR rendered as outdir; nothing when the text runs off
    // the table, nests too deep or grows past the longest name we accept.
    std::optional<std::string> render(uint32_t offset, std::string_view outdir);

    // Whether the text at offset starts with a variable or shell folder: an absolute path.
    bool starts_with_folder(uint32_t offset) const;

    // Takes n bytes of work from the budget all renderings of this table share; false once it is
    // spent. Every unit read and every byte a rendering produces counts, so hostile scripts (folder
    // codes that refer to themselves, $OUTDIR doubling at each SetOutPath, millions of commands)
    // end with names left unrendered rather than with hours of work.
    bool charge(uint64_t n);

private:
    std::optional<uint32_t> unit(uint64_t index) const;
    std::optional<std::string> render(uint32_t offset, std::string_view outdir, unsigned depth);
    std::string shell_folder(uint8_t first, uint8_t second, std::string_view outdir, unsigned depth);

    std::span<const uint8_t> table_;
    bool unicode_;
    uint64_t budget_;
};

}  // namespace relic::nsis
