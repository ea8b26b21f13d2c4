// The section stream of an FFS file: executables and raw data become items, compressed and
// GUID-defined sections are decoded or entered, embedded volumes are walked again, and the
// user-interface, version and dependency sections feed names instead of becoming entries.
#include <algorithm>
#include <cstring>

#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"
#include "codecs/decoder.hpp"
#include "codecs/try.hpp"
#include "codecs/utf8.hpp"
#include "relic/codec/lzh.hpp"
#include "relic/uefi/uefi.hpp"

namespace relic::uefi {

namespace {

// Declared sizes above this are corrupt, including the all-ones size that the LZMA layout uses for
// "unknown". Sizes between the store's limit and this one pass here and are refused by reserve as
// Unsupported.
constexpr uint64_t MAX_LZMA_OUTPUT = 0x40000000;
// Rendered dependency text of fewer bytes than this gets no entry; longer text becomes an item.
constexpr size_t DEPEX_INLINE_LIMIT = 512;

// Both GUIDs are in stored byte order, so they compare directly with what guid_at copies out.
const Guid CRC_GUID = {0xB0, 0xCD, 0x1B, 0xFC, 0x31, 0x7D, 0xAA, 0x49, 0x93, 0x6A, 0xA4, 0x60, 0x0D, 0x9D, 0xD0, 0x83};
const Guid LZMA_GUID = {0x98, 0x58, 0x4E, 0xEE, 0x14, 0x39, 0x59, 0x42, 0x9D, 0x6E, 0xDC, 0x7B, 0xD7, 0x94, 0x03, 0xCF};

// Gives the default item name, which the cases in walk_sections may replace. Unlisted types are
// shown in hex without padding: 0x1A gives "0x1A" and 0x05 gives "0x5".
std::string type_name(uint8_t type) {
    switch (type) {
        case 0x01: return "COMPRESSION";
        case 0x02: return "GUID";
        case 0x10: return "efi";
        case 0x11: return "PIC";
        case 0x12: return "te";
        case 0x13: return "DXE_DEPEX";
        case 0x14: return "VERSION";
        case 0x15: return "USER_INTERFACE";
        case 0x16: return "COMPATIBILITY16";
        case 0x17: return "VOLUME";
        case 0x18: return "FREEFORM_SUBTYPE_GUID";
        case 0x19: return "raw";
        case 0x1B: return "PEI_DEPEX";
        default: {
            static const char digits[] = "0123456789ABCDEF";
            std::string s = "0x";
            if (type >= 16) s += digits[type >> 4];
            s += digits[type & 15];
            return s;
        }
    }
}

// The LZMA "alone" layout: properties, dictionary, 64-bit size, stream.
Result<size_t> decode_lzma(ItemStore& store, std::span<const uint8_t> bytes) {
    // Five property bytes and an eight-byte size make 13; the compressed stream starts right after
    // them.
    if (bytes.size() < 13) return structure();
    const uint64_t size = codecs::le64(bytes.data() + 5);
    if (size > MAX_LZMA_OUTPUT) return structure();
    // Must come before the output vector is allocated, since the size is taken from the image.
    ZK_CHECK(reserve(store, size));
    codecs::DecoderOptions options;
    options.properties.assign(bytes.begin(), bytes.begin() + 5);
    options.unpacked_size = size;
    auto decoder = codecs::make_decoder(codecs::Method::Lzma,
                                        std::make_unique<codecs::io::MemoryReader>(bytes.subspan(13)), options);
    if (!decoder) return structure();
    std::vector<uint8_t> out(static_cast<size_t>(size));
    auto filled = codecs::io::read_full(**decoder, out);
    // The output must be filled completely; a stream that ends early is damaged.
    if (!filled || *filled != out.size()) return structure();
    uint8_t extra = 0;
    auto more = (*decoder)->read(std::span<uint8_t>(&extra, 1));
    // One byte is requested beyond the declared size, so a stream that yields more than it
    // declared is refused. A failure of this extra read does not count as an error.
    if (more && *more != 0) return structure();
    return add_blob(store, std::move(out));
}

Result<size_t> decode_tiano(ItemStore& store, std::span<const uint8_t> packed, uint64_t size) {
    // The declared size is checked against what the store may still hold before the decoder
    // allocates its output.
    ZK_CHECK(reserve(store, size));
    // The input does not say which of the two variants it uses, so 19 is tried first and 14 after
    // it fails. If both fail, the error of the second attempt is the one reported.
    auto out = codec::lzh::decompress(packed, size, 19);
    if (!out) out = codec::lzh::decompress(packed, size, 14);
    if (!out) return std::unexpected(out.error());
    return add_blob(store, std::move(*out));
}

}  // namespace

// Accepts a string whose first zero unit is also its last unit. 41 00 00 00 gives "A", while 41 00
// alone has no terminator and gives nothing, as does any data after the zero. A lone terminator
// gives an empty string, which still counts as readable.
std::optional<std::string> read_ucs2(std::span<const uint8_t> bytes) {
    if (bytes.size() < 2 || bytes.size() % 2) return std::nullopt;
    for (size_t i = 0; i < bytes.size(); i += 2)
        if (codecs::le16(bytes.data() + i) == 0) {
            if (i + 2 != bytes.size()) return std::nullopt;
            return codecs::utf16le_to_utf8(bytes.first(i));
        }
    return std::nullopt;
}

// Renders one opcode after another, each followed by "; ", so 03 08 becomes "AND; END; ". An
// opcode above 9 or a cut-off GUID gives no text, and walk_sections then keeps the section as a
// binary item. An empty body gives an empty text, not a failure.
std::optional<std::string> render_depex(std::span<const uint8_t> body) {
    static const char* names[10] = {"BEFORE", "AFTER", "PUSH", "AND", "OR", "NOT", "TRUE", "FALSE", "END", "SOR"};
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
        const uint8_t op = body[i];
        if (op > 9) return std::nullopt;
        out += names[op];
        // The first three opcodes carry a 16-byte GUID operand, shown in its short form.
        if (op <= 2) {
            if (body.size() - i - 1 < 16) return std::nullopt;
            out += " " + format_guid(guid_at(body, i + 1), false);
            // Skips the operand; the loop's own increment steps over the opcode.
            i += 16;
        }
        out += "; ";
    }
    return out;
}

