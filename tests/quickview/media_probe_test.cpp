// The media probe against hand-built headers and against ffprobe's reading of files sox, flac and
// ffmpeg make.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <map>
#include <string>

#include "testkit.hpp"
#include "vitrine/media/probe.hpp"
#include "vitrine/media_type.hpp"

namespace {

using vitrine::media::MetadataRow;
using vitrine::media::probe;
using Bytes = std::vector<uint8_t>;

// Copies exactly four characters, so a tag must have at least that many; "fmt " needs its space.
void put_tag(Bytes& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }
// Low byte first, as RIFF stores numbers: 0xFFFE becomes FE FF.
void put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// The body is 2 + 2 + 4 + 4 + 2 + 2 = 16 bytes, the size written ahead of it. The block size is
// worked out, for example 2 channels of 16 bits make 4 bytes, but the byte rate is the caller's,
// so a case can make it 0.
void put_fmt(Bytes& b, uint16_t tag, uint16_t channels, uint32_t rate, uint32_t byte_rate, uint16_t bits) {
    put_tag(b, "fmt ");
    put32(b, 16);
    put16(b, tag);
    put16(b, channels);
    put32(b, rate);
    put32(b, byte_rate);
    put16(b, uint16_t(channels * bits / 8));
    put16(b, bits);
}
// The size in the header and the number of zero bytes that follow are separate, so a chunk can
// claim more than the page holds or carry a padding byte.
void put_chunk(Bytes& b, const char* tag, uint32_t size, size_t present) {
    put_tag(b, tag);
    put32(b, size);
    b.insert(b.end(), present, 0);
}
Bytes riff_wave() {
    Bytes b;
    put_tag(b, "RIFF");
    // The RIFF size stays 0 in all the WAVE cases, so the expected rows also show that the probe
    // does not rely on it.
    put32(b, 0);
    put_tag(b, "WAVE");
    return b;
}

// Drops the order of the rows. Tests that care about order compare the vector itself.
std::map<std::string, std::string> as_map(const std::vector<MetadataRow>& rows) {
    std::map<std::string, std::string> m;
    for (const auto& row : rows) m[std::string(row.label)] = row.value;
    return m;
}

TEST(MediaProbe, CanonicalPcmWave) {
    Bytes b = riff_wave();
    put_fmt(b, 1, 2, 44100, 176400, 16);
    // The duration comes from the declared size: 176400 bytes at 176400 bytes a second is 1.000 s,
    // although 16 bytes are present.
    put_chunk(b, "data", 176400, 16);  // the page need not hold the samples
    std::vector<MetadataRow> want{{"Codec", "PCM"},
                                  {"Channels", "2"},
                                  {"Sample rate", "44100 Hz"},
                                  {"Bits per sample", "16"},
                                  {"Duration", "1.000 s"}};
    EXPECT_EQ(probe(b), want);
}

TEST(MediaProbe, WaveChunkWalk) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::vector<MetadataRow> want;
    };
    std::vector<Case> cases;
    {  // data before fmt: the duration is known when the walk ends
        Bytes b = riff_wave();
        put_chunk(b, "data", 8000, 0);
        // Adds the 8000 bytes the header declares, so that the next chunk starts where the walk
        // looks for it. The duration is 8000 / 32000 = 0.250 s.
        b.resize(b.size() + 8000);
        put_fmt(b, 3, 1, 8000, 32000, 32);
        cases.push_back({"data first",
                         b,
                         {{"Codec", "IEEE float"},
                          {"Channels", "1"},
                          {"Sample rate", "8000 Hz"},
                          {"Bits per sample", "32"},
                          {"Duration", "0.250 s"}}});
    }
    {  // byte rate 0: no duration
        Bytes b = riff_wave();
        // A byte rate of 0 cannot be divided by, so the Duration row is left out and the others
        // stay. A format tag without a name of its own is shown in hex.
        put_fmt(b, 0xFFFE, 6, 48000, 0, 24);
        put_chunk(b, "data", 100, 0);
        cases.push_back({"byte rate 0",
                         b,
                         {{"Codec", "WAVE format 0xfffe"},
                          {"Channels", "6"},
                          {"Sample rate", "48000 Hz"},
                          {"Bits per sample", "24"}}});
    }
    {  // an odd chunk is padded by one byte before the next header
        Bytes b = riff_wave();
        // Declares 3 bytes and writes 4, the last being the padding. A walk that ignored it would
        // look for "fmt " one byte too early and lose every row.
        put_chunk(b, "LIST", 3, 4);
        put_fmt(b, 1, 1, 1000, 2000, 16);
        // 3000 / 2000 gives 1.500 s with none of the samples present.
        put_chunk(b, "data", 3000, 0);
        cases.push_back({"odd padding",
                         b,
                         {{"Codec", "PCM"},
                          {"Channels", "1"},
                          {"Sample rate", "1000 Hz"},
                          {"Bits per sample", "16"},
                          {"Duration", "1.500 s"}}});
    }
    {  // 2,000 empty chunks before fmt: the walk stops after 1,024 and finds nothing
        Bytes b = riff_wave();
        // Empty chunks still cost an 8-byte header each, so a long run of them is cheap to make;
        // the limit on the walk bounds the work such a file can cause.
        for (int i = 0; i < 2000; ++i) put_chunk(b, "junk", 0, 0);
        put_fmt(b, 1, 1, 1000, 2000, 16);
        cases.push_back({"2,000 chunks", b, {}});
    }
    {  // 1,023 chunks before fmt: the 1,024th is still examined
        Bytes b = riff_wave();
        // With the case above this fixes the limit from both sides: the fmt chunk is number 1,024
        // here and number 2,001 there. No data chunk follows, so there is no Duration row.
        for (int i = 0; i < 1023; ++i) put_chunk(b, "junk", 0, 0);
        put_fmt(b, 1, 1, 1000, 2000, 16);
        cases.push_back({"1,024th chunk",
                         b,
                         {{"Codec", "PCM"}, {"Channels", "1"}, {"Sample rate", "1000 Hz"}, {"Bits per sample", "16"}}});
    }
    {  // a fmt chunk cut by the page end is skipped; a huge size ends the walk
        Bytes b = riff_wave();
        // The next header would lie far past the end of the page. The sum must not be made in 32
        // bits: 0xFFFFFFFF plus its padding byte wraps to 0, and the walk would go on to the fmt
        // chunk right behind.
        put_chunk(b, "data", 0xFFFFFFFF, 0);
        put_fmt(b, 1, 1, 1000, 2000, 16);
        cases.push_back({"huge chunk", b, {}});
        Bytes cut = riff_wave();
        put_fmt(cut, 1, 1, 1000, 2000, 16);
        // The chunk still declares 16 bytes but 15 remain. No row may be built from a partial
        // body.
        cut.resize(cut.size() - 1);
        cases.push_back({"cut fmt", cut, {}});
    }
    for (const Case& c : cases) EXPECT_EQ(probe(c.bytes), c.want) << c.name;
}

