/*
 * Joins several archives into one flat entry list and routes each extraction to the part that owns
 * the entry. Adding a part appends to the entry list and the locator list in step, so one
 * container index finds both the entry and its place inside a part. A batch is split by those
 * locators into one group per part, and each part then reports to a sink that turns its indices
 * back into container indices.
 */
#include "relic/util/nested.hpp"

#include <algorithm>
#include <optional>

#include "codecs/try.hpp"
#include "relic/listing.hpp"

namespace relic::util {

namespace {

constexpr size_t NOT_REQUESTED = SIZE_MAX;

// Forwards a part's batch to the container's sink under container indices.
class ForwardingSink final : public BatchSink {
public:
    ForwardingSink(BatchSink& outer, const std::vector<size_t>& to_outer) : outer_(outer), to_outer_(to_outer) {}
    codecs::io::IoResult<WriterBox> open_writer(size_t index) override {
        auto writer = outer_.open_writer(to_outer_[index]);
        // Remembered here because the part's own result would not tell a refused writer from a
        // failed member.
        if (!writer) writer_error = writer.error();
        return writer;
    }
    void finish_item(size_t index, const Result<uint64_t>& outcome) override {
        outer_.finish_item(to_outer_[index], outcome);
    }
    bool should_continue(uint64_t bytes) override { return outer_.should_continue(bytes); }
    bool keep_going() override { return outer_.keep_going(); }

    // The container's sink refused a writer: that ends the container's batch, not only the part's.
    std::optional<codecs::io::IoError> writer_error;

private:
    BatchSink& outer_;
    // Held by reference, so the table has to outlive the sink; extract_batch declares it just
    // before the sink in the same loop pass.
    const std::vector<size_t>& to_outer_;
};

}  // namespace

void NestedArchive::add_part(std::string_view folder, std::unique_ptr<Archive> part) {
    // Taken before the push at the end, so it is the slot the part will occupy.
    const int64_t part_index = int64_t(parts_.size());
    if (!folder.empty()) {
        bool exists = std::any_of(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.is_dir && e.name == folder; });
        if (!exists) {
            Entry dir;
            dir.name = std::string(folder);
            dir.is_dir = true;
            entries_.push_back(std::move(dir));
            locators_.push_back({-1, 0});
        }
    }
    auto inner = part->entries();
    for (size_t i = 0; i < inner.size(); ++i) {
        Entry copy = inner[i];
        copy.name = join_path(folder, inner[i].name);
        entries_.push_back(std::move(copy));
        // With three entries present and a new folder for part 1, the folder gets index 3 and {-1,
        // 0}, and the part's entry 0 gets index 4 and {1, 0}.
        locators_.push_back({part_index, i});
    }
    if (part->info().names_encrypted) info_.names_encrypted = true;
    parts_.push_back(std::move(part));
}

Result<uint64_t> NestedArchive::extract(size_t index, PasswordBytes password, codecs::io::Writer& sink,
                                        Progress& progress) {
    if (index >= entries_.size()) return std::unexpected(index_out_of_range(index));
    const Locator& at = locators_[index];
    if (at.part < 0) return uint64_t(0);
    return parts_[size_t(at.part)]->extract(size_t(at.index), password, sink, progress);
}

Result<void> NestedArchive::extract_batch(std::span<const size_t> indices, PasswordBytes password, BatchSink& sink) {
    struct Group {
        std::vector<size_t> inner;
        std::vector<size_t> outer;
    };
    std::vector<size_t> folders;
    std::vector<Group> groups(parts_.size());
    for (size_t index : indices) {
        // The sink is first used after this loop, so a bad index anywhere in the request leaves it
        // untouched.
        if (index >= entries_.size()) return std::unexpected(index_out_of_range(index));
        const Locator& at = locators_[index];
        if (at.part < 0) {
            folders.push_back(index);
            continue;
        }
        groups[size_t(at.part)].inner.push_back(size_t(at.index));
        groups[size_t(at.part)].outer.push_back(index);
    }

    for (size_t index : folders) {
        ZK_CHECK(finish_without_data(sink, index));
    }

    std::optional<Error> first;
    for (size_t p = 0; p < parts_.size(); ++p) {
        const Group& group = groups[p];
        if (group.inner.empty()) continue;
        // Indexed by the part's own entry numbers: if its entries 0 and 2 of four are wanted as
        // container indices 4 and 6, the table reads 4, NOT_REQUESTED, 6, NOT_REQUESTED. A
        // repeated request just stores the same value again.
        std::vector<size_t> to_outer(parts_[p]->entries().size(), NOT_REQUESTED);
        for (size_t k = 0; k < group.inner.size(); ++k) to_outer[group.inner[k]] = group.outer[k];
        ForwardingSink forward(sink, to_outer);
        auto r = parts_[p]->extract_batch(group.inner, password, forward);
        // Tested before the part's result, so a refused writer ends the batch whatever the part
        // returned.
        if (forward.writer_error) return std::unexpected(Error::from_io(*forward.writer_error));
        if (r) continue;
        if (r.error().tag() == Error::Tag::Cancelled) return std::unexpected(Error::cancelled());
        // Later parts still run after a failure; the result carries only the earliest one.
        if (!first) first = std::move(r.error());
    }
    if (first) return std::unexpected(std::move(*first));
    return {};
}

}  // namespace relic::util
