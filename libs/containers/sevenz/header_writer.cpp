/*
 * Serialises archive metadata into a 7z header by appending tagged records to one byte vector. Two
 * entry points share the stream writers: one emits pack info, unpack info, substreams and then
 * entry properties, the other emits only pack and unpack info for a single block. The output is
 * strictly sequential with nothing patched afterwards, so counts are written before their items,
 * and size-prefixed properties are first built in a separate body. Block order must match across
 * folders, sizes and CRCs, because readers pair them by position alone.
 */
#include "containers/sevenz/header_writer.hpp"

#include <algorithm>

#include "codecs/bytes.hpp"
#include "codecs/utf8.hpp"

namespace containers::sevenz::detail {
namespace {

namespace id {
constexpr uint8_t End = 0x00, Header = 0x01, MainStreams = 0x04, FilesInfo = 0x05, PackInfo = 0x06,
                  UnpackInfo = 0x07, SubStreamsInfo = 0x08, Size = 0x09, Crc = 0x0A, Folder = 0x0B,
                  CodersUnpackSize = 0x0C, NumUnpackStream = 0x0D, EmptyStream = 0x0E, EmptyFile = 0x0F,
                  Anti = 0x10, Name = 0x11, CTime = 0x12, ATime = 0x13, MTime = 0x14, WinAttributes = 0x15, EncodedHeader = 0x17;
}

// Packs flags from the highest bit down and pads the last byte with zeros: 1,0,1 becomes 0xA0, and
// ten flags take two bytes. The count is not stored, so the reader must know it already.
void put_bits(std::vector<uint8_t>& out, const std::vector<bool>& bits) {
    uint8_t b = 0;
    for (size_t i = 0; i < bits.size(); ++i) {
        if (bits[i]) b |= uint8_t(0x80 >> (i % 8));
        if (i % 8 == 7) {
            out.push_back(b);
            b = 0;
        }
    }
    if (bits.size() % 8 != 0) out.push_back(b);
}

// The all-defined byte, then the bit vector when some are missing.
void put_defined(std::vector<uint8_t>& out, const std::vector<bool>& defined) {
    bool all = true;
    for (bool d : defined) all = all && d;
    out.push_back(all ? 1 : 0);
    if (!all) put_bits(out, defined);
}

void put_pack_info(std::vector<uint8_t>& out, uint64_t pack_pos, std::span<const uint64_t> sizes) {
    out.push_back(id::PackInfo);
    put_number(out, pack_pos);
    put_number(out, sizes.size());
    out.push_back(id::Size);
    for (uint64_t s : sizes) put_number(out, s);
    out.push_back(id::End);
}

// The flags byte holds the method id length in its low four bits, so an id may have at most 15
// bytes. A simple coder with a 3-byte id and 5 property bytes gets 0x23, and its stream counts are
// left out because one in and one out is implied.
void put_folder(std::vector<uint8_t>& out, const Block& b) {
    put_number(out, b.coders.size());
    uint64_t total_in = 0;
    for (const auto& c : b.coders) {
        const bool complex = c.packed_streams != 1 || c.unpacked_streams != 1;
        uint8_t flags = uint8_t(c.method.size() & 0x0F);
        if (complex) flags |= 0x10;
        if (!c.properties.empty()) flags |= 0x20;
        out.push_back(flags);
        out.insert(out.end(), c.method.begin(), c.method.end());
        if (complex) {
            put_number(out, c.packed_streams);
            put_number(out, c.unpacked_streams);
        }
        if (!c.properties.empty()) {
            put_number(out, c.properties.size());
            out.insert(out.end(), c.properties.begin(), c.properties.end());
        }
        total_in += c.packed_streams;
    }
    for (const auto& bp : b.bindings) {
        put_number(out, bp.packed);
        put_number(out, bp.unpacked);
    }
    // Packed streams not fed by a binding come from the archive. A single one can be deduced by
    // the reader, so the indices are listed only for two or more: coders taking 4, 1, 1 and 1
    // packed streams with 3 bindings leave 4 to list.
    if (total_in - b.bindings.size() > 1)
        for (uint32_t input : b.inputs) put_number(out, input);
}

// Unpack info of the blocks; with_crc writes each block's own CRC (the encoded header's block).
void put_unpack_info(std::vector<uint8_t>& out, std::span<const Block* const> blocks, bool with_crc) {
    out.push_back(id::UnpackInfo);
    out.push_back(id::Folder);
    put_number(out, blocks.size());
    out.push_back(0);  // not external
    for (const Block* b : blocks) put_folder(out, *b);
    out.push_back(id::CodersUnpackSize);
    // Sizes run on across blocks with no count, so each block needs one per coder output stream,
    // in coder order.
    for (const Block* b : blocks)
        for (uint64_t s : b->unpack_sizes) put_number(out, s);
    if (with_crc) {
        out.push_back(id::Crc);
        std::vector<bool> defined;
        for (const Block* b : blocks) defined.push_back(b->crc.has_value());
        put_defined(out, defined);
        for (const Block* b : blocks)
            if (b->crc) codecs::put_le32(out, *b->crc);
    }
    out.push_back(id::End);
}

void put_substreams(std::vector<uint8_t>& out, std::span<const HeaderBlock> blocks) {
    out.push_back(id::SubStreamsInfo);
    out.push_back(id::NumUnpackStream);
    for (const auto& hb : blocks) put_number(out, hb.entry_sizes.size());
    out.push_back(id::Size);
    // Each block's last size is left out, since the reader gets it by subtracting the others from
    // the block's unpacked size: 10, 20, 30 in a block of 60 writes 10 and 20. Comparing i + 1
    // also keeps a block without entries from wrapping below zero.
    for (const auto& hb : blocks)
        for (size_t i = 0; i + 1 < hb.entry_sizes.size(); ++i) put_number(out, hb.entry_sizes[i]);
    // Blocks carry no CRC of their own here, so every entry's CRC is listed.
    out.push_back(id::Crc);
    // The all-defined byte; no bit vector follows, so entry_crcs must hold one value per entry.
    out.push_back(1);
    for (const auto& hb : blocks)
        for (uint32_t crc : hb.entry_crcs) codecs::put_le32(out, crc);
    out.push_back(id::End);
}

void put_property(std::vector<uint8_t>& out, uint8_t property, const std::vector<uint8_t>& body) {
    out.push_back(property);
    put_number(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
}

void put_files(std::vector<uint8_t>& out, std::span<const NewEntry> entries) {
    out.push_back(id::FilesInfo);
    put_number(out, entries.size());

    // empty_stream has a bit for every entry, but the other two only for entries without data. A
    // file with data, a folder and an empty file give 0,1,1 (0x60) and then 0,1 (0x40) for
    // empty_file.
    std::vector<bool> empty_stream, empty_file, anti;
    for (const auto& e : entries) {
        empty_stream.push_back(!e.has_data);
        if (!e.has_data) empty_file.push_back(!e.folder);
        if (!e.has_data) anti.push_back(e.anti);
    }
    if (!empty_file.empty()) {
        std::vector<uint8_t> body;
        put_bits(body, empty_stream);
        put_property(out, id::EmptyStream, body);
        bool any_file = false;
        for (bool f : empty_file) any_file = any_file || f;
        // Without this property, entries lacking data read as folders, so it is needed only when
        // one of them is not a folder.
        if (any_file) {
            body.clear();
            put_bits(body, empty_file);
            put_property(out, id::EmptyFile, body);
        }
        if (std::find(anti.begin(), anti.end(), true) != anti.end()) {
            body.clear();
            put_bits(body, anti);
            put_property(out, id::Anti, body);
        }
    }

    // Names are joined in entry order, each ended by a two-byte zero, which is the only separator
    // between them.
    std::vector<uint8_t> names{0};  // not external
    for (const auto& e : entries) {
        auto utf16 = codecs::utf8_to_utf16le({reinterpret_cast<const uint8_t*>(e.name.data()), e.name.size()});
        names.insert(names.end(), utf16.begin(), utf16.end());
        names.push_back(0);
        names.push_back(0);
    }
    put_property(out, id::Name, names);

    auto put_times = [&](uint8_t property, std::optional<uint64_t> NewEntry::*time) {
        std::vector<bool> defined;
        for (const auto& e : entries) defined.push_back((e.*time).has_value());
        // A time that no entry has is omitted entirely; otherwise only the defined values follow
        // the bit vector, in entry order.
        if (std::find(defined.begin(), defined.end(), true) == defined.end()) return;
        std::vector<uint8_t> body;
        put_defined(body, defined);
        body.push_back(0);
        for (const auto& e : entries)
            if (e.*time) codecs::put_le64(body, *(e.*time));
        put_property(out, property, body);
    };
    put_times(id::CTime, &NewEntry::created);
    put_times(id::ATime, &NewEntry::accessed);
    put_times(id::MTime, &NewEntry::modified);

    std::vector<bool> defined;
    for (const auto& e : entries) defined.push_back(e.attributes.has_value());
    if (std::find(defined.begin(), defined.end(), true) != defined.end()) {
        std::vector<uint8_t> body;
        put_defined(body, defined);
        body.push_back(0);
        for (const auto& e : entries)
            if (e.attributes) codecs::put_le32(body, *e.attributes);
        put_property(out, id::WinAttributes, body);
    }
    out.push_back(id::End);
}

}  // namespace

void put_number(std::vector<uint8_t>& out, uint64_t value) {
    // The first byte's leading one bits count the bytes that follow; its other bits hold the top.
    int extra = 0;
    while (extra < 8 && value >= (uint64_t(1) << (7 * (extra + 1)))) ++extra;
    // Values from 2^56 up need all eight bytes after 0xFF. Below that the first byte shares its
    // low bits with the value: 300 (0x012C) needs one extra byte, so the mask is 0x80 and the
    // output is 0x81 0x2C.
    if (extra == 8) {
        out.push_back(0xFF);
        codecs::put_le64(out, value);
        return;
    }
    const uint8_t mask = uint8_t(0xFF00 >> extra);
    out.push_back(uint8_t(mask | (value >> (8 * extra))));
    for (int i = 0; i < extra; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

std::vector<uint8_t> encode_header(std::span<const uint64_t> pack_sizes, std::span<const HeaderBlock> blocks,
                                   std::span<const NewEntry> entries) {
    std::vector<uint8_t> out{id::Header};
    if (!blocks.empty()) {
        out.push_back(id::MainStreams);
        put_pack_info(out, 0, pack_sizes);
        std::vector<const Block*> folders;
        for (const auto& hb : blocks) folders.push_back(hb.block);
        // Block CRCs are left out here because put_substreams lists one per entry.
        put_unpack_info(out, folders, false);
        put_substreams(out, blocks);
        out.push_back(id::End);
    }
    if (!entries.empty()) put_files(out, entries);
    out.push_back(id::End);
    return out;
}

std::vector<uint8_t> encode_header_reference(uint64_t pack_pos, std::span<const uint64_t> pack_sizes,
                                             const Block& block) {
    std::vector<uint8_t> out{id::EncodedHeader};
    put_pack_info(out, pack_pos, pack_sizes);
    const Block* folders[] = {&block};
    put_unpack_info(out, folders, true);
    out.push_back(id::End);
    return out;
}

}  // namespace containers::sevenz::detail
