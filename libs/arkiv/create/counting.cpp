/*
 * Passes bytes on from a file or another reader and accounts for them before handing them to the
 * caller. Both readers end in account(), even for a read of 0 bytes, so a cancelled job also fails
 * at the end of its input.
 */
#include "arkiv/create/counting.hpp"

#include <algorithm>
#include <cstring>

namespace arkiv::create {
using codecs::io::IoKind;
using codecs::io::IoResult;

IoResult<void> ReadCounting::account(uint64_t bytes) const {
    progress->set_done(counter->add(bytes));
    if (!control->checkpoint()) return std::unexpected(Error::cancelled().into_io());
    return {};
}

IoResult<size_t> CountingFileReader::read(std::span<uint8_t> out) {
    size_t n = 0;
    if (position_ == filled_ && out.size() >= buffer_.size()) {
        auto got = file_.read(out);
        if (!got) return std::unexpected(got.error());
        n = *got;
    } else {
        if (position_ == filled_) {
            auto got = file_.read(buffer_);
            if (!got) return std::unexpected(got.error());
            position_ = 0;
            filled_ = *got;
        }
        // Serves only what is buffered: with 1,000 bytes left, two requests for 600 get 600 and
        // then 400. A short read is therefore not the end of the file.
        n = std::min(filled_ - position_, out.size());
        std::memcpy(out.data(), buffer_.data() + position_, n);
        position_ += n;
    }
    if (auto ok = counting_.account(n); !ok) return std::unexpected(ok.error());
    return n;
}

IoResult<size_t> BoundedCountingReader::read(std::span<uint8_t> out) {
    size_t n = 0;
    if (remaining_ > 0 && !out.empty()) {
        size_t want = size_t(std::min<uint64_t>(remaining_, out.size()));
        auto got = inner_.read(out.first(want));
        if (!got) return std::unexpected(got.error());
        // Checked before the subtraction, since remaining_ is unsigned and would wrap to a huge
        // count.
        if (*got > want)
            return codecs::io::io_fail(IoKind::Other, "a reader delivered more bytes than it was asked for");
        n = *got;
        remaining_ -= n;
    }
    if (auto ok = counting_.account(n); !ok) return std::unexpected(ok.error());
    return n;
}

}  // namespace arkiv::create
