// A test-side writer of UDIF disk images (nothing in Debian writes them): block tables with chunks
// of every type, the XML property list or the classic resource fork, the koly trailer, and optional
// bytes in front of the image.
#pragma once

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/bytes.hpp"

namespace udif {

// Builds a UDIF image in memory, from raw disk bytes to the finished file. table_of cuts a disk
// into chunks and compresses each one; write then lays the stored bytes end to end as the data
// fork, describes them in one mish table per Table, wraps those tables in a property list or a
// resource fork, and adds the 512-byte koly trailer. Tables can also be filled in by hand: nothing
// checks that types, sector ranges and stored bytes agree, so a caller can describe a malformed
// image. Sectors are 512 bytes and the numbers in the image are big-endian.
enum : uint32_t {
    ZERO = 0, RAW = 1, IGNORE = 2, ADC = 0x80000004, ZLIB = 0x80000005, BZIP2 = 0x80000006, LZFSE = 0x80000007,
    XZ = 0x80000008, COMMENT = 0x7FFFFFFE, END = 0xFFFFFFFF,
};

struct Chunk {
    uint32_t type = RAW;
    uint64_t sector = 0;   // relative to the table's first sector
    uint64_t sectors = 0;
    std::vector<uint8_t> stored;  // placed in the data fork
};

struct Table {
    uint64_t first_sector = 0;
    std::vector<Chunk> chunks;
};

struct Options {
    // When true the tables go into a resource fork, and plist_override is not looked at.
    bool resource_fork = false;
    // Offsets inside the image are not raised by this; they keep counting from the image's own
    // first byte.
    size_t prefix = 0;            // bytes of other data in front
    bool trailer_at_start = false;
    // Copied as given and not derived from the tables, so it stays 0 unless the caller sets it.
    uint64_t sector_count = 0;    // the trailer's
    // Empty means the list is generated, so an empty property list cannot be asked for.
    std::string plist_override;   // when set, the property list as given
};

inline std::vector<uint8_t> zlib_stream(const std::vector<uint8_t>& in) {
    // n goes in as the room available and comes back as the length used; the worst-case bound
    // leaves space for input that does not shrink.
    uLongf n = compressBound(uLong(in.size()));
    std::vector<uint8_t> out(n);
    compress2(out.data(), &n, in.data(), uLong(in.size()), 6);
    out.resize(n);
    return out;
}

inline std::vector<uint8_t> bzip2_stream(const std::vector<uint8_t>& in) {
    // bzip2 can grow its input slightly, so the buffer has 1% and a fixed margin to spare, which
    // also covers empty input.
    std::vector<uint8_t> out(in.size() + in.size() / 100 + 1024);
    unsigned n = unsigned(out.size());
    BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &n,
                             const_cast<char*>(reinterpret_cast<const char*>(in.data())), unsigned(in.size()), 9, 0, 0);
    out.resize(n);
    return out;
}

inline std::vector<uint8_t> xz_stream(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out(lzma_stream_buffer_bound(in.size()));
    // The encoder writes from position n and moves it forward, so it must start at 0 and ends as
    // the stream's length.
    size_t n = 0;
    lzma_easy_buffer_encode(6, LZMA_CHECK_CRC32, nullptr, in.data(), in.size(), out.data(), &n, out.size());
    out.resize(n);
    return out;
}

// ADC with literal runs only, plus one overlapping copy where a byte repeats four times.
inline std::vector<uint8_t> adc_stream(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < in.size()) {
        // Tested only between literal runs, so repeats inside a run stay literal. For 512 equal
        // bytes the first 128 go out as one literal run (129 bytes), then 128 copies of 3 bytes
        // follow at 2 bytes each: 385 bytes in all. The length test comes before the reads ahead.
        if (i > 0 && i + 3 <= in.size() && in[i] == in[i - 1] && in[i + 1] == in[i - 1] && in[i + 2] == in[i - 1]) {
            out.push_back(0x00);  // count 3, distance 1 (offset 0)
            out.push_back(0x00);
            i += 3;
            continue;
        }
        const size_t run = std::min<size_t>(128, in.size() - i);
        // The high bit marks a literal run and the low seven bits hold its length less one: 1 byte
        // gives 0x80, 128 bytes give 0xFF, hence the cap above.
        out.push_back(uint8_t(0x80 | (run - 1)));
        out.insert(out.end(), in.begin() + ptrdiff_t(i), in.begin() + ptrdiff_t(i + run));
        i += run;
    }
    return out;
}

inline std::vector<uint8_t> compress(uint32_t type, const std::vector<uint8_t>& bytes) {
    switch (type) {
        case RAW: return bytes;
        case ADC: return adc_stream(bytes);
        case ZLIB: return zlib_stream(bytes);
        case BZIP2: return bzip2_stream(bytes);
        case XZ: return xz_stream(bytes);
        // ZERO and IGNORE chunks store nothing. LZFSE has no encoder here and also comes back
        // empty, so its stored bytes have to be supplied by the caller.
        default: return {};
    }
}

