#include "vitrine/find/matcher.hpp"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "arkiv/glob.hpp"
#include "codecs/utf8.hpp"

namespace vitrine::search {

namespace {

// Bytes in rough order of how often they occur in text and binaries, most common first; every other
// byte counts as rare. The searcher tests each position for the needle's two rarest bytes.
constexpr char common_bytes_text[] =
    " \0etaoinsrhldcumfpgwybvk\n\r\xFF"
    "ETAOINSRHLDCUMFPGWYBVK0123456789.,-_/";
constexpr std::string_view common_bytes{common_bytes_text, sizeof(common_bytes_text) - 1};

size_t byte_rank(uint8_t byte) {
    size_t at = common_bytes.find(static_cast<char>(byte));
    return at == std::string_view::npos ? 0 : common_bytes.size() - at;
}

bool is_ascii_letter(uint8_t byte) { return unsigned((byte | 0x20) - 'a') < 26u; }

// Without a branch, so that the loop over a block compiles to vector instructions.
void fold(std::span<uint8_t> bytes) {
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(byte | (uint8_t(byte - 'A') < 26u) << 5);
}

bool is_word_byte(uint8_t byte) {
    return byte == '_' || (byte >= '0' && byte <= '9') || is_ascii_letter(byte) || byte >= 0x80;
}

bool is_ascii_word(uint8_t byte) { return byte == '_' || (byte >= '0' && byte <= '9') || is_ascii_letter(byte); }

// Whether the unit at `at` of the window is a word unit, for the needle's unit size and byte order.
bool is_word_unit(std::span<const uint8_t> window, size_t at, const Needle& needle) {
    if (needle.unit == 1) return is_word_byte(window[at]);
    uint8_t high = needle.big_endian ? window[at] : window[at + 1];
    uint8_t low = needle.big_endian ? window[at + 1] : window[at];
    return high == 0 && is_ascii_word(low);
}

// The context shown for a match at p: up to 32 bytes before and 64 from p on, as one line of text.
std::string match_text(std::span<const uint8_t> window, size_t p) {
    size_t begin = p >= 32 ? p - 32 : 0;
    size_t end = std::min(p + 64, window.size());
    std::string decoded = codecs::utf8_lossy(window.subspan(begin, end - begin));
    std::string line;
    line.reserve(decoded.size());
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(decoded.data()), decoded.size());
    for (size_t i = 0; i < bytes.size();) {
        auto cp = codecs::decode_utf8(bytes, i);
        size_t length = cp ? cp->length : 1;
        char32_t value = cp ? cp->value : codecs::REPLACEMENT_CHARACTER;
        if (value < 0x20 || (value >= 0x7F && value <= 0x9F)) line.push_back(' ');
        else line.append(decoded, i, length);
        i += length;
    }
    return std::string(arkiv::glob::trim_mask(line));
}

// The text without its Unicode white space (the masks' one definition of it); bytes that start no
// valid sequence are kept.
std::string without_white_space(std::string_view text) {
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        auto cp = codecs::decode_utf8(bytes, i);
        size_t length = cp ? cp->length : 1;
        std::string_view piece = text.substr(i, length);
        if (!cp || !arkiv::glob::trim_mask(piece).empty()) out.append(piece);
        i += length;
    }
    return out;
}

}  // namespace

NeedleSearcher::NeedleSearcher(std::span<const uint8_t> needle) : needle_(needle.begin(), needle.end()) {
    for (size_t i = 1; i < needle_.size(); ++i)
        if (byte_rank(needle_[i]) < byte_rank(needle_[rare_])) rare_ = i;
    // The second byte tested: the rarest of the others, one of another value where there is one, since
    // in a run of the rare byte a second test of the same value rules out nothing.
    auto second_cost = [&](size_t i) { return 2 * byte_rank(needle_[i]) + (needle_[i] == needle_[rare_] ? 1000 : 0); };
    second_ = rare_ == 0 && needle_.size() > 1 ? 1 : 0;
    for (size_t i = 0; i < needle_.size(); ++i)
        if (i != rare_ && second_cost(i) < second_cost(second_)) second_ = i;
    skip_.assign(256, needle_.size());
    for (size_t i = 0; i + 1 < needle_.size(); ++i) skip_[needle_[i]] = needle_.size() - 1 - i;
}