// Builds the "fLaC" marker, a 4-byte block header and a 34-byte body, 42 bytes in all. Block type
// and length are parameters so that a test can make a header the probe must refuse; the body stays
// 34 bytes whatever length is declared.
Bytes flac_header(uint8_t block_type, uint32_t length, uint32_t rate, uint32_t channels, uint32_t bits,
                  uint64_t samples) {
    Bytes b{'f', 'L', 'a', 'C', block_type, uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)};
    b.resize(18, 0);  // block sizes, frame sizes
    // From the top: 20 bits of sample rate, 3 of channels less one, 5 of bits per sample less one,
    // and 36 of sample count. Stereo is therefore stored as 1 and 16 bits as 15. Channels and bits
    // must be at least 1, or the subtraction wraps and spills into the other fields.
    uint64_t v = (uint64_t(rate) << 44) | (uint64_t(channels - 1) << 41) | (uint64_t(bits - 1) << 36) | samples;
    // High byte first, unlike put32, since FLAC is big-endian. The eight bytes land at offsets 18
    // to 25.
    for (int i = 7; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
    b.resize(42, 0);
    return b;
}

TEST(MediaProbe, FlacStreamInfo) {
    // 0x80 is the last-block flag with type 0, so the flag has to be masked off before the type is
    // compared. 88200 samples at 44100 Hz last 2.000 s.
    EXPECT_EQ(probe(flac_header(0x80, 34, 44100, 2, 16, 88200)),
              (std::vector<MetadataRow>{
                  {"Sample rate", "44100 Hz"}, {"Channels", "2"}, {"Bits per sample", "16"}, {"Duration", "2.000 s"}}));
    // A sample count of 0 still gives a Duration row, unlike a rate of 0, which would be a
    // division by zero.
    EXPECT_EQ(as_map(probe(flac_header(0, 34, 96000, 1, 24, 0)))["Duration"], "0.000 s");
    EXPECT_EQ(probe(flac_header(0, 34, 0, 1, 8, 10)).size(), 3u);  // rate 0: no duration
    // Block type 1 is not the stream information, and the next line's length of 33 is one short of
    // what that block needs. Both give no rows, although the bytes behind them are good.
    EXPECT_TRUE(probe(flac_header(1, 34, 44100, 2, 16, 1)).empty());
    EXPECT_TRUE(probe(flac_header(0, 33, 44100, 2, 16, 1)).empty());
    Bytes cut = flac_header(0, 34, 44100, 2, 16, 1);
    // 25 bytes end one short of the packed field, which reaches through offset 25.
    cut.resize(25);
    EXPECT_TRUE(probe(cut).empty());
}