// Guesses a file extension from the leading bytes; walk_sections uses it as the item's name and
// keeps "raw" when nothing matches. Two-letter signatures occur by chance, so BM and MZ need
// further evidence from their headers.
std::optional<std::string> sniff_raw(std::span<const uint8_t> b) {
    const size_t n = b.size();
    auto starts = [&](const char* s, size_t len) { return n >= len && std::memcmp(b.data(), s, len) == 0; };
    if (starts("BM", 2)) {
        // A bitmap stores its file size at 2 and the offset of its pixels at 10; both must lie
        // within the data.
        if (n >= 14 && n >= codecs::le32(b.data() + 2) && n >= codecs::le32(b.data() + 10)) return "bmp";
        return std::nullopt;
    }
    if (starts("RIFF", 4)) {
        if ((n >= 12 && std::memcmp(b.data() + 8, "WAVE", 4) == 0) || (n >= 16 && std::memcmp(b.data() + 12, "fmt ", 4) == 0))
            return "wav";
        return "riff";
    }
    if (starts("MZ", 2)) {
        if (n >= 512) {
            const uint32_t at = codecs::le32(b.data() + 60);
            // The DOS header holds the offset of the PE header at 60. It must be a multiple of 8,
            // at most 0xFFF, and leave 512 bytes from there, so an offset of 0x80 needs at least
            // 640 bytes.
            if (at % 8 == 0 && at <= 0xFFF && n >= uint64_t(at) + 512 && std::memcmp(b.data() + at, "PE\0\0", 4) == 0)
                return "pe";
        }
        return std::nullopt;
    }
    if (starts("GIF89a", 6)) return "gif";
    if (starts("\x89PNG\r\n\x1a\n", 8)) return "png";
    if (starts("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10)) return "jpg";
    if (starts("\x55\xAA", 2)) return "rom";
    return std::nullopt;
}

// Walks one stream and recurses into encapsulated ones. It gives true at a proper end, false when
// a section's size field cannot be right, and an error for other damage, which stops the whole
// parse. Items pushed before a false result stay in the store; parse_volume then adds an [ERROR]
// item beside them.
Result<bool> walk_sections(ItemStore& store, size_t blob, uint64_t offset, uint64_t length, const Walk& walk,
                           uint32_t depth) {
    // The offset is compared first so that the subtraction cannot wrap.
    if (depth > MAX_DEPTH || offset > store.blobs[blob].size() || store.blobs[blob].size() - offset < length)
        return structure();
    // Decoding adds blobs while this span is in use. Growing the outer vector moves the inner
    // ones, whose buffers stay where they are, so the span remains valid.
    const auto s = std::span<const uint8_t>(store.blobs[blob]).subspan(size_t(offset), size_t(length));
    uint64_t p = 0;
    bool first = true;
    for (;;) {
        // The last section may end without padding. In a stream of 10 bytes, rounding 10 up to 12
        // first would pass the end and be reported as damage.
        if (!first && p == length) return true;
        first = false;
        // Sections start on 4-byte boundaries counted from the start of the stream, not of the
        // blob.
        p = (p + 3) & ~uint64_t(3);
        // One to three bytes left over cannot hold a section header.
        if (p > length || (length - p >= 1 && length - p <= 3)) return structure();
        if (p == length) return true;
        const uint8_t* h = s.data() + p;
        // The 24-bit size includes the four header bytes.
        const uint64_t size = uint64_t(h[0]) | uint64_t(h[1]) << 8 | uint64_t(h[2]) << 16;
        const uint8_t type = h[3];
        // A size below 4 would not even cover the header, and 0 would keep the loop in place.
        if (size < 4 || size > length - p) return false;

        Item item;
        item.parent = walk.parent;
        item.decoded = walk.decoded;
        item.method = walk.method;
        item.name = type_name(type);
        item.blob = blob;
        item.offset = offset + p + 4;
        item.length = size - 4;
        item.numbered = true;
        const auto body = s.subspan(size_t(p + 4), size_t(size - 4));
        // Stays true for a section that is to become an entry; a case clears it once the section
        // has been entered, rendered or used as a name.
        bool plain = true;

        // Takes a copy, so item stays usable after the folder is pushed. Folders carry no index.
        auto container = [&](Item c) -> Result<size_t> {
            c.numbered = false;
            return push_container(store, std::move(c));
        };
        switch (type) {
            case 0x17: {
                // When this folder folds into its child, "VOLUME" is left out of the joined name.
                item.name_contributing = false;
                ZK_TRY(index, container(item));
                ZK_CHECK(parse_volume(store, blob, offset + p + 4, size - 4, size - 4, Walk{index, walk.decoded, walk.method},
                                      depth + 1));
                plain = false;
                break;
            }
            case 0x02: {
                // The header is 4 common bytes, a 16-byte GUID, a 2-byte data offset and 2 more
                // bytes, 24 in all.
                if (size < 24) return structure();
                const uint64_t data_offset = codecs::le16(h + 20);
                if (data_offset < 24 || data_offset > size) return structure();
                const Guid g = guid_at(s, size_t(p + 4));
                guid_name(item, g, false);
                // Bytes between the fixed header and the content belong to the GUID's own format;
                // a CRC section has four, its checksum.
                const uint64_t x = data_offset - 24;
                const auto content = s.subspan(size_t(p + data_offset), size_t(size - data_offset));
                // The checksum wrapper gets no folder: once the content matches, its sections are
                // listed under the current parent.
                if (g == CRC_GUID && x == 4) {
                    if (codecs::crc32_update(0, content) != codecs::le32(h + 24)) return std::unexpected(Error::crc());
                    ZK_CHECK(walk_sections(store, blob, offset + p + data_offset, size - data_offset, walk, depth + 1));
                } else if (g == LZMA_GUID) {
                    // The decoded content is a blob of its own, so the nested walk starts at
                    // offset 0 and its items are marked as LZMA.
                    ZK_TRY(decoded, decode_lzma(store, content));
                    ZK_TRY(index, container(item));
                    ZK_CHECK(walk_sections(store, decoded, 0, store.blobs[decoded].size(),
                                           Walk{index, true, Method::Lzma}, depth + 1));
                } else {
                    // The extra header bytes become an item beside the folder. A data offset of 32
                    // gives x = 8, taken from offset 24 of the section.
                    if (x != 0) {
                        Item prop = item;
                        prop.name += ".prop";
                        prop.numbered = false;
                        prop.offset = offset + p + 24;
                        prop.length = x;
                        ZK_CHECK(push_item(store, std::move(prop)));
                    }
                    ZK_TRY(index, container(item));
                    ZK_CHECK(walk_sections(store, blob, offset + p + data_offset, size - data_offset,
                                           Walk{index, walk.decoded, walk.method}, depth + 1));
                }
                plain = false;
                break;
            }
            case 0x01: {
                // Four common bytes, a 4-byte uncompressed length and one byte for the kind of
                // compression.
                if (size < 9) return structure();
                const uint64_t uncompressed = codecs::le32(h + 4);
                const uint8_t kind = h[8];
                if (kind == 0) {
                    // Kind 0 is stored data, walked in place under the same parent.
                    ZK_CHECK(walk_sections(store, blob, offset + p + 9, size - 9, walk, depth + 1));
                } else if (kind == 1) {
                    if (size < 17) return structure();
                    const uint64_t c = codecs::le32(h + 9);
                    // The packed data has its own 8-byte header with both lengths, which must
                    // agree with the section. Its last byte must be zero and is not passed to the
                    // decoder: for a size of 117, c is 100, h[116] is checked and 99 bytes are
                    // decoded.
                    if (c == 0 || c != size - 17 || codecs::le32(h + 13) != uncompressed || h[16 + c] != 0)
                        return structure();
                    ZK_TRY(decoded, decode_tiano(store, s.subspan(size_t(p + 17), size_t(c - 1)), uncompressed));
                    ZK_CHECK(walk_sections(store, decoded, 0, uncompressed, Walk{walk.parent, true, Method::Lzh}, depth + 1));
                } else if (kind == 2) {
                    // 26 is the 9-byte section header, the 13-byte LZMA header and the 4 bytes
                    // that may precede it.
                    if (size < 26) return structure();
                    auto data = s.subspan(size_t(p + 9), size_t(size - 9));
                    static const uint8_t plain_props[5] = {0x5D, 0x00, 0x00, 0x80, 0x00};
                    // Data that does not open with these five bytes has four bytes in front of its
                    // LZMA header.
                    if (std::memcmp(data.data(), plain_props, 5) != 0) data = data.subspan(4);
                    ZK_TRY(decoded, decode_lzma(store, data));
                    // The LZMA header's size decides the output; it may exceed the section's
                    // declared length but not fall short of it.
                    if (store.blobs[decoded].size() < uncompressed) return structure();
                    ZK_CHECK(walk_sections(store, decoded, 0, store.blobs[decoded].size(),
                                           Walk{walk.parent, true, Method::Lzma}, depth + 1));
                } else {
                    return structure();
                }
                plain = false;
                break;
            }
            case 0x13:
            case 0x1B: {
                if (auto text = render_depex(body)) {
                    plain = false;
                    // Long text is stored as a new blob and the item is pointed at it, so the
                    // entry holds readable text instead of opcodes.
                    if (text->size() >= DEPEX_INLINE_LIMIT) {
                        const uint64_t text_size = text->size();
                        ZK_TRY(index, add_blob(store, std::vector<uint8_t>(text->begin(), text->end())));
                        item.blob = index;
                        item.offset = 0;
                        item.length = text_size;
                        plain = true;
                    }
                }
                break;
            }
            case 0x14:
                // Two bytes lie between the header and the version string. A string that reads
                // well is dropped; otherwise the section stays as an entry.
                if (size >= 7 && read_ucs2(s.subspan(size_t(p + 6), size_t(size - 6)))) plain = false;
                break;
            case 0x15:
                if (auto text = read_ucs2(body)) {
                    // The name goes to the enclosing folder, replacing its GUID or known name.
                    // guid_named stays set, so build_listing folds the folder by the same rule as
                    // before.
                    if (walk.parent) store.items[*walk.parent].name = std::move(*text);
                    plain = false;
                }
                break;
            case 0x18:
                // The GUID takes 16 bytes after the header and becomes the name; the item's data
                // starts after it.
                if (size >= 20) {
                    guid_name(item, guid_at(s, size_t(p + 4)), false);
                    item.offset = offset + p + 20;
                    item.length = size - 20;
                }
                break;
            case 0x19:
                // A volume may start 16 bytes into the section, 12 into its body; 72 leaves room
                // for the 56 header bytes that is_ffs_volume reads. Its declared length must fill
                // the rest of the section exactly, otherwise the body is sniffed as a file.
                if (size >= 72) {
                    const auto inner = s.subspan(size_t(p + 16), size_t(size - 16));
                    if (is_ffs_volume(inner) && codecs::le64(inner.data() + 32) == size - 16) {
                        item.name = "vol";
                        ZK_TRY(index, container(item));
                        ZK_CHECK(parse_volume(store, blob, offset + p + 16, size - 16, size - 16,
                                              Walk{index, walk.decoded, walk.method}, depth + 1));
                        plain = false;
                    } else if (auto ext = sniff_raw(body)) {
                        item.name = *ext;
                    }
                }
                break;
            default: break;
        }
        if (plain) {
            // Counted here and nowhere else, so folders, .prop items and dropped sections use up
            // no index.
            if (walk.parent) item.sibling = store.items[*walk.parent].child_counter++;
            ZK_CHECK(push_item(store, std::move(item)));
        }
        // The size excludes padding, which the rounding at the top of the loop skips.
        p += size;
    }
}

}  // namespace relic::uefi