size_t NeedleSearcher::horspool(std::span<const uint8_t> haystack, size_t from) const {
    size_t m = needle_.size();
    const uint8_t* data = haystack.data();
    uint8_t last = needle_[m - 1];
    for (size_t pos = from; pos + m <= haystack.size(); pos += skip_[data[pos + m - 1]]) {
        if (data[pos + m - 1] == last && std::memcmp(data + pos, needle_.data(), m - 1) == 0) return pos;
    }
    return std::string_view::npos;
}

size_t NeedleSearcher::find(std::span<const uint8_t> haystack, size_t from) const {
    size_t m = needle_.size(), n = haystack.size();
    if (from > n || n - from < m) return std::string_view::npos;
    const uint8_t* data = haystack.data();
    if (m == 1) {
        const void* hit = std::memchr(data + from, needle_[0], n - from);
        return hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - data) : std::string_view::npos;
    }
    // Sixteen starts at a time: lane i of `hits` is set when start pos + i has both tested bytes. A
    // haystack where such candidates outnumber one in 16 starts passed (a run of the two bytes) goes on
    // with Horspool, whose cost does not depend on what the bytes are.
    using Lanes = uint8_t __attribute__((vector_size(16)));
    auto load = [](const uint8_t* at) {
        Lanes lanes;
        std::memcpy(&lanes, at, sizeof lanes);
        return lanes;
    };
    const uint8_t rare = needle_[rare_], second = needle_[second_];
    const Lanes rare_lanes = Lanes{} + rare, second_lanes = Lanes{} + second;
    const size_t last_start = n - m;
    size_t misses = 0;
    size_t pos = from;
    for (; pos <= last_start && last_start - pos >= 15; pos += 16) {
        auto hits = (load(data + pos + rare_) == rare_lanes) & (load(data + pos + second_) == second_lanes);
        uint64_t halves[2];
        std::memcpy(halves, &hits, sizeof halves);
        if ((halves[0] | halves[1]) == 0) continue;
        for (size_t lane = 0; lane < 16; ++lane) {
            if (hits[lane] == 0) continue;
            if (std::memcmp(data + pos + lane, needle_.data(), m) == 0) return pos + lane;
            ++misses;
        }
        if (misses > 64 + (pos - from) / 16) return horspool(haystack, pos + 16);
    }
    for (; pos <= last_start; ++pos)
        if (data[pos + rare_] == rare && data[pos + second_] == second &&
            std::memcmp(data + pos, needle_.data(), m) == 0)
            return pos;
    return std::string_view::npos;
}

std::expected<std::vector<uint8_t>, std::string> hex_bytes(std::string_view digits) {
    if (digits.size() % 2 != 0) return std::unexpected("Hexadecimal search needs an even number of hex digits");
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<uint8_t> bytes;
    bytes.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2) {
        int high = value(digits[i]), low = value(digits[i + 1]);
        if (high < 0 || low < 0) return std::unexpected(fmt::format("\"{}\" is not hex", digits.substr(i, 2)));
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return bytes;
}

std::vector<uint8_t> encode_utf16(std::string_view text, bool big_endian) {
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    std::vector<uint8_t> out;
    out.reserve(text.size() * 2);
    auto unit = [&](uint16_t u) {
        if (big_endian) {
            out.push_back(static_cast<uint8_t>(u >> 8));
            out.push_back(static_cast<uint8_t>(u));
        } else {
            out.push_back(static_cast<uint8_t>(u));
            out.push_back(static_cast<uint8_t>(u >> 8));
        }
    };
    for (size_t i = 0; i < bytes.size();) {
        auto cp = codecs::decode_utf8(bytes, i);
        char32_t value = cp ? cp->value : codecs::REPLACEMENT_CHARACTER;
        i += cp ? cp->length : 1;
        if (value >= 0x10000) {
            value -= 0x10000;
            unit(static_cast<uint16_t>(0xD800 | (value >> 10)));
            unit(static_cast<uint16_t>(0xDC00 | (value & 0x3FF)));
        } else {
            unit(static_cast<uint16_t>(value));
        }
    }
    return out;
}

