/*
 * Holds the descriptor of each known format in one constant table and answers questions about a
 * format by finding its row. A caller passes a Format; info() turns it into a table position
 * through a map built once from the table itself, and the name, capability and extension lookups
 * read a field of the row found. The debug names bypass the table, since they are generated in
 * enumerator order. Nothing here changes once it is set up, so returned references and views stay
 * valid while the program runs.
 */
#include "arkiv/format.hpp"

namespace arkiv {

namespace {

namespace Caps = Capabilities;

// These arrays need static storage: a descriptor keeps only a span over its array, not a copy, so
// the strings must outlive the table.
constexpr std::string_view ext_SevenZip[] = {"7z"};
// Besides plain ZIP names the list holds packages and documents that are ZIP containers inside,
// such as jar, apk and docx. They come after "zip" because extension() hands out the first
// element.
constexpr std::string_view ext_Zip[] = {"zip",   "zipx", "jar",  "war",  "ear",  "apk", "xpi", "ipa", "appx",
                                        "nupkg", "whl",  "docx", "xlsx", "pptx", "odt", "ods", "odp", "epub"};
// r00 and r01 are the names that follow .rar in the older volume numbering; later numbers such as
// r02 are not in the list.
constexpr std::string_view ext_Rar[] = {"rar", "r00", "r01"};
constexpr std::string_view ext_Cab[] = {"cab"};
constexpr std::string_view ext_Arj[] = {"arj"};
constexpr std::string_view ext_Lzh[] = {"lzh", "lha"};
constexpr std::string_view ext_Ace[] = {"ace"};
constexpr std::string_view ext_Tar[] = {"tar", "pax", "spk"};
// Names for a compressed tar, such as tgz here and tbz or txz below, belong to the compression
// format, which is the outer layer a reader meets first. The tar list has none of them.
constexpr std::string_view ext_Gzip[] = {"gz", "gzip", "tgz", "tpz"};
constexpr std::string_view ext_Bzip2[] = {"bz2", "bzip2", "tbz", "tbz2", "tb2"};
constexpr std::string_view ext_Xz[] = {"xz", "txz"};
constexpr std::string_view ext_Lzma[] = {"lzma"};
constexpr std::string_view ext_Lzip[] = {"lz", "tlz"};
constexpr std::string_view ext_Zstd[] = {"zst", "zstd", "tzst"};
constexpr std::string_view ext_Brotli[] = {"br", "brotli", "tbr"};
constexpr std::string_view ext_Lrzip[] = {"lrz", "lrzip", "tlrz"};
// Lower case although the usual suffix is a capital Z, so a file name's extension has to be
// lowered before it is compared with the list.
constexpr std::string_view ext_Compress[] = {"z", "taz"};
constexpr std::string_view ext_Uue[] = {"uue", "uu"};
constexpr std::string_view ext_Base64[] = {"b64"};
constexpr std::string_view ext_Iso[] = {"iso"};
constexpr std::string_view ext_Udf[] = {"udf"};
constexpr std::string_view ext_Wim[] = {"wim", "swm", "esd"};
constexpr std::string_view ext_Chm[] = {"chm", "chi", "chq", "chw"};
constexpr std::string_view ext_Hxs[] = {"hxs", "hxi", "hxr", "hxq", "hxw", "lit"};
// cpgz is a gzip-compressed cpio, yet unlike tgz it is listed under the archive it holds rather
// than under its compression.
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
// Installer packages and the older binary Office documents share one container, the OLE compound
// file. The newer docx, xlsx and pptx are under ZIP instead.
constexpr std::string_view ext_Compound[] = {"msi", "msp", "doc", "xls", "ppt"};
constexpr std::string_view ext_Nsis[] = {"nsis"};
constexpr std::string_view ext_Uefi[] = {"uefif", "scap"};
constexpr std::string_view ext_Ihex[] = {"ihex"};
constexpr std::string_view ext_Ppmd[] = {"ppmd"};
constexpr std::string_view ext_Pe[] = {"exe", "dll", "sys"};
constexpr std::string_view ext_Wpress[] = {"wpress"};
constexpr std::string_view ext_Is3[] = {"is3"};
constexpr std::string_view ext_Cpt[] = {"cpt"};
// Only the first part's number is listed, so a name ending in 002 does not lead to this format by
// its extension.
constexpr std::string_view ext_Split[] = {"001"};

}  // namespace

// Rows are filled by position, in the field order of FormatInfo. Keep two fields in step: Create
// is set exactly on the rows whose writer is not None. ARJ, for example, has Read and List, a
// legacy reader and no writer, while CAB adds Create and WriterKind::Cab although its reader is a
// legacy one. The short name may be empty, as for ACE, Lzip and UUE. Each format needs exactly one
// row; leaving one out still compiles, but the array then ends in a zeroed row that claims to be
// SevenZip.
const std::array<FormatInfo, FORMAT_COUNT> FORMATS = {{
    {"7z", "7z", ext_SevenZip,
     Caps::Read | Caps::Create | Caps::Modify | Caps::Encrypt | Caps::EncryptNames | Caps::Solid | Caps::Pack |
         Caps::List | Caps::Volumes,
     Format::SevenZip, ReaderKind::SevenZip, WriterKind::SevenZip},
    {"ZIP", "zip", ext_Zip,
     Caps::Read | Caps::Create | Caps::Modify | Caps::Encrypt | Caps::Pack | Caps::List | Caps::Volumes, Format::Zip,
     ReaderKind::Zip, WriterKind::Zip},
    {"RAR", "Rar", ext_Rar,
     Caps::Read | Caps::Create | Caps::Modify | Caps::Encrypt | Caps::EncryptNames | Caps::Solid | Caps::Pack |
         Caps::List | Caps::RecoveryRecord | Caps::Volumes,
     Format::Rar, ReaderKind::Rar, WriterKind::Rar},
    {"CAB", "Cab", ext_Cab, Caps::Read | Caps::Create | Caps::Pack | Caps::List, Format::Cab,
     legacy_reader(relic::Kind::Cab), WriterKind::Cab},
    {"ARJ", "Arj", ext_Arj, Caps::Read | Caps::List, Format::Arj, legacy_reader(relic::Kind::Arj), WriterKind::None},
    {"LZH", "Lzh", ext_Lzh, Caps::Read | Caps::List, Format::Lzh, legacy_reader(relic::Kind::Lzh), WriterKind::None},
    {"ACE", "", ext_Ace, Caps::Read | Caps::Solid | Caps::List, Format::Ace, legacy_reader(relic::Kind::Ace),
     WriterKind::None},
    {"TAR", "tar", ext_Tar, Caps::Read | Caps::Create | Caps::Modify | Caps::Pack | Caps::List | Caps::Volumes,
     Format::Tar, ReaderKind::Tar, WriterKind::Tar},
    {"GZip", "gzip", ext_Gzip, Caps::Read | Caps::Create | Caps::List | Caps::SingleStream, Format::Gzip,
     ReaderKind::Stream, WriterKind::Stream},
    {"BZip2", "bzip2", ext_Bzip2, Caps::Read | Caps::Create | Caps::List | Caps::SingleStream, Format::Bzip2,
     ReaderKind::Stream, WriterKind::Stream},
    {"XZ", "xz", ext_Xz, Caps::Read | Caps::Create | Caps::List | Caps::SingleStream, Format::Xz, ReaderKind::Stream,
     WriterKind::Stream},
    {"LZMA", "lzma", ext_Lzma, Caps::Read | Caps::Create | Caps::List | Caps::SingleStream, Format::Lzma,
     ReaderKind::Stream, WriterKind::Stream},
    {"Lzip", "", ext_Lzip, Caps::Read | Caps::Create | Caps::List | Caps::SingleStream, Format::Lzip,
     ReaderKind::Stream, WriterKind::Stream},
    {"Zstandard", "zstd", ext_Zstd, Caps::Read | Caps::Create | Caps::List | Caps::SingleStream, Format::Zstd,
     ReaderKind::Stream, WriterKind::Stream},
    {"Brotli", "brotli", ext_Brotli, Caps::Read | Caps::Create | Caps::List | Caps::SingleStream, Format::Brotli,
     ReaderKind::Stream, WriterKind::Stream},
    {"LRZIP", "lrzip", ext_Lrzip, Caps::Read | Caps::Create | Caps::List | Caps::SingleStream, Format::Lrzip,
     ReaderKind::Stream, WriterKind::Stream},
    {"Z", "Z", ext_Compress, Caps::Read | Caps::List | Caps::SingleStream, Format::Compress, ReaderKind::Stream,
     WriterKind::None},
    {"UUE", "", ext_Uue, Caps::Read | Caps::Create | Caps::List, Format::Uue, legacy_reader(relic::Kind::Uue),
     WriterKind::Uue},
    {"Base64", "Base64", ext_Base64, Caps::Read | Caps::List, Format::Base64, legacy_reader(relic::Kind::Base64),
     WriterKind::None},
    {"ISO", "Iso", ext_Iso, Caps::Read | Caps::Create | Caps::Pack | Caps::List, Format::Iso,
     legacy_reader(relic::Kind::Iso), WriterKind::Iso},
    {"UDF", "Udf", ext_Udf, Caps::Read | Caps::List, Format::Udf, legacy_reader(relic::Kind::Udf), WriterKind::None},
    {"WIM", "wim", ext_Wim, Caps::Read | Caps::Create | Caps::Pack | Caps::List, Format::Wim,
     legacy_reader(relic::Kind::Wim), WriterKind::Wim},
    {"CHM", "Chm", ext_Chm, Caps::Read | Caps::List, Format::Chm, legacy_reader(relic::Kind::Chm), WriterKind::None},
    {"HXS", "Hxs", ext_Hxs, Caps::Read | Caps::List, Format::Hxs, legacy_reader(relic::Kind::Hxs), WriterKind::None},
    {"CPIO", "Cpio", ext_Cpio, Caps::Read | Caps::List, Format::Cpio, legacy_reader(relic::Kind::Cpio),
     WriterKind::None},
    {"RPM", "Rpm", ext_Rpm, Caps::Read | Caps::List, Format::Rpm, legacy_reader(relic::Kind::Rpm), WriterKind::None},
    {"XAR", "Xar", ext_Xar, Caps::Read | Caps::List, Format::Xar, legacy_reader(relic::Kind::Xar), WriterKind::None},
    {"DMG", "Dmg", ext_Dmg, Caps::Read | Caps::Create | Caps::Pack | Caps::List, Format::Dmg,
     legacy_reader(relic::Kind::Dmg), WriterKind::Dmg},
    {"Apple Archive", "aar", ext_Aar, Caps::Read | Caps::Create | Caps::Pack | Caps::List, Format::Aar,
     legacy_reader(relic::Kind::Aar), WriterKind::AppleArchive},
    {"HFS", "HFS", ext_Hfs, Caps::Read | Caps::List, Format::Hfs, legacy_reader(relic::Kind::Hfs), WriterKind::None},
    {"APFS", "APFS", ext_Apfs, Caps::Read | Caps::List, Format::Apfs, legacy_reader(relic::Kind::Apfs),
     WriterKind::None},
    {"Ext", "Ext", ext_Ext, Caps::Read | Caps::List, Format::Ext, legacy_reader(relic::Kind::Ext), WriterKind::None},
    {"FAT", "FAT", ext_Fat, Caps::Read | Caps::List, Format::Fat, legacy_reader(relic::Kind::Fat), WriterKind::None},
    {"NTFS", "NTFS", ext_Ntfs, Caps::Read | Caps::List, Format::Ntfs, legacy_reader(relic::Kind::Ntfs),
     WriterKind::None},
    {"MBR", "MBR", ext_Mbr, Caps::Read | Caps::List, Format::Mbr, legacy_reader(relic::Kind::Mbr), WriterKind::None},
    {"GPT", "GPT", ext_Gpt, Caps::Read | Caps::List, Format::Gpt, legacy_reader(relic::Kind::Gpt), WriterKind::None},
    {"VHD", "VHD", ext_Vhd, Caps::Read | Caps::List, Format::Vhd, legacy_reader(relic::Kind::Vhd), WriterKind::None},
    {"VHDX", "VHDX", ext_Vhdx, Caps::Read | Caps::List, Format::Vhdx, legacy_reader(relic::Kind::Vhdx),
     WriterKind::None},
    {"VMDK", "VMDK", ext_Vmdk, Caps::Read | Caps::List, Format::Vmdk, legacy_reader(relic::Kind::Vmdk),
     WriterKind::None},
    {"VDI", "VDI", ext_Vdi, Caps::Read | Caps::List, Format::Vdi, legacy_reader(relic::Kind::Vdi), WriterKind::None},
    {"QCOW", "QCOW", ext_Qcow, Caps::Read | Caps::List, Format::Qcow, legacy_reader(relic::Kind::Qcow),
     WriterKind::None},
    {"SquashFS", "SquashFS", ext_SquashFs, Caps::Read | Caps::List, Format::SquashFs,
     legacy_reader(relic::Kind::SquashFs), WriterKind::None},
    {"CramFS", "CramFS", ext_CramFs, Caps::Read | Caps::List, Format::CramFs, legacy_reader(relic::Kind::CramFs),
     WriterKind::None},
    {"Compound", "Compound", ext_Compound, Caps::Read | Caps::List, Format::Compound,
     legacy_reader(relic::Kind::Compound), WriterKind::None},
    {"NSIS", "Nsis", ext_Nsis, Caps::Read | Caps::List, Format::Nsis, legacy_reader(relic::Kind::Nsis),
     WriterKind::None},
    {"UEFI", "UEFIf", ext_Uefi, Caps::Read | Caps::List, Format::Uefi, legacy_reader(relic::Kind::Uefi),
     WriterKind::None},
    {"IHEX", "IHex", ext_Ihex, Caps::Read | Caps::List, Format::Ihex, legacy_reader(relic::Kind::Ihex),
     WriterKind::None},
    {"PPMd", "Ppmd", ext_Ppmd, Caps::Read | Caps::List | Caps::SingleStream, Format::Ppmd,
     legacy_reader(relic::Kind::Ppmd), WriterKind::None},
    {"Windows Executable", "Pe", ext_Pe, Caps::Read | Caps::List, Format::Pe, legacy_reader(relic::Kind::Pe),
     WriterKind::None},
    {"WPress", "Wpress", ext_Wpress, Caps::Read | Caps::List, Format::Wpress, legacy_reader(relic::Kind::Wpress),
     WriterKind::None},
    {"InstallShield 3", "Is3", ext_Is3, Caps::Read | Caps::List, Format::Is3, legacy_reader(relic::Kind::Is3),
     WriterKind::None},
    {"Compact Pro", "Cpt", ext_Cpt, Caps::Read | Caps::List, Format::Cpt, legacy_reader(relic::Kind::Cpt),
     WriterKind::None},
    {"Split", "Split", ext_Split, Caps::Read | Caps::Pack | Caps::List | Caps::Volumes, Format::Split,
     ReaderKind::Split, WriterKind::None},
}};

namespace {

#define ARKIV_FORMAT_DEBUG_NAME(name) #name,
// Follows enumerator order, not table order, so a Format value indexes it directly: Pe is index 45
// here, whereas its descriptor is at table position 48.
constexpr std::string_view DEBUG_NAMES[FORMAT_COUNT] = {ARKIV_FORMAT_LIST(ARKIV_FORMAT_DEBUG_NAME)};
#undef ARKIV_FORMAT_DEBUG_NAME

// Table position of each format index.
const std::array<uint8_t, FORMAT_COUNT>& positions() {
    // Built on the first call and kept; the language runs the initialization of a local static
    // once even when several threads arrive together.
    static const std::array<uint8_t, FORMAT_COUNT> pos = [] {
        std::array<uint8_t, FORMAT_COUNT> p{};
        // Inverts the table: the row at position i records i under its own format's index.
        // Position 45 holds Uefi, whose index is 46, so p[46] becomes 45, and Pe at position 48
        // gives p[45] = 48. A format without a row would keep the initial 0 and resolve to the
        // first row; of two rows for one format the later would win.
        for (size_t i = 0; i < FORMAT_COUNT; ++i) p[size_t(FORMATS[i].format)] = uint8_t(i);
        return p;
    }();
    return pos;
}

}  // namespace

// Indexing FORMATS by the enumerator itself would mix up positions 45 to 48, giving Uefi's row for
// Pe. Neither lookup checks the range, so a raw byte must go through format_from_index() before it
// is used as a Format.
const FormatInfo& info(Format f) { return FORMATS[positions()[size_t(f)]]; }
std::string_view name(Format f) { return info(f).display_name; }
std::string_view debug_name(Format f) { return DEBUG_NAMES[size_t(f)]; }
uint32_t capabilities(Format f) { return info(f).capabilities; }

std::string_view extension(Format f) {
    const auto& exts = info(f).extensions;
    // front() on an empty span is undefined, so the empty list is handled first. Format::Gzip
    // gives "gz".
    return exts.empty() ? std::string_view{} : exts.front();
}

// With the present rows this holds for 7z, ZIP, RAR, TAR and Split.
bool supports_volumes(Format f) { return (capabilities(f) & Capabilities::Volumes) != 0; }

std::optional<Format> format_from_index(uint8_t index) {
    // The valid bytes are 0 to 52: 52 gives Split, 53 gives nothing, and so does NO_FORMAT (255),
    // which needs no test of its own.
    if (index >= FORMAT_COUNT) return std::nullopt;
    return Format(index);
}

}  // namespace arkiv
