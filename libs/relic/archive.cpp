/*
 * Runs the default batch extraction: for each index it asks the sink for a writer, extracts into
 * it and reports the outcome. A failed member does not stop the batch; its error is held back and
 * returned at the end.
 */
#include "relic/archive.hpp"

#include <string>

namespace relic {

Error index_out_of_range(size_t index) { return Error::unsupported("item index " + std::to_string(index) + " out of range"); }

Result<void> finish_without_data(BatchSink& sink, size_t index) {
    auto writer = sink.open_writer(index);
    if (!writer) return std::unexpected(Error::from_io(writer.error()));
    if (!*writer) return {};
    // The writer is destroyed before the outcome is reported, so the sink can treat the output as
    // closed.
    writer->reset();
    sink.finish_item(index, uint64_t(0));
    return {};
}

bool report_outcome(BatchSink& sink, size_t index, const Result<uint64_t>& outcome, std::optional<Error>& first) {
    if (outcome) {
        const bool go_on = sink.should_continue(*outcome);
        sink.finish_item(index, outcome);
        return go_on;
    }
    sink.finish_item(index, outcome);
    if (!first) first = outcome.error();
    return true;
}

Result<void> Archive::extract_batch(std::span<const size_t> indices, PasswordBytes password, BatchSink& sink) {
    std::optional<Error> first;
    for (size_t index : indices) {
        auto writer = sink.open_writer(index);
        if (!writer) return std::unexpected(Error::from_io(writer.error()));
        if (!*writer) {
            // The bounds check is needed because a skipped index never reaches extract's own
            // check.
            if (index < entries().size() && entries()[index].is_dir) {
                NullWriter nothing;
                BatchProgress progress(sink);
                if (auto folder = extract(index, password, nothing, progress); !folder && !first)
                    first = std::move(folder.error());
            }
            continue;
        }
        BatchProgress progress(sink);
        auto outcome = extract(index, password, **writer, progress);
        writer->reset();
        // Cancelling returns at once and takes precedence over an earlier member's error.
        if (!report_outcome(sink, index, outcome, first)) return std::unexpected(Error::cancelled());
    }
    if (first) return std::unexpected(std::move(*first));
    return {};
}

}  // namespace relic
