// The standard filters of RAR 2.9: the compressor ships each as a small program for a virtual
// machine, but only a fixed set of programs was ever produced. They are recognised by the length
// and CRC-32 of their code and run natively; any other program is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace containers::rar::v4 {

enum class FilterKind : uint8_t { E8, E8E9, Itanium, Delta, Rgb, Audio };

// The filter a program's code stands for, or none for a program we cannot run.
std::optional<FilterKind> recognise_filter(std::span<const uint8_t> code);

struct FilterProgram {
    FilterKind kind;
    uint32_t exec_count = 0;
};

struct PendingFilter {
    FilterKind kind;
    uint32_t block_start = 0;
    uint32_t block_length = 0;
    bool next_window = false;
    uint32_t regs[7] = {};
};

inline constexpr uint32_t kVmMemorySize = 0x40000;
inline constexpr uint32_t kVmGlobalAddress = 0x3C000;

// Runs a filter over memory[0, block_length) (memory holds kVmMemorySize + 4 bytes); gives the
// offset of the filtered bytes in memory (their size is the block length), or none when the
// result does not fit the memory.
std::optional<uint32_t> run_filter(const PendingFilter& filter, uint8_t* memory, uint32_t file_offset);

}  // namespace containers::rar::v4
