// A test-side writer of small uncompressed WIM files whose directory trees and stream tables are
// set by hand, for the shapes wimlib's tools never write (shared or looping directories, junctions,
// foreign reparse tags, damaged sizes).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"
#include "relic/wim/resource.hpp"

namespace wimtest {

inline relic::wim::Sha1 sha1_of(const std::vector<uint8_t>& bytes) {
    codecs::Sha1 h;
    h.update(bytes);
    return h.finish();
}

inline std::vector<uint8_t> utf16(const std::string& ascii) {
    std::vector<uint8_t> out;
    for (char c : ascii) {
        out.push_back(uint8_t(c));
        out.push_back(0);
    }
    return out;
}

inline void pad8(std::vector<uint8_t>& out) {
    while (out.size() % 8) out.push_back(0);
}

struct StreamEntry {
    std::string name;  // empty: the unnamed stream
    relic::wim::Sha1 sha1{};
};

struct Dentry {
    std::string name;
    uint32_t attributes = 0x20;
    uint64_t subdir = 0;
    relic::wim::Sha1 sha1{};
    uint32_t reparse_tag = 0;
    std::vector<StreamEntry> streams;
    uint64_t filetime = 0;
};

// One directory entry with its stream entries, each ending aligned to 8.
inline std::vector<uint8_t> encode(const Dentry& d) {
    std::vector<uint8_t> out(102, 0);
    auto name = utf16(d.name);
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
    out.push_back(0);
    pad8(out);
    codecs::set_le64(out.data(), out.size());
    codecs::set_le32(out.data() + 8, d.attributes);
    codecs::set_le64(out.data() + 16, d.subdir);
    codecs::set_le64(out.data() + 56, d.filetime);
    std::copy(d.sha1.begin(), d.sha1.end(), out.begin() + 64);
    codecs::set_le32(out.data() + 88, d.reparse_tag);
    codecs::set_le16(out.data() + 96, uint16_t(d.streams.size()));
    codecs::set_le16(out.data() + 100, uint16_t(name.size()));
    for (const auto& s : d.streams) {
        std::vector<uint8_t> e(38, 0);
        auto sname = utf16(s.name);
        e.insert(e.end(), sname.begin(), sname.end());
        if (!sname.empty()) {
            e.push_back(0);
            e.push_back(0);
        }
        pad8(e);
        codecs::set_le64(e.data(), e.size());
        std::copy(s.sha1.begin(), s.sha1.end(), e.begin() + 16);
        codecs::set_le16(e.data() + 36, uint16_t(sname.size()));
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

// Metadata built directory by directory: each list is its entries and an end mark.
class Metadata {
public:
    Metadata() : bytes_(8, 0) { codecs::set_le32(bytes_.data(), 8); }
    // Where the next list will start.
    uint64_t here() const { return bytes_.size(); }
    uint64_t add_list(const std::vector<Dentry>& list) {
        const uint64_t at = here();
        for (const auto& d : list) {
            auto e = encode(d);
            bytes_.insert(bytes_.end(), e.begin(), e.end());
        }
        bytes_.insert(bytes_.end(), 8, 0);
        return at;
    }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

struct TableRecord {
    uint64_t stored = 0, offset = 0, unpacked = 0;
    uint8_t flags = 0;
    uint16_t part = 1;
    uint32_t refcount = 1;
    relic::wim::Sha1 sha1{};
};

inline void put_record(std::vector<uint8_t>& out, const TableRecord& r) {
    const size_t at = out.size();
    out.resize(at + 50, 0);
    codecs::set_le64(&out[at], r.stored);
    out[at + 7] = r.flags;
    codecs::set_le64(&out[at + 8], r.offset);
    codecs::set_le64(&out[at + 16], r.unpacked);
    codecs::set_le16(&out[at + 24], r.part);
    codecs::set_le32(&out[at + 26], r.refcount);
    std::copy(r.sha1.begin(), r.sha1.end(), out.begin() + ptrdiff_t(at + 30));
}

// An uncompressed WIM of one image: the streams stored as they are, then the metadata, then the
// stream table with the extra records given (placed as the caller says) appended.
inline std::vector<uint8_t> build(const std::vector<std::vector<uint8_t>>& streams, std::vector<uint8_t> metadata,
                                  const std::vector<TableRecord>& extra = {}) {
    std::vector<uint8_t> out(208, 0);
    const char magic[8] = {'M', 'S', 'W', 'I', 'M', 0, 0, 0};
    std::copy(magic, magic + 8, out.begin());
    codecs::set_le32(&out[8], 208);
    codecs::set_le32(&out[12], 0x10D00);
    codecs::set_le16(&out[40], 1);
    codecs::set_le16(&out[42], 1);
    codecs::set_le32(&out[44], 1);
    std::vector<uint8_t> table;
    for (const auto& s : streams) {
        put_record(table, {s.size(), out.size(), s.size(), 0, 1, 1, sha1_of(s)});
        out.insert(out.end(), s.begin(), s.end());
    }
    put_record(table, {metadata.size(), out.size(), metadata.size(), relic::wim::FLAG_METADATA, 1, 1, sha1_of(metadata)});
    out.insert(out.end(), metadata.begin(), metadata.end());
    for (const auto& r : extra) put_record(table, r);
    codecs::set_le64(&out[48], table.size());
    codecs::set_le64(&out[56], out.size());
    codecs::set_le64(&out[64], table.size());
    out.insert(out.end(), table.begin(), table.end());
    return out;
}

}  // namespace wimtest
