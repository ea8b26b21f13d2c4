// Numbers of the RAR 5 format that the reader and the writer share: header types and the common
// header flags, and the sizes of the compression's Huffman tables.
#pragma once

#include <cstddef>
#include <cstdint>

namespace containers::rar::format {

enum HeaderType : uint64_t { MAIN = 1, FILE = 2, SERVICE = 3, CRYPT = 4, END = 5 };

constexpr uint64_t HFL_EXTRA = 0x0001;
constexpr uint64_t HFL_DATA = 0x0002;
constexpr uint64_t HFL_SKIP_IF_UNKNOWN = 0x0004;
constexpr uint64_t HFL_SPLIT_BEFORE = 0x0008;
constexpr uint64_t HFL_SPLIT_AFTER = 0x0010;

constexpr size_t NC = 306;   // literals, filter, repeats, length slots
constexpr size_t DC5 = 64;   // distance slots, RAR 5
constexpr size_t DC7 = 80;   // distance slots, RAR 7
constexpr size_t LDC = 16;   // low distance bits
constexpr size_t RC = 44;    // repeat-length slots
constexpr size_t BC = 20;    // bit-length code
constexpr unsigned MAX_CODE_LEN = 15;

}  // namespace containers::rar::format
