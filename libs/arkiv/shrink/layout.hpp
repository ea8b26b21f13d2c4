// Where in an archive each entry's bytes lie, so that shrink-extract can cut the archive from its
// end: batches of entries with the lowest byte they need, and the archive's index region (the tail)
// that is saved beside it before anything is cut. Offsets are logical: all volumes end to end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "arkiv/backend.hpp"
#include "arkiv/source.hpp"
#include "arkiv/volume.hpp"

namespace arkiv::shrink {

struct Batch {
    std::vector<uint32_t> indices;  // positions in the entry list; may be empty
    uint64_t start = 0;             // the lowest byte the entries need
    uint64_t cut = 0;               // the length the archive may be cut to once this batch is out
    uint64_t end = 0;               // one past the highest byte the entries read
};

struct Layout {
    std::vector<Batch> batches;  // in the format's own order
    std::vector<uint8_t> tail;   // the bytes from tail_start to the end
    uint64_t tail_start = 0;
};

// How an archive was found: what arkiv::Archive carries besides its reader.
struct ArchiveRecord {
    std::optional<volume::VolumeSet> volumes;
    bool split = false;
    Format format = Format::Zip;
    std::optional<Format> inner;
};

// An opened archive of a format shrink-extract can cut (ZIP, 7z, RAR, plain tar).
class ShrinkBackend {
public:
    virtual ~ShrinkBackend() = default;
    // The ordinary reader behind it, for listing, extracting and testing.
    virtual Backend& reader() = 0;
    // limit: the ZIP layout skips entries whose local header lies at or above it (already cut).
    virtual Result<Layout> layout(uint64_t limit) = 0;
};

// The reader for the record's format over the given source (the storage of a partly cut archive), or
// over the path and record when there is none. Unsupported (format, "shrink-extract") for any other
// format.
Result<std::unique_ptr<ShrinkBackend>> open_shrink_backend(const std::filesystem::path& path, const ArchiveRecord& record,
                                                           std::optional<ArchiveSource> source, const OpContext& ctx);

// The RAR rule on facts: each volume's size on disk, and for each file (in entry order) the volumes
// it begins and ends in. A volume is cut only once every file that starts before it and runs into it
// has been extracted.
struct RarFileSpan {
    uint32_t first = 0;
    uint32_t last = 0;
};
std::vector<Batch> rar_batches(const std::vector<uint64_t>& volume_sizes, const std::vector<RarFileSpan>& files);

}  // namespace arkiv::shrink
