/*
 * Opens each archive kind on 100 zero bytes through a reader that logs its calls, then checks
 * which error comes back and that the reader is released. The first test runs every kind twice,
 * with working and with failing seeks, and two predicates over the kind number decide which error
 * it expects. The reader is moved into the open call, so the shared log is what the test inspects
 * afterwards. The later tests pin how a wrapped error comes through and what two of the readers
 * say.
 */
#include <gtest/gtest.h>

#include "relic/open.hpp"
#include "relic_fakes.hpp"

namespace {

using testkit::CountingReader;
using testkit::ReaderLog;

// These kinds are excused from the failing-seek expectation, and their reader must stay untouched,
// but just until has_reader also lists them. From then on the rules for kinds with a reader win.
bool hands_reader_on(uint8_t kind) { return kind == 21 || kind == 22 || kind == 30 || kind == 35; }
// Kinds whose reader has landed: 100 zero bytes are no archive of theirs.
bool has_reader(uint8_t kind) {
    using relic::Kind;
    // Adding a kind here moves it from the NotImplemented expectation to the Corrupt one, and
    // makes the failing seek count for it too.
    for (Kind k : {Kind::Ace, Kind::Uue, Kind::Base64, Kind::Compress, Kind::Arj, Kind::Lzh, Kind::Cab, Kind::Iso,
                   Kind::Udf, Kind::Wim, Kind::Chm, Kind::Hxs, Kind::Cpio, Kind::Rpm, Kind::Xar, Kind::Dmg,
                   Kind::Hfs, Kind::Apfs, Kind::Ext, Kind::Fat, Kind::Ntfs, Kind::Mbr, Kind::Gpt, Kind::Vhd,
                   Kind::Vhdx, Kind::Vmdk, Kind::Vdi, Kind::Qcow, Kind::SquashFs, Kind::CramFs, Kind::Compound, Kind::Nsis,
                   Kind::Uefi, Kind::Ihex, Kind::Ppmd, Kind::Pe, Kind::Wpress, Kind::Is3, Kind::Cpt, Kind::Aar})
        if (kind == uint8_t(k)) return true;
    return false;
}

TEST(RelicOpen, EveryKindPreparesItsInputAndReleasesTheReaderOnFailure) {
    // KIND_COUNT has to fit in a uint8_t, or k would wrap to 0 and the loop would not end.
    for (uint8_t k = 0; k < relic::KIND_COUNT; ++k) {
        for (bool seeks_fail : {false, true}) {
            // A fresh log for each open, so that the release flag and the recorded calls belong to
            // this kind and this seek mode alone.
            auto log = std::make_shared<ReaderLog>();
            log->fail_seeks = seeks_fail;
            auto r = relic::open(relic::Kind(k), std::make_unique<CountingReader>(std::vector<uint8_t>(100), log));
            ASSERT_FALSE(r) << int(k);
            EXPECT_TRUE(log->released) << int(k);
            // An opener that wraps the reader itself meets the failing seek once it has landed.
            if (seeks_fail && (!hands_reader_on(k) || has_reader(k))) {
                EXPECT_EQ(r.error().tag(), relic::Error::Tag::Io) << int(k);
                EXPECT_EQ(r.error().display(), "seek failed on purpose") << int(k);
            } else if (k == uint8_t(relic::Kind::Cab)) {
                // 100 zero bytes hold no cabinet header.
                EXPECT_EQ(r.error().display(), relic::Error::corrupt("CAB header not found").display());
            } else if (k == uint8_t(relic::Kind::Ntfs)) {
                // File-system readers name a volume that is not theirs as unsupported.
                EXPECT_EQ(r.error().display(), "corrupt data: NTFS: not an NTFS volume");
            } else if (k == uint8_t(relic::Kind::Ext)) {
                // The ext reader words every failure as Unsupported "ext: ...".
                EXPECT_EQ(r.error().display(), "corrupt data: ext: read past end of ext image");
            } else if (k == uint8_t(relic::Kind::Nsis)) {
                // The installer parser's findings are reported as unsupported input.
                EXPECT_EQ(r.error().display(), "corrupt data: NSIS: no installer header found");
            } else if (has_reader(k)) {
                // Cab, Ntfs, Ext and Nsis are in has_reader as well, so their exact texts have to
                // be compared before this wider check of the tag.
                EXPECT_EQ(r.error().tag(), relic::Error::Tag::Corrupt) << int(k);
            } else {
                // Each kind whose reader has not landed names the one it waits for.
                EXPECT_EQ(r.error().tag(), relic::Error::Tag::NotImplemented) << int(k);
                EXPECT_TRUE(r.error().display().starts_with("not implemented yet: ")) << int(k);
            }
            // This holds in both seek modes: a kind that never touches the reader cannot meet the
            // failing seek, which is why it still answers NotImplemented there.
            if (hands_reader_on(k) && !has_reader(k)) {
                EXPECT_TRUE(log->seeks.empty() && log->read_sizes.empty()) << int(k);
            }
        }
    }
}

// The seek wraps a relic error in an I/O error with into_io. Opening has to unwrap it again, so
// the caller sees the corrupt-data text and not a general I/O failure.
TEST(RelicOpen, ASeekErrorCarryingALegacyErrorPassesThrough) {
    class CorruptSeeks final : public relic::ReadSeek {
    public:
        codecs::io::IoResult<size_t> read(std::span<uint8_t>) override { return size_t(0); }
        codecs::io::IoResult<uint64_t> seek(int64_t, codecs::io::Whence) override {
            return std::unexpected(relic::Error::corrupt("inner disk is damaged").into_io());
        }
        codecs::io::IoResult<uint64_t> size() override { return uint64_t(0); }
    };
    for (auto k : {relic::Kind::Ace, relic::Kind::Arj}) {
        auto r = relic::open(k, std::make_unique<CorruptSeeks>());
        EXPECT_EQ(r.error().display(), "corrupt data: inner disk is damaged");
    }
}

// The first test checks just the Corrupt tag for these two kinds; here the exact text shows that
// each one's own header search ran.
TEST(RelicOpen, ArjAndLzhRunTheirReaders) {
    auto log = std::make_shared<ReaderLog>();
    auto arj = relic::open(relic::Kind::Arj, std::make_unique<CountingReader>(std::vector<uint8_t>(100), log));
    EXPECT_EQ(arj.error().display(), "corrupt data: ARJ header not found");
    auto lzh = relic::open(relic::Kind::Lzh, std::make_unique<CountingReader>(std::vector<uint8_t>(100), log));
    EXPECT_EQ(lzh.error().display(), "corrupt data: LZH header not found");
}

}  // namespace
