/*
 * Looks 7z methods up in one constant table, in both directions: ID bytes to method, and method to
 * ID bytes or name. A lookup scans the rows in order and returns the first match. The display text
 * is built on the same lookups and falls back to hex bytes for an ID without a row.
 */
#include "containers/sevenz/methods.hpp"

#include <algorithm>
#include <array>


namespace containers::sevenz {
namespace {

struct MethodRow {
    Method method;
    std::string_view name;
    std::array<uint8_t, 4> id;
    // The array pads short IDs with zeros, so the length has to be kept apart: nothing else would
    // say that COPY is one 00 byte rather than four.
    uint8_t id_size;
};

constexpr MethodRow METHODS[] = {
    {Method::Copy, "COPY", {0x00}, 1},
    {Method::Lzma, "LZMA", {0x03, 0x01, 0x01}, 3},
    {Method::Lzma2, "LZMA2", {0x21}, 1},
    {Method::Ppmd, "PPMD", {0x03, 0x04, 0x01}, 3},
    {Method::Bzip2, "BZIP2", {0x04, 0x02, 0x02}, 3},
    {Method::Zstd, "ZSTD", {0x04, 0xF7, 0x11, 0x01}, 4},
    {Method::Brotli, "BROTLI", {0x04, 0xF7, 0x11, 0x02}, 4},
    {Method::Lz4, "LZ4", {0x04, 0xF7, 0x11, 0x04}, 4},
    {Method::Lzs, "LZS", {0x04, 0xF7, 0x11, 0x05}, 4},
    {Method::Lizard, "LIZARD", {0x04, 0xF7, 0x11, 0x06}, 4},
    {Method::Deflate, "DEFLATE", {0x04, 0x01, 0x08}, 3},
    {Method::Deflate64, "DEFLATE64", {0x04, 0x01, 0x09}, 3},
    {Method::Aes, "AES256_SHA256", {0x06, 0xF1, 0x07, 0x01}, 4},
    {Method::BcjX86, "BCJ_X86", {0x03, 0x03, 0x01, 0x03}, 4},
    {Method::BcjPpc, "BCJ_PPC", {0x03, 0x03, 0x02, 0x05}, 4},
    {Method::BcjIa64, "BCJ_IA64", {0x03, 0x03, 0x04, 0x01}, 4},
    {Method::BcjArm, "BCJ_ARM", {0x03, 0x03, 0x05, 0x01}, 4},
    {Method::BcjArm64, "BCJ_ARM64", {0x0A}, 1},
    {Method::BcjArmThumb, "BCJ_ARM_THUMB", {0x03, 0x03, 0x07, 0x01}, 4},
    {Method::BcjSparc, "BCJ_SPARC", {0x03, 0x03, 0x08, 0x05}, 4},
    {Method::BcjRiscv, "BCJ_RISCV", {0x0B}, 1},
    {Method::Delta, "DELTA", {0x03}, 1},
    {Method::Bcj2, "BCJ2", {0x03, 0x03, 0x01, 0x1B}, 4},
};

}  // namespace

// An ID must match in its full length, so 03 alone is DELTA while 03 01 01 is LZMA. An empty ID
// matches no row.
std::optional<Method> method_of(std::span<const uint8_t> id) {
    for (const auto& row : METHODS)
        if (id.size() == row.id_size && std::equal(id.begin(), id.end(), row.id.begin())) return row.method;
    return std::nullopt;
}

// The span points into the constant table, so it stays valid for the whole run. A method without a
// row gives an empty span.
std::span<const uint8_t> method_id(Method m) {
    for (const auto& row : METHODS)
        if (row.method == m) return std::span(row.id).first(row.id_size);
    return {};
}

std::string_view method_name(Method m) {
    for (const auto& row : METHODS)
        if (row.method == m) return row.name;
    return {};
}

std::string method_text(std::span<const uint8_t> id) {
    if (auto m = method_of(id)) {
        if (*m == Method::Aes) return "AES-256";
        std::string text(method_name(*m));
        std::replace(text.begin(), text.end(), '_', '-');
        return text;
    }
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string text = "[";
    for (size_t i = 0; i < id.size(); ++i) {
        if (i > 0) text += ", ";
        // High nibble first: 7F gives '7', then 'F'.
        text += HEX[id[i] >> 4];
        text += HEX[id[i] & 15];
    }
    text += ']';
    return text;
}

}  // namespace containers::sevenz
