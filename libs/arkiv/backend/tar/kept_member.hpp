// A member of an existing tar archive written again under a new name: its extension records and
// header are read back from the archive and rebuilt from their fields (long names as PAX records in
// a POSIX archive and as GNU long records otherwise, sizes as PAX records or base-256 numbers when
// they do not fit), every other PAX record kept; its data is copied as stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "arkiv/error.hpp"
#include "codecs/io.hpp"

namespace arkiv::backend::tar {

struct StoredMember {
    std::vector<std::pair<std::string, std::string>> pax;  // in stored order, of every 'x' record
    std::array<uint8_t, 512> header{};                     // the member's own header
    uint64_t after_header = 0;                             // where its header ends in the archive
};

// Reads the records from header_offset up to the member's header; Corrupt when they do not parse.
Result<StoredMember> read_stored_member(const codecs::io::File& archive, uint64_t header_offset, uint64_t archive_size);

// The records that precede the member's data in the new archive: for the full name (folders ending
// in "/"), the link target of a link member (empty for others) and the stored data's length.
std::vector<uint8_t> rebuilt_headers(const StoredMember& member, std::string_view name,
                                     const std::optional<std::string>& link, uint64_t stored_size);

}  // namespace arkiv::backend::tar
