// Pictures made by ImageMagick at test time decode to the pixels ImageMagick itself reads from them;
// sizes fit the square; hostile headers fail before they drive an allocation.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "testkit.hpp"
#include "vitrine/thumbs/picture.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
// Defined just where the compiler reports AddressSanitizer, whose allocation hooks the huge header
// test counts with; in other builds that test skips itself.
#define ZARNIK_COUNT_ALLOCATIONS 1
#endif
#endif

namespace {

using vitrine::thumbs::decode_fitted;
using vitrine::thumbs::Picture;

// One picture format to try: how to make the file, and how far a channel may differ from the
// reference.
struct Fixture {
    const char* name;
    const char* make;  // convert arguments after the source picture, ending with the output name
    int tolerance;     // per channel, for lossy formats
};

// Each test gets a fixture object and so a folder of its own. make writes a picture from a recipe,
// and reference gives the pixels that the decoder's answer is compared with.
class Decode : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!testkit::have_tool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    }
    testkit::TempDir dir;

    // Runs a convert recipe in which SRC, ALPHA and OUT stand for file paths, and returns the
    // output's path. The two source pictures are made at the first call in a test and used again
    // by later ones; the fixed seed is there to keep the fractal the same from run to run.
    std::filesystem::path make(const std::string& recipe, const std::string& name) {
        auto source = dir / "source.png";
        auto alpha = dir / "alpha.png";
        if (!std::filesystem::exists(source)) {
            testkit::run_ok("convert -size 24x16 -seed 7 plasma:fractal " + testkit::sh_quote(source));
            testkit::run_ok("convert " + testkit::sh_quote(source) +
                            " \\( -size 16x24 gradient: -rotate 90 \\) -alpha off -compose copy_opacity -composite "
                            "PNG32:" +
                            testkit::sh_quote(alpha));
        }
        // Tokens are replaced as plain text, so a prefix stays joined to its path: PNG24:OUT
        // becomes PNG24:'<dir>/8-bit.png'. The search starts again from the front after each
        // replacement, so a path must not contain its own token; the match is case-sensitive,
        // which lets source.png and alpha.png pass.
        std::string command = recipe;
        for (auto [token, path] : {std::pair{"SRC", source}, std::pair{"ALPHA", alpha}, std::pair{"OUT", dir / name}})
            for (size_t at; (at = command.find(token)) != std::string::npos;)
                command.replace(at, std::string_view(token).size(), testkit::sh_quote(path));
        testkit::run_ok("convert " + command);
        return dir / name;
    }

    // ImageMagick's own reading of the first frame, as straight 8-bit RGBA.
    Picture reference(const std::filesystem::path& file) {
        // Raw RGBA has no header, so the size has to come from a separate call. The [0] picks the
        // first frame here and in the conversion below; without it an animation would print
        // several sizes and write several frames.
        auto size = testkit::run("identify -format '%w %h' " + testkit::sh_quote(file.string() + "[0]"));
        Picture picture;
        EXPECT_EQ(std::sscanf(size.out.c_str(), "%u %u", &picture.width, &picture.height), 2) << size.err;
        testkit::run_ok("convert " + testkit::sh_quote(file.string() + "[0]") +
                        " -depth 8 rgba:" + testkit::sh_quote(dir / "reference.rgba"));
        // The same file name serves each call and is overwritten, so the bytes are read before
        // another reference is made.
        picture.rgba = testkit::read_file(dir / "reference.rgba");
        return picture;
    }
};

