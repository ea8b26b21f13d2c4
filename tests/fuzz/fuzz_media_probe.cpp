// The media probe over arbitrary first pages: it never reads past the bytes, never loops without
// end, and gives only rows of its fixed labels.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_target.hpp"
#include "vitrine/media/probe.hpp"

FUZZ_TARGET(fuzz_media_probe) {
    auto rows = vitrine::media::probe(std::span(data, size));
    // At most four rows per "fmt " chunk of the 1,024 walked, and one duration.
    if (rows.size() > 4 * 1024 + 1) __builtin_trap();
    for (const auto& row : rows)
        if (row.label.empty() || row.value.empty()) __builtin_trap();
    return 0;
}
