#include "relic/ntfs/volume.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "codecs/bytes.hpp"
#include "codecs/try.hpp"

namespace relic::ntfs {

namespace {

constexpr size_t BOOT_SECTOR = 512;
// Update sequence fixups protect every 512 bytes of a record, whatever the sector size.
constexpr size_t FIXUP_STRIDE = 512;
constexpr uint32_t MAX_CLUSTER = 2u << 20;
constexpr uint32_t MIN_RECORD = 512;
constexpr uint32_t MAX_RECORD = 65536;
constexpr uint16_t RECORD_IN_USE = 0x0001;
constexpr uint64_t MFT_RECORD = 0;
constexpr uint64_t UPCASE_RECORD = 10;
constexpr size_t UPCASE_UNITS = 65536;
// NTFS never writes a larger attribute list; a claim beyond it is damage.
constexpr uint64_t MAX_ATTRIBUTE_LIST = 256u << 10;
// All the runs of one value held at once, whatever the attribute list claims.
constexpr size_t MAX_RUNS = 1u << 20;
constexpr size_t RESIDENT_HEADER = 0x18;
constexpr size_t NONRESIDENT_HEADER = 0x40;
constexpr size_t LIST_ENTRY_HEADER = 0x1A;

Error short_read() { return Error::corrupt("unexpected end of data"); }

bool power_of_two(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// A record or block size from the signed byte of the boot sector: clusters when positive, else
// 2 to the power of its negation in bytes.
uint64_t size_from_boot_byte(uint8_t raw, uint32_t cluster_size) {
    const auto v = int8_t(raw);
    if (v > 0) return uint64_t(v) * cluster_size;
    if (v < -30) return 0;
    return uint64_t(1) << uint32_t(-v);
}

std::u16string utf16_units(std::span<const uint8_t> bytes) {
    std::u16string out(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < out.size(); ++i) out[i] = char16_t(codecs::le16(&bytes[2 * i]));
    return out;
}

// Little-endian of n bytes (1 to 8); sign-extended when asked.
uint64_t read_le(std::span<const uint8_t> bytes, bool sign_extend) {
    uint64_t v = 0;
    for (size_t i = bytes.size(); i-- > 0;) v = v << 8 | bytes[i];
    if (sign_extend && bytes.size() < 8 && (bytes.back() & 0x80)) v |= ~uint64_t(0) << (8 * bytes.size());
    return v;
}

}  // namespace

Error volume_error(const std::string& what) { return Error::corrupt("NTFS: " + what); }

Result<void> BufferedVolume::read_exact(uint64_t pos, std::span<uint8_t> out) {
    if (out.size() >= BUFFER_BYTES) return read_direct(pos, out);
    Buffer* use = nullptr;
    Buffer* oldest = &buffers_[0];
    for (Buffer& b : buffers_) {
        if (pos >= b.at && pos - b.at <= b.bytes.size() && out.size() <= b.bytes.size() - (pos - b.at)) {
            use = &b;
            break;
        }
        if (b.used < oldest->used) oldest = &b;
    }
    if (!use) {
        use = oldest;
        use->bytes.resize(BUFFER_BYTES);
        auto got = source_.read_at(pos, use->bytes);
        if (!got) {
            use->bytes.clear();
            return std::unexpected(Error::from_io(got.error()));
        }
        use->bytes.resize(*got);
        use->at = pos;
        if (*got < out.size()) return std::unexpected(short_read());
    }
    use->used = ++reads_;
    std::memcpy(out.data(), use->bytes.data() + (pos - use->at), out.size());
    return {};
}

Result<void> BufferedVolume::read_direct(uint64_t pos, std::span<uint8_t> out) {
    auto got = source_.read_at_uncached(pos, out);
    if (!got) return std::unexpected(Error::from_io(got.error()));
    if (*got != out.size()) return std::unexpected(short_read());
    return {};
}

// What a value reader needs of an attribute's value, borrowed: resident bytes or runs, and sizes.
struct Volume::ValueView {
    bool resident = false;
    std::span<const uint8_t> bytes;
    std::span<const Run> runs;
    uint64_t data_size = 0;
    uint64_t initialized_size = 0;

    static ValueView of(const Attribute& a) { return {a.resident, a.value, a.runs, a.data_size, a.initialized_size}; }
};

class Volume::ValueReader final : public codecs::io::Reader {
public:
    // direct: the runs are read around the volume's buffers (file data, read once).
    ValueReader(Volume& volume, ValueView value, uint64_t start, bool direct)
        : volume_(volume), value_(value), pos_(start), direct_(direct) {}

    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override {
        auto n = read_some(out);
        if (!n) return std::unexpected(n.error().into_io());
        return *n;
    }

