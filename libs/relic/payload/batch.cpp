/*
 * Extracts the requested members in turn, each into a writer from the sink, and carries on past a
 * member that fails, returning the first such error once the rest were tried.
 */
#include "relic/payload/batch.hpp"

#include <optional>

namespace relic::payload {

Result<void> batch_one_by_one(Archive& archive, std::span<const size_t> indices, PasswordBytes password, BatchSink& sink) {
    std::optional<Error> first;
    for (size_t index : indices) {
        auto writer = sink.open_writer(index);
        if (!writer) return std::unexpected(Error::from_io(writer.error()));
        if (!*writer) continue;
        BatchProgress progress(sink);
        auto outcome = archive.extract(index, password, **writer, progress);
        // Releases the writer before finish_item, so the sink hears of the member after its output
        // is let go.
        writer->reset();
        // should_continue is asked after a success only; finish_item still gets the outcome when
        // the batch is about to stop.
        const bool go_on = outcome && sink.should_continue(*outcome);
        sink.finish_item(index, outcome);
        if (outcome ? !go_on : outcome.error().tag() == Error::Tag::Cancelled) return std::unexpected(Error::cancelled());
        if (!outcome && !first) first = outcome.error();
    }
    if (first) return std::unexpected(std::move(*first));
    return {};
}

}  // namespace relic::payload
