// What the disk suites share: opening a file as one kind, the names and sizes of a listing, and a
// small disk image with one partition map and data in its partitions.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../relic/archive_reading.hpp"
#include "codecs/io.hpp"
#include "relic/open.hpp"
#include "testkit.hpp"

namespace disks {

inline relic::Result<std::unique_ptr<relic::Archive>> open_file(relic::Kind kind, const std::filesystem::path& p) {
    auto reader = codecs::io::FileReader::open(p.string());
    if (!reader) return std::unexpected(relic::Error::from_io(reader.error()));
    return relic::open(kind, std::move(*reader));
}

inline std::vector<std::pair<std::string, uint64_t>> listing(const relic::Archive& a) {
    std::vector<std::pair<std::string, uint64_t>> out;
    for (const auto& e : a.entries()) out.emplace_back(e.name, e.size.value_or(0));
    return out;
}

inline void must(const std::string& command) {
    auto r = testkit::run(command);
    ASSERT_EQ(r.exit_code, 0) << command << "\n" << r.err;
}

// A 16 MiB MBR disk: a FAT partition at 1 MiB of 6 MiB, a Linux partition after it, with
// pseudo-random data in the second so that every block of the image differs.
inline void make_raw_disk(const std::filesystem::path& img) {
    must("truncate -s 16M " + testkit::sh_quote(img.string()));
    must("printf 'label: dos\\nstart=2048, size=12288, type=c\\nstart=14336, size=16384, type=83\\n' | sfdisk -q " +
         testkit::sh_quote(img.string()));
    must("mkfs.fat -S 512 --offset 2048 " + testkit::sh_quote(img.string()) + " 6144 >/dev/null");
    auto data = testkit::random_bytes(3u << 20, 7);
    testkit::write_file(img.string() + ".data", data);
    must("dd if=" + testkit::sh_quote(img.string() + ".data") + " of=" + testkit::sh_quote(img.string()) +
         " bs=1M seek=8 conv=notrunc status=none");
}

// An 8 MiB disk with no partition map: pseudo-random data at [0, 1 MiB) and [4 MiB, 5 MiB), zeros
// elsewhere, so that every format's converter leaves [2 MiB, 4 MiB) and the tail [6 MiB, 8 MiB)
// unallocated whatever its block size (up to 2 MiB).
inline constexpr uint64_t SPARSE_DISK_BYTES = 8u << 20;
inline void make_sparse_raw_disk(const std::filesystem::path& img) {
    must("truncate -s 8M " + testkit::sh_quote(img.string()));
    testkit::write_file(img.string() + ".data", testkit::random_bytes(1u << 20, 11));
    for (const char* mib : {"0", "4"})
        must("dd if=" + testkit::sh_quote(img.string() + ".data") + " of=" + testkit::sh_quote(img.string()) +
             " bs=1M seek=" + mib + " conv=notrunc status=none");
}

}  // namespace disks
