// The interface every reader implements behind an opened archive.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "arkiv/context.hpp"
#include "arkiv/error.hpp"
#include "arkiv/model.hpp"
#include "codecs/io.hpp"

namespace arkiv {

// A readable stream of one entry's unpacked data. Errors met while decoding surface as read errors
// carrying the arkiv::Error (Error::carried_by).
using EntryStream = std::unique_ptr<codecs::io::Reader>;

class Backend {
public:
    virtual ~Backend() = default;
    virtual const ArchiveInfo& info() const = 0;
    // What the open learnt (format, inner format, label, method): the same as info() but for the
    // entry counts, which a reader that lists on demand fills only once the entries are read.
    virtual const ArchiveInfo& header_info() const { return info(); }
    virtual std::span<const Entry> entries() const = 0;
    // An index at or past the end fails with Backend "entry index out of range" before anything
    // else is done.
    virtual Result<EntryStream> open_entry(uint32_t index, const OpContext& ctx) = 0;
    // Creates the destination (and missing parents), runs the selected entries through the
    // extraction sink and gives its summary.
    virtual Result<ExtractSummary> extract(const ExtractRequest& request, const OpContext& ctx) = 0;
    // Decodes the selected entries (all when absent) without writing anything.
    virtual Result<TestSummary> test(const std::optional<std::vector<uint32_t>>& selection, const OpContext& ctx) = 0;
};

inline Error entry_index_out_of_range() { return Error::backend("entry index out of range"); }

}  // namespace arkiv
