// The jbd2 replay over hostile journal bytes: the input is the journal itself, in 1 KiB blocks.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_target.hpp"
#include "relic/ext/journal.hpp"

FUZZ_TARGET(fuzz_ext_journal) {
    constexpr size_t BLOCK = 1024;
    const size_t blocks = size / BLOCK;
    const relic::ext::JournalBlockReader read = [&](uint64_t n, std::span<uint8_t> out) -> relic::Result<void> {
        if (n >= blocks || out.size() != BLOCK) return std::unexpected(relic::Error::unsupported("ext: read past end of ext image"));
        std::copy_n(data + n * BLOCK, BLOCK, out.begin());
        return {};
    };
    auto overlay = relic::ext::replay_journal(read, BLOCK, blocks);
    if (!overlay) (void)overlay.error().display();
    return 0;
}
