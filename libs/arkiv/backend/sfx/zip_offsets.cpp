/*
 * Edits a ZIP file in place so that its stored offsets fit once a stub stands in front of it. The
 * work starts at the tail: the end record is located there, a ZIP64 locator right before it leads
 * to the 64-bit record, and these say where the central directory lies. The directory's headers
 * are patched in memory and written back together. Reads and writes here keep using the unshifted
 * positions, since the stub is not in the file yet. An error can come after some offsets are
 * already written, so a payload that failed must be discarded, not shifted again.
 */
#include "arkiv/backend/sfx/zip_offsets.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "arkiv/create/tempfile.hpp"
#include "codecs/bytes.hpp"
#include "codecs/try.hpp"

namespace arkiv::backend::sfx {
namespace fs = std::filesystem;
using codecs::io::File;
using codecs::io::IoError;

namespace {

// The highest value a shifted 32-bit offset may reach; 0xFFFFFFFF itself is the marker that sends
// a reader to the ZIP64 field.
constexpr uint32_t LIMIT_32 = 0xFFFFFFFE;
constexpr uint64_t END_RECORD_SEARCH = 65557;  // 22-byte record + the longest comment
constexpr size_t END_RECORD = 22;
constexpr size_t CENTRAL_HEADER = 46;

Error payload_error(const char* what) { return Error::corrupt(std::string("ZIP payload: ") + what); }
Error past_32_bits() { return Error::limit_exceeded("ZIP offsets past 4 GiB need ZIP64 records"); }

bool has_signature(const uint8_t* p, uint8_t third, uint8_t fourth) {
    return p[0] == 'P' && p[1] == 'K' && p[2] == third && p[3] == fourth;
}

// offset + stub as a 32-bit field, or the limit error.
Result<uint32_t> shifted_32(uint64_t offset, uint64_t stub) {
    // Subtracting from the limit avoids a sum that could wrap. With a stub of 0x1000 bytes the
    // largest offset accepted is 0xFFFFEFFE.
    if (offset > LIMIT_32 || stub > LIMIT_32 - offset) return fail(past_32_bits());
    return uint32_t(offset + stub);
}

Result<void> write_le32(const File& file, uint64_t at, uint32_t value) {
    std::array<uint8_t, 4> bytes{};
    codecs::set_le32(bytes.data(), value);
    return write_at(file, at, bytes);
}

Result<void> write_le64(const File& file, uint64_t at, uint64_t value) {
    std::array<uint8_t, 8> bytes{};
    codecs::set_le64(bytes.data(), value);
    return write_at(file, at, bytes);
}

// The local header offset inside a central header's ZIP64 field, shifted in place.
Result<void> shift_zip64_local_offset(uint8_t* header, uint8_t* extra, size_t extra_length, uint64_t stub) {
    // Four bytes, id and data length, are needed before the first field can be read; the step at
    // the loop's end checks the same for the next one.
    if (extra_length < 4) return fail(payload_error("missing ZIP64 local header offset"));
    size_t at = 0;
    for (;;) {
        uint16_t id = codecs::le16(extra + at);
        uint16_t data_length = codecs::le16(extra + at + 2);
        if (id == 1) {
            // The declared length is cut to the extra area, so a field that claims more cannot
            // lead to a read beyond it.
            size_t field_end = std::min(extra_length, at + 4 + size_t(data_length));
            size_t value = at + 4;
            // The ZIP64 field holds just the values whose 32-bit slots are 0xFFFFFFFF, with the
            // uncompressed size first, then the compressed size, then the local offset. With both
            // sizes marked the offset is 16 bytes into the data, with one marked 8 bytes, with
            // none at its start.
            if (codecs::le32(header + 24) == 0xFFFFFFFF) value += 8;
            if (codecs::le32(header + 20) == 0xFFFFFFFF) value += 8;
            if (value + 8 > field_end) return fail(payload_error("short ZIP64 extra field"));
            uint64_t offset = codecs::le64(extra + value);
            if (offset > UINT64_MAX - stub) return fail(past_32_bits());
            codecs::set_le64(extra + value, offset + stub);
            return {};
        }
        at += 4 + size_t(data_length);
        if (at + 4 > extra_length) return fail(payload_error("missing ZIP64 local header offset"));
    }
}

}  // namespace

Result<std::vector<uint8_t>> read_at(const File& file, uint64_t offset, size_t length) {
    std::vector<uint8_t> bytes(length, 0);
    if (auto ok = file.pread_exact(bytes, offset); !ok) return fail(Error::io(ok.error()));
    return bytes;
}

Result<void> write_at(const File& file, uint64_t offset, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        // pwrite may take fewer bytes than asked, so the loop goes on with the rest at the
        // advanced offset.
        ssize_t n = ::pwrite(file.fd(), bytes.data(), std::min<size_t>(bytes.size(), 0x7FFFFFFF), off_t(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Error::io(IoError::from_errno(errno)));
        }
        bytes = bytes.subspan(size_t(n));
        offset += uint64_t(n);
    }
    return {};
}

