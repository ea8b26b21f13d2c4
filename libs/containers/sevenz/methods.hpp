// The 7z method IDs this program knows, their names and the text shown for them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace containers::sevenz {

enum class Method : uint8_t {
    Copy, Lzma, Lzma2, Ppmd, Bzip2, Zstd, Brotli, Lz4, Lzs, Lizard, Deflate, Deflate64, Aes,
    BcjX86, BcjPpc, BcjIa64, BcjArm, BcjArm64, BcjArmThumb, BcjSparc, BcjRiscv, Delta, Bcj2,
};

// The method an ID names, when it is in the table.
std::optional<Method> method_of(std::span<const uint8_t> id);
// Its ID bytes.
std::span<const uint8_t> method_id(Method m);
// Its table name ("BCJ_X86").
std::string_view method_name(Method m);
// The text shown for a coder: the name with '_' as '-', "AES-256" for AES256_SHA256, and an ID not in
// the table as its bytes in brackets ("[7F, 01]").
std::string method_text(std::span<const uint8_t> id);

inline constexpr uint8_t AES_METHOD_ID[4] = {0x06, 0xF1, 0x07, 0x01};

}  // namespace containers::sevenz
