/*
 * Turns user globs into RE2 expressions and matches names against several of them at once.
 * GlobSet::build() passes each glob through to_regex(), where a Translator reads it by code points
 * and either yields an expression or reports the first fault. The expressions go into one
 * RE2::Set, which must be compiled before matches() may query it. trim_mask() shares only the
 * UTF-8 decoder with this path; build() does not call it, so trimming is the caller's step.
 */
#include "arkiv/glob.hpp"

#include <fmt/format.h>
#include <re2/re2.h>
#include <re2/set.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace arkiv::glob {
namespace {

// Decodes the next code point of a pattern; invalid UTF-8 is refused as a pattern fault.
std::optional<char32_t> next_code_point(std::string_view text, size_t& pos) {
    auto byte = [&](size_t i) { return uint8_t(text[i]); };
    // pos must lie inside the text. It moves only after a whole valid code point, so on failure it
    // still marks where the bad sequence starts.
    uint8_t lead = byte(pos);
    // The lead byte's high bits give the length; 0 marks a byte that cannot start a sequence, such
    // as a continuation byte.
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || pos + length > text.size()) return std::nullopt;
    // The shifted mask keeps the payload bits, 0x1F for length 2. C3 A9 thus starts with 3, and
    // the loop makes (3 << 6) | 0x29 = 0xE9.
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    // The least value that needs each length; anything smaller is an overlong form, such as C0 80
    // for 0.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    pos += length;
    return cp;
}

// A hex escape keeps regex metacharacters from acting: "." becomes \x{2e}.
std::string literal(char32_t cp) { return fmt::format("\\x{{{:x}}}", uint32_t(cp)); }

// Good for one run(), since pos_ is not rewound. glob_ is a view, so the caller's text must
// outlive the object.
class Translator {
public:
    explicit Translator(std::string_view glob) : glob_(glob) {}

    std::expected<std::string, GlobError> run() {
        std::string out;
        std::vector<std::string> alternatives;  // inside braces: the finished alternatives
        std::string current;                    // inside braces: the one being built
        bool in_braces = false;
        while (pos_ < glob_.size()) {
            auto cp = next();
            if (!cp) return fault("invalid UTF-8");
            std::string piece;
            switch (*cp) {
                // Adjacent stars collapse, so "a**" and "a*" give the same expression.
                case '*':
                    while (pos_ < glob_.size() && glob_[pos_] == '*') ++pos_;
                    piece = ".*";
                    break;
                case '?': piece = "."; break;
                case '[': {
                    // Reads through the closing "]", so a comma or brace inside a class does not
                    // act on the alternate group.
                    auto cls = character_class();
                    if (!cls) return std::unexpected(cls.error());
                    piece = *cls;
                    break;
                }
                case '\\': {
                    if (pos_ >= glob_.size()) return fault("dangling '\\'");
                    auto escaped = next();
                    if (!escaped) return fault("invalid UTF-8");
                    piece = literal(*escaped);
                    break;
                }
                case '{':
                    if (in_braces) return fault("nested alternate groups are not allowed");
                    in_braces = true;
                    continue;
                case ',':
                    if (!in_braces) {
                        piece = literal(',');
                        break;
                    }
                    alternatives.push_back(std::move(current));
                    // A moved-from string has an unspecified value; clearing it makes the next
                    // alternative start empty.
                    current.clear();
                    continue;
                case '}':
                    if (!in_braces) return fault("unopened alternate group; missing '{'");
                    alternatives.push_back(std::move(current));
                    current.clear();
                    out += group(alternatives);
                    alternatives.clear();
                    in_braces = false;
                    continue;
                default: piece = literal(*cp);
            }
            (in_braces ? current : out) += piece;
        }
        if (in_braces) return fault("unclosed alternate group; missing '}'");
        return out;
    }

private:
    std::optional<char32_t> next() { return next_code_point(glob_, pos_); }

    std::unexpected<GlobError> fault(std::string reason) const {
        return std::unexpected(GlobError{std::string(glob_), std::move(reason)});
    }

    // An empty alternative would let the group match nothing at all; it is dropped instead, and a
    // group of only empty alternatives matches no name.
    static std::string group(const std::vector<std::string>& alternatives) {
        std::string out = "(?:";
        bool first = true;
        for (const auto& a : alternatives) {
            if (a.empty()) continue;
            if (!first) out += '|';
            out += a;
            first = false;
        }
        // This class excludes every code point, so nothing can match it. "{a,,b}" does not need it
        // and becomes (?:\x{61}|\x{62}).
        if (first) out += "[^\\x00-\\x{10ffff}]";
        return out + ")";
    }

