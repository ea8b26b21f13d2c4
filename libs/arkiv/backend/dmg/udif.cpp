/*
 * Builds, in memory, the metadata that turns a sequence of stored chunks into a UDIF disk image;
 * writing it out is left to the caller. Runs are gathered first, then wrapped into the block
 * table, which the property list carries as Base64 text. The trailer comes last, because it needs
 * the length of the finished property list. The functions share no state, so the order is imposed
 * only by what each one takes as input.
 */
#include "arkiv/backend/dmg/udif.hpp"

#include <algorithm>
#include <cstring>

#include "codecs/bytes.hpp"

namespace arkiv::backend::dmg {

// Adds exactly 40 bytes (two 4-byte words and four 8-byte ones); block_table divides by that size
// to count the runs.
void push_run(std::vector<uint8_t>& runs, uint32_t type, uint64_t first_sector, uint64_t sectors,
              uint64_t data_offset, uint64_t data_length) {
    codecs::put_be32(runs, type);
    codecs::put_be32(runs, 0);
    codecs::put_be64(runs, first_sector);
    codecs::put_be64(runs, sectors);
    codecs::put_be64(runs, data_offset);
    codecs::put_be64(runs, data_length);
}

std::string base64_lines(std::span<const uint8_t> bytes) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // 57 input bytes make one full line of 76 characters, hence one line feed per 57 bytes; the 8
    // leaves room for a padded last group.
    out.reserve(bytes.size() / 3 * 4 + bytes.size() / 57 + 8);
    size_t column = 0;
    auto put = [&](char c) {
        // Breaking before the next character, not after the 76th, keeps the end free of a line
        // feed: 57 bytes give 76 characters and no break, 58 give 76, a break and 4 more.
        if (column == 76) {
            out.push_back('\n');
            column = 0;
        }
        out.push_back(c);
        ++column;
    };
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        // Missing bytes of the last group count as zero bits: the single byte 0x4D gives group
        // 0x4D0000, indices 19 and 16, and so "TQ==".
        uint32_t group = uint32_t(bytes[i]) << 16;
        if (n > 1) group |= uint32_t(bytes[i + 1]) << 8;
        if (n > 2) group |= bytes[i + 2];
        put(ALPHABET[group >> 18 & 63]);
        put(ALPHABET[group >> 12 & 63]);
        put(n > 1 ? ALPHABET[group >> 6 & 63] : '=');
        put(n > 2 ? ALPHABET[group & 63] : '=');
    }
    return out;
}

std::vector<uint8_t> block_table(uint64_t sectors, std::span<const uint8_t> runs) {
    constexpr size_t HEADER = 204;
    // Sized once for header and runs: growing a 204-byte table by the runs made g++ 12 see a copy past
    // its end (-Warray-bounds) on the way through vector::insert.
    std::vector<uint8_t> out(HEADER + runs.size(), 0);
    std::memcpy(out.data(), "mish", 4);
    codecs::set_be32(&out[4], 1);
    codecs::set_be64(&out[16], sectors);
    codecs::set_be32(&out[36], 1);
    // The end run is counted too: two chunk runs and the end run are 120 bytes and give 3.
    codecs::set_be32(&out[200], uint32_t(runs.size() / 40));
    std::copy(runs.begin(), runs.end(), out.begin() + HEADER);
    return out;
}

std::string property_list(std::span<const uint8_t> table) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n"
        "\t<key>resource-fork</key>\n"
        "\t<dict>\n"
        "\t\t<key>blkx</key>\n"
        "\t\t<array>\n"
        "\t\t\t<dict>\n"
        "\t\t\t\t<key>Attributes</key>\n"
        "\t\t\t\t<string>0x0050</string>\n"
        "\t\t\t\t<key>Data</key>\n"
        "\t\t\t\t<data>\n";
    out += base64_lines(table);
    // base64_lines ends without a line feed, so this text supplies it.
    out +=
        "\n"
        "\t\t\t\t</data>\n"
        "\t\t\t\t<key>ID</key>\n"
        "\t\t\t\t<string>-1</string>\n"
        "\t\t\t\t<key>Name</key>\n"
        "\t\t\t\t<string>whole disk</string>\n"
        "\t\t\t</dict>\n"
        "\t\t</array>\n"
        "\t</dict>\n"
        "</dict>\n"
        "</plist>\n";
    return out;
}

std::vector<uint8_t> trailer(uint64_t data_fork_length, uint64_t xml_length, uint64_t sectors) {
    std::vector<uint8_t> out(TRAILER_SIZE, 0);
    std::memcpy(out.data(), "koly", 4);
    codecs::set_be32(&out[4], 4);
    codecs::set_be32(&out[8], uint32_t(TRAILER_SIZE));
    codecs::set_be64(&out[32], data_fork_length);
    // The property list is written directly behind the data fork, so the fork's length is also the
    // offset at which the XML starts.
    codecs::set_be64(&out[216], data_fork_length);
    codecs::set_be64(&out[224], xml_length);
    codecs::set_be64(&out[492], sectors);
    return out;
}

}  // namespace arkiv::backend::dmg
