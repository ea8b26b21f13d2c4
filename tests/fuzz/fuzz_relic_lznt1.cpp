// Hostile input for LZNT1 and the compressed NTFS stream reader.
// Layout: [cluster size log2][data size (2 bytes LE)][run count][runs: allocated, position/64,
// clusters][volume bytes]. The volume is also decoded as one unit on its own.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/io.hpp"
#include "fuzz_target.hpp"
#include "relic/codec/lznt1.hpp"
#include "relic/ntfs/compressed.hpp"
#include "relic/source.hpp"
#include "relic/util/writers.hpp"

FUZZ_TARGET(fuzz_relic_lznt1) {
    if (size < 4) return 0;
    uint32_t cluster = 1u << (data[0] % 14);
    uint64_t data_size = uint64_t(data[1] | data[2] << 8) * 7;
    size_t runs_count = data[3] % 5;
    size_t at = 4;
    std::vector<relic::ntfs::DataRun> runs;
    for (size_t i = 0; i < runs_count && at + 3 <= size; ++i, at += 3) {
        runs.push_back({uint64_t(data[at] & 1), uint64_t(data[at + 1]) * 64, uint64_t(data[at + 2]) * cluster});
    }
    std::vector<uint8_t> volume(data + at, data + size);
    (void)relic::codec::lznt1::decompress(volume, 16 * size_t(std::min<uint32_t>(cluster, 4096)));
    auto source = relic::SharedSource::create(std::make_unique<codecs::io::OwnedMemoryReader>(std::move(volume)));
    if (!source) return 0;
    codecs::io::CountingWriter sink;
    relic::GoOn go_on;
    relic::util::ProgressWriter out(sink, go_on);
    (void)relic::ntfs::read_compressed(*source, runs, cluster, data_size, out);
    return 0;
}
