// The content matcher of a search: the typed text (or hexadecimal digits) turned into the byte
// sequences it may be stored as, and a scan of a byte stream for them in large blocks with a tail
// carried between blocks, so that an occurrence across two reads is found. Plain code, no GUI.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arkiv/context.hpp"
#include "codecs/io.hpp"

namespace vitrine::search {

// The bytes read at once; the scan's two buffers hold this much plus the tail.
inline constexpr size_t READ_BLOCK = 512 * 1024;

struct Needle {
    std::vector<uint8_t> bytes;  // never empty
    uint8_t unit = 1;            // 2 for UTF-16
    bool big_endian = false;     // unit 2 only: UTF-16BE
};

// A prepared exact search for one needle. Sixteen start positions at a time are tested for the
// needle's two rarest bytes at once (vector compares, SSE2 or NEON alike), and only those where both
// occur are compared whole; Boyer-Moore-Horspool takes over when such false candidates turn out to be
// common, so that no haystack makes the scan compare the whole needle at every byte.
class NeedleSearcher {
public:
    explicit NeedleSearcher(std::span<const uint8_t> needle);
    // The first occurrence starting at or after `from`; npos when there is none.
    size_t find(std::span<const uint8_t> haystack, size_t from) const;

private:
    std::vector<uint8_t> needle_;
    size_t rare_ = 0;           // the index of the needle's rarest byte
    size_t second_ = 0;         // the index of the next rarest, another index when the needle has two
    std::vector<size_t> skip_;  // Horspool's shift per byte value
    size_t horspool(std::span<const uint8_t> haystack, size_t from) const;
};

struct Matcher {
    std::vector<Needle> needles;  // the first found decides
    size_t longest = 0;
    bool ignore_case = false;
    bool whole_words = false;
    std::vector<NeedleSearcher> searchers;  // one per needle, in the same order
};

// None when the text is empty (the search tests names only); an error text for rejected
// hexadecimal input.
std::expected<std::optional<Matcher>, std::string> build_matcher(std::string_view text, bool hexadecimal,
                                                                 bool match_case, bool whole_words,
                                                                 bool all_code_pages);

// The match text when a needle occurs; none at the end of the data without one, or when cancelled
// (checked before the first read and between reads). A read error other than an interrupted read is
// returned.
codecs::io::IoResult<std::optional<std::string>> find_in_stream(const Matcher& matcher, codecs::io::Reader& reader,
                                                                const arkiv::Control& cancel);

// The bytes of consecutive hexadecimal digit pairs.
std::expected<std::vector<uint8_t>, std::string> hex_bytes(std::string_view digits);

// The text's UTF-16 code units as bytes: surrogate pairs above U+FFFF, no byte-order mark.
std::vector<uint8_t> encode_utf16(std::string_view text, bool big_endian);

// The text in a single-byte code page by its iconv name ("CP1252", "IBM866"); none when a character
// has no code in it.
std::optional<std::vector<uint8_t>> encode_code_page(std::string_view text, const char* code_page);

}  // namespace vitrine::search
