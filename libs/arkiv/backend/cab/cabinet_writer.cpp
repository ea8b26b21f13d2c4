/*
 * Writes a single cabinet front to back, then returns to fill in what was not known at the start.
 * start() lays down the tables from the description, next_file() hands out the sink for each file
 * in turn, and the sink feeds append(), which gathers bytes of the current folder until emit()
 * turns them into checksummed blocks. These steps share position_, folder_ and pending_, so the
 * order is fixed: start, next_file and its writes per file, then finish.
 */
#include "arkiv/backend/cab/cabinet_writer.hpp"

#include <algorithm>
#include <ctime>

#include "arkiv/pool.hpp"
#include "codecs/bytes.hpp"
#include "codecs/encoder.hpp"

namespace arkiv::backend::cab {

namespace {

constexpr size_t HEADER_SIZE = 36;
constexpr size_t FOLDER_ENTRY_SIZE = 8;
constexpr size_t FILE_ENTRY_FIXED = 16;
constexpr size_t BLOCK_HEADER_SIZE = 8;
constexpr size_t BLOCK_SIZE = 32768;
// Blocks compressed together, one per pool task: 1 MiB of input.
constexpr size_t BATCH_BLOCKS = 32;

size_t tables_size(const Description& d) {
    size_t n = HEADER_SIZE + FOLDER_ENTRY_SIZE * d.folders.size();
    for (const auto& f : d.files) n += FILE_ENTRY_FIXED + f.name.size() + 1;
    return n;
}

// The limit is tested before writing, so a chunk that would cross it is not written at all. This
// also keeps position_ below 2^31, which makes the 32-bit casts of it exact.
codecs::io::IoResult<void> write_bytes(create::SeekWriter& out, std::span<const uint8_t> bytes, uint64_t& position) {
    if (position + bytes.size() > MAX_CABINET_BYTES)
        return std::unexpected(Error::limit_exceeded("CAB size").into_io());
    position += bytes.size();
    return out.write(bytes);
}

// Takes an Error that into_io wrapped back out of the I/O error, so that the caller sees the limit
// rather than a plain I/O failure.
Error io_error(const codecs::io::IoError& e) {
    if (const Error* carried = Error::carried_by(e)) return *carried;
    return Error::io(e);
}

}  // namespace

uint64_t stored_size(const Description& d) {
    std::vector<uint64_t> folder_bytes(d.folders.size(), 0);
    for (const auto& f : d.files) folder_bytes[f.folder] += f.size;
    uint64_t total = tables_size(d);
    // Each started block costs a header: one file "a.txt" of 40,000 bytes needs 2 blocks, so 66
    // bytes of tables, 40,000 of data and 16 of headers make 40,082.
    for (uint64_t bytes : folder_bytes) total += bytes + BLOCK_HEADER_SIZE * ((bytes + BLOCK_SIZE - 1) / BLOCK_SIZE);
    return total;
}

std::optional<std::pair<uint16_t, uint16_t>> dos_date_time(int64_t seconds) {
    const time_t t = time_t(seconds);
    struct tm utc {};
    if (!gmtime_r(&t, &utc)) return std::nullopt;
    const int year = utc.tm_year + 1900;
    if (year < 1980 || year > 2107) return std::nullopt;
    // For 2024-03-15 13:45:30 the date is 44 << 9 | 3 << 5 | 15 = 0x586F and the time is 13 << 11
    // | 45 << 5 | 15 = 0x6DAF. Seconds are kept in steps of two, so an odd second is rounded down.
    return std::pair{uint16_t(((year - 1980) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday),
                     uint16_t((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2))};
}

uint32_t checksum(std::span<const uint8_t> data, uint32_t seed) {
    uint32_t sum = seed;
    const uint8_t* p = data.data();
    for (size_t words = data.size() / 4; words; --words, p += 4) sum ^= codecs::le32(p);
    uint32_t last = 0;
    // The tail is read in the opposite byte order to the full words: bytes 01 02 03 give 0x010203.
    switch (data.size() % 4) {
        case 3: last |= uint32_t(*p++) << 16; [[fallthrough]];
        case 2: last |= uint32_t(*p++) << 8; [[fallthrough]];
        case 1: last |= *p;
    }
    return sum ^ last;
}

// Passes a file's bytes into the folder stream.
class CabinetWriter::FileSink final : public codecs::io::Writer {
public:
    explicit FileSink(CabinetWriter& cab) : cab_(cab) {}
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override { return cab_.append(data); }

private:
    CabinetWriter& cab_;
};

CabinetWriter::CabinetWriter(create::SeekWriter& out, Description description, int level, uint32_t threads)
    : out_(out), description_(std::move(description)), level_(level), threads_(std::max<uint32_t>(threads, 1)),
      sink_(std::make_unique<FileSink>(*this)), folder_start_(description_.folders.size(), 0),
      folder_blocks_(description_.folders.size(), 0) {
    // This capacity is the batch size: append fills up to it and never beyond, so the vector does
    // not reallocate.
    pending_.reserve(BATCH_BLOCKS * BLOCK_SIZE);
}

// Defined here because FileSink is incomplete in the header, and unique_ptr needs the whole type
// to destroy it.
CabinetWriter::~CabinetWriter() = default;

Result<std::unique_ptr<CabinetWriter>> CabinetWriter::start(create::SeekWriter& out, Description description,
                                                            int level, uint32_t threads) {
    std::unique_ptr<CabinetWriter> cab(new CabinetWriter(out, std::move(description), level, threads));
    const Description& d = cab->description_;
    std::vector<uint8_t> t;
    t.reserve(tables_size(d));
    t.insert(t.end(), {'M', 'S', 'C', 'F'});
    codecs::put_le32(t, 0);
    codecs::put_le32(t, 0);  // cabinet size, patched
    codecs::put_le32(t, 0);
    codecs::put_le32(t, uint32_t(HEADER_SIZE + FOLDER_ENTRY_SIZE * d.folders.size()));  // first file entry
    codecs::put_le32(t, 0);
    t.push_back(3);  // version 1.3
    t.push_back(1);
    codecs::put_le16(t, uint16_t(d.folders.size()));
    codecs::put_le16(t, uint16_t(d.files.size()));
    codecs::put_le16(t, 0);  // flags: no reserve, no neighbouring cabinets
    codecs::put_le16(t, 0);  // set id
    codecs::put_le16(t, 0);  // index in the set
    for (Compression c : d.folders) {
        codecs::put_le32(t, 0);  // first block, patched
        codecs::put_le16(t, 0);  // block count, patched
        codecs::put_le16(t, uint16_t(c));
    }
    // Uncompressed offset of the next file within each folder: files of 100 and 50 bytes in one
    // folder get 0 and 100.
    std::vector<uint64_t> offset(d.folders.size(), 0);
    for (const auto& f : d.files) {
        codecs::put_le32(t, uint32_t(f.size));
        codecs::put_le32(t, uint32_t(offset[f.folder]));
        offset[f.folder] += f.size;
        codecs::put_le16(t, f.folder);
        codecs::put_le16(t, f.date);
        codecs::put_le16(t, f.time);
        codecs::put_le16(t, f.attributes);
        t.insert(t.end(), f.name.begin(), f.name.end());
        t.push_back(0);
    }
    if (auto w = write_bytes(out, t, cab->position_); !w) return std::unexpected(io_error(w.error()));
    if (!cab->folder_start_.empty()) cab->folder_start_[0] = uint32_t(cab->position_);
    return cab;
}

Result<codecs::io::Writer*> CabinetWriter::next_file() {
    if (next_file_ == description_.files.size()) return nullptr;
    const uint16_t folder = description_.files[next_file_++].folder;
    // Files of one folder share blocks, so a short block is forced out only on a change of folder.
    // folder_ only counts up, so files must be sorted by folder; a folder passed over gets a start
    // and zero blocks.
    while (folder_ != folder) {
        if (auto e = emit(true); !e) return std::unexpected(io_error(e.error()));
        folder_start_[++folder_] = uint32_t(position_);
    }
    return sink_.get();
}

codecs::io::IoResult<void> CabinetWriter::append(std::span<const uint8_t> data) {
    while (!data.empty()) {
        const size_t take = std::min(data.size(), pending_.capacity() - pending_.size());
        pending_.insert(pending_.end(), data.begin(), data.begin() + ptrdiff_t(take));
        data = data.subspan(take);
        if (pending_.size() == pending_.capacity())
            if (auto e = emit(false); !e) return e;
    }
    return {};
}

// Writes the pending bytes as blocks: all of them at the end of a folder, else whole blocks only.
codecs::io::IoResult<void> CabinetWriter::emit(bool end_of_folder) {
    // With 70,000 bytes pending, the end of a folder gives 3 blocks, the last of 4,464 bytes;
    // otherwise 2 blocks go out and 4,464 bytes wait. Short blocks in mid-folder would break the
    // block count that MAX_FOLDER_BYTES is based on.
    const size_t blocks = end_of_folder ? (pending_.size() + BLOCK_SIZE - 1) / BLOCK_SIZE : pending_.size() / BLOCK_SIZE;
    const size_t used = std::min(pending_.size(), blocks * BLOCK_SIZE);
    auto block_input = [&](size_t i) {
        return std::span<const uint8_t>(pending_).subspan(i * BLOCK_SIZE, std::min(BLOCK_SIZE, used - i * BLOCK_SIZE));
    };
    const bool mszip = description_.folders[folder_] == Compression::Mszip;
    std::vector<std::vector<uint8_t>> packed(mszip ? blocks : 0);
    std::vector<uint8_t> failed(packed.size(), 0);  // one byte each: the pool's threads set them
    if (mszip) {
        pool::for_each_piece(threads_, blocks, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                const auto input = block_input(i);
                auto& out = packed[i];
                out.resize(2 + codecs::deflate_buffer_bound(input.size()));
                out[0] = 'C';
                out[1] = 'K';
                auto n = codecs::deflate_buffer(input, std::span(out).subspan(2), level_);
                if (n) out.resize(2 + *n);
                else failed[i] = 1;
            }
        });
    }
    for (size_t i = 0; i < blocks; ++i) {
        if (mszip && failed[i]) return std::unexpected(Error::limit_exceeded("codec memory").into_io());
        const auto input = block_input(i);
        const std::span<const uint8_t> data = mszip ? std::span<const uint8_t>(packed[i]) : input;
        uint8_t header[BLOCK_HEADER_SIZE];
        codecs::set_le16(header + 4, uint16_t(data.size()));
        codecs::set_le16(header + 6, uint16_t(input.size()));
        // The data's sum seeds the sum over the two size fields, so these must be set first.
        codecs::set_le32(header, checksum(std::span<const uint8_t>(header + 4, 4), checksum(data, 0)));
        if (auto w = write_bytes(out_, header, position_); !w) return w;
        if (auto w = write_bytes(out_, data, position_); !w) return w;
        ++folder_blocks_[folder_];
    }
    pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(used));
    return {};
}

