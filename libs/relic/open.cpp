#include "relic/open.hpp"

#include "relic/arj/archive.hpp"
#include "relic/lzh/archive.hpp"
#include "relic/base64/base64.hpp"
#include "relic/compress/compress.hpp"
#include "relic/uue/uue.hpp"
#include "relic/cab/cab.hpp"
#include "relic/ihex/ihex.hpp"
#include "relic/is3/is3.hpp"
#include "relic/wpress/wpress.hpp"

namespace relic {

namespace {

using Opened = Result<std::unique_ptr<Archive>>;

// The three ways an opener takes its input.
template <class Opener>
Opened with_source(std::unique_ptr<ReadSeek> reader, Opener opener) {
    auto source = SharedSource::create(std::move(reader));
    if (!source) return std::unexpected(Error::from_io(source.error()));
    return opener(std::move(*source));
}

template <class Opener>
Opened with_length(std::unique_ptr<ReadSeek> reader, Opener opener) {
    auto length = reader->seek(0, codecs::io::Whence::End);
    if (!length) return std::unexpected(Error::from_io(length.error()));
    if (auto back = reader->seek(0, codecs::io::Whence::Start); !back) return std::unexpected(Error::from_io(back.error()));
    return opener(std::move(reader), *length);
}

template <class Opener>
Opened as_is(std::unique_ptr<ReadSeek> reader, Opener opener) {
    return opener(std::move(reader));
}

// The opener of a reader that has not landed yet; the input is prepared first all the same, so a
// failing input reports as it will once the reader exists.
Opened missing(const char* reader) { return std::unexpected(Error::not_implemented(reader)); }

}  // namespace

Opened open(Kind kind, std::unique_ptr<ReadSeek> reader) {
    auto r = std::move(reader);
    switch (kind) {
        case Kind::Ace: return with_length(std::move(r), [](auto, uint64_t) { return missing("ACE reader"); });
        case Kind::Uue: return with_length(std::move(r), uue::open);
        case Kind::Base64: return with_source(std::move(r), base64::open);
        case Kind::Compress: return with_source(std::move(r), compress::open);
        case Kind::Arj: return with_source(std::move(r), arj::open);
        case Kind::Lzh: return with_source(std::move(r), lzh::open);
        case Kind::Cab: return with_source(std::move(r), cab::open);
        case Kind::Iso: return with_source(std::move(r), [](SharedSource) { return missing("ISO reader"); });
        case Kind::Udf: return with_source(std::move(r), [](SharedSource) { return missing("UDF reader"); });
        case Kind::Wim: return with_source(std::move(r), [](SharedSource) { return missing("WIM reader"); });
        case Kind::Chm: return with_source(std::move(r), [](SharedSource) { return missing("CHM reader"); });
        case Kind::Hxs: return with_source(std::move(r), [](SharedSource) { return missing("Help 2 reader"); });
        case Kind::Cpio: return with_source(std::move(r), [](SharedSource) { return missing("cpio reader"); });
        case Kind::Rpm: return with_source(std::move(r), [](SharedSource) { return missing("RPM reader"); });
        case Kind::Xar: return with_source(std::move(r), [](SharedSource) { return missing("XAR reader"); });
        case Kind::Dmg: return with_source(std::move(r), [](SharedSource) { return missing("DMG reader"); });
        case Kind::Hfs: return with_source(std::move(r), [](SharedSource) { return missing("HFS+ reader"); });
        case Kind::Apfs: return with_source(std::move(r), [](SharedSource) { return missing("APFS reader"); });
        case Kind::Ext: return with_source(std::move(r), [](SharedSource) { return missing("ext reader"); });
        case Kind::Fat: return with_source(std::move(r), [](SharedSource) { return missing("FAT reader"); });
        case Kind::Ntfs: return with_source(std::move(r), [](SharedSource) { return missing("NTFS reader"); });
        case Kind::Mbr: return as_is(std::move(r), [](auto) { return missing("MBR reader"); });
        case Kind::Gpt: return as_is(std::move(r), [](auto) { return missing("GPT reader"); });
        case Kind::Vhd: return with_source(std::move(r), [](SharedSource) { return missing("VHD reader"); });
        case Kind::Vhdx: return with_source(std::move(r), [](SharedSource) { return missing("VHDX reader"); });
        case Kind::Vmdk: return with_source(std::move(r), [](SharedSource) { return missing("VMDK reader"); });
        case Kind::Vdi: return with_source(std::move(r), [](SharedSource) { return missing("VDI reader"); });
        case Kind::Qcow: return with_source(std::move(r), [](SharedSource) { return missing("QCOW reader"); });
        case Kind::SquashFs: return with_source(std::move(r), [](SharedSource) { return missing("SquashFS reader"); });
        case Kind::CramFs: return with_source(std::move(r), [](SharedSource) { return missing("cramfs reader"); });
        case Kind::Compound: return as_is(std::move(r), [](auto) { return missing("compound file reader"); });
        case Kind::Nsis: return with_source(std::move(r), [](SharedSource) { return missing("NSIS reader"); });
        case Kind::Uefi: return with_source(std::move(r), [](SharedSource) { return missing("UEFI reader"); });
        case Kind::Ihex: return with_source(std::move(r), ihex::open);
        case Kind::Ppmd: return with_source(std::move(r), [](SharedSource) { return missing("PPMd reader"); });
        case Kind::Pe: return as_is(std::move(r), [](auto) { return missing("PE reader"); });
        case Kind::Wpress: return with_source(std::move(r), wpress::open);
        case Kind::Is3: return with_source(std::move(r), is3::open);
        case Kind::Cpt: return with_source(std::move(r), [](SharedSource) { return missing("Compact Pro reader"); });
        case Kind::Aar: return with_source(std::move(r), [](SharedSource) { return missing("Apple Archive reader"); });
    }
    // The kind is a closed set; the caller's table never passes anything else.
    return missing("legacy reader");
}

}  // namespace relic
