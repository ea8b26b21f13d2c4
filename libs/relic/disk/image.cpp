/*
 * Presents a disk image as one archive made of parts: an opened file system where there is one,
 * otherwise a single raw entry over the same bytes. open_image works out the layout itself and
 * turns failures into entries that report them on extraction, so it always gives an archive.
 * open_partitioned is told which table to expect and fails without it. Both hand the partition
 * list to open_partitions, which decides the part for each window.
 */
#include "relic/disk/image.hpp"

#include "codecs/try.hpp"
#include "relic/disk/filesystem.hpp"
#include "relic/util/copy.hpp"
#include "relic/util/writers.hpp"

namespace relic::disk {

namespace {

ArchiveInfo disk_info(const char* label, uint64_t physical_size) {
    ArchiveInfo info;
    info.format_name = label;
    info.physical_size = physical_size;
    info.volume_count = 1;
    return info;
}

// The record of a raw part; never shown, since a raw archive is only ever part of a disk.
ArchiveInfo empty_info() {
    ArchiveInfo info;
    info.volume_count = 0;
    return info;
}

}  // namespace

// The entry's size is taken from window_, which the initialiser list has already filled; the
// window parameter is moved from by then.
RawImageArchive::RawImageArchive(ArchiveInfo info, std::string name, SharedSource window, std::optional<Error> failure)
    : info_(std::move(info)), window_(std::move(window)), failure_(std::move(failure)) {
    entry_.name = std::move(name);
    entry_.size = window_.len();
}

Result<uint64_t> RawImageArchive::extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) {
    if (index != 0) return std::unexpected(index_out_of_range(index));
    // A stored failure is returned before anything is written, as a copy, so that each later
    // extraction fails the same way.
    if (failure_) return std::unexpected(*failure_);
    util::ProgressWriter out(sink, progress);
    return util::copy_range(window_, 0, window_.len(), out, progress);
}

void open_partitions(util::NestedArchive& disk, const SharedSource& source, const PartitionList& partitions) {
    for (size_t i = 0; i < partitions.size(); ++i) {
        SharedSource window = source.window(partitions[i].offset, partitions[i].length);
        const FsKind kind = detect_filesystem(window);
        // Numbered by position in the list from 0: a FAT volume in second place is "1.fat", an
        // unrecognised one "1.img".
        const std::string name = std::to_string(i) + "." + std::string(short_name(kind));
        // A file system whose signature is there but which does not open is damaged: its raw
        // entry stays, and fails with the file system's error.
        std::optional<Error> failure;
        // Set before the file system is tried, so for a cut partition this error wins over the
        // reader's own. If the file system opens all the same, it is dropped and the part is
        // listed normally.
        if (partitions[i].cut) failure = Error::corrupt("unexpected end of data");
        if (kind != FsKind::None) {
            // Passes a copy of the window, because the raw entry below still needs it if opening
            // fails.
            auto fs = open_filesystem(kind, window);
            if (fs) {
                disk.add_part(name, std::move(*fs));
                continue;
            }
            if (!failure) failure = std::move(fs.error());
        }
        // With no failure set, as for a whole partition of unknown kind, the entry extracts as
        // plain bytes.
        disk.add_part("", std::make_unique<RawImageArchive>(empty_info(), name, window, std::move(failure)));
    }
}

std::unique_ptr<Archive> open_image(const char* label, SharedSource source, uint64_t physical_size) {
    auto disk = std::make_unique<util::NestedArchive>(disk_info(label, physical_size));
    // The whole disk comes first and without a failure, so it can be extracted even if nothing
    // below is recognised.
    disk->add_part("", std::make_unique<RawImageArchive>(empty_info(), "disk.img", source));
    auto map = read_partition_map(source);
    // A map that was read but lists no partitions also ends here, and no file system is then
    // sought over the whole disk.
    if (map && *map) {
        open_partitions(*disk, source, **map);
        return disk;
    }
    // Reached when there is no map or it could not be read. A file system found over the whole
    // disk takes precedence, and the map's error is then not reported.
    const FsKind kind = detect_filesystem(source);
    if (kind != FsKind::None) {
        const std::string name = "0." + std::string(short_name(kind));
        auto fs = open_filesystem(kind, source);
        if (fs) disk->add_part(name, std::move(*fs));
        else disk->add_part("", std::make_unique<RawImageArchive>(empty_info(), name, source, std::move(fs.error())));
    } else if (!map) {
        // A damaged map and no file system over the whole disk: the partitions are lost, which the
        // disk's listing says with an entry that fails with the map's error.
        disk->add_part("", std::make_unique<RawImageArchive>(empty_info(), "0.img", source, std::move(map.error())));
    }
    return disk;
}

Result<std::unique_ptr<Archive>> open_partitioned(std::unique_ptr<ReadSeek> reader, bool is_gpt) {
    auto created = SharedSource::create(std::move(reader));
    if (!created) return std::unexpected(Error::from_io(created.error()));
    SharedSource source = std::move(*created);
    PartitionList partitions;
    if (is_gpt) {
        ZK_TRY(gpt, read_gpt(source));
        // An empty optional means no signature was found, which is an error here because the
        // caller asked for this table.
        if (!gpt) return std::unexpected(Error::corrupt("no GPT header"));
        partitions = std::move(*gpt);
    } else {
        ZK_TRY(mbr, read_mbr(source));
        if (mbr.kind != MbrScan::Kind::Partitions) return std::unexpected(Error::corrupt("no MBR partition table"));
        partitions = std::move(mbr.partitions);
    }
    auto disk = std::make_unique<util::NestedArchive>(disk_info(is_gpt ? "GPT" : "MBR", source.len()));
    open_partitions(*disk, source, partitions);
    return std::unique_ptr<Archive>(std::move(disk));
}

}  // namespace relic::disk
