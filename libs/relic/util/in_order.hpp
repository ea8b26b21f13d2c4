// Batch extraction for formats whose members lie back to back in one decoded stream: the wanted
// members are taken in stream order, one stream walks forward over the gaps, and it is reopened only
// when a member lies behind it or a later restart point is nearer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "codecs/checksum.hpp"
#include "codecs/io.hpp"
#include "relic/archive.hpp"

namespace relic::util {

struct OrderedItem {
    size_t index = 0;     // the entry
    uint64_t offset = 0;  // the member's first byte in the decoded stream
    uint64_t size = 0;
};

using Digest = std::array<uint8_t, codecs::Sha1::DIGEST_SIZE>;

// What the format supplies.
struct OrderedStream {
    // A decoding stream delivering the decoded bytes from start on; a null reader when the data is
    // unavailable.
    std::function<Result<std::unique_ptr<codecs::io::Reader>>(uint64_t start)> open_stream;
    // The position at or before offset where a fresh stream can begin.
    std::function<uint64_t(uint64_t offset)> stream_start;
    bool with_digest = false;
    // Accepts a finished member or fails it; the digest is present with with_digest.
    std::function<Result<void>(size_t index, const std::optional<Digest>& digest)> verify;
};

// A verify that accepts every member.
Result<void> accept_item(size_t index, const std::optional<Digest>& digest);

// The caller has checked every requested index against its entry count and resolved it to its item.
// Same contract towards the sink as relic::Archive::extract_batch.
Result<void> extract_in_order(std::vector<OrderedItem> items, const OrderedStream& format, BatchSink& sink);

}  // namespace relic::util