// The disk cut into chunks of chunk_sectors, each stored with the type.
inline Table table_of(const std::vector<uint8_t>& disk, uint32_t type, uint64_t chunk_sectors) {
    Table t;
    // s counts sectors and moves by chunk_sectors, which must be above 0 for the loop to end.
    for (uint64_t s = 0; s * 512 < disk.size(); s += chunk_sectors) {
        // The sectors left are rounded up. A 1300-byte disk with chunk_sectors 2 gives chunks at
        // sector 0 (2 sectors) and sector 2 (1 sector), the second holding 276 real bytes.
        const uint64_t n = std::min<uint64_t>(chunk_sectors, (disk.size() - s * 512 + 511) / 512);
        std::vector<uint8_t> piece(disk.begin() + ptrdiff_t(s * 512),
                                   disk.begin() + ptrdiff_t(std::min<uint64_t>(disk.size(), (s + n) * 512)));
        // Zeros fill the last partial sector, so the unpacked length matches the sector count in
        // the table.
        piece.resize(size_t(n * 512), 0);
        t.chunks.push_back({type, s, n, compress(type, piece)});
    }
    return t;
}

inline std::string base64(const std::vector<uint8_t>& in) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        // Bytes missing from the last group count as zero here and show up as '=' below: the
        // single byte 0x4D becomes "TQ==".
        uint32_t v = uint32_t(in[i]) << 16 | (i + 1 < in.size() ? in[i + 1] << 8 : 0) | (i + 2 < in.size() ? in[i + 2] : 0);
        out += abc[v >> 18 & 63];
        out += abc[v >> 12 & 63];
        out += i + 1 < in.size() ? abc[v >> 6 & 63] : '=';
        out += i + 2 < in.size() ? abc[v & 63] : '=';
        // A line break after every 13 groups, that is 52 characters or 39 input bytes.
        if ((i / 3 + 1) % 13 == 0) out += "\n\t\t\t\t";
    }
    return out;
}

// The mish table; offsets of the chunks count from the data fork (table data offset 0).
inline std::vector<uint8_t> mish(const Table& t, const std::vector<uint64_t>& offsets) {
    // The fixed header takes 204 bytes; its fields are set in place, and the entries are appended
    // behind it.
    std::vector<uint8_t> m(204, 0);
    std::memcpy(m.data(), "mish", 4);
    codecs::set_be32(m.data() + 4, 1);
    codecs::set_be64(m.data() + 8, t.first_sector);
    uint64_t sectors = 0;
    // The furthest chunk end, not the sum, so gaps and unordered chunks are covered: chunks 0+8
    // and 16+8 give 24.
    for (const auto& c : t.chunks) sectors = std::max(sectors, c.sector + c.sectors);
    codecs::set_be64(m.data() + 16, sectors);
    codecs::set_be32(m.data() + 36, 0x208);  // buffers needed
    codecs::set_be32(m.data() + 40, uint32_t(t.chunks.size()));
    // Checksum type 0: none, so that readers that verify one have nothing to compare.
    codecs::set_be32(m.data() + 200, uint32_t(t.chunks.size() + 1));
    // Each entry is 40 bytes, and offsets must run parallel to the chunks. Two chunks and the
    // terminator make a table of 204 + 3 * 40 = 324 bytes.
    for (size_t i = 0; i < t.chunks.size(); ++i) {
        const Chunk& c = t.chunks[i];
        codecs::put_be32(m, c.type);
        codecs::put_be32(m, 0);
        codecs::put_be64(m, c.sector);
        codecs::put_be64(m, c.sectors);
        codecs::put_be64(m, offsets[i]);
        codecs::put_be64(m, c.stored.size());
    }
    // The terminator is counted in the entry count at 200; its sector is the table's end, and its
    // other fields are zero.
    codecs::put_be32(m, END);
    codecs::put_be32(m, 0);
    codecs::put_be64(m, sectors);
    for (int i = 0; i < 3; ++i) codecs::put_be64(m, 0);
    return m;
}

inline std::string plist(const std::vector<std::vector<uint8_t>>& tables) {
    std::string x =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n\t<key>resource-fork</key>\n\t<dict>\n\t\t<key>blkx</key>\n\t\t<array>\n";
    for (size_t i = 0; i < tables.size(); ++i) {
        const std::string name = "disk image (Apple_HFS : " + std::to_string(i) + ")";
        x += "\t\t\t<dict>\n\t\t\t\t<key>Attributes</key>\n\t\t\t\t<string>0x0050</string>\n";
        x += "\t\t\t\t<key>CFName</key>\n\t\t\t\t<string>" + name + "</string>\n";
        x += "\t\t\t\t<key>Data</key>\n\t\t\t\t<data>\n\t\t\t\t" + base64(tables[i]) + "\n\t\t\t\t</data>\n";
        x += "\t\t\t\t<key>ID</key>\n\t\t\t\t<string>" + std::to_string(i) + "</string>\n";
        x += "\t\t\t\t<key>Name</key>\n\t\t\t\t<string>" + name + "</string>\n\t\t\t</dict>\n";
    }
    x += "\t\t</array>\n\t</dict>\n</dict>\n</plist>\n";
    return x;
}

