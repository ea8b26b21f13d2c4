// Writing the settings document in its fixed layout: root keys from the first line, one empty line
// before each table header, keys in declared order, absent optional values left out.
#include "vitrine/settings/writer.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>

#include "codecs/try.hpp"
#include "codecs/utf8.hpp"
#include "vitrine/settings/fields.hpp"

namespace vitrine::settings {

namespace {

using Text = std::expected<std::string, std::string>;

constexpr std::string_view WRITER_FAILED = "an error occurred when writing a value";
constexpr std::string_view BAD_PATH = "path contains invalid UTF-8 characters";

// A TOML basic string. Texts that are not UTF-8 cannot be written: the file would not load again.
Text quoted(std::string_view text, std::string_view invalid_error) {
    if (!codecs::is_valid_utf8(text)) return std::unexpected(std::string(invalid_error));
    std::string out = "\"";
    for (char c : text) {
        auto byte = uint8_t(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (byte < 0x20 || byte == 0x7f) fmt::format_to(std::back_inserter(out), "\\u{:04X}", byte);
                else out += c;
        }
    }
    out += '"';
    return out;
}

template <class T>
Text scalar(const T& value) {
    if constexpr (std::same_as<T, bool>) {
        return std::string(value ? "true" : "false");
    } else if constexpr (std::unsigned_integral<T>) {
        // TOML integers are signed 64-bit; a larger value would make a file that does not load.
        if (uint64_t(value) > uint64_t(std::numeric_limits<int64_t>::max()))
            return std::unexpected(std::string(WRITER_FAILED));
        return fmt::format("{}", value);
    } else if constexpr (std::same_as<T, std::string>) {
        return quoted(value, WRITER_FAILED);
    } else if constexpr (std::same_as<T, std::filesystem::path>) {
        return quoted(value.native(), BAD_PATH);
    } else {
        using Names = fields::Variants<T>;
        if (size_t(value) >= Names::count) return std::unexpected(std::string(WRITER_FAILED));
        return quoted(Names::name(size_t(value)), WRITER_FAILED);
    }
}

// Arrays of several elements spread over lines, each element indented and followed by a comma.
Text path_array(const std::vector<std::filesystem::path>& paths) {
    if (paths.empty()) return std::string("[]");
    if (paths.size() == 1) {
        ZK_TRY(only, scalar(paths[0]));
        return "[" + only + "]";
    }
    std::string out = "[\n";
    for (const auto& p : paths) {
        ZK_TRY(element, scalar(p));
        out += "    " + element + ",\n";
    }
    out += "]";
    return out;
}

std::expected<void, std::string> key_line(std::string& out, std::string_view key, const Text& value) {
    if (!value) return std::unexpected(value.error());
    fmt::format_to(std::back_inserter(out), "{} = {}\n", key, *value);
    return {};
}

template <class R>
std::expected<void, std::string> record(std::string& out, std::string_view header, const R& r) {
    out += "\n" + std::string(header) + "\n";
    std::expected<void, std::string> result;
    fields::visit(r, [&](std::string_view key, const auto& field) {
        if (!result) return;
        using T = std::remove_cvref_t<decltype(field)>;
        if constexpr (fields::is_optional<T>) {
            if (field) result = key_line(out, key, scalar(*field));
        } else {
            result = key_line(out, key, scalar(field));
        }
    });
    return result;
}

}  // namespace

std::expected<std::string, std::string> to_document(const Settings& s) {
    std::string out;
    ZK_CHECK(key_line(out, "theme", scalar(s.theme)));
    ZK_CHECK(key_line(out, "recent", path_array(s.recent)));
    ZK_CHECK(key_line(out, "favorites", path_array(s.favorites)));
    ZK_CHECK(key_line(out, "destinations", path_array(s.destinations)));
    // Non-empty lists of records follow the tables as arrays of tables.
    if (s.saved_passwords.empty()) out += "saved_passwords = []\n";
    if (s.add_profiles.empty()) out += "add_profiles = []\n";
    if (s.default_add_profile) ZK_CHECK(key_line(out, "default_add_profile", scalar(*s.default_add_profile)));
    if (s.temp_dir) ZK_CHECK(key_line(out, "temp_dir", scalar(*s.temp_dir)));
    ZK_CHECK(record(out, "[jobs]", s.jobs));
    ZK_CHECK(record(out, "[extract]", s.extract));
    ZK_CHECK(record(out, "[compress]", s.compress));
    ZK_CHECK(record(out, "[view]", s.view));
    ZK_CHECK(record(out, "[integration]", s.integration));
    for (const SavedPassword& p : s.saved_passwords) ZK_CHECK(record(out, "[[saved_passwords]]", p));
    for (const Profile& p : s.add_profiles) ZK_CHECK(record(out, "[[add_profiles]]", p));
    return out;
}

}  // namespace vitrine::settings
