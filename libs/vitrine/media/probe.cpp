/*
 * Recognises a WAVE, FLAC or ISO base media file by its leading tags and turns header fields into
 * label and value rows. probe checks the tags and the lengths, then hands over to the reader for
 * that layout. The small byte readers check no bounds themselves, so each caller must first make
 * sure that the bytes are there.
 */
#include "vitrine/media/probe.hpp"

#include <fmt/format.h>

#include <cstring>
#include <optional>

#include "vitrine/text.hpp"

namespace vitrine::media {

namespace {

constexpr size_t MAX_WAVE_CHUNKS = 1024;

uint16_t le16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t le32(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint64_t be64(std::span<const uint8_t> b, size_t at) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = (v << 8) | b[at + i];
    return v;
}
bool tag_is(std::span<const uint8_t> b, size_t at, const char* tag) { return std::memcmp(b.data() + at, tag, 4) == 0; }

std::string duration_text(double seconds) { return fmt::format("{:.3f} s", seconds); }

std::string codec_text(uint16_t tag) {
    if (tag == 1) return "PCM";
    if (tag == 3) return "IEEE float";
    return fmt::format("WAVE format 0x{:04x}", tag);
}

void probe_wave(std::span<const uint8_t> b, std::vector<MetadataRow>& rows) {
    const size_t n = b.size();
    uint64_t pos = 12;
    std::optional<uint32_t> data_size;
    uint32_t byte_rate = 0;
    for (size_t examined = 0; examined < MAX_WAVE_CHUNKS && pos + 8 <= n; ++examined) {
        uint32_t size = le32(b, pos + 4);
        uint64_t d = pos + 8;
        // The fields read below lie within the first 16 bytes of the chunk, so both its stated
        // size and the page must cover them. A data chunk needs only its 8-byte header, as its
        // contents usually run past the page.
        if (size >= 16 && tag_is(b, pos, "fmt ") && d + 16 <= n) {
            byte_rate = le32(b, d + 8);
            rows.push_back({"Codec", codec_text(le16(b, d))});
            rows.push_back({"Channels", fmt::format("{}", le16(b, d + 2))});
            rows.push_back({"Sample rate", fmt::format("{} Hz", le32(b, d + 4))});
            rows.push_back({"Bits per sample", fmt::format("{}", le16(b, d + 14))});
        } else if (tag_is(b, pos, "data")) {
            data_size = size;
        }
        // pos is below the page's length and size below 2^32: the sum cannot overflow 64 bits.
        pos = d + size + (size % 2);
    }
    // Worked out after the walk, so the two chunks may come in either order. 176400 bytes at 88200
    // a second give "2.000 s".
    if (data_size && byte_rate != 0)
        rows.push_back({"Duration", duration_text(static_cast<double>(*data_size) / byte_rate)});
}

void probe_flac(std::span<const uint8_t> b, std::vector<MetadataRow>& rows) {
    // The 8 bytes hold, from the top, 20 bits of sample rate, 3 of channels less one, 5 of bits
    // per sample less one and 36 of sample count, which gives the shifts 44, 41 and 36.
    uint64_t v = be64(b, 18);
    uint64_t rate = v >> 44;
    uint64_t channels = ((v >> 41) & 7) + 1;
    uint64_t bits = ((v >> 36) & 31) + 1;
    uint64_t samples = v & ((uint64_t{1} << 36) - 1);
    rows.push_back({"Sample rate", fmt::format("{} Hz", rate)});
    rows.push_back({"Channels", fmt::format("{}", channels)});
    rows.push_back({"Bits per sample", fmt::format("{}", bits)});
    if (rate != 0) rows.push_back({"Duration", duration_text(static_cast<double>(samples) / rate)});
}

}  // namespace

std::vector<MetadataRow> probe(std::span<const uint8_t> b) {
    std::vector<MetadataRow> rows;
    const size_t n = b.size();
    if (n < 4) return rows;
    if (tag_is(b, 0, "RIFF") && n >= 12 && tag_is(b, 8, "WAVE")) {
        probe_wave(b, rows);
    } else if (tag_is(b, 0, "fLaC") && n >= 26 && (b[4] & 0x7F) == 0 && b[5] == 0 && b[6] == 0 && b[7] == 34) {
        probe_flac(b, rows);
    } else if (n >= 12 && tag_is(b, 4, "ftyp")) {
        rows.push_back({"Container brand", decode_text(b.subspan(8, 4), TextEncoding::Utf8)});
    }
    return rows;
}

}  // namespace vitrine::media
