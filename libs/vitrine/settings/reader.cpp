// Reading the settings document. Forgiving in one way only: missing keys keep their defaults and
// unknown keys are skipped at every level; a value of the wrong form anywhere fails the whole load.
#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "vitrine/settings/fields.hpp"
#include "vitrine/settings/model.hpp"
#include "arkiv/toml_parser.hpp"

namespace vitrine::settings {

namespace {

using Result = std::expected<void, std::string>;

std::unexpected<std::string> fail(std::string text, std::string_view where) {
    if (!where.empty()) fmt::format_to(std::back_inserter(text), " for key `{}`", where);
    return std::unexpected(std::move(text));
}

std::unexpected<std::string> wrong_type(const toml::node& n, std::string_view expected, std::string_view where) {
    return fail(fmt::format("invalid type: {}, expected {}", arkiv::describe_toml_value(n), expected), where);
}

// Extends the dotted key path that error texts carry: at the root `theme` stays `theme`, and
// `level` under `add_profiles[0]` becomes `add_profiles[0].level`.
std::string child(std::string_view where, std::string_view key) {
    return where.empty() ? std::string(key) : fmt::format("{}.{}", where, key);
}

// Declared ahead because the two readers call each other: read_record reads fields through
// read_value, which comes back to read_record for nested records.
template <class T>
Result read_value(const toml::node& n, T& out, std::string_view where);

// A record from a table (any key order, unknown keys skipped) or from an array of its values in
// declared order (missing trailing values keep their defaults; values past the last field are
// skipped, as unknown keys are).
template <class R>
Result read_record(const toml::node& n, R& out, std::string_view where) {
    Result result;
    if (const toml::table* table = n.as_table()) {
        // The callback returns nothing, so it cannot end the walk. After the first fault it lets
        // the remaining fields pass untouched, which keeps that fault as the one reported.
        fields::visit(out, [&](std::string_view key, auto& field) {
            if (!result) return;
            // An absent key is a fault only for record types whose fields are all required;
            // elsewhere the field keeps the value it came in with.
            if (const toml::node* value = table->get(key)) result = read_value(*value, field, child(where, key));
            else if (fields::all_required<R>) result = fail(fmt::format("missing field `{}`", key), where);
        });
        return result;
    }
    if (const toml::array* values = n.as_array()) {
        // `next` counts the values used, `wanted` the fields visited. Two values for a record of
        // five fields fill the first two and leave `next` at 2 and `wanted` at 5, which is an
        // error only if all fields are required.
        size_t next = 0, wanted = 0;
        fields::visit(out, [&](std::string_view key, auto& field) {
            ++wanted;
            if (!result || next == values->size()) return;
            result = read_value(*values->get(next++), field, child(where, key));
        });
        if (result && fields::all_required<R> && values->size() < wanted)
            return fail(fmt::format("invalid length {}, expected {} with {} elements", values->size(),
                                    fields::record_name<R>(), wanted),
                        where);
        return result;
    }
    return wrong_type(n, fields::record_name<R>(), where);
}

template <class U>
Result read_unsigned(const toml::node& n, U& out, std::string_view where) {
    constexpr std::string_view name = sizeof(U) == 1 ? "u8" : sizeof(U) == 4 ? "u32" : "u64";
    const toml::value<int64_t>* integer = n.as_integer();
    if (!integer) return wrong_type(n, name, where);
    int64_t v = integer->get();
    // The sign is tested first because the cast turns -1 into the largest 64-bit number, which the
    // range test would let through for u64. For u8, 255 passes and 256 fails.
    if (v < 0 || uint64_t(v) > std::numeric_limits<U>::max())
        return fail(fmt::format("invalid value: integer `{}`, expected {}", v, name), where);
    out = U(v);
    return {};
}

template <class E>
Result read_variant(const toml::node& n, E& out, std::string_view where) {
    using Names = fields::Variants<E>;
    const toml::value<std::string>* text = n.as_string();
    if (!text) return wrong_type(n, fmt::format("enum {}", Names::type), where);
    // The position of the name becomes the enumerator's value, so the names must stand in the
    // enum's order, counted from 0: the third name of Theme gives Dark. The comparison is exact,
    // letter case included.
    for (size_t i = 0; i < Names::count; ++i) {
        if (Names::name(i) == text->get()) {
            out = E(i);
            return {};
        }
    }
    std::string known;
    for (size_t i = 0; i < Names::count; ++i) fmt::format_to(std::back_inserter(known), "{}`{}`", i ? ", " : "", Names::name(i));
    return fail(fmt::format("unknown variant `{}`, expected one of {}", text->get(), known), where);
}

template <class T>
Result read_value(const toml::node& n, T& out, std::string_view where) {
    if constexpr (fields::is_optional<T>) {
        // Read into a separate value so that a fault leaves the optional as it was. A key that is
        // present either fills it or fails.
        typename T::value_type inner{};
        Result r = read_value(n, inner, where);
        if (r) out = std::move(inner);
        return r;
    } else if constexpr (fields::is_list<T>) {
        const toml::array* items = n.as_array();
        if (!items) return wrong_type(n, "a sequence", where);
        // A list in the document replaces what the field held instead of adding to it.
        out.clear();
        for (size_t i = 0; i < items->size(); ++i) {
            typename T::value_type item{};
            Result r = read_value(*items->get(i), item, fmt::format("{}[{}]", where, i));
            if (!r) return r;
            out.push_back(std::move(item));
        }
        return {};
    } else if constexpr (std::same_as<T, bool>) {
        // Must stay ahead of the unsigned branch: std::unsigned_integral holds for bool too, so in
        // the other order flags would be read as integers.
        const toml::value<bool>* flag = n.as_boolean();
        if (!flag) return wrong_type(n, "a boolean", where);
        out = flag->get();
        return {};
    } else if constexpr (std::unsigned_integral<T>) {
        return read_unsigned(n, out, where);
    } else if constexpr (std::same_as<T, std::string> || std::same_as<T, std::filesystem::path>) {
        const toml::value<std::string>* text = n.as_string();
        if (!text) return wrong_type(n, std::same_as<T, std::string> ? "a string" : "path string", where);
        out = T(text->get());
        return {};
    } else if constexpr (fields::Enumeration<T>) {
        return read_variant(n, out, where);
    } else {
        return read_record(n, out, where);
    }
}

}  // namespace

std::expected<Settings, std::string> Settings::load(std::string_view document) {
    toml::parse_result parsed = toml::parse(document);
    if (!parsed) {
        const toml::parse_error& e = parsed.error();
        return std::unexpected(fmt::format("TOML parse error at line {}, column {}: {}", e.source().begin.line,
                                           e.source().begin.column, e.description()));
    }
    // Filling starts from the defaults, and the record is handed out only when no field failed, so
    // a caller gets no half-read settings.
    Settings settings;
    Result r = read_record(parsed.table(), settings, "");
    if (!r) return std::unexpected(std::move(r.error()));
    return settings;
}

}  // namespace vitrine::settings