Result<void> shift_zip_offsets(const fs::path& payload, uint64_t stub) {
    int fd = -1;
    // O_NOFOLLOW makes the open fail if the payload's last path component is a symbolic link.
    do fd = ::open(payload.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(Error::io(IoError::from_errno(errno)));
    File file(fd);
    auto file_size = file.size();
    if (!file_size) return fail(Error::io(file_size.error()));
    const uint64_t F = *file_size;

    const size_t window = size_t(std::min(F, END_RECORD_SEARCH));
    const uint64_t window_start = F - window;
    ZK_TRY(tail, read_at(file, window_start, window));
    // The end record is the candidate whose comment reaches exactly to the end of the file, so a
    // comment that holds the signature itself is passed over.
    std::optional<size_t> found;
    // Runs backwards from the last place where 22 bytes still fit. In a 100-byte window p starts
    // at 78, and a match at 70 must declare a comment of 8 bytes; a window under 22 bytes gives no
    // round at all.
    for (size_t p = window >= END_RECORD ? window - END_RECORD + 1 : 0; p-- > 0;) {
        if (has_signature(&tail[p], 5, 6) && codecs::le16(&tail[p + 20]) == window - p - END_RECORD) {
            found = p;
            break;
        }
    }
    if (!found) return fail(payload_error("end of central directory not found"));
    const uint8_t* end_record = &tail[*found];
    const uint64_t E = window_start + *found;
    uint64_t entries = codecs::le16(end_record + 10);
    uint64_t directory_size = codecs::le32(end_record + 12);
    uint64_t directory_offset = codecs::le32(end_record + 16);
    // Kept apart because directory_offset may be replaced by the 64-bit value below, while this
    // one decides whether the 32-bit field needs a shift as well.
    const uint32_t end_record_offset = codecs::le32(end_record + 16);

    bool zip64 = false;
    std::vector<uint8_t> locator;
    // The locator takes exactly the 20 bytes before the end record; a file with less room there
    // cannot have one.
    if (E >= 20) {
        ZK_TRY(bytes, read_at(file, E - 20, 20));
        locator = std::move(bytes);
        zip64 = has_signature(locator.data(), 6, 7);
    }
    if (!zip64) {
        ZK_TRY(shifted, shifted_32(directory_offset, stub));
        ZK_CHECK(write_le32(file, E + 16, shifted));
    } else {
        uint64_t record_at = codecs::le64(locator.data() + 8);
        // The range is tested first, so the subtraction cannot wrap; 56 bytes is the record's
        // fixed part.
        if (record_at > F || F - record_at < 56) return fail(payload_error("bad ZIP64 end record"));
        ZK_TRY(record, read_at(file, record_at, 56));
        if (!has_signature(record.data(), 6, 6)) return fail(payload_error("bad ZIP64 end record"));
        entries = codecs::le64(record.data() + 32);
        directory_size = codecs::le64(record.data() + 40);
        directory_offset = codecs::le64(record.data() + 48);
        if (directory_offset > UINT64_MAX - stub || record_at > UINT64_MAX - stub)
            return fail(payload_error("central directory out of range"));
        ZK_CHECK(write_le64(file, record_at + 48, directory_offset + stub));
        // The locator starts at E - 20 and stores the record's position at its byte 8, hence E -
        // 12.
        ZK_CHECK(write_le64(file, E - 12, record_at + stub));
        // The marker value has to stay as it is, since it points readers to the ZIP64 record; a
        // real offset is shifted like any other.
        if (end_record_offset != 0xFFFFFFFF) {
            ZK_TRY(shifted, shifted_32(end_record_offset, stub));
            ZK_CHECK(write_le32(file, E + 16, shifted));
        }
    }

    // Also keeps the buffer read next no larger than the file, whatever size the record declares.
    if (directory_offset > F || directory_size > F - directory_offset)
        return fail(payload_error("central directory out of range"));
    ZK_TRY(directory, read_at(file, directory_offset, size_t(directory_size)));
    size_t at = 0;
    for (uint64_t i = 0; i < entries; ++i) {
        // `at` never passes the directory's end, because header_end is checked before it is taken
        // over, so this subtraction cannot wrap.
        if (directory.size() - at < CENTRAL_HEADER || !has_signature(&directory[at], 1, 2))
            return fail(payload_error("bad central directory entry"));
        uint8_t* header = &directory[at];
        size_t name_length = codecs::le16(header + 28);
        size_t extra_length = codecs::le16(header + 30);
        size_t comment_length = codecs::le16(header + 32);
        size_t header_end = at + CENTRAL_HEADER + name_length + extra_length + comment_length;
        if (header_end > directory.size()) return fail(payload_error("truncated central directory entry"));
        uint32_t local_offset = codecs::le32(header + 42);
        if (local_offset != 0xFFFFFFFF) {
            ZK_TRY(shifted, shifted_32(local_offset, stub));
            codecs::set_le32(header + 42, shifted);
        } else {
            ZK_CHECK(shift_zip64_local_offset(header, header + CENTRAL_HEADER + name_length, extra_length, stub));
        }
        at = header_end;
    }
    // Written once, after all headers passed their checks, so a bad entry leaves the directory on
    // disk untouched.
    ZK_CHECK(write_at(file, directory_offset, directory));
    if (auto ok = create::sync_file(file); !ok) return fail(Error::io(ok.error()));
    return {};
}

}  // namespace arkiv::backend::sfx
