/*
 * Cuts buffered input into pieces that end at an LF, at the size limit or at the end of input, and
 * remembers between calls whether the next piece begins a line.
 */
#include "relic/uue/lines.hpp"

#include <algorithm>
#include <cstring>

namespace relic::uue {

Result<void> LineReader::seek(uint64_t offset) {
    if (offset > uint64_t(INT64_MAX)) return std::unexpected(Error::corrupt("unexpected end of data"));
    auto r = input_.seek(int64_t(offset), codecs::io::Whence::Start);
    if (!r) return std::unexpected(Error::from_io(r.error()));
    pos_ = len_ = 0;
    // Counts bytes handed out, not bytes read: the input itself runs ahead by whatever is still
    // buffered.
    offset_ = offset;
    at_line_start_ = true;
    return {};
}

Result<bool> LineReader::next(Piece& piece) {
    piece.bytes.clear();
    piece.first = at_line_start_;
    for (;;) {
        if (pos_ == len_) {
            auto got = input_.read(buffer_);
            while (!got && got.error().kind() == codecs::io::IoKind::Interrupted) got = input_.read(buffer_);
            if (!got) return std::unexpected(Error::from_io(got.error()));
            pos_ = 0;
            len_ = *got;
            if (len_ == 0) {
                piece.last = true;
                at_line_start_ = true;
                // The end of input still gives a piece when a line is open: an unterminated line
                // of exactly 65536 bytes comes out as a full piece with last false, then an empty
                // one with last true, and the call after that gives false.
                return !piece.bytes.empty() || !piece.first;
            }
        }
        const uint8_t* begin = buffer_.data() + pos_;
        // Never zero here, since the buffer has bytes left and a full piece has already been
        // returned.
        const size_t scan = std::min(len_ - pos_, PIECE_BYTES - piece.bytes.size());
        const auto* lf = static_cast<const uint8_t*>(std::memchr(begin, '\n', scan));
        const size_t taken = lf ? size_t(lf - begin) : scan;
        piece.bytes.insert(piece.bytes.end(), begin, begin + taken);
        pos_ += taken;
        offset_ += taken;
        if (lf) {
            ++pos_;
            ++offset_;
            piece.last = true;
            at_line_start_ = true;
            return true;
        }
        if (piece.bytes.size() == PIECE_BYTES) {
            piece.last = false;
            at_line_start_ = false;
            return true;
        }
    }
}

void strip_line_end(std::vector<uint8_t>& bytes) {
    while (!bytes.empty() && (bytes.back() == '\r' || bytes.back() == '\n')) bytes.pop_back();
}

}  // namespace relic::uue
