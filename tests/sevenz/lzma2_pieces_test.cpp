// A solid LZMA2 block that 7zz's multi-threaded encoder cut into pieces, decoded a piece per thread:
// the same bytes and the same errors as decoding the stream in one go, intact or damaged, under a
// memory limit too; trees equal to 7zz's; cancelling leaves no half-written file.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "arkiv/archive.hpp"
#include "cancel_after.hpp"
#include "codecs/decoder.hpp"
#include "containers/sevenz/archive.hpp"
#include "containers/sevenz/lzma2_piece_reader.hpp"
#include "fixtures.hpp"

namespace {

namespace fs = std::filesystem;
namespace sz = containers::sevenz;
using namespace sevenz_test;
using testkit::sh_quote;

constexpr int PIECE_COUNT = 6;

// Six text files of about 960 KB in one solid block; a 256 KiB dictionary makes 7zz cut the
// stream into pieces of 1 MiB.
fs::path make_pieced_archive(const fs::path& dir, const std::string& extra = "") {
    fs::create_directories(dir / "src" / "sub");
    for (int i = 0; i < PIECE_COUNT; ++i)
        testkit::write_file(dir / "src" / (i % 2 ? "sub" : ".") / ("f" + std::to_string(i) + ".txt"),
                            testkit::text_bytes(960000 + 977 * i, 40 + i));
    const auto archive = dir / "x.7z";
    sevenzip("a -ms=on -mmt=4 -m0=LZMA2:d=256k " + extra + " " + sh_quote(archive.string()) + " .", dir / "src");
    return archive;
}

// Offsets of the chunks that reset dictionary, state and properties.
std::vector<size_t> reset_offsets(std::span<const uint8_t> s) {
    std::vector<size_t> out;
    for (size_t p = 0; p < s.size() && s[p] != 0;) {
        const uint8_t c = s[p];
        if (c >= 0xE0) out.push_back(p);
        if (c == 1 || c == 2) p += 3 + ((size_t(s[p + 1]) << 8) | s[p + 2]) + 1;
        else p += (c >= 0xC0 ? 6 : 5) + ((size_t(s[p + 3]) << 8) | s[p + 4]) + 1;
    }
    return out;
}

struct Decoded {
    std::vector<uint8_t> bytes;
    std::string error;  // empty: the stream ended cleanly
};

Decoded read_all(codecs::io::Reader& r) {
    Decoded d;
    std::vector<uint8_t> buf(50000);
    for (;;) {
        auto n = r.read(buf);
        if (!n) {
            d.error = codecs::Error::from_io(n.error()).display();
            return d;
        }
        if (*n == 0) return d;
        d.bytes.insert(d.bytes.end(), buf.begin(), buf.begin() + std::ptrdiff_t(*n));
    }
}

// Threads of its own, and a count of the times decoding went to them.
struct CountingRun {
    std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
    sz::ParallelRun run() const {
        return [runs = runs](uint32_t threads, size_t, const std::function<void(size_t, size_t)>& body) {
            ++*runs;
            std::vector<std::thread> pool;
            for (uint32_t t = 0; t < threads; ++t) pool.emplace_back([&body, t] { body(t, t + 1); });
            for (auto& t : pool) t.join();
        };
    }
};

struct Damage {
    const char* name;
    // Changes the packed stream (resets: its reset chunks) or the size the folder declares.
    std::function<void(std::vector<uint8_t>& packed, const std::vector<size_t>& resets, uint64_t& declared)> apply;
    bool parallel;  // the pieces in front of the damage are decoded on the workers
};

const Damage DAMAGES[] = {
    {"intact", [](auto&, auto&, auto&) {}, true},
    {"middle_piece_data", [](auto& p, auto& r, auto&) { p[r[3] + 4000] ^= 0x5A; }, true},
    {"middle_piece_header", [](auto& p, auto& r, auto&) { p[r[3] + 3] ^= 0x40; }, true},
    {"bad_control_byte", [](auto& p, auto& r, auto&) { p[r[2]] = 0x05; }, true},
    {"cut_short", [](auto& p, auto& r, auto&) { p.resize(r[4] + 30000); }, true},
    {"last_piece_data", [](auto& p, auto& r, auto&) { p[r.back() + 5000] ^= 0x01; }, true},
    {"declared_shorter", [](auto&, auto&, auto& d) { d -= 700000; }, true},
    {"declared_longer", [](auto&, auto&, auto& d) { d += 1; }, true},
    {"first_chunk_not_a_reset", [](auto& p, auto&, auto&) { p[0] = 0xA0; }, false},
};

// The archive is made once for the whole table.
class Lzma2Pieces : public testing::TestWithParam<Damage> {
protected:
    static void SetUpTestSuite() {
        if (!testkit::have_tool("7zz")) return;
        dir_ = new testkit::TempDir;
        archive_ = make_pieced_archive(dir_->path());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static inline testkit::TempDir* dir_ = nullptr;
    static inline fs::path archive_;
};

TEST_P(Lzma2Pieces, SameBytesAndErrorAsInOneGo) {
    TESTKIT_REQUIRE_TOOL("7zz");
    auto file = codecs::io::FileReader::open(archive_.string());
    ASSERT_TRUE(file);
    auto db = sz::read_archive(**file, {});
    ASSERT_TRUE(db) << db.error().display();
    ASSERT_EQ(db->blocks.size(), 1u);
    ASSERT_EQ(db->blocks[0].coders.size(), 1u);
    const auto whole = testkit::read_file(archive_);
    std::vector<uint8_t> packed(whole.begin() + std::ptrdiff_t(db->pack_offsets[0]),
                                whole.begin() + std::ptrdiff_t(db->pack_offsets[0] + db->pack_sizes[0]));
    const auto resets = reset_offsets(packed);
    ASSERT_GE(resets.size(), size_t(PIECE_COUNT) - 1);
    uint64_t declared = db->blocks[0].unpack_sizes[0];
    GetParam().apply(packed, resets, declared);

    // One piece in flight at 2 MiB; none fits in 1 MiB, where the stream is decoded in one go.
    std::vector<std::optional<uint64_t>> limits{std::nullopt, uint64_t(2) << 20};
    if (std::string_view(GetParam().name) == "intact") limits.push_back(uint64_t(1) << 20);
    for (std::optional<uint64_t> limit : limits) {
        SCOPED_TRACE(limit ? std::to_string(*limit) : "no limit");
        codecs::DecoderOptions options;
        options.properties = db->blocks[0].coders[0].properties;
        options.unpacked_size = declared;
        options.memory_limit = limit;
        auto sequential = codecs::make_decoder(codecs::Method::Lzma2, std::make_unique<codecs::io::MemoryReader>(packed), options);
        ASSERT_TRUE(sequential);
        const Decoded expected = read_all(**sequential);

        CountingRun counting;
        auto pieces = sz::make_lzma2_piece_reader(std::make_unique<codecs::io::MemoryReader>(packed), options, 4, counting.run());
        const Decoded got = read_all(*pieces);
        EXPECT_EQ(got.error, expected.error);
        if (expected.error.empty()) {
            EXPECT_TRUE(got.bytes == expected.bytes);
        } else {
            // How much a decoder hands out before it reports bad data depends on where its reads
            // fall, so only the bytes both gave must agree.
            const size_t common = std::min(got.bytes.size(), expected.bytes.size());
            EXPECT_TRUE(std::equal(got.bytes.begin(), got.bytes.begin() + std::ptrdiff_t(common), expected.bytes.begin()));
            EXPECT_LE(std::max(got.bytes.size(), expected.bytes.size()) - common, size_t(256) << 10);
        }
        if (!limit) {
            EXPECT_EQ(*counting.runs > 0, GetParam().parallel);
        }
        if (limit == (1 << 20)) {
            EXPECT_EQ(*counting.runs, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Damages, Lzma2Pieces, testing::ValuesIn(DAMAGES),
                         [](const auto& info) { return std::string(info.param.name); });

// Pieces of 16 MiB: the output handed on and the packed bytes of a decoded front piece go back to
// the system while the rest of that piece, and the pieces behind it, are still to be read.
TEST(Lzma2PiecesMemory, LargePiecesHandOnEveryByte) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir tmp;
    fs::create_directories(tmp / "src");
    for (int i = 0; i < 3; ++i)
        testkit::write_file(tmp / "src" / ("f" + std::to_string(i) + ".txt"), testkit::text_bytes(12'000'000, 70 + i));
    const auto archive = tmp / "x.7z";
    // The fastest level: what matters is that 7-Zip cuts the stream into pieces of 16 MiB.
    sevenzip("a -ms=on -mmt=4 -mx=1 -m0=LZMA2:d=4m " + sh_quote(archive.string()) + " .", tmp / "src");
    auto file = codecs::io::FileReader::open(archive.string());
    ASSERT_TRUE(file);
    auto db = sz::read_archive(**file, {});
    ASSERT_TRUE(db) << db.error().display();
    const auto whole = testkit::read_file(archive);
    const std::vector<uint8_t> packed(whole.begin() + std::ptrdiff_t(db->pack_offsets[0]),
                                      whole.begin() + std::ptrdiff_t(db->pack_offsets[0] + db->pack_sizes[0]));
    ASSERT_GE(reset_offsets(packed).size(), 2u);
    codecs::DecoderOptions options;
    options.properties = db->blocks[0].coders[0].properties;
    options.unpacked_size = db->blocks[0].unpack_sizes[0];
    auto sequential = codecs::make_decoder(codecs::Method::Lzma2, std::make_unique<codecs::io::MemoryReader>(packed), options);
    ASSERT_TRUE(sequential);
    const Decoded expected = read_all(**sequential);
    ASSERT_EQ(expected.error, "");
    CountingRun counting;
    auto pieces = sz::make_lzma2_piece_reader(std::make_unique<codecs::io::MemoryReader>(packed), options, 3, counting.run());
    const Decoded got = read_all(*pieces);
    EXPECT_EQ(got.error, "");
    EXPECT_GT(*counting.runs, 0);
    EXPECT_TRUE(got.bytes == expected.bytes);
}

struct PiecedVariant {
    const char* name;
    const char* args;
};

class Lzma2PiecesExtract : public testing::TestWithParam<PiecedVariant> {};

TEST_P(Lzma2PiecesExtract, TreeEqualsSevenZipExtraction) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir tmp;
    const auto archive = make_pieced_archive(tmp.path(), GetParam().args);
    sevenzip("x -ppw -o" + sh_quote((tmp / "theirs").string()) + " " + sh_quote(archive.string()));
    expect_extracts_like(archive, tmp / "theirs", {1, 4});
}

INSTANTIATE_TEST_SUITE_P(Kinds, Lzma2PiecesExtract,
                         testing::Values(PiecedVariant{"plain", ""}, PiecedVariant{"encrypted", "-ppw -mhe=on"},
                                         PiecedVariant{"x86_filter", "-mf=BCJ"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RunResult {
    std::map<std::string, std::string> failures;
    std::map<std::string, std::vector<uint8_t>> files;
};

RunResult extract_with(const fs::path& archive, const fs::path& out, uint32_t threads) {
    RunResult result;
    auto ctx = arkiv::OpContext::create();
    ctx.threads = threads;
    auto a = arkiv::open(archive, ctx);
    EXPECT_TRUE(a);
    if (!a) return result;
    arkiv::ExtractRequest req;
    req.destination = out;
    auto summary = a->backend->extract(req, ctx);
    EXPECT_TRUE(summary) << summary.error().display();
    if (!summary) return result;
    for (const auto& f : summary->failures) result.failures[f.entry] = f.message;
    for (const auto& f : fs::recursive_directory_iterator(out))
        if (f.is_regular_file()) result.files[fs::relative(f.path(), out).string()] = testkit::read_file(f.path());
    return result;
}

// Damage inside the fourth piece: the entries before it extract, the one it hits and the ones after
// it fail with the texts decoding in one go gives.
TEST(Lzma2PiecesExtract, DamagedMiddlePieceFailsAsInOneGo) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir tmp;
    const auto archive = make_pieced_archive(tmp.path());
    auto file = codecs::io::FileReader::open(archive.string());
    ASSERT_TRUE(file);
    auto db = sz::read_archive(**file, {});
    ASSERT_TRUE(db);
    auto bytes = testkit::read_file(archive);
    const std::span packed(bytes.data() + db->pack_offsets[0], size_t(db->pack_sizes[0]));
    const auto resets = reset_offsets(packed);
    ASSERT_GE(resets.size(), 4u);
    packed[resets[3] + 4000] ^= 0x5A;
    testkit::write_file(archive, bytes);

    const RunResult in_order = extract_with(archive, tmp / "one", 1);
    const RunResult pieces = extract_with(archive, tmp / "four", 4);
    EXPECT_FALSE(in_order.failures.empty());
    EXPECT_EQ(pieces.failures, in_order.failures);
    EXPECT_EQ(pieces.files, in_order.files);
    EXPECT_GE(in_order.files.size(), 2u);
}

// Cancelling in the middle of the block stops the pieces decoding ahead; every file left is whole.
TEST(Lzma2PiecesExtract, CancelLeavesNoPartialFile) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir tmp;
    const auto archive = make_pieced_archive(tmp.path());
    auto ctx = arkiv::OpContext::create();
    ctx.threads = 4;
    ctx.progress = std::make_shared<testkit::CancelAfter>(2500000, ctx.control);
    auto a = arkiv::open(archive, ctx);
    ASSERT_TRUE(a);
    arkiv::ExtractRequest req;
    req.destination = tmp / "out";
    auto summary = a->backend->extract(req, ctx);
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().tag(), arkiv::Error::Tag::Cancelled);
    size_t files = 0;
    for (const auto& f : fs::recursive_directory_iterator(tmp / "out")) {
        if (!f.is_regular_file()) continue;
        ++files;
        EXPECT_EQ(testkit::read_file(f.path()), testkit::read_file(tmp / "src" / fs::relative(f.path(), tmp / "out")))
            << f.path();
    }
    EXPECT_LT(files, size_t(PIECE_COUNT));
}

}  // namespace
