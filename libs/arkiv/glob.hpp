// Glob patterns compiled to RE2, shared by every place that matches names against user masks (store
// masks, exclude masks). One dialect: letters compare without regard to case, "*" and "?" also match
// "/", "[...]" classes ("!" or "^" negates, ranges with "-"), "{a,b}" alternatives (not nested; an
// empty alternative matches nothing), "\" escapes the next character. A pattern matches a whole name.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace arkiv::glob {

struct GlobError {
    std::string glob;    // the pattern at fault; empty when the fault is not one pattern's
    std::string reason;  // "unclosed character class; missing ']'"
    // "error parsing glob '{glob}': {reason}", or the reason alone when no pattern is named.
    std::string message() const;
};

// The RE2 expression (without anchors) that matches what the glob matches.
std::expected<std::string, GlobError> to_regex(std::string_view glob);

// The mask without Unicode white space at either end, as masks typed by users are taken.
std::string_view trim_mask(std::string_view mask);

// Several globs; a name matches the set when it matches any of them.
class GlobSet {
public:
    // The first glob that does not compile gives its error.
    static std::expected<GlobSet, GlobError> build(std::span<const std::string> globs);
    bool matches(std::string_view name) const;
    size_t size() const { return count_; }

private:
    struct Compiled;
    std::shared_ptr<const Compiled> compiled_;
    size_t count_ = 0;
};

}  // namespace arkiv::glob
