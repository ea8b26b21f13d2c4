// A disk image or partitioned disk shown as one archive of several inner ones: each part's entries
// appear under the part's folder, and extraction goes to the part that owns the entry.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "relic/archive.hpp"

namespace relic::util {

class NestedArchive final : public Archive {
public:
    struct Locator {
        int64_t part = -1;   // -1: a folder the container added itself
        uint64_t index = 0;  // the entry's index inside the part
    };

    // info: the container's record as its creator sets it; names_encrypted becomes true when a part
    // has it.
    explicit NestedArchive(ArchiveInfo info) : info_(std::move(info)) {}

    // Adds the part's entries under folder (an empty folder keeps them at the top level), with a
    // folder entry of its own unless one of that exact name exists.
    void add_part(std::string_view folder, std::unique_ptr<Archive> part);

    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return entries_; }
    std::span<const Locator> locators() const { return locators_; }
    Result<uint64_t> extract(size_t index, PasswordBytes password, codecs::io::Writer& sink,
                             Progress& progress) override;
    // Refuses out-of-range indices before extracting anything; reports requested folders first,
    // then runs each part's own batch in part order. Only Cancelled and open_writer errors stop it.
    Result<void> extract_batch(std::span<const size_t> indices, PasswordBytes password, BatchSink& sink) override;

private:
    std::vector<Entry> entries_;
    std::vector<Locator> locators_;
    std::vector<std::unique_ptr<Archive>> parts_;
    ArchiveInfo info_;
};

}  // namespace relic::util
