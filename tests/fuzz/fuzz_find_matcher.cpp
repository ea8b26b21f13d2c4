// Hostile search texts and contents through the content matcher: building never fails but with its
// hexadecimal messages, a scan ends, the match text is valid UTF-8 without control characters, and
// cutting the data into reads of any size never changes whether it matches.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "codecs/utf8.hpp"
#include "fuzz_target.hpp"
#include "vitrine/find/matcher.hpp"

namespace {

class ChunkReader final : public codecs::io::Reader {
public:
    ChunkReader(std::span<const uint8_t> data, size_t chunk) : data_(data), chunk_(chunk) {}
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override {
        size_t n = std::min({out.size(), chunk_, data_.size() - pos_});
        std::copy_n(data_.begin() + pos_, n, out.begin());
        pos_ += n;
        return n;
    }

private:
    std::span<const uint8_t> data_;
    size_t chunk_;
    size_t pos_ = 0;
};

}  // namespace

FUZZ_TARGET(fuzz_find_matcher) {
    if (size < 3) return 0;
    // Byte 0: the options; byte 1: the chunk size; byte 2: the text's length; then the text and the data.
    uint8_t options = data[0];
    size_t chunk = size_t(data[1]) + 1;
    size_t text_length = std::min<size_t>(data[2], size - 3);
    std::string_view text(reinterpret_cast<const char*>(data + 3), text_length);
    std::span<const uint8_t> content(data + 3 + text_length, size - 3 - text_length);

    auto built = vitrine::search::build_matcher(text, options & 1, options & 2, options & 4, options & 8);
    if (!built || !*built) return 0;
    const vitrine::search::Matcher& matcher = **built;
    arkiv::Control control;
    ChunkReader whole(content, content.size() + 1);
    ChunkReader pieces(content, chunk);
    auto once = vitrine::search::find_in_stream(matcher, whole, control);
    auto chunked = vitrine::search::find_in_stream(matcher, pieces, control);
    if (!once || !chunked) __builtin_trap();
    if (once->has_value() != chunked->has_value()) __builtin_trap();
    if (*once) {
        if (!codecs::is_valid_utf8(**once)) __builtin_trap();
        for (char c : **once)
            if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) __builtin_trap();
    }
    return 0;
}