    // After the "[": members up to the closing "]"; a "]" right after the opening (or after "!"/"^")
    // is a member.
    std::expected<std::string, GlobError> character_class() {
        std::string out = "[";
        if (pos_ < glob_.size() && (glob_[pos_] == '!' || glob_[pos_] == '^')) {
            out += '^';
            ++pos_;
        }
        bool first = true;
        std::optional<char32_t> previous;  // the last single member, which a "-" may extend to a range
        bool closed = false;
        while (pos_ < glob_.size()) {
            auto cp = next();
            if (!cp) return fault("invalid UTF-8");
            if (*cp == ']' && !first) {
                closed = true;
                break;
            }
            first = false;
            // A "-" makes a range only between two members. In "[a-]" it is literal because it
            // comes last, and in "[a-c-e]" the second one is literal because previous was reset
            // after the range.
            if (*cp == '-' && previous && pos_ < glob_.size() && glob_[pos_] != ']') {
                auto end = next();
                if (!end) return fault("invalid UTF-8");
                if (*end < *previous)
                    return fault(fmt::format("invalid range; '{}' > '{}'", utf8(*previous), utf8(*end)));
                out += "-" + literal(*end);
                previous.reset();
                continue;
            }
            out += literal(*cp);
            previous = *cp;
        }
        if (!closed) return fault("unclosed character class; missing ']'");
        return out + "]";
    }

    static std::string utf8(char32_t cp) {
        std::string s;
        if (cp < 0x80) {
            s += char(cp);
        } else if (cp < 0x800) {
            s += char(0xC0 | (cp >> 6));
            s += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            s += char(0xE0 | (cp >> 12));
            s += char(0x80 | ((cp >> 6) & 0x3F));
            s += char(0x80 | (cp & 0x3F));
        } else {
            s += char(0xF0 | (cp >> 18));
            s += char(0x80 | ((cp >> 12) & 0x3F));
            s += char(0x80 | ((cp >> 6) & 0x3F));
            s += char(0x80 | (cp & 0x3F));
        }
        return s;
    }

    std::string_view glob_;
    size_t pos_ = 0;
};

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

RE2::Options regex_options() {
    RE2::Options options;
    options.set_case_sensitive(false);
    // Lets the "." made from "*" and "?" match a newline too.
    options.set_dot_nl(true);
    options.set_log_errors(false);
    return options;
}

}  // namespace

struct GlobSet::Compiled {
    // Anchoring both ends makes a glob cover the whole name: "*.txt" does not match "a.txt.bak".
    RE2::Set set{regex_options(), RE2::ANCHOR_BOTH};
};

std::string GlobError::message() const {
    if (glob.empty()) return reason;
    return fmt::format("error parsing glob '{}': {}", glob, reason);
}

std::string_view trim_mask(std::string_view mask) {
    size_t pos = 0;
    while (pos < mask.size()) {
        size_t at = pos;
        auto cp = next_code_point(mask, at);
        // Bytes that do not decode end the trimming and stay in the mask.
        if (!cp || !is_white_space(*cp)) break;
        pos = at;
    }
    mask.remove_prefix(pos);
    // From the end: a code point starts at the last byte that is not a continuation byte.
    while (!mask.empty()) {
        size_t start = mask.size() - 1;
        while (start > 0 && (uint8_t(mask[start]) & 0xC0) == 0x80 && mask.size() - start < 4) --start;
        size_t at = start;
        auto cp = next_code_point(mask, at);
        // The code point must end exactly at the mask's end. For a final U+3000 (E3 80 80), start
        // has stepped back to E3 and all three bytes are cut; a stray continuation byte after a
        // complete character stops the loop.
        if (!cp || at != mask.size() || !is_white_space(*cp)) break;
        mask.remove_suffix(mask.size() - start);
    }
    return mask;
}

std::expected<std::string, GlobError> to_regex(std::string_view glob) { return Translator(glob).run(); }

std::expected<GlobSet, GlobError> GlobSet::build(std::span<const std::string> globs) {
    auto compiled = std::make_shared<Compiled>();
    auto& set = compiled->set;
    for (const auto& g : globs) {
        auto regex = to_regex(g);
        if (!regex) return std::unexpected(regex.error());
        std::string why;
        // Add() returns a negative index when RE2 rejects the expression, and fills in the reason.
        if (set.Add(*regex, &why) < 0) return std::unexpected(GlobError{g, why});
    }
    // Must follow the last Add() and precede the first Match().
    if (!set.Compile()) return std::unexpected(GlobError{{}, "the glob set is too large to compile"});
    GlobSet out;
    out.compiled_ = std::move(compiled);
    out.count_ = globs.size();
    return out;
}

bool GlobSet::matches(std::string_view name) const {
    // A default-constructed set has a null compiled_, so this test also guards the dereference
    // below.
    if (count_ == 0) return false;
    return compiled_->set.Match(name, nullptr);
}

}  // namespace arkiv::glob