    Result<size_t> read_some(std::span<uint8_t> out) {
        const ValueView& v = value_;
        if (pos_ >= v.data_size || out.empty()) return 0;
        uint64_t n = std::min<uint64_t>(out.size(), v.data_size - pos_);
        if (v.resident) {
            if (pos_ >= v.bytes.size()) return fail("resident value shorter than its size");
            n = std::min<uint64_t>(n, v.bytes.size() - pos_);
            std::memcpy(out.data(), v.bytes.data() + pos_, size_t(n));
        } else if (pos_ >= v.initialized_size) {
            // Never written since the file grew: zeros, whatever the clusters hold.
            std::memset(out.data(), 0, size_t(n));
        } else {
            n = std::min(n, v.initialized_size - pos_);
            const uint64_t cluster = volume_.cluster_size_;
            const uint64_t vcn = pos_ / cluster;
            auto it = std::upper_bound(v.runs.begin(), v.runs.end(), vcn,
                                       [](uint64_t x, const Run& r) { return x < r.vcn; });
            if (it == v.runs.begin() || vcn - (it - 1)->vcn >= (it - 1)->clusters)
                return fail("data runs end before the value");
            const Run& run = *(it - 1);
            const uint64_t in_run = pos_ - run.vcn * cluster;
            n = std::min(n, run.clusters * cluster - in_run);
            auto dst = out.first(size_t(n));
            if (run.sparse) {
                std::memset(dst.data(), 0, dst.size());
            } else if (direct_) {
                ZK_CHECK(volume_.io_.read_direct(run.lcn * cluster + in_run, dst));
            } else {
                ZK_CHECK(volume_.io_.read_exact(run.lcn * cluster + in_run, dst));
            }
        }
        pos_ += n;
        return size_t(n);
    }

private:
    Volume& volume_;
    ValueView value_;
    uint64_t pos_;
    bool direct_;
};

Result<std::unique_ptr<Volume>> Volume::open(SharedSource source) {
    std::unique_ptr<Volume> volume(new Volume(std::move(source)));
    ZK_CHECK(volume->read_boot_sector());
    ZK_CHECK(volume->map_mft());
    return volume;
}

Result<void> Volume::read_boot_sector() {
    if (io_.source().len() < BOOT_SECTOR) return fail("not an NTFS volume");
    std::vector<uint8_t> boot(BOOT_SECTOR);
    ZK_CHECK(io_.read_exact(0, boot));
    const uint8_t* b = boot.data();
    if (std::memcmp(b + 3, "NTFS    ", 8) != 0) return fail("not an NTFS volume");
    if (codecs::le16(b + 510) != 0xAA55) return fail("bad boot sector signature");
    const uint32_t sector_size = codecs::le16(b + 11);
    if (!power_of_two(sector_size) || sector_size < 512 || sector_size > 4096) return fail("bad sector size");
    const uint8_t spc_raw = b[13];
    uint64_t sectors_per_cluster = spc_raw <= 0x80 ? spc_raw : uint64_t(1) << std::min(63, 256 - spc_raw);
    // Compared by division: 2^63 sectors of 512 bytes would wrap to a cluster of 0 bytes.
    if (!power_of_two(sectors_per_cluster) || sectors_per_cluster > MAX_CLUSTER / sector_size)
        return fail("bad cluster size");
    cluster_size_ = uint32_t(sectors_per_cluster * sector_size);

    const uint64_t total_sectors = codecs::le64(b + 0x28);
    // Rounded up: the last, partial cluster holds the backup boot sector.
    total_clusters_ = total_sectors / sectors_per_cluster + (total_sectors % sectors_per_cluster != 0);
    if (total_clusters_ == 0 || total_clusters_ > (uint64_t(1) << 62) / cluster_size_) return fail("bad volume size");
    mft_lcn_ = codecs::le64(b + 0x30);
    if (mft_lcn_ >= total_clusters_) return fail("bad master file table location");

    const uint64_t record = size_from_boot_byte(b[0x40], cluster_size_);
    if (!power_of_two(record) || record < MIN_RECORD || record > MAX_RECORD) return fail("bad file record size");
    record_size_ = uint32_t(record);
    return {};
}

Result<void> Volume::apply_fixups(std::span<uint8_t> record, const char* what) const {
    const size_t blocks = record.size() / FIXUP_STRIDE;
    const uint16_t offset = codecs::le16(&record[4]);
    const uint16_t count = codecs::le16(&record[6]);
    if (count != blocks + 1 || offset < 8 || offset % 2 != 0 || offset + 2u * count > FIXUP_STRIDE - 2)
        return fail(std::string("bad update sequence in ") + what);
    const uint8_t* usn = &record[offset];
    for (size_t i = 1; i <= blocks; ++i) {
        uint8_t* tail = &record[i * FIXUP_STRIDE - 2];
        if (tail[0] != usn[0] || tail[1] != usn[1]) return fail(std::string("torn ") + what);
        tail[0] = usn[2 * i];
        tail[1] = usn[2 * i + 1];
    }
    return {};
}

Result<FileRecord> Volume::read_record_unchecked(uint64_t number) {
    FileRecord record;
    record.number = number;
    record.bytes.resize(record_size_);
    if (number == MFT_RECORD && mft_runs_.empty()) {
        ZK_CHECK(io_.read_exact(mft_lcn_ * cluster_size_, record.bytes));
    } else {
        if (number >= mft_records_) return fail("file record " + std::to_string(number) + " out of range");
        ZK_CHECK(read_clusters(mft_runs_, number * record_size_, record.bytes));
    }
    auto& bytes = record.bytes;
    if (std::memcmp(bytes.data(), "FILE", 4) != 0) return fail("bad file record " + std::to_string(number));
    ZK_CHECK(apply_fixups(bytes, "file record"));
    record.flags = codecs::le16(&bytes[0x16]);
    const uint16_t first = codecs::le16(&bytes[0x14]);
    const uint32_t used = codecs::le32(&bytes[0x18]);
    if (first < 0x30 || first >= record_size_ || used > record_size_ || used < first)
        return fail("bad file record " + std::to_string(number));
    return record;
}

Result<FileRecord> Volume::read_record(uint64_t number) {
    ZK_TRY(record, read_record_unchecked(number));
    if (!(record.flags & RECORD_IN_USE)) return fail("file record " + std::to_string(number) + " not in use");
    return record;
}

Result<void> Volume::map_mft() {
    ZK_TRY(zero, read_record(MFT_RECORD));
    std::vector<Attribute> data;
    ZK_CHECK(record_attributes(zero, attr::DATA, data));
    auto unnamed = std::find_if(data.begin(), data.end(), [](const Attribute& a) { return a.name.empty(); });
    if (unnamed == data.end() || unnamed->resident) return fail("master file table has no data");
    mft_runs_ = std::move(unnamed->runs);
    mft_records_ = unnamed->data_size / record_size_;
    // A large MFT keeps its later runs in extension records that the first runs reach.
    data.clear();
    ZK_CHECK(attributes(zero, attr::DATA, data));
    unnamed = std::find_if(data.begin(), data.end(), [](const Attribute& a) { return a.name.empty(); });
    if (unnamed == data.end() || unnamed->resident) return fail("master file table has no data");
    mft_runs_ = std::move(unnamed->runs);
    mft_records_ = unnamed->data_size / record_size_;
    return {};
}

Result<void> Volume::read_upcase() {
    ZK_TRY(record, read_record(UPCASE_RECORD));
    std::vector<Attribute> data;
    ZK_CHECK(attributes(record, attr::DATA, data));
    auto unnamed = std::find_if(data.begin(), data.end(), [](const Attribute& a) { return a.name.empty(); });
    if (unnamed == data.end() || unnamed->data_size < 2) return fail("no upcase table");
    const uint64_t bytes = std::min<uint64_t>(unnamed->data_size, UPCASE_UNITS * 2) & ~uint64_t(1);
    ZK_TRY(table, read_value(*unnamed, 0, bytes));
    upcase_.resize(UPCASE_UNITS);
    for (size_t i = 0; i < UPCASE_UNITS; ++i) upcase_[i] = 2 * i < table.size() ? char16_t(codecs::le16(&table[2 * i])) : char16_t(i);
    return {};
}

bool Volume::names_equal(std::u16string_view a, std::u16string_view b) const {
    if (a.size() != b.size()) return false;
    const auto up = [&](char16_t c) { return upcase_.empty() ? c : upcase_[c]; };
    for (size_t i = 0; i < a.size(); ++i)
        if (up(a[i]) != up(b[i])) return false;
    return true;
}

Result<void> Volume::decode_runs(std::span<const uint8_t> pairs, uint64_t first_vcn, std::vector<Run>& out) const {
    const uint64_t max_vcn = (uint64_t(1) << 62) / cluster_size_;
    uint64_t vcn = first_vcn;
    int64_t lcn = 0;
    size_t i = 0;
    while (i < pairs.size() && pairs[i] != 0) {
        const uint8_t header = pairs[i];
        const size_t length_bytes = header & 0x0F;
        const size_t offset_bytes = header >> 4;
        if (length_bytes == 0 || length_bytes > 8 || offset_bytes > 8 || pairs.size() - i - 1 < length_bytes + offset_bytes)
            return fail("bad data run");
        const uint64_t clusters = read_le(pairs.subspan(i + 1, length_bytes), false);
        if (clusters == 0 || clusters > max_vcn || vcn > max_vcn - clusters) return fail("bad data run");
        Run run{vcn, 0, clusters, offset_bytes == 0};
        if (!run.sparse) {
            const auto delta = int64_t(read_le(pairs.subspan(i + 1 + length_bytes, offset_bytes), true));
            if (__builtin_add_overflow(lcn, delta, &lcn) || lcn < 0 || uint64_t(lcn) >= total_clusters_ ||
                clusters > total_clusters_ - uint64_t(lcn))
                return fail("data run outside the volume");
            run.lcn = uint64_t(lcn);
        }
        if (out.size() >= MAX_RUNS) return fail("too many data runs");
        out.push_back(run);
        vcn += clusters;
        i += 1 + length_bytes + offset_bytes;
    }
    return {};
}

Result<Attribute> Volume::parse_attribute(std::span<const uint8_t> h) const {
    Attribute a;
    a.type = codecs::le32(&h[0]);
    const uint8_t nonresident = h[8];
    const uint8_t name_units = h[9];
    const uint16_t name_offset = codecs::le16(&h[0x0A]);
    a.flags = codecs::le16(&h[0x0C]);
    if (name_units != 0) {
        if (name_offset + 2u * name_units > h.size()) return fail("bad attribute name");
        a.name = utf16_units(h.subspan(name_offset, 2u * name_units));
    }
    if (!nonresident) {
        if (h.size() < RESIDENT_HEADER) return fail("bad attribute header");
        const uint32_t length = codecs::le32(&h[0x10]);
        const uint16_t offset = codecs::le16(&h[0x14]);
        if (offset > h.size() || length > h.size() - offset) return fail("bad resident attribute");
        a.value.assign(h.begin() + offset, h.begin() + offset + length);
        a.data_size = a.initialized_size = length;
        return a;
    }
    if (h.size() < NONRESIDENT_HEADER) return fail("bad attribute header");
    a.resident = false;
    const uint64_t lowest_vcn = codecs::le64(&h[0x10]);
    const uint16_t pairs = codecs::le16(&h[0x20]);
    a.compression_unit = h[0x22];
    a.data_size = codecs::le64(&h[0x30]);
    a.initialized_size = std::min(codecs::le64(&h[0x38]), a.data_size);
    if (pairs < NONRESIDENT_HEADER || pairs > h.size()) return fail("bad data runs offset");
    ZK_CHECK(decode_runs(h.subspan(pairs), lowest_vcn, a.runs));
    if (!a.runs.empty() && a.runs.front().vcn != lowest_vcn) return fail("bad data run");
    return a;
}

Result<void> Volume::record_attributes(const FileRecord& record, uint32_t type, std::vector<Attribute>& out) const {
    const std::span<const uint8_t> bytes(record.bytes.data(), codecs::le32(&record.bytes[0x18]));
    size_t at = codecs::le16(&record.bytes[0x14]);
    while (at + 4 <= bytes.size()) {
        const uint32_t t = codecs::le32(&bytes[at]);
        if (t == attr::END) return {};
        if (bytes.size() - at < 16) return fail("bad attribute header");
        const uint32_t length = codecs::le32(&bytes[at + 4]);
        if (length < 16 || length % 8 != 0 || length > bytes.size() - at) return fail("bad attribute header");
        if (t == type) {
            ZK_TRY(a, parse_attribute(bytes.subspan(at, length)));
            out.push_back(std::move(a));
        }
        at += length;
    }
    return fail("attributes run past their record");
}

Result<void> Volume::attributes(const FileRecord& record, uint32_t type, std::vector<Attribute>& out) {
    std::vector<Attribute> list;
    ZK_CHECK(record_attributes(record, attr::ATTRIBUTE_LIST, list));
    if (list.empty()) return record_attributes(record, type, out);
    return list_attributes(record, list.front(), type, out);
}

Result<void> Volume::list_attributes(const FileRecord& base, const Attribute& list, uint32_t type,
                                     std::vector<Attribute>& out) {
    if (list.data_size > MAX_ATTRIBUTE_LIST) return fail("attribute list too large");
    ZK_TRY(entries, read_value(list, 0, list.data_size));
    // Extension records met so far; a list names each one for many attributes.
    std::map<uint64_t, FileRecord> extensions;
    size_t runs_held = 0;
    for (size_t at = 0; entries.size() - at >= LIST_ENTRY_HEADER;) {
        const uint8_t* e = &entries[at];
        const uint32_t entry_type = codecs::le32(e);
        const uint16_t length = codecs::le16(e + 4);
        const uint8_t name_units = e[6];
        const uint8_t name_offset = e[7];
        if (length < LIST_ENTRY_HEADER || length > entries.size() - at || name_offset + 2u * name_units > length)
            return fail("bad attribute list entry");
        at += length;
        if (entry_type != type) continue;
        const std::u16string name = utf16_units({e + name_offset, 2u * name_units});
        const uint64_t start_vcn = codecs::le64(e + 8);
        const uint64_t number = codecs::le64(e + 0x10) & RECORD_NUMBER_MASK;
        const uint16_t id = codecs::le16(e + 0x18);

        const FileRecord* holder = &base;
        if (number != base.number) {
            auto found = extensions.find(number);
            if (found == extensions.end()) {
                ZK_TRY(extension, read_record(number));
                if ((codecs::le64(&extension.bytes[0x20]) & RECORD_NUMBER_MASK) != base.number)
                    return fail("attribute list names a foreign record");
                found = extensions.emplace(number, std::move(extension)).first;
            }
            holder = &found->second;
        }
        // The header of that type and id in the holding record.
        std::optional<Attribute> extent;
        const auto& bytes = holder->bytes;
        const size_t used = codecs::le32(&bytes[0x18]);
        for (size_t h = codecs::le16(&bytes[0x14]); h + 16 <= used;) {
            const uint32_t t = codecs::le32(&bytes[h]);
            const uint32_t len = codecs::le32(&bytes[h + 4]);
            if (t == attr::END || len < 16 || len % 8 != 0 || len > used - h) break;
            if (t == entry_type && codecs::le16(&bytes[h + 0x0E]) == id) {
                ZK_TRY(a, parse_attribute(std::span(bytes).subspan(h, len)));
                extent = std::move(a);
                break;
            }
            h += len;
        }
        if (!extent || extent->name != name) return fail("attribute list entry without its attribute");
        runs_held += extent->runs.size();
        if (runs_held > MAX_RUNS) return fail("too many data runs");
        if (extent->resident || start_vcn == 0) {
            if (!extent->resident && !extent->runs.empty() && extent->runs.front().vcn != 0)
                return fail("attribute extents out of order");
            out.push_back(std::move(*extent));
            continue;
        }
        // A later extent continues the value exactly where the runs so far end: anything else
        // would overlap them or leave a hole that no run maps.
        if (out.empty() || out.back().type != entry_type || out.back().resident || out.back().name != name)
            return fail("attribute extents out of order");
        Attribute& value = out.back();
        const uint64_t next_vcn = value.runs.empty() ? 0 : value.runs.back().vcn + value.runs.back().clusters;
        if (extent->runs.empty() || extent->runs.front().vcn != start_vcn || start_vcn != next_vcn)
            return fail("attribute extents out of order");
        value.runs.insert(value.runs.end(), extent->runs.begin(), extent->runs.end());
        ++value.extents;
    }
    return {};
}

Result<void> Volume::read_clusters(std::span<const Run> runs, uint64_t offset, std::span<uint8_t> out) {
    const uint64_t end = runs.empty() ? 0 : (runs.back().vcn + runs.back().clusters) * cluster_size_;
    return read_view({false, {}, runs, end, end}, offset, out);
}

Result<void> Volume::read_view(ValueView value, uint64_t offset, std::span<uint8_t> out) {
    if (offset > value.data_size || out.size() > value.data_size - offset) return fail("read past the end of a value");
    ValueReader reader(*this, value, offset, false);
    for (size_t done = 0; done < out.size();) {
        ZK_TRY(got, reader.read_some(out.subspan(done)));
        if (got == 0) return std::unexpected(short_read());
        done += got;
    }
    return {};
}

Result<std::vector<uint8_t>> Volume::read_value(const Attribute& attribute, uint64_t offset, uint64_t n) {
    if (offset > attribute.data_size || n > attribute.data_size - offset) return fail("read past the end of a value");
    std::vector<uint8_t> out(static_cast<size_t>(n));
    ZK_CHECK(read_view(ValueView::of(attribute), offset, out));
    return out;
}

std::unique_ptr<codecs::io::Reader> Volume::value_reader(const Attribute& attribute) {
    return std::make_unique<ValueReader>(*this, ValueView::of(attribute), 0, true);
}

}  // namespace relic::ntfs
