/*
 * Turns a kind and a raw reader into an archive by pairing the kind's opener with the form of
 * input that opener takes. Some openers want a shared source, some the reader plus its measured
 * length, and some the bare reader. The helpers take ownership of the reader, prepare it and call
 * the opener, whose result passes through untouched; a failure while preparing becomes a relic
 * error and the opener never runs. The switch in open holds the pairing, with small lambdas where
 * one opener serves two kinds or needs extra arguments.
 */
#include "relic/open.hpp"

#include "relic/ace/archive.hpp"
#include "relic/aar/aar.hpp"
#include "relic/apfs/apfs.hpp"
#include "relic/arj/archive.hpp"
#include "relic/lzh/archive.hpp"
#include "relic/base64/base64.hpp"
#include "relic/compress/compress.hpp"
#include "relic/uue/uue.hpp"
#include "relic/cab/cab.hpp"
#include "relic/chm/chm.hpp"
#include "relic/cramfs/cramfs.hpp"
#include "relic/iso/iso.hpp"
#include "relic/ntfs/ntfs.hpp"
#include "relic/nsis/nsis.hpp"
#include "relic/squashfs/squashfs.hpp"
#include "relic/udf/udf.hpp"
#include "relic/ihex/ihex.hpp"
#include "relic/is3/is3.hpp"
#include "relic/wpress/wpress.hpp"
#include "relic/ppmd/ppmd.hpp"
#include "relic/cpt/cpt.hpp"
#include "relic/pe/pe.hpp"
#include "relic/uefi/uefi.hpp"
#include "relic/wim/archive.hpp"
#include "relic/compound/compound.hpp"
#include "relic/cpio/cpio.hpp"
#include "relic/rpm/rpm.hpp"
#include "relic/xar/xar.hpp"
#include "relic/disk/filesystem.hpp"
#include "relic/dmg/dmg.hpp"
#include "relic/hfs/hfs.hpp"
#include "relic/disk/image.hpp"
#include "relic/vdisk/open.hpp"