inline std::vector<uint8_t> resource_fork(const std::vector<std::vector<uint8_t>>& tables) {
    std::vector<uint8_t> data;
    std::vector<uint32_t> offsets;
    for (const auto& t : tables) {
        // Taken before the length word is appended, so it points at that word; it counts from the
        // start of the data area, not of the fork.
        offsets.push_back(uint32_t(data.size()));
        codecs::put_be32(data, uint32_t(t.size()));
        data.insert(data.end(), t.begin(), t.end());
    }
    const uint32_t map_at = uint32_t(256 + data.size());
    std::vector<uint8_t> f(256, 0);
    // The fork's header gives data offset, map offset, data length and map length; the last is
    // filled in once the map is complete.
    codecs::set_be32(f.data(), 256);
    codecs::set_be32(f.data() + 4, map_at);
    codecs::set_be32(f.data() + 8, uint32_t(data.size()));
    f.insert(f.end(), data.begin(), data.end());
    std::vector<uint8_t> map(28, 0);
    codecs::set_be16(map.data() + 24, 28);
    codecs::put_be16(map, 0);  // one type
    map.insert(map.end(), {'b', 'l', 'k', 'x'});
    // Counts in the map are stored less one, so at least one table is needed: none would wrap to
    // 0xFFFF.
    codecs::put_be16(map, uint16_t(tables.size() - 1));
    // The reference list starts 10 bytes into the type list, after the 2-byte count and the single
    // 8-byte type entry.
    codecs::put_be16(map, 10);
    for (size_t k = 0; k < tables.size(); ++k) {
        // A 12-byte reference: the ID, 0xFFFF for no name, attributes, a 24-bit data offset and a
        // reserved word. The offsets must therefore stay below 16 MiB.
        codecs::put_be16(map, uint16_t(k));
        codecs::put_be16(map, 0xFFFF);
        map.push_back(0);
        map.push_back(uint8_t(offsets[k] >> 16));
        map.push_back(uint8_t(offsets[k] >> 8));
        map.push_back(uint8_t(offsets[k]));
        codecs::put_be32(map, 0);
    }
    codecs::set_be32(f.data() + 12, uint32_t(map.size()));
    f.insert(f.end(), map.begin(), map.end());
    return f;
}

inline std::vector<uint8_t> write(const std::vector<Table>& tables, const Options& o) {
    std::vector<uint8_t> img;
    std::vector<std::vector<uint8_t>> mishes;
    for (const auto& t : tables) {
        std::vector<uint64_t> offsets;
        for (const auto& c : t.chunks) {
            // img holds nothing but the data fork at this point, so its size is the chunk's offset
            // there, running on from one table to the next.
            offsets.push_back(img.size());
            img.insert(img.end(), c.stored.begin(), c.stored.end());
        }
        mishes.push_back(mish(t, offsets));
    }
    // Must be read before the fork or property list is appended to the same buffer.
    const uint64_t data_len = img.size();
    std::vector<uint8_t> koly(512, 0);
    std::memcpy(koly.data(), "koly", 4);
    codecs::set_be32(koly.data() + 4, 4);
    codecs::set_be32(koly.data() + 8, 512);
    codecs::set_be32(koly.data() + 12, 1);
    codecs::set_be64(koly.data() + 32, data_len);
    codecs::set_be32(koly.data() + 56, 1);
    codecs::set_be32(koly.data() + 60, 1);
    // With the trailer in front, everything else moves back by 512 bytes. For 1000 bytes of chunks
    // the property list is recorded at 1512 instead of 1000.
    const uint64_t body_at = o.trailer_at_start ? 512 : 0;
    if (o.resource_fork) {
        auto fork = resource_fork(mishes);
        codecs::set_be64(koly.data() + 40, body_at + img.size());
        codecs::set_be64(koly.data() + 48, fork.size());
        img.insert(img.end(), fork.begin(), fork.end());
    } else {
        const std::string x = o.plist_override.empty() ? plist(mishes) : o.plist_override;
        codecs::set_be64(koly.data() + 216, body_at + img.size());
        codecs::set_be64(koly.data() + 224, x.size());
        img.insert(img.end(), x.begin(), x.end());
    }
    codecs::set_be64(koly.data() + 24, body_at);
    codecs::set_be32(koly.data() + 488, 1);
    codecs::set_be64(koly.data() + 492, o.sector_count);
    if (o.trailer_at_start) img.insert(img.begin(), koly.begin(), koly.end());
    else img.insert(img.end(), koly.begin(), koly.end());
    // Inserted last, after all offsets are fixed, so a reader has to find where the image starts
    // and add that itself.
    img.insert(img.begin(), o.prefix, uint8_t('P'));
    return img;
}

}  // namespace udif