TEST(MediaProbe, BrandsAndShortInput) {
    // The brand is the four bytes after "ftyp". The box declares 0x18 = 24 bytes and 16 are
    // present, so the probe must not insist on the whole box.
    Bytes mp4{0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0};
    EXPECT_EQ(probe(mp4), (std::vector<MetadataRow>{{"Container brand", "isom"}}));
    // The byte 0xFF cannot occur in UTF-8. It alone is replaced, by U+FFFD, and the characters
    // around it stay, the final space included.
    Bytes bad{0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'q', 't', 0xFF, ' '};
    EXPECT_EQ(as_map(probe(bad))["Container brand"], "qt\xEF\xBF\xBD ");
    EXPECT_TRUE(probe(Bytes{'R', 'I', 'F'}).empty());
    // AVI shares the RIFF marker, so the form type at offset 8 has to be checked too.
    Bytes avi{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' ', 'L', 'I', 'S', 'T'};
    EXPECT_TRUE(probe(avi).empty());
}

// The extension is matched without regard to case. A name with no dot, a name that ends in one and
// an extension not in the table all give no type.
TEST(MediaTypeName, ByExtension) {
    struct Case {
        const char* name;
        std::optional<std::string_view> want;
    } cases[] = {
        {"Song.FLAC", "FLAC audio"},   {"a.wav", "WAVE audio"},       {"clip.MoV", "ISO base media / QuickTime"},
        {"x.webm", "Matroska / WebM"}, {"archive.tar", std::nullopt}, {"README", std::nullopt},
        {"name.", std::nullopt},       {"v.opus", "Ogg audio"}};
    for (const Case& c : cases) EXPECT_EQ(vitrine::media_type_name(c.name), c.want) << c.name;
}

// ffprobe's reading of a file: stream 0's fields and the format's.
std::map<std::string, std::string> ffprobe(const std::filesystem::path& file) {
    // ffprobe prints sections between lines such as [STREAM] and [/STREAM], with key=value lines
    // inside. The two flags below say which section the walk is in, and lines outside both are
    // dropped.
    auto r = testkit::run("ffprobe -v error -show_streams -show_format " + testkit::sh_quote(file.string()));
    std::map<std::string, std::string> fields;
    bool first_stream = false, in_format = false;
    size_t at = 0;
    while (at < r.out.size()) {
        // A last line without a newline is still taken: `end` is npos, the rest becomes the line,
        // and `at` moves to the end to stop the loop.
        size_t end = r.out.find('\n', at);
        std::string line = r.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? r.out.size() : end + 1;
        // Once stream 0 has left its codec name, a later [STREAM] line leaves the flag off, so a
        // second stream cannot overwrite the first one's fields.
        if (line == "[STREAM]") first_stream = !fields.contains("stream.codec_name");
        else if (line == "[FORMAT]") in_format = true;
        else if (line.starts_with("[/")) first_stream = in_format = false;
        else if (size_t eq = line.find('='); eq != std::string::npos) {
            // Splits at the first '=', so a value may contain others. A tag line keeps its prefix
            // in the key, as in "format.TAG:major_brand".
            std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            if (first_stream) fields["stream." + key] = value;
            if (in_format) fields["format." + key] = value;
        }
    }
    return fields;
}

