// The openers of the virtual-disk formats: each checks its headers, reads its tables and lists the
// disk through the disk hub under its label.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "relic/archive.hpp"
#include "relic/source.hpp"

namespace relic::vdisk {

namespace vhd {
Result<std::unique_ptr<Archive>> open(SharedSource source);
// The big-endian u32 table in host order.
std::vector<uint32_t> read_bat(std::span<const uint8_t> bytes);
}  // namespace vhd

namespace vhdx {
Result<std::unique_ptr<Archive>> open(SharedSource source);
// The on-disk form of a GUID written as text (dashes skipped): the first three groups little-endian.
std::array<uint8_t, 16> parse_guid(std::string_view text);
}  // namespace vhdx

namespace vdi {
Result<std::unique_ptr<Archive>> open(SharedSource source);
}  // namespace vdi

namespace vmdk {
Result<std::unique_ptr<Archive>> open(SharedSource source);
}  // namespace vmdk

namespace qcow {
Result<std::unique_ptr<Archive>> open(SharedSource source);
// The big-endian u64 table in host order.
std::vector<uint64_t> read_l1_table(std::span<const uint8_t> bytes);
}  // namespace qcow

}  // namespace relic::vdisk
