#include "relic/nsis/parser.hpp"

#include <algorithm>
#include <cstring>

#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"
#include "relic/nsis/strings.hpp"

namespace relic::nsis {

namespace {

constexpr size_t FIRST_HEADER_ALIGN = 512;
constexpr size_t FIRST_HEADER_SIZE = 28;
constexpr uint32_t SIGNATURE = 0xDEADBEEF;
constexpr char MAGIC[] = "NullsoftInst";
constexpr uint32_t NO_CRC_FLAG = 4;

// The script header: flags, then (offset, count) pairs of its blocks.
constexpr size_t BLOCKS_AT = 4;
constexpr size_t ENTRIES_BLOCK = 2, STRINGS_BLOCK = 3;
constexpr size_t HEADER_MIN = BLOCKS_AT + 8 * 8;
// A command: its word and six parameters.
constexpr size_t COMMAND_SIZE = 28;
constexpr uint32_t CREATE_DIR = 11, EXTRACT_FILE = 20;
// The rendering work a script may cost: real scripts, whose names are a small part of their header,
// stay far below it; it grows with the header so that large installers are never cut short.
constexpr uint64_t RENDER_BUDGET_BASE = uint64_t(1) << 22, RENDER_BUDGET_PER_BYTE = 32;

using Failed = std::unexpected<std::string>;

// The method of a compressed stream from its first bytes: makensis writes LZMA with lc=3 lp=0
// pb=2, and each block of its bzip2 variant starts with 0x31.
Method sniff(std::span<const uint8_t> head) {
    if (head.size() >= 3 && head[0] == 0x5D && head[1] == 0 && head[2] == 0) return Method::Lzma;
    if (!head.empty() && head[0] == 0x31) return Method::Bzip2;
    return Method::Deflate;
}

std::optional<size_t> find_first_header(std::span<const uint8_t> file) {
    for (size_t at = 0; file.size() - at >= FIRST_HEADER_SIZE; at += FIRST_HEADER_ALIGN) {
        if (codecs::le32(file.data() + at + 4) == SIGNATURE && std::memcmp(file.data() + at + 8, MAGIC, 12) == 0)
            return at;
        if (file.size() - at < FIRST_HEADER_ALIGN) break;
    }
    return std::nullopt;
}

}  // namespace

std::expected<Installer, std::string> parse(std::span<const uint8_t> file, uint64_t limit) {
    if (file.size() > limit) return Failed("installer too large");
    auto at = find_first_header(file);
    if (!at) return Failed("no installer header found");
    const uint8_t* first = file.data() + *at;
    const uint32_t flags = codecs::le32(first);
    const uint32_t header_size = codecs::le32(first + 20);
    const uint32_t data_size = codecs::le32(first + 24);
    const uint32_t crc_size = (flags & NO_CRC_FLAG) ? 0 : 4;
    if (data_size < FIRST_HEADER_SIZE + 4 + crc_size || data_size > file.size() - *at)
        return Failed("installer data truncated");
    if (header_size < HEADER_MIN) return Failed("script header too small");
    const std::span<const uint8_t> body = file.subspan(*at + FIRST_HEADER_SIZE, data_size - FIRST_HEADER_SIZE - crc_size);

    Installer out;
    if (crc_size != 0) {
        const size_t crc_at = *at + data_size - 4;
        const size_t from = std::min(CRC_START, crc_at);
        out.crc_intact =
            codecs::crc32_update(0, file.subspan(from, crc_at - from)) == codecs::le32(file.data() + crc_at);
    }
    // Non-solid: the header is the first record of the data block, a size word with the
    // compressed bit and the stream, checked by decoding to exactly the size the first header gives.
    const uint32_t word = codecs::le32(body.data());
    const uint64_t record_size = word & ~COMPRESSED_BIT;
    if ((word & COMPRESSED_BIT) && record_size <= body.size() - 4) {
        const auto packed = body.subspan(4, size_t(record_size));
        out.method = sniff(packed);
        if (auto header = decode_all(out.method, packed, header_size, true)) {
            out.header = std::move(*header);
            out.data_offset = *at + FIRST_HEADER_SIZE + 4 + record_size;
        }
    }
    if (out.header.empty() && word == header_size && header_size <= body.size() - 4) {
        out.method = Method::None;
        out.header.assign(body.begin() + 4, body.begin() + 4 + header_size);
        out.data_offset = *at + FIRST_HEADER_SIZE + 4 + header_size;
    }
    if (out.header.empty()) {
        // Solid: one stream holding the header's size word, the header and then every file.
        out.method = sniff(body);
        auto block = decode_all(out.method, body, MAX_SOLID_BLOCK);
        if (!block || block->size() < 4 || codecs::le32(block->data()) != header_size || block->size() - 4 < header_size)
            return Failed("bad compressed script header");
        out.solid = true;
        out.header.assign(block->begin() + 4, block->begin() + 4 + header_size);
        out.solid_base = 4 + uint64_t(header_size);
        out.solid_block = std::move(*block);
    }

    const auto strings_at = codecs::le32(out.header.data() + BLOCKS_AT + 8 * STRINGS_BLOCK);
    if (strings_at > out.header.size()) return Failed("string table out of range");
    const auto strings = std::span<const uint8_t>(out.header).subspan(strings_at);
    // The table starts with the empty string: one NUL byte, or one NUL unit in a Unicode installer.
    out.unicode = strings.size() >= 2 && strings[0] == 0 && strings[1] == 0;
    return out;
}

std::expected<std::vector<FileCommand>, std::string> file_commands(const Installer& installer) {
    const std::span<const uint8_t> header(installer.header);
    const uint8_t* blocks = header.data() + BLOCKS_AT;
    const uint32_t commands_at = codecs::le32(blocks + 8 * ENTRIES_BLOCK);
    const uint32_t count = codecs::le32(blocks + 8 * ENTRIES_BLOCK + 4);
    const uint32_t strings_at = codecs::le32(blocks + 8 * STRINGS_BLOCK);
    if (commands_at > header.size() || count > (header.size() - commands_at) / COMMAND_SIZE)
        return std::unexpected(std::string("command table out of range"));
    if (count > MAX_COMMANDS) return std::unexpected(std::string("too many commands"));
    if (strings_at > header.size()) return std::unexpected(std::string("string table out of range"));
    StringTable strings(header.subspan(strings_at), installer.unicode,
                        RENDER_BUDGET_BASE + RENDER_BUDGET_PER_BYTE * header.size());

    std::vector<FileCommand> out;
    // Files are extracted relative to the folder the last SetOutPath chose.
    std::string outdir;
    for (uint32_t i = 0; i < count; ++i) {
        const auto record = header.subspan(commands_at + size_t(i) * COMMAND_SIZE, COMMAND_SIZE);
        const uint32_t which = codecs::le32(record.data());
        const uint32_t first = codecs::le32(record.data() + 4), second = codecs::le32(record.data() + 8);
        if (which == CREATE_DIR && second != 0) {  // SetOutPath: the folder, then "make it current"
            outdir = strings.render(first, outdir).value_or(std::string());
        } else if (which == EXTRACT_FILE) {
            auto name = strings.render(second, outdir);  // after the overwrite mode
            if (name && !strings.starts_with_folder(second) && !outdir.empty())
                name = strings.charge(outdir.size()) ? std::optional(outdir + "\\" + *name) : std::nullopt;
            out.push_back(FileCommand{record, std::move(name)});
        }
    }
    return out;
}

}  // namespace relic::nsis