// The text must be a number. A field ffprobe did not report arrives as an empty string, std::stod
// throws on it, and the test fails.
std::string three_decimals(const std::string& seconds) { return fmt::format("{:.3f} s", std::stod(seconds)); }

TEST(MediaProbe, AgreesWithFfprobeOnSoxAndFlacAudio) {
    TESTKIT_REQUIRE_TOOL("sox");
    TESTKIT_REQUIRE_TOOL("flac");
    TESTKIT_REQUIRE_TOOL("ffprobe");
    testkit::TempDir dir;
    struct Case {
        const char* file;
        const char* sox_options;
        const char* codec;  // empty for FLAC, which has no codec row
    } cases[] = {
        {"mono16.wav", "-r 22050 -b 16 -c 1", "PCM"},
        {"wide24.wav", "-r 48000 -b 24 -c 2", "WAVE format 0xfffe"},
        {"six.wav", "-r 44100 -b 16 -c 6", "WAVE format 0xfffe"},
        {"tone.flac", "-r 44100 -b 16 -c 2", ""},
    };
    for (const Case& c : cases) {
        auto path = dir / c.file;
        // For FLAC, sox writes a WAVE file and the flac tool encodes it to `path`; the other cases
        // are written to `path` directly.
        std::string target = std::string(c.file).ends_with(".flac") ? (dir / "src.wav").string() : path.string();
        testkit::run_ok(fmt::format("sox -n {} {} synth 1.3 sine 440", c.sox_options, testkit::sh_quote(target)));
        if (std::string(c.file).ends_with(".flac"))
            testkit::run_ok(
                fmt::format("flac -s -f -o {} {}", testkit::sh_quote(path.string()), testkit::sh_quote(target)));
        auto rows = as_map(probe(testkit::read_file(path)));
        auto oracle = ffprobe(path);
        SCOPED_TRACE(c.file);
        EXPECT_EQ(rows["Sample rate"], oracle["stream.sample_rate"] + " Hz");
        EXPECT_EQ(rows["Channels"], oracle["stream.channels"]);
        std::string bits = oracle["stream.bits_per_sample"];
        // Where ffprobe reports 0 bits per sample, as it does for FLAC, the real width is in the
        // raw field.
        if (bits == "0") bits = oracle["stream.bits_per_raw_sample"];
        EXPECT_EQ(rows["Bits per sample"], bits);
        EXPECT_EQ(rows["Duration"], three_decimals(oracle["stream.duration"]));
        if (*c.codec) EXPECT_EQ(rows["Codec"], c.codec);
    }
}

TEST(MediaProbe, AgreesWithFfprobeOnIsoBrands) {
    TESTKIT_REQUIRE_TOOL("ffmpeg");
    testkit::TempDir dir;
    for (const char* name : {"clip.mp4", "sound.m4a", "movie.mov", "old.avi"}) {
        auto path = dir / name;
        // An .m4a takes a tone as its input; the other names take a tiny video of one colour.
        std::string input = std::string(name).ends_with(".m4a")
                                ? "-f lavfi -i sine=duration=0.2 -c:a aac"
                                : "-f lavfi -i color=size=32x32:duration=0.2 -c:v mpeg4";
        testkit::run_ok(fmt::format("ffmpeg -v error -y {} {}", input, testkit::sh_quote(path.string())));
        auto rows = probe(testkit::read_file(path));
        SCOPED_TRACE(name);
        // The AVI is the counter-example: it has no brand and is not WAVE, so the probe must
        // return nothing. It leaves the loop here because the checks below expect one row.
        if (std::string(name).ends_with(".avi")) {
            EXPECT_TRUE(rows.empty());
            continue;
        }
        ASSERT_EQ(rows.size(), 1u);
        // The brand depends on the container ffmpeg writes, so it is compared with ffprobe's
        // reading and not with a fixed text. Padding spaces in the brand count.
        EXPECT_EQ(rows[0].value, ffprobe(path)["format.TAG:major_brand"]);
    }
}

}  // namespace
