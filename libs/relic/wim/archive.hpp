// The upper half of the WIM reader: each image's directory tree becomes entries (files, folders,
// named streams, links), and extraction checks every stream against its SHA-1.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "relic/archive.hpp"
#include "relic/listing.hpp"
#include "relic/source.hpp"
#include "relic/wim/resource.hpp"

namespace relic::wim {

struct Locator {
    std::optional<size_t> stream;  // index into the stream records; none for folders, links, empty files
    // A stream the directory entry names by its hash that the stream table does not hold: the file
    // fails rather than come out empty.
    bool missing = false;
};

// One image's walk, merged into the archive's listing once done.
struct ImageWalk {
    EntryTable<Locator> table;
    std::vector<std::pair<size_t, uint32_t>> reparse_marks;  // (entry index, reparse tag)
    std::span<const uint8_t> metadata;
    const HashIndex* index = nullptr;
    std::span<const StreamRecord> streams;
    std::unordered_set<uint64_t> walked;
    // Every stream lives in this file: not one part of a split set, whose other parts hold some.
    bool complete = true;
};

// Lists the directory at offset and everything below it into the walk, depth first, folders before
// their contents. Directories nested past 1024 levels or met a second time are left out.
Result<void> read_dentries(ImageWalk& walk, uint64_t offset, std::string prefix, uint32_t depth, bool root);

// The target a symbolic link's or mount point's reparse data names; none for other tags or damage.
std::optional<std::string> reparse_target(uint32_t tag, std::span<const uint8_t> data);

class WimArchive final : public Archive {
public:
    WimArchive(ResourceContext context, EntryTable<Locator> table, ArchiveInfo info)
        : context_(std::move(context)), table_(std::move(table)), info_(std::move(info)) {}

    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return table_.entries; }
    std::span<const Locator> locators() const { return table_.locators; }
    const ResourceContext& context() const { return context_; }
    Result<uint64_t> extract(size_t index, PasswordBytes password, codecs::io::Writer& sink,
                             Progress& progress) override;
    // Streams inside one solid resource come out of one forward pass over it; the rest one by one.
    Result<void> extract_batch(std::span<const size_t> indices, PasswordBytes password, BatchSink& sink) override;

private:
    ResourceContext context_;
    EntryTable<Locator> table_;
    ArchiveInfo info_;
};

Result<std::unique_ptr<Archive>> open(SharedSource source);

}  // namespace relic::wim
