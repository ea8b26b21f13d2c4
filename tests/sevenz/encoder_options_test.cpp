// The 7z coder configuration chosen for creation options: methods and their parameters, the
// chunking of multi-threaded LZMA2, the threads that fit in memory, and the AES settings.
#include <gtest/gtest.h>

#include "arkiv/backend/sevenz/encoder_options.hpp"
#include "codecs/decoder.hpp"

namespace {

using arkiv::Method;
using arkiv::backend::sevenz::encoder_memory;
using arkiv::backend::sevenz::encoder_options;
using containers::sevenz::CoderConfig;
using containers::sevenz::CoderKind;

// The 64-bit type carries over into products such as 10 * GiB below, which would overflow 32 bits.
constexpr uint64_t KiB = 1024, MiB = KiB * KiB, GiB = MiB * KiB;
// Passed as the memory ceiling, the largest 64-bit value keeps the thread limit out of tests about
// other settings, whose results then do not depend on the machine.
constexpr uint64_t NO_CEILING = UINT64_MAX;

arkiv::CreateOptions options_for(Method method, uint8_t level) {
    arkiv::CreateOptions o;
    o.format = uint8_t(arkiv::Format::SevenZip);
    o.method = method;
    o.level = level;
    return o;
}

// Asks for one thread and no multi-threading unless told otherwise. A refusal is recorded as a
// test failure and a default configuration comes back, so the caller can go on to its comparisons.
CoderConfig config_of(const arkiv::CreateOptions& o, uint32_t threads = 1, bool mt = false) {
    auto c = encoder_options(o, threads, mt, NO_CEILING);
    EXPECT_TRUE(c.has_value()) << c.error().display();
    return c ? *c : CoderConfig{};
}

TEST(SevenZipEncoderOptions, MethodsAndTheirLevels) {
    struct Case {
        Method method;
        uint8_t level;
        CoderKind kind;
        int coder_level;
    };
    // Levels are brought into the coder's range: Deflate 200 becomes 9 and Bzip2 0 becomes 1.
    // Level 0 turns Automatic into Copy, while Store is Copy even at level 9. Zstd has a steeper
    // scale: 3 gives 6, and 5 already reaches 9.
    const Case cases[] = {
        {Method::Automatic, 0, CoderKind::Copy, 0},    {Method::Automatic, 5, CoderKind::Lzma2, 5},
        {Method::Store, 9, CoderKind::Copy, 9},        {Method::Deflate, 200, CoderKind::Deflate, 9},
        {Method::Bzip2, 0, CoderKind::Bzip2, 1},       {Method::Bzip2, 7, CoderKind::Bzip2, 7},
        {Method::Lzma, 12, CoderKind::Lzma, 9},        {Method::Lzma2, 3, CoderKind::Lzma2, 3},
        {Method::Zstd, 0, CoderKind::Zstd, 1},         {Method::Zstd, 3, CoderKind::Zstd, 6},
        {Method::Zstd, 5, CoderKind::Zstd, 9},         {Method::Zstd, 9, CoderKind::Zstd, 9},
    };
    for (const auto& c : cases) {
        auto config = config_of(options_for(c.method, c.level));
        EXPECT_EQ(config.kind, c.kind) << arkiv::method_name(c.method) << " " << int(c.level);
        EXPECT_EQ(config.options.level, c.coder_level) << arkiv::method_name(c.method) << " " << int(c.level);
        EXPECT_FALSE(config.encryption);
    }
}

TEST(SevenZipEncoderOptions, PpmdOrderAndMemoryFollowTheLevel) {
    const uint32_t orders[] = {3, 4, 4, 5, 5, 6, 8, 16, 24, 32};
    // Level 10 lies one past the end of the table; capped at 9 it must give the same order 32 as
    // level 9, and the cap also keeps the lookup inside the ten orders.
    for (uint8_t level = 0; level <= 10; ++level) {
        auto config = config_of(options_for(Method::Ppmd, level));
        const uint32_t l = std::min<uint32_t>(level, 9);
        EXPECT_EQ(config.kind, CoderKind::Ppmd);
        EXPECT_EQ(config.options.ppmd_order, orders[l]) << int(level);
        // The memory doubles with each level up to 9: 512 KiB at level 0, 16 MiB at level 5 and
        // 256 MiB at level 9.
        EXPECT_EQ(config.options.ppmd_memory, (512 * KiB) << l) << int(level);
    }
}

TEST(SevenZipEncoderOptions, DictionaryAndNiceLengthAreClamped) {
    struct Case {
        std::optional<uint64_t> dictionary;
        std::optional<uint32_t> nice;
        std::optional<uint32_t> want_dictionary;
        std::optional<uint32_t> want_nice;
    };
    // The dictionary is held between 4 KiB and 1 GiB and the nice length between 8 and 273, so 300
    // drops to 273. An unset value stays unset instead of being filled in from the level.
    const Case cases[] = {
        {1 * KiB, std::nullopt, 4 * KiB, std::nullopt},
        {2 * GiB, std::nullopt, 1 * GiB, std::nullopt},
        {3 * MiB, 4, 3 * MiB, 8},
        {std::nullopt, 300, std::nullopt, 273},
        {std::nullopt, 100, std::nullopt, 100},
    };
    for (Method method : {Method::Lzma, Method::Lzma2})
        for (const auto& c : cases) {
            auto o = options_for(method, 5);
            o.dictionary = c.dictionary;
            o.nice_length = c.nice;
            auto config = config_of(o);
            EXPECT_EQ(config.options.dictionary, c.want_dictionary);
            EXPECT_EQ(config.options.nice_length, c.want_nice);
        }
}

TEST(SevenZipEncoderOptions, UnsupportedMethodsAreRefused) {
    for (auto [method, text] : {std::pair{Method::Deflate64, "Deflate64 in 7z"}, std::pair{Method::Rar5, "Rar5 in 7z"}}) {
        auto config = encoder_options(options_for(method, 5), 4, true);
        ASSERT_FALSE(config.has_value());
        EXPECT_EQ(config.error().tag(), arkiv::Error::Tag::UnsupportedMethod);
        EXPECT_EQ(config.error().text(), text);
    }
}

TEST(SevenZipEncoderOptions, MultiThreadedLzma2Chunks) {
    struct Case {
        uint8_t level;
        std::optional<uint64_t> dictionary;
        std::optional<uint64_t> solid_block;
        uint64_t chunk;
    };
    // Without a solid block size the chunk is four times the dictionary, so 16 MiB gives 64 MiB; a
    // solid block size takes the place of that product. Either way the level's preset dictionary
    // is a lower bound, which is why a 1 MiB solid block gives 8 MiB at level 5.
    const Case cases[] = {
        {5, std::nullopt, std::nullopt, 32 * MiB},  // 4 x the 8 MiB preset
        {1, std::nullopt, std::nullopt, 4 * MiB},   // dictionary of at most 1 MiB
        {5, 512 * KiB, std::nullopt, 8 * MiB},      // 4 MiB, raised to the preset dictionary
        {5, 16 * MiB, std::nullopt, 64 * MiB},
        {5, std::nullopt, 10 * MiB, 10 * MiB},      // the solid block size
        {5, std::nullopt, 1 * MiB, 8 * MiB},        // never below the preset dictionary
        {0, std::nullopt, 256 * KiB, 256 * KiB},
    };
    for (const auto& c : cases) {
        auto o = options_for(Method::Lzma2, c.level);
        o.dictionary = c.dictionary;
        o.solid_block = c.solid_block;
        auto config = config_of(o, 4, true);
        EXPECT_EQ(config.chunk_size, c.chunk) << int(c.level);
        EXPECT_EQ(config.threads, 4u);
        EXPECT_TRUE(config.parallel);
    }
    // Single-threaded coders, one thread, or plain LZMA: one stream.
    for (auto [method, threads, mt] : {std::tuple{Method::Lzma2, 4u, false}, std::tuple{Method::Lzma2, 1u, true},
                                       std::tuple{Method::Lzma, 4u, true}}) {
        auto config = config_of(options_for(method, 5), threads, mt);
        // A chunk size of 0 stands for an undivided stream, and with nothing to share out the
        // requested threads come down to one.
        EXPECT_EQ(config.chunk_size, 0u);
        EXPECT_EQ(config.threads, 1u);
    }
}

TEST(SevenZipEncoderOptions, ThreadsAreLimitedToWhatFitsInMemory) {
    auto o = options_for(Method::Lzma2, 9);
    o.dictionary = 1 * GiB;
    const auto unlimited = config_of(o, 8, true);
    ASSERT_EQ(unlimited.threads, 8u);
    // Each thread holds its encoder (over 10 x the dictionary) and its chunk with the output.
    const uint64_t need = encoder_memory(unlimited);
    EXPECT_GT(need, 10 * GiB + 2 * unlimited.chunk_size);

    // encoder_memory is the need of one thread, so the ceiling is divided by it and rounded down:
    // 3 * need + 1 has room for three threads, not four, out of the eight requested.
    auto three = encoder_options(o, 8, true, 3 * need + 1);
    ASSERT_TRUE(three.has_value());
    EXPECT_EQ(three->threads, 3u);
    // A ceiling exactly equal to the need still counts as enough.
    auto one = encoder_options(o, 8, true, need);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->threads, 1u);
    // When not even one thread fits, the call refuses instead of returning zero threads, and
    // single-threaded mode gets no exemption.
    for (bool mt : {true, false}) {
        auto none = encoder_options(o, 8, mt, need / 2);
        ASSERT_FALSE(none.has_value());
        EXPECT_EQ(none.error().tag(), arkiv::Error::Tag::LimitExceeded);
        EXPECT_EQ(none.error().text(), "codec memory");
    }
    // Under this machine's own ceiling the chosen threads fit, or the call refuses.
    auto here = encoder_options(o, 8, true);
    // The result depends on the memory of the machine, so both outcomes are accepted, but a
    // returned configuration must keep threads times need within the ceiling.
    if (here) EXPECT_LE(here->threads * encoder_memory(*here), codecs::default_memory_ceiling());
    else EXPECT_EQ(here.error().tag(), arkiv::Error::Tag::LimitExceeded);
}

TEST(SevenZipEncoderOptions, PasswordAddsAesWithFreshSaltAndIv) {
    auto o = options_for(Method::Lzma2, 5);
    o.password = arkiv::Password(std::string_view("pw"));
    // Two calls with the same options, so a salt or IV that was fixed or derived from the password
    // would show up as equal below.
    auto a = config_of(o), b = config_of(o);
    ASSERT_TRUE(a.encryption && b.encryption);
    EXPECT_EQ(a.encryption->parameters.cycles_power, 19u);
    EXPECT_EQ(a.encryption->parameters.salt.size(), 16u);
    EXPECT_NE(a.encryption->parameters.salt, b.encryption->parameters.salt);
    EXPECT_NE(a.encryption->parameters.iv, b.encryption->parameters.iv);
    // The key is derived from the password as UTF-16LE.
    EXPECT_EQ(std::vector<uint8_t>(a.encryption->password.begin(), a.encryption->password.end()),
              (std::vector<uint8_t>{'p', 0, 'w', 0}));
}

}  // namespace
