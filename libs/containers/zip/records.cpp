/*
 * Reads and rebuilds the directory structures at the end of an archive. On the reading side
 * find_end_record supplies the entry count and the directory's place, and read_central_directory
 * walks that many headers through the checked parser into records that own their bytes. On the
 * writing side write_central_header rebuilds each header from its record, and write_end_records
 * closes the archive after the directory. Both sides share the ZIP64 convention that an all-ones
 * field means the real value is stored elsewhere.
 */
#include "containers/zip/records.hpp"

#include <algorithm>

#include "codecs/bytes.hpp"

namespace containers::zip {

using codecs::io::IoResult;
using codecs::io::Whence;

namespace {

// Seeking takes a signed position, so an offset above INT64_MAX is refused before the cast could
// turn it negative.
Result<void> seek_to(codecs::io::SeekReader& file, uint64_t pos) {
    if (pos > uint64_t(INT64_MAX)) return fail(Error::corrupt("offset out of range"));
    auto r = file.seek(int64_t(pos), Whence::Start);
    if (!r) return fail(Error::io(r.error()));
    return {};
}

// The 56 fixed bytes of a ZIP64 end record at pos, when they are there.
bool read_end64(codecs::io::SeekReader& file, uint64_t pos, uint8_t (&out)[56]) {
    // A failed seek or a short read counts as no record here, which leaves the caller free to try
    // another offset or keep the 32-bit values.
    if (pos > uint64_t(INT64_MAX) || !file.seek(int64_t(pos), Whence::Start)) return false;
    auto r = codecs::io::read_exact(file, out);
    return r.has_value() && codecs::le32(out) == SIG_END64;
}

}  // namespace

Result<EndRecord> find_end_record(codecs::io::SeekReader& file) {
    auto end = file.seek(0, Whence::End);
    if (!end) return fail(Error::io(end.error()));
    const uint64_t length = *end;
    const size_t window = size_t(std::min<uint64_t>(length, END_SEARCH_WINDOW));
    if (window < END_FIXED) return fail(Error::corrupt("not a zip archive"));
    const uint64_t window_start = length - window;
    if (auto s = seek_to(file, window_start); !s) return fail(s.error());
    std::vector<uint8_t> tail(window);
    if (auto r = codecs::io::read_exact(file, tail); !r) return fail(Error::io(r.error()));

    // The scan runs backwards from the last place where 22 bytes still fit, so the signature
    // nearest the end wins and the fixed fields can be read without another check. With a 22-byte
    // window, p starts at 1 and the first test is at 0.
    size_t p = window - END_FIXED + 1;
    bool found = false;
    while (p-- > 0) {
        if (codecs::le32(&tail[p]) == SIG_END) {
            found = true;
            break;
        }
    }
    if (!found) return fail(Error::corrupt("not a zip archive"));

    EndRecord rec;
    const uint8_t* e = &tail[p];
    rec.directory_disk = codecs::le16(e + 6);
    rec.entry_count = codecs::le16(e + 10);
    rec.directory_size = codecs::le32(e + 12);
    rec.directory_offset = codecs::le32(e + 16);
    // A comment length that claims more than the bytes left after the record is cut to what is
    // there.
    size_t comment_len = std::min<size_t>(codecs::le16(e + 20), window - p - END_FIXED);
    rec.comment.assign(e + END_FIXED, e + END_FIXED + comment_len);
    rec.position = window_start + p;

    // The ZIP64 locator is 20 bytes and sits directly before the end record; p must be at least 20
    // for it to lie inside the window.
    if (p > 19 && codecs::le32(&tail[p - 20]) == SIG_LOCATOR64) {
        const uint64_t locator = window_start + p - 20;
        const uint64_t recorded = codecs::le64(&tail[p - 20 + 8]);
        uint8_t z[56];
        // The ZIP64 record normally sits right before its locator; that beats a recorded offset
        // that a prefix (or a careless writer) has shifted.
        uint64_t at = locator >= 56 ? locator - 56 : recorded;
        // With the end record at 1000, the locator is at 980 and the first try is at 924.
        bool ok = read_end64(file, at, z);
        if (!ok && at != recorded) {
            at = recorded;
            ok = read_end64(file, at, z);
        }
        // When neither place holds a ZIP64 record, the values of the plain end record stand.
        if (ok) {
            rec.directory_disk = codecs::le32(z + 20);
            rec.entry_count = codecs::le64(z + 32);
            rec.directory_size = codecs::le64(z + 40);
            rec.directory_offset = codecs::le64(z + 48);
            rec.position = at;
        }
    }
    return rec;
}

Result<HeaderView> parse_central_header(std::span<const uint8_t> data, size_t pos) {
    const auto truncated = [] { return fail(Error::corrupt("truncated central directory")); };
    // Testing pos first keeps the unsigned subtraction from wrapping.
    if (pos > data.size() || data.size() - pos < CENTRAL_FIXED) return truncated();
    const uint8_t* h = data.data() + pos;
    if (codecs::le32(h) != SIG_CENTRAL) return truncated();
    const size_t length = CENTRAL_FIXED + size_t(codecs::le16(h + 28)) + codecs::le16(h + 30) + codecs::le16(h + 32);
    if (length > data.size() - pos) return truncated();
    return view_central_header(data.data(), pos);
}

// Reads the fixed part, name and extra area with no bounds check, so the caller must have had this
// position accepted by parse_central_header.
HeaderView view_central_header(const uint8_t* data, size_t pos) {
    const uint8_t* h = data + pos;
    HeaderView v;
    v.offset = pos;
    v.flags = codecs::le16(h + 8);
    v.name_length = codecs::le16(h + 28);
    v.extra_length = codecs::le16(h + 30);
    v.length = CENTRAL_FIXED + v.name_length + v.extra_length + codecs::le16(h + 32);
    v.compressed_size = codecs::le32(h + 20);
    v.uncompressed_size = codecs::le32(h + 24);
    v.local_header_offset = codecs::le32(h + 42);
    v.disk = codecs::le16(h + 34);

    // These flags are taken before any value is replaced, because they also tell which values the
    // ZIP64 field contains.
    const bool want_u = v.uncompressed_size == 0xFFFFFFFF, want_c = v.compressed_size == 0xFFFFFFFF;
    const bool want_o = v.local_header_offset == 0xFFFFFFFF, want_d = v.disk == 0xFFFF;
    if (want_u || want_c || want_o || want_d) {
        for_each_extra(std::span(h + CENTRAL_FIXED + v.name_length, v.extra_length), [&](const ExtraField& f) {
            if (f.id != EXTRA_ZIP64) return;
            size_t at = 0;
            // The field stores only the wanted values, packed in this fixed order. If just the
            // compressed size and the offset are all ones, they are at bytes 0 and 8. A value the
            // field is too short for keeps its all-ones reading.
            auto take64 = [&](bool want, uint64_t& dst) {
                if (!want || f.data.size() - at < 8) return;
                dst = codecs::le64(f.data.data() + at);
                at += 8;
            };
            take64(want_u, v.uncompressed_size);
            take64(want_c, v.compressed_size);
            take64(want_o, v.local_header_offset);
            // The disk number comes last and takes 4 bytes, not 8.
            if (want_d && f.data.size() - at >= 4) v.disk = codecs::le32(f.data.data() + at);
        });
    }
    return v;
}

Result<std::vector<CentralRecord>> read_central_directory(std::span<const uint8_t> bytes, uint64_t count) {
    std::vector<CentralRecord> records;
    // Every header takes at least 46 bytes, so a count the bytes cannot hold fails without the
    // allocation it asks for.
    if (count > bytes.size() / CENTRAL_FIXED) return fail(Error::corrupt("truncated central directory"));
    // The reservation is capped, and a larger directory simply grows the vector as its headers
    // prove valid.
    records.reserve(size_t(std::min<uint64_t>(count, 1'048'576)));
    size_t pos = 0;
    for (uint64_t i = 0; i < count; ++i) {
        auto v = parse_central_header(bytes, pos);
        if (!v) return fail(v.error());
        CentralRecord r;
        // parse_central_header has checked that the whole length fits, so these iterators stay
        // within bytes.
        r.raw.assign(bytes.begin() + pos, bytes.begin() + pos + v->length);
        r.name.assign(r.raw.begin() + CENTRAL_FIXED, r.raw.begin() + CENTRAL_FIXED + v->name_length);
        r.offset = pos;
        r.compressed_size = v->compressed_size;
        r.uncompressed_size = v->uncompressed_size;
        r.local_header_offset = v->local_header_offset;
        // Both extra bounds count from the start of raw, not of bytes: a 5-byte name and 12 bytes
        // of extra give 51 and 63.
        r.extra_start = CENTRAL_FIXED + v->name_length;
        r.extra_end = r.extra_start + v->extra_length;
        r.disk = v->disk;
        r.flags = v->flags;
        records.push_back(std::move(r));
        // The length includes the header's comment, so pos lands on the next signature.
        pos += v->length;
    }
    return records;
}

// The record must hold a full header in raw, since its fixed part is copied and then patched.
std::vector<uint8_t> write_central_header(const CentralRecord& record, std::span<const uint8_t> name,
                                          uint64_t local_header_offset) {
    const uint8_t* old = record.raw.data();
    // The value 0xFFFFFFFF itself needs ZIP64, because all ones is the marker. A size that was
    // stored in ZIP64 form stays so even when it is small.
    const bool big_u = record.uncompressed_size >= 0xFFFFFFFF || codecs::le32(old + 24) == 0xFFFFFFFF;
    const bool big_c = record.compressed_size >= 0xFFFFFFFF || codecs::le32(old + 20) == 0xFFFFFFFF;
    const bool big_o = local_header_offset >= 0xFFFFFFFF;

    std::vector<uint8_t> extra;
    if (big_u || big_c || big_o) {
        codecs::put_le16(extra, EXTRA_ZIP64);
        // The data length is 8 for each value present, and the values follow in the order
        // view_central_header reads them.
        codecs::put_le16(extra, uint16_t(8 * (int(big_u) + int(big_c) + int(big_o))));
        if (big_u) codecs::put_le64(extra, record.uncompressed_size);
        if (big_c) codecs::put_le64(extra, record.compressed_size);
        if (big_o) codecs::put_le64(extra, local_header_offset);
    }
    const size_t extra_end = size_t(std::min<uint64_t>(record.extra_end, record.raw.size()));
    size_t pos = size_t(std::min<uint64_t>(record.extra_start, extra_end));
    while (extra_end - pos >= 4) {
        const uint16_t id = codecs::le16(old + pos);
        // Clamping to extra_end keeps pos from passing it, so the subtraction in the loop
        // condition cannot wrap. A tail of fewer than 4 bytes is dropped.
        const size_t field_end = std::min(extra_end, pos + 4 + codecs::le16(old + pos + 2));
        if (id != EXTRA_ZIP64) extra.insert(extra.end(), old + pos, old + field_end);
        pos = field_end;
    }

    // Fields not patched below keep their stored values. Among them is the comment length, which
    // stays right because the old comment is copied unchanged at the end.
    std::vector<uint8_t> out(old, old + CENTRAL_FIXED);
    codecs::set_le32(&out[20], big_c ? 0xFFFFFFFF : uint32_t(record.compressed_size));
    codecs::set_le32(&out[24], big_u ? 0xFFFFFFFF : uint32_t(record.uncompressed_size));
    codecs::set_le16(&out[28], uint16_t(name.size()));
    codecs::set_le16(&out[30], uint16_t(extra.size()));
    codecs::set_le16(&out[34], 0);
    codecs::set_le32(&out[42], big_o ? 0xFFFFFFFF : uint32_t(local_header_offset));
    out.reserve(CENTRAL_FIXED + name.size() + extra.size() + (record.raw.size() - extra_end));
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), record.raw.begin() + extra_end, record.raw.end());
    return out;
}

