// Reading the bytes of one quick-view page from its source, in 64 KiB chunks that honour the load's
// cancel flag. An entry is decoded from its start: a later page is reached by reading what lies
// before it.
#pragma once

#include <atomic>
#include <expected>
#include <vector>

#include "codecs/io.hpp"
#include "vitrine/quickview/quick_view.hpp"

namespace vitrine::quickview {

inline constexpr size_t READ_CHUNK = 65536;

// At most `wanted` bytes from `offset` on. A disk path that is not a regular file fails without
// blocking; archive errors travel inside the I/O error (arkiv::Error::carried_by).
std::expected<std::vector<uint8_t>, codecs::io::IoError> read_source(const QuickViewSource& source, uint64_t offset,
                                                                     uint64_t wanted, const std::atomic<bool>& cancel);

// The page a failed read gives: PasswordRequired for a missing or wrong password, else the error's text.
QuickViewPage failed_page(const codecs::io::IoError& error);

}  // namespace vitrine::quickview
