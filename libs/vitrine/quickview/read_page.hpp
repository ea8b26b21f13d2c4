// Reading the bytes of one quick-view page from its source, in 64 KiB chunks that honour the load's
// cancel flag. An entry is decoded from its start: a later page is reached by reading what lies
// before it.
#pragma once

#include <expected>
#include <vector>

#include "codecs/io.hpp"
#include "vitrine/quickview/quick_view.hpp"

namespace vitrine::quickview {

// At most `wanted` bytes from `offset` on: disk files and the window's items through
// thumbs::read_region; an entry of an archive not held open after opening it. Archive errors travel
// inside the I/O error (arkiv::Error::carried_by).
std::expected<std::vector<uint8_t>, codecs::io::IoError> read_source(const QuickViewSource& source, uint64_t offset,
                                                                     uint64_t wanted, const thumbs::CancelFlag& cancel);

// The page a failed read gives: PasswordRequired for a missing or wrong password, else the error's text.
QuickViewPage failed_page(const codecs::io::IoError& error);

}  // namespace vitrine::quickview
