// The one-byte selector of a legacy format; equal to the format table's reader kind below 40.
#pragma once

#include <cstdint>

namespace relic {

enum class Kind : uint8_t {
    Ace = 0, Uue = 1, Base64 = 2, Compress = 3, Arj = 4, Lzh = 5, Cab = 6, Iso = 7, Udf = 8, Wim = 9,
    Chm = 10, Hxs = 11, Cpio = 12, Rpm = 13, Xar = 14, Dmg = 15, Hfs = 16, Apfs = 17, Ext = 18,
    Fat = 19, Ntfs = 20, Mbr = 21, Gpt = 22, Vhd = 23, Vhdx = 24, Vmdk = 25, Vdi = 26, Qcow = 27,
    SquashFs = 28, CramFs = 29, Compound = 30, Nsis = 31, Uefi = 32, Ihex = 33, Ppmd = 34, Pe = 35,
    Wpress = 36, Is3 = 37, Cpt = 38, Aar = 39,
};

inline constexpr uint8_t KIND_COUNT = 40;

}  // namespace relic