// Each file is read twice, by ImageMagick and by the decoder, and compared channel by channel.
// Formats that lose nothing must match exactly, apart from the 16-bit reduction explained below.
TEST_F(Decode, EveryFormatGivesThePixelsImageMagickReads) {
    const Fixture fixtures[] = {
        {"8-bit.png", "SRC -depth 8 PNG24:OUT", 0},
        // libpng's reduction to 8 bits goes through its sRGB tables, one step off ImageMagick's rounding.
        {"16-bit.png", "SRC -depth 16 PNG48:OUT", 1},
        {"palette.png", "SRC -colors 16 PNG8:OUT", 0},
        {"interlaced.png", "SRC -interlace PNG PNG24:OUT", 0},
        {"alpha.png", "ALPHA PNG32:OUT", 0},
        {"progressive.jpg", "SRC -interlace JPEG -quality 90 OUT", 2},
        {"cmyk.jpg", "SRC -colorspace CMYK -quality 95 OUT", 2},
        {"animated.gif", "SRC -colors 64 \\( SRC -flop -colors 64 \\) OUT", 0},
        {"rle8.bmp", "SRC -type Palette -compress RLE BMP3:OUT", 0},
        {"32-bit.bmp", "ALPHA BMP:OUT", 0},
        {"pages.tif", "SRC -depth 8 \\( SRC -flop \\) OUT", 0},
        {"lossy.webp", "SRC -quality 80 OUT", 2},
        {"lossless.webp", "ALPHA -define webp:lossless=true OUT", 0},
        {"icon.ico", "ALPHA OUT", 0},
    };
    for (const Fixture& fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        auto file = make(fixture.make, fixture.name);
        Picture expected = reference(file);
        // The limit of 4096 is far above the 24x16 source, so nothing is shrunk and the pixels can
        // be compared one to one.
        auto decoded = decode_fitted(testkit::read_file(file), 4096);
        ASSERT_TRUE(decoded) << decoded.error();
        ASSERT_EQ(decoded->width, expected.width);
        ASSERT_EQ(decoded->height, expected.height);
        // The loop below indexes both buffers by the expected size, so a shorter decoded buffer
        // has to stop the test here.
        ASSERT_EQ(decoded->rgba.size(), expected.rgba.size());
        // Just the largest difference is kept, which gives one failure per format instead of one
        // for each differing channel.
        int worst = 0;
        for (size_t i = 0; i < expected.rgba.size(); i += 4) {
            // A transparent pixel's colour is nobody's business.
            size_t channels = expected.rgba[i + 3] == 0 && decoded->rgba[i + 3] == 0 ? 0 : 4;
            for (size_t c = 0; c < channels; ++c)
                worst = std::max(worst, std::abs(int(decoded->rgba[i + c]) - int(expected.rgba[i + c])));
        }
        EXPECT_LE(worst, fixture.tolerance);
    }
}

TEST_F(Decode, PicturesShrinkToFitTheSquare) {
    // The longer side becomes 160 and the other is scaled and rounded to nearest, but not below 1:
    // 10 * 160 / 1000 = 1.6 gives 2, 1 * 160 / 4000 = 0.04 gives 1, and 160 * 160 / 161 = 159.01
    // gives 159. A picture that already fits, such as 100x50, keeps its size.
    struct Case {
        uint32_t width, height, fitted_width, fitted_height;
    } cases[] = {{1000, 10, 160, 2}, {10, 1000, 2, 160}, {100, 50, 100, 50}, {4000, 1, 160, 1}, {161, 160, 160, 159}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        auto file = make("-size " + std::to_string(c.width) + "x" + std::to_string(c.height) + " xc:orange PNG24:OUT",
                         "plain.png");
        auto decoded = decode_fitted(testkit::read_file(file), 160);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->width, c.fitted_width);
        EXPECT_EQ(decoded->height, c.fitted_height);
        // The box filter keeps a flat colour flat.
        EXPECT_EQ(decoded->rgba[0], 255);
        // ImageMagick's orange is 255, 165, 0, so an uneven weight or a rounding error in the
        // filter would show in green first.
        EXPECT_EQ(decoded->rgba[1], 165);
        EXPECT_EQ(decoded->rgba[3], 255);
    }
}

TEST(BoxShrink, AveragesWhatFallsIntoEachPixelWeightedByAlpha) {
    // Black, white, red and blue. Red and blue each sum to 510, and 510 / 4 = 127.5 rounds up to
    // 128; green sums to 255, and 63.75 gives 64.
    Picture opaque{2, 2, {0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 255, 0, 0, 255, 255}};
    EXPECT_EQ(vitrine::thumbs::box_shrink(opaque, 1, 1).rgba, (std::vector<uint8_t>{128, 64, 128, 255}));
    // Transparent pixels lend no colour, only their transparency.
    Picture mostly_clear{2, 2, {255, 0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0}};
    // The one opaque pixel is red and the three clear ones are green. Weighted by alpha the colour
    // stays pure red, where a plain average would give 64 red and 191 green. Alpha itself is
    // averaged over all four: 255 / 4 = 63.75, so 64.
    EXPECT_EQ(vitrine::thumbs::box_shrink(mostly_clear, 1, 1).rgba, (std::vector<uint8_t>{255, 0, 0, 64}));
}

// --- hostile headers -------------------------------------------------------------------------------

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    // Highest byte first, the order PNG uses: 60000 is written as 00 00 EA 60.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}
void put_le(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    // Lowest byte first, in as many bytes as asked: 8 in four bytes is 08 00 00 00. Higher bytes
    // that do not fit are dropped.
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void png_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put_be32(out, uint32_t(data.size()));
    // The checksum covers the type and the data but not the length, so its start is marked after
    // the length is written. An empty chunk such as IEND still has a checksum over its four type
    // letters.
    size_t from = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, uint32_t(crc32(0, out.data() + from, uInt(out.size() - from))));
}

