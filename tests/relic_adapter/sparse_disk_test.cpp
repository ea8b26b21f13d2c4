// A sparse virtual disk extracted through the backend: disk.img equals qemu-img's raw conversion,
// its unallocated areas stay holes in the file (the trailing one too), and a test run counts them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "../relic_disk/disk_support.hpp"
#include "adapter_support.hpp"

namespace {

namespace fs = std::filesystem;

TEST(RelicExtract, SparseDiskImageKeepsItsHoles) {
    TESTKIT_REQUIRE_TOOL("qemu-img");
    testkit::TempDir tmp;
    auto raw = tmp / "sparse.raw";
    disks::make_sparse_raw_disk(raw);
    auto image = (tmp / "d.vhdx").string(), back = (tmp / "back.raw").string();
    disks::must("qemu-img convert -f raw -O vhdx -o block_size=1M " + raw.string() + " " + image);
    disks::must("qemu-img convert -f vhdx -O raw " + image + " " + back);
    auto archive = disks::open_file(relic::Kind::Vhdx, image);
    ASSERT_TRUE(archive) << archive.error().display();
    auto backend = arkiv::backend::relic::open(std::move(*archive), image, arkiv::Format::Vhdx, std::nullopt, 1, 0);

    arkiv::ExtractRequest req;
    req.destination = tmp / "out";
    req.overwrite = arkiv::OverwritePolicy::Overwrite;
    auto ctx = arkiv::OpContext::create();
    auto summary = backend->extract(req, ctx);
    ASSERT_TRUE(summary) << summary.error().display();
    EXPECT_TRUE(summary->failures.empty());
    const auto out = tmp / "out" / "disk.img";
    ASSERT_EQ(fs::file_size(out), disks::SPARSE_DISK_BYTES);
    EXPECT_TRUE(testkit::read_file(out) == testkit::read_file(back)) << "disk.img differs from qemu-img's raw conversion";
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    // 2 MiB of data; the 6 MiB of unallocated blocks must not be written out.
    EXPECT_LT(uint64_t(st.st_blocks) * 512, 4u << 20);

    auto tested = backend->test(std::nullopt, ctx);
    ASSERT_TRUE(tested) << tested.error().display();
    EXPECT_TRUE(tested->failures.empty());
    EXPECT_EQ(tested->bytes, disks::SPARSE_DISK_BYTES);
}

}  // namespace
