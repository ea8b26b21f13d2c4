#include "arkiv/format.hpp"

namespace arkiv {

namespace {

constexpr std::string_view ext_SevenZip[] = {"7z"};
constexpr std::string_view ext_Zip[] = {"zip", "zipx", "jar", "war", "ear", "apk", "xpi", "ipa", "appx", "nupkg", "whl", "docx", "xlsx", "pptx", "odt", "ods", "odp", "epub"};
constexpr std::string_view ext_Rar[] = {"rar", "r00", "r01"};
constexpr std::string_view ext_Cab[] = {"cab"};
constexpr std::string_view ext_Arj[] = {"arj"};
constexpr std::string_view ext_Lzh[] = {"lzh", "lha"};
constexpr std::string_view ext_Ace[] = {"ace"};
constexpr std::string_view ext_Tar[] = {"tar", "pax", "spk"};
constexpr std::string_view ext_Gzip[] = {"gz", "gzip", "tgz", "tpz"};
constexpr std::string_view ext_Bzip2[] = {"bz2", "bzip2", "tbz", "tbz2", "tb2"};
constexpr std::string_view ext_Xz[] = {"xz", "txz"};
constexpr std::string_view ext_Lzma[] = {"lzma"};
constexpr std::string_view ext_Lzip[] = {"lz", "tlz"};
constexpr std::string_view ext_Zstd[] = {"zst", "zstd", "tzst"};
constexpr std::string_view ext_Brotli[] = {"br", "brotli", "tbr"};
constexpr std::string_view ext_Lrzip[] = {"lrz", "lrzip", "tlrz"};
constexpr std::string_view ext_Compress[] = {"z", "taz"};
constexpr std::string_view ext_Uue[] = {"uue", "uu"};
constexpr std::string_view ext_Base64[] = {"b64"};
constexpr std::string_view ext_Iso[] = {"iso"};
constexpr std::string_view ext_Udf[] = {"udf"};
constexpr std::string_view ext_Wim[] = {"wim", "swm", "esd"};
constexpr std::string_view ext_Chm[] = {"chm", "chi", "chq", "chw"};
constexpr std::string_view ext_Hxs[] = {"hxs", "hxi", "hxr", "hxq", "hxw", "lit"};
constexpr std::string_view ext_Cpio[] = {"cpio", "cpgz"};
constexpr std::string_view ext_Rpm[] = {"rpm"};
constexpr std::string_view ext_Xar[] = {"xar", "pkg", "xip"};
constexpr std::string_view ext_Dmg[] = {"dmg"};
constexpr std::string_view ext_Aar[] = {"aar", "yaa"};
constexpr std::string_view ext_Hfs[] = {"hfs", "hfsx"};
constexpr std::string_view ext_Apfs[] = {"apfs"};
constexpr std::string_view ext_Ext[] = {"ext", "ext2", "ext3", "ext4"};
constexpr std::string_view ext_Fat[] = {"fat"};
constexpr std::string_view ext_Ntfs[] = {"ntfs"};
constexpr std::string_view ext_Mbr[] = {"mbr"};
constexpr std::string_view ext_Gpt[] = {"gpt"};
constexpr std::string_view ext_Vhd[] = {"vhd"};
constexpr std::string_view ext_Vhdx[] = {"vhdx", "avhdx"};
constexpr std::string_view ext_Vmdk[] = {"vmdk"};
constexpr std::string_view ext_Vdi[] = {"vdi"};
constexpr std::string_view ext_Qcow[] = {"qcow", "qcow2", "qcow2c"};
constexpr std::string_view ext_SquashFs[] = {"squashfs"};
constexpr std::string_view ext_CramFs[] = {"cramfs"};
constexpr std::string_view ext_Compound[] = {"msi", "msp", "doc", "xls", "ppt"};
constexpr std::string_view ext_Nsis[] = {"nsis"};
constexpr std::string_view ext_Uefi[] = {"uefif", "scap"};
constexpr std::string_view ext_Ihex[] = {"ihex"};
constexpr std::string_view ext_Ppmd[] = {"ppmd"};
constexpr std::string_view ext_Pe[] = {"exe", "dll", "sys"};
constexpr std::string_view ext_Wpress[] = {"wpress"};
constexpr std::string_view ext_Is3[] = {"is3"};
constexpr std::string_view ext_Cpt[] = {"cpt"};
constexpr std::string_view ext_Split[] = {"001"};

}  // namespace

const std::array<FormatInfo, FORMAT_COUNT> FORMATS = {{
    {"7z", "7z", ext_SevenZip, 0x4FF, 0, 41, 41},
    {"ZIP", "zip", ext_Zip, 0x4CF, 1, 40, 40},
    {"RAR", "Rar", ext_Rar, 0x5FF, 2, 42, 42},
    {"CAB", "Cab", ext_Cab, 0x0C3, 3, 6, 43},
    {"ARJ", "Arj", ext_Arj, 0x081, 4, 4, 255},
    {"LZH", "Lzh", ext_Lzh, 0x081, 5, 5, 255},
    {"ACE", "", ext_Ace, 0x0A1, 6, 0, 255},
    {"TAR", "tar", ext_Tar, 0x4C7, 7, 44, 44},
    {"GZip", "gzip", ext_Gzip, 0x283, 8, 45, 45},
    {"BZip2", "bzip2", ext_Bzip2, 0x283, 9, 45, 45},
    {"XZ", "xz", ext_Xz, 0x283, 10, 45, 45},
    {"LZMA", "lzma", ext_Lzma, 0x283, 11, 45, 45},
    {"Lzip", "", ext_Lzip, 0x283, 12, 45, 45},
    {"Zstandard", "zstd", ext_Zstd, 0x283, 13, 45, 45},
    {"Brotli", "brotli", ext_Brotli, 0x283, 14, 45, 45},
    {"LRZIP", "lrzip", ext_Lrzip, 0x283, 15, 45, 45},
    {"Z", "Z", ext_Compress, 0x281, 16, 45, 255},
    {"UUE", "", ext_Uue, 0x083, 17, 1, 46},
    {"Base64", "Base64", ext_Base64, 0x081, 18, 2, 255},
    {"ISO", "Iso", ext_Iso, 0x0C3, 19, 7, 47},
    {"UDF", "Udf", ext_Udf, 0x081, 20, 8, 255},
    {"WIM", "wim", ext_Wim, 0x0C3, 21, 9, 49},
    {"CHM", "Chm", ext_Chm, 0x081, 22, 10, 255},
    {"HXS", "Hxs", ext_Hxs, 0x081, 23, 11, 255},
    {"CPIO", "Cpio", ext_Cpio, 0x081, 24, 12, 255},
    {"RPM", "Rpm", ext_Rpm, 0x081, 25, 13, 255},
    {"XAR", "Xar", ext_Xar, 0x081, 26, 14, 255},
    {"DMG", "Dmg", ext_Dmg, 0x0C3, 27, 15, 48},
    {"Apple Archive", "aar", ext_Aar, 0x0C3, 28, 39, 50},
    {"HFS", "HFS", ext_Hfs, 0x081, 29, 16, 255},
    {"APFS", "APFS", ext_Apfs, 0x081, 30, 17, 255},
    {"Ext", "Ext", ext_Ext, 0x081, 31, 18, 255},
    {"FAT", "FAT", ext_Fat, 0x081, 32, 19, 255},
    {"NTFS", "NTFS", ext_Ntfs, 0x081, 33, 20, 255},
    {"MBR", "MBR", ext_Mbr, 0x081, 34, 21, 255},
    {"GPT", "GPT", ext_Gpt, 0x081, 35, 22, 255},
    {"VHD", "VHD", ext_Vhd, 0x081, 36, 23, 255},
    {"VHDX", "VHDX", ext_Vhdx, 0x081, 37, 24, 255},
    {"VMDK", "VMDK", ext_Vmdk, 0x081, 38, 25, 255},
    {"VDI", "VDI", ext_Vdi, 0x081, 39, 26, 255},
    {"QCOW", "QCOW", ext_Qcow, 0x081, 40, 27, 255},
    {"SquashFS", "SquashFS", ext_SquashFs, 0x081, 41, 28, 255},
    {"CramFS", "CramFS", ext_CramFs, 0x081, 42, 29, 255},
    {"Compound", "Compound", ext_Compound, 0x081, 43, 30, 255},
    {"NSIS", "Nsis", ext_Nsis, 0x081, 44, 31, 255},
    {"UEFI", "UEFIf", ext_Uefi, 0x081, 46, 32, 255},
    {"IHEX", "IHex", ext_Ihex, 0x081, 47, 33, 255},
    {"PPMd", "Ppmd", ext_Ppmd, 0x281, 48, 34, 255},
    {"Windows Executable", "Pe", ext_Pe, 0x081, 45, 35, 255},
    {"WPress", "Wpress", ext_Wpress, 0x081, 49, 36, 255},
    {"InstallShield 3", "Is3", ext_Is3, 0x081, 50, 37, 255},
    {"Compact Pro", "Cpt", ext_Cpt, 0x081, 51, 38, 255},
    {"Split", "Split", ext_Split, 0x4C1, 52, 51, 255},
}};

namespace {

constexpr std::string_view DEBUG_NAMES[FORMAT_COUNT] = {
    "SevenZip",
    "Zip",
    "Rar",
    "Cab",
    "Arj",
    "Lzh",
    "Ace",
    "Tar",
    "Gzip",
    "Bzip2",
    "Xz",
    "Lzma",
    "Lzip",
    "Zstd",
    "Brotli",
    "Lrzip",
    "Compress",
    "Uue",
    "Base64",
    "Iso",
    "Udf",
    "Wim",
    "Chm",
    "Hxs",
    "Cpio",
    "Rpm",
    "Xar",
    "Dmg",
    "Aar",
    "Hfs",
    "Apfs",
    "Ext",
    "Fat",
    "Ntfs",
    "Mbr",
    "Gpt",
    "Vhd",
    "Vhdx",
    "Vmdk",
    "Vdi",
    "Qcow",
    "SquashFs",
    "CramFs",
    "Compound",
    "Nsis",
    "Pe",
    "Uefi",
    "Ihex",
    "Ppmd",
    "Wpress",
    "Is3",
    "Cpt",
    "Split",
};

// Table position of each format index.
const std::array<uint8_t, FORMAT_COUNT>& positions() {
    static const std::array<uint8_t, FORMAT_COUNT> pos = [] {
        std::array<uint8_t, FORMAT_COUNT> p{};
        for (size_t i = 0; i < FORMAT_COUNT; ++i) p[FORMATS[i].format] = uint8_t(i);
        return p;
    }();
    return pos;
}

}  // namespace

const FormatInfo& info(Format f) { return FORMATS[positions()[size_t(f)]]; }
std::string_view name(Format f) { return info(f).display_name; }
std::string_view debug_name(Format f) { return DEBUG_NAMES[size_t(f)]; }
uint32_t capabilities(Format f) { return info(f).capabilities; }

std::string_view extension(Format f) {
    const auto& exts = info(f).extensions;
    return exts.empty() ? std::string_view{} : exts.front();
}

bool supports_volumes(Format f) { return (capabilities(f) & Capabilities::Volumes) != 0; }

std::optional<Format> format_from_index(uint8_t index) {
    if (index >= FORMAT_COUNT) return std::nullopt;
    return Format(index);
}

}  // namespace arkiv