// Expects the sink to stand right after the directory, at directory_offset plus directory_size.
IoResult<void> write_end_records(codecs::io::Writer& sink, uint64_t entry_count, uint64_t directory_offset,
                                 uint64_t directory_size, std::span<const uint8_t> comment) {
    // One value reaching its all-ones marker is enough to bring in the ZIP64 records.
    if (directory_size > 0xFFFFFFFE || directory_offset > 0xFFFFFFFE || entry_count > 0xFFFE) {
        std::vector<uint8_t> z;
        z.reserve(76);
        codecs::put_le32(z, SIG_END64);
        // The record's size leaves out its signature and this field: 56 - 12 = 44.
        codecs::put_le64(z, 44);
        codecs::put_le16(z, 45);
        codecs::put_le16(z, 45);
        codecs::put_le32(z, 0);
        codecs::put_le32(z, 0);
        codecs::put_le64(z, entry_count);
        codecs::put_le64(z, entry_count);
        codecs::put_le64(z, directory_size);
        codecs::put_le64(z, directory_offset);
        codecs::put_le32(z, SIG_LOCATOR64);
        codecs::put_le32(z, 0);
        // The locator points at the ZIP64 record just built, which begins where the directory
        // ends.
        codecs::put_le64(z, directory_offset + directory_size);
        codecs::put_le32(z, 1);
        if (auto r = sink.write(z); !r) return r;
    }
    // The comment length field has 16 bits, so a longer comment is cut.
    const size_t comment_len = std::min<size_t>(comment.size(), 65535);
    std::vector<uint8_t> e;
    e.reserve(END_FIXED + comment_len);
    codecs::put_le32(e, SIG_END);
    codecs::put_le16(e, 0);
    codecs::put_le16(e, 0);
    // Values too large for a field become all ones, while the others stay exact: 70000 entries are
    // written as 0xFFFF here and in full in the ZIP64 record.
    codecs::put_le16(e, uint16_t(std::min<uint64_t>(entry_count, 0xFFFF)));
    codecs::put_le16(e, uint16_t(std::min<uint64_t>(entry_count, 0xFFFF)));
    codecs::put_le32(e, uint32_t(std::min<uint64_t>(directory_size, 0xFFFFFFFF)));
    codecs::put_le32(e, uint32_t(std::min<uint64_t>(directory_offset, 0xFFFFFFFF)));
    codecs::put_le16(e, uint16_t(comment_len));
    e.insert(e.end(), comment.begin(), comment.begin() + comment_len);
    return sink.write(e);
}

}  // namespace containers::zip