// A picture of 60000x60000 pixels in a few dozen bytes; as RGBA it would need 14,400,000,000
// bytes. The chunk checksums are correct, so the header cannot be turned down as damaged before
// its size is looked at.
std::vector<uint8_t> huge_png() {
    std::vector<uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> header;
    put_be32(header, 60000);
    put_be32(header, 60000);
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
    png_chunk(out, "IHDR", header);
    png_chunk(out, "IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    png_chunk(out, "IEND", {});
    return out;
}

// Thirty-five bytes that claim a screen of 65535x65535, the most that GIF's 16-bit fields can
// hold; as RGBA that is 17,179,344,900 bytes.
std::vector<uint8_t> huge_gif() {
    std::vector<uint8_t> out{'G', 'I', 'F', '8', '9', 'a'};
    put_le(out, 65535, 2);
    put_le(out, 65535, 2);
    out.insert(out.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // a global table of two colours
    out.insert(out.end(), {0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3b});
    return out;
}

std::vector<uint8_t> huge_tiff() {
    std::vector<uint8_t> out{'I', 'I', 42, 0};
    put_le(out, 8, 4);
    // Each row is a tag and its field type, where 3 is a 16-bit and 4 a 32-bit number. The values
    // below belong to the rows by position, so the two lists must change together, and TIFF wants
    // the tags in ascending order.
    const uint16_t tags[][2] = {{256, 4}, {257, 4}, {258, 3}, {259, 3}, {262, 3},
                                {273, 4}, {277, 3}, {278, 4}, {279, 4}};
    const uint32_t values[] = {100000, 100000, 8, 1, 1, 200, 1, 100000, 100};
    put_le(out, std::size(tags), 2);
    for (size_t i = 0; i < std::size(tags); ++i) {
        put_le(out, tags[i][0], 2);
        put_le(out, tags[i][1], 2);
        put_le(out, 1, 4);
        // Four bytes suit both field types: in little-endian order a 16-bit value sits in the
        // first two bytes of the field, with zeros after it.
        put_le(out, values[i], 4);
    }
    put_le(out, 0, 4);
    // The strip is declared as 100 bytes at offset 200, so the file is filled up to 300 to hold
    // it. The directory ends at 8 + 2 + 9 * 12 + 4 = 122, clear of the strip.
    out.resize(300, 0);
    return out;
}

#ifdef ZARNIK_COUNT_ALLOCATIONS
// The hooks see the allocations of the whole process, on whichever thread they happen, so both the
// switch and the sum are atomic.
std::atomic<bool> counting{false};
std::atomic<uint64_t> allocated{0};
// Adds up the sizes asked for while counting is on. It runs inside the allocator and must not
// allocate itself, or it would call itself again.
void count_malloc(const volatile void*, size_t size) {
    if (counting.load(std::memory_order_relaxed)) allocated.fetch_add(size, std::memory_order_relaxed);
}
// Frees are not subtracted, so the sum is a total over time and at least as high as the peak. The
// function exists because the hooks are installed as a pair.
void count_free(const volatile void*) {}
#endif

TEST(DecodeHostile, HugeHeadersAreTooLargeBeforeTheyAllocate) {
#ifndef ZARNIK_COUNT_ALLOCATIONS
    GTEST_SKIP() << "counts allocations through the sanitizer's hooks";
#else
    // Static, so that a repeated run in the same process does not install the hooks again and
    // count each allocation twice.
    static bool installed = __sanitizer_install_malloc_and_free_hooks(count_malloc, count_free) != 0;
    ASSERT_TRUE(installed);
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"png", huge_png()}, {"gif", huge_gif()}, {"tiff", huge_tiff()}};
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // Counting is on just around the decoder's call. The case data is built before it and the
        // assertions run after it, so neither adds to the sum.
        allocated = 0;
        counting = true;
        auto decoded = decode_fitted(bytes, 160);
        counting = false;
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error(), vitrine::thumbs::TOO_LARGE);
        // The bound is 67,108,864 bytes, far below the 14.4 billion or more that RGBA buffers of
        // the claimed sizes would take.
        EXPECT_LT(allocated.load(), uint64_t(64) << 20);
    }
#endif
}

TEST(DecodeHostile, DamageAndStrangersFailWithAText) {
    std::vector<uint8_t> cut_png = huge_png();
    // Twenty bytes are the signature (8), the chunk's length (4), its type (4) and the width (4),
    // so the file ends just before the height.
    cut_png.resize(20);
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"nothing", {}},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
        {"cut png", cut_png},
        {"jpeg marker only", {0xff, 0xd8, 0xff, 0xd9}},
        {"bmp magic only", {'B', 'M', 0, 0}},
        {"riff without webp", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}},
        {"ico without images", {0, 0, 1, 0, 0, 0}},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        auto decoded = decode_fitted(bytes, 160);
        ASSERT_FALSE(decoded);
        EXPECT_FALSE(decoded.error().empty());
    }
}

}  // namespace