Result<void> CabinetWriter::finish() {
    // Runs at least once to end the current folder, then visits those that no file entered. emit
    // indexes the folder list, so the description needs at least one folder.
    while (true) {
        if (auto e = emit(true); !e) return std::unexpected(io_error(e.error()));
        if (folder_ + 1 >= description_.folders.size()) break;
        folder_start_[++folder_] = uint32_t(position_);
    }
    // Overwrites do not grow the cabinet, so they go around write_bytes and leave position_ alone.
    auto patch = [&](uint64_t at, std::span<const uint8_t> bytes) -> codecs::io::IoResult<void> {
        if (auto s = out_.seek(int64_t(at), codecs::io::Whence::Start); !s) return std::unexpected(s.error());
        return out_.write(bytes);
    };
    uint8_t size[4];
    codecs::set_le32(size, uint32_t(position_));
    if (auto p = patch(8, size); !p) return std::unexpected(io_error(p.error()));
    for (size_t i = 0; i < description_.folders.size(); ++i) {
        // Six bytes only: the compression type that follows in the folder entry stays as start()
        // wrote it.
        uint8_t entry[6];
        codecs::set_le32(entry, folder_start_[i]);
        codecs::set_le16(entry + 4, folder_blocks_[i]);
        if (auto p = patch(HEADER_SIZE + FOLDER_ENTRY_SIZE * i, entry); !p) return std::unexpected(io_error(p.error()));
    }
    if (auto s = out_.seek(0, codecs::io::Whence::End); !s) return std::unexpected(io_error(s.error()));
    return {};
}

}  // namespace arkiv::backend::cab