namespace relic {

namespace {

using Opened = Result<std::unique_ptr<Archive>>;

// The three ways an opener takes its input.
template <class Opener>
Opened with_source(std::unique_ptr<ReadSeek> reader, Opener opener) {
    // create consumes the reader, so from here on the opener sees the input through the shared
    // source alone.
    auto source = SharedSource::create(std::move(reader));
    if (!source) return std::unexpected(Error::from_io(source.error()));
    return opener(std::move(*source));
}

template <class Opener>
Opened with_length(std::unique_ptr<ReadSeek> reader, Opener opener) {
    // The position reached by seeking to the end is the length: an input of 500 bytes yields 500.
    // The reader must therefore be seekable.
    auto length = reader->seek(0, codecs::io::Whence::End);
    if (!length) return std::unexpected(Error::from_io(length.error()));
    // The opener has to start at byte 0; without this step it would begin at the end of the input
    // and find nothing to read.
    if (auto back = reader->seek(0, codecs::io::Whence::Start); !back) return std::unexpected(Error::from_io(back.error()));
    return opener(std::move(reader), *length);
}

template <class Opener>
Opened as_is(std::unique_ptr<ReadSeek> reader, Opener opener) {
    // Nothing is measured or rewound here, so the opener receives the reader at whatever position
    // the caller left it.
    return opener(std::move(reader));
}

// The opener of a reader that has not landed yet; the input is prepared first all the same, so a
// failing input reports as it will once the reader exists.
Opened missing(const char* reader) { return std::unexpected(Error::not_implemented(reader)); }

}  // namespace

Opened open(Kind kind, std::unique_ptr<ReadSeek> reader) {
    // One case at most runs, so r is moved from once at most; past the switch it is still held
    // here and is released on return.
    auto r = std::move(reader);
    // There is no default label, which lets a compiler's switch warning point out an enumerator
    // added without a case. A new kind needs its opener matched to the helper whose arguments it
    // takes.
    switch (kind) {
        // ace::open and uue::open take the length as a second argument, hence with_length.
        case Kind::Ace: return with_length(std::move(r), ace::open);
        case Kind::Uue: return with_length(std::move(r), uue::open);
        case Kind::Base64: return with_source(std::move(r), base64::open);
        case Kind::Compress: return with_source(std::move(r), compress::open);
        case Kind::Arj: return with_source(std::move(r), arj::open);
        case Kind::Lzh: return with_source(std::move(r), lzh::open);
        case Kind::Cab: return with_source(std::move(r), cab::open);
        case Kind::Iso:
            // with_source passes the source alone, so the lambda fills in the other two arguments
            // of iso::open.
            return with_source(std::move(r), [](SharedSource s) { return iso::open(std::move(s), "Iso", std::nullopt); });
        case Kind::Udf: return with_source(std::move(r), udf::open);
        case Kind::Wim: return with_source(std::move(r), wim::open);
        // Chm and Hxs share one opener; the flag, false here and true for Hxs, tells it which of
        // the two was detected.
        case Kind::Chm: return with_source(std::move(r), [](SharedSource s) { return chm::open(std::move(s), false); });
        case Kind::Hxs: return with_source(std::move(r), [](SharedSource s) { return chm::open(std::move(s), true); });
        case Kind::Cpio: return with_source(std::move(r), cpio::open_file);
        case Kind::Rpm: return with_source(std::move(r), rpm::open);
        case Kind::Xar: return with_source(std::move(r), xar::open);
        case Kind::Dmg: return with_source(std::move(r), dmg::open);
        case Kind::Hfs: return with_source(std::move(r), hfs::open);
        case Kind::Apfs: return with_source(std::move(r), apfs::open);
        // Ext and Fat go through the common filesystem opener, told apart by FsKind, while Ntfs
        // below has an opener of its own.
        case Kind::Ext: return with_source(std::move(r), [](SharedSource s) { return disk::open_filesystem(disk::FsKind::Ext, std::move(s)); });
        case Kind::Fat: return with_source(std::move(r), [](SharedSource s) { return disk::open_filesystem(disk::FsKind::Fat, std::move(s)); });
        case Kind::Ntfs: return with_source(std::move(r), ntfs::open);
        // Mbr and Gpt also share an opener, with true standing for Gpt. It takes the reader
        // itself, so no shared source is made first.
        case Kind::Mbr: return as_is(std::move(r), [](auto reader) { return disk::open_partitioned(std::move(reader), false); });
        case Kind::Gpt: return as_is(std::move(r), [](auto reader) { return disk::open_partitioned(std::move(reader), true); });
        case Kind::Vhd: return with_source(std::move(r), vdisk::vhd::open);
        case Kind::Vhdx: return with_source(std::move(r), vdisk::vhdx::open);
        case Kind::Vmdk: return with_source(std::move(r), vdisk::vmdk::open);
        case Kind::Vdi: return with_source(std::move(r), vdisk::vdi::open);
        case Kind::Qcow: return with_source(std::move(r), vdisk::qcow::open);
        case Kind::SquashFs: return with_source(std::move(r), squashfs::open);
        case Kind::CramFs: return with_source(std::move(r), cramfs::open);
        case Kind::Compound: return as_is(std::move(r), compound::open);
        case Kind::Nsis: return with_source(std::move(r), nsis::open);
        case Kind::Uefi: return with_source(std::move(r), uefi::open);
        case Kind::Ihex: return with_source(std::move(r), ihex::open);
        case Kind::Ppmd: return with_source(std::move(r), ppmd::open);
        case Kind::Pe: return as_is(std::move(r), pe::open);
        case Kind::Wpress: return with_source(std::move(r), wpress::open);
        case Kind::Is3: return with_source(std::move(r), is3::open);
        case Kind::Cpt: return with_source(std::move(r), cpt::open);
        case Kind::Aar: return with_source(std::move(r), aar::open);
    }
    // The kind is a closed set; the caller's table never passes anything else.
    return missing("legacy reader");
}

}  // namespace relic