std::optional<std::vector<uint8_t>> encode_code_page(std::string_view text, const char* code_page) {
    iconv_t converter = iconv_open(code_page, "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // A single-byte code page never needs more bytes than the UTF-8 text has.
    std::vector<uint8_t> out(text.size() + 1);
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    char* to = reinterpret_cast<char*>(out.data());
    size_t to_left = out.size();
    size_t done = iconv(converter, &in, &in_left, &to, &to_left);
    iconv_close(converter);
    // Without //TRANSLIT iconv stops at a character the code page lacks (EILSEQ); glibc counts
    // characters it replaced anyway in its return value.
    if (done != 0 || in_left != 0) return std::nullopt;
    out.resize(out.size() - to_left);
    return out;
}

std::expected<std::optional<Matcher>, std::string> build_matcher(std::string_view text, bool hexadecimal,
                                                                 bool match_case, bool whole_words,
                                                                 bool all_code_pages) {
    if (text.empty()) return std::nullopt;
    Matcher matcher;
    if (hexadecimal) {
        std::string digits = without_white_space(text);
        std::string_view rest = digits;
        while (rest.starts_with("0x")) rest.remove_prefix(2);
        bool ascii = std::all_of(rest.begin(), rest.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
        if (rest.empty() || rest.size() % 2 != 0 || !ascii)
            return std::unexpected("Hexadecimal search needs an even number of hex digits");
        auto bytes = hex_bytes(rest);
        if (!bytes) return std::unexpected(bytes.error());
        matcher.needles.push_back({std::move(*bytes), 1, false});
    } else {
        matcher.needles.push_back({std::vector<uint8_t>(text.begin(), text.end()), 1, false});
        if (all_code_pages) {
            matcher.needles.push_back({encode_utf16(text, false), 2, false});
            matcher.needles.push_back({encode_utf16(text, true), 2, true});
            for (const char* code_page : {"CP1252", "CP1254", "CP1251", "IBM866"}) {
                auto bytes = encode_code_page(text, code_page);
                if (!bytes) continue;
                bool known = std::any_of(matcher.needles.begin(), matcher.needles.end(),
                                         [&](const Needle& n) { return n.bytes == *bytes; });
                if (!known) matcher.needles.push_back({std::move(*bytes), 1, false});
            }
        }
        if (!match_case)
            for (Needle& needle : matcher.needles) fold(needle.bytes);
        matcher.ignore_case = !match_case;
        matcher.whole_words = whole_words;
    }
    for (const Needle& needle : matcher.needles) {
        matcher.longest = std::max(matcher.longest, needle.bytes.size());
        matcher.searchers.emplace_back(needle.bytes);
    }
    return matcher;
}

codecs::io::IoResult<std::optional<std::string>> find_in_stream(const Matcher& matcher, codecs::io::Reader& reader,
                                                                const arkiv::Control& cancel) {
    if (cancel.is_cancelled()) return std::nullopt;
    // The tail kept between reads: a needle cut by the end of a read is met whole in the next window,
    // and with whole words so is the unit before an occurrence passed over for want of the unit after
    // it (that occurrence may start up to needle + 2 units - 1 bytes before the end).
    const size_t tail = matcher.longest + 3;
    // Not zeroed: only what was read is looked at, and a search opens thousands of small files.
    auto window = std::make_unique_for_overwrite<uint8_t[]>(READ_BLOCK + tail);
    size_t length = 0;
    bool data_start = true;  // the window begins with the first byte of the data
    for (;;) {
        codecs::io::IoResult<size_t> got;
        do {
            got = reader.read(std::span<uint8_t>(window.get() + length, READ_BLOCK));
        } while (!got && got.error().kind() == codecs::io::IoKind::Interrupted);
        if (!got) return std::unexpected(got.error());
        size_t read = *got;
        bool last = read == 0;
        if (matcher.ignore_case) fold(std::span<uint8_t>(window.get() + length, read));
        length += read;
        std::span<const uint8_t> view(window.get(), length);

        for (size_t i = 0; i < matcher.needles.size(); ++i) {
            const Needle& needle = matcher.needles[i];
            const NeedleSearcher& searcher = matcher.searchers[i];
            size_t m = needle.bytes.size();
            for (size_t p = searcher.find(view, 0); p != std::string_view::npos; p = searcher.find(view, p + 1)) {
                if (matcher.whole_words) {
                    // An occurrence whose unit before lies outside a later window was judged whole
                    // in the window before, the tail being long enough for that.
                    if (p < needle.unit && !data_start) continue;
                    if (p >= needle.unit && is_word_unit(view, p - needle.unit, needle)) continue;
                    size_t after = p + m;
                    if (after + needle.unit > length) {
                        if (!last) continue;  // met again in the next window
                    } else if (is_word_unit(view, after, needle)) {
                        continue;
                    }
                }
                return match_text(view, p);
            }
        }
        if (last) return std::nullopt;
        if (length > tail) {
            std::memmove(window.get(), window.get() + length - tail, tail);
            length = tail;
            data_start = false;
        }
        if (cancel.is_cancelled()) return std::nullopt;
    }
}

}  // namespace vitrine::search
