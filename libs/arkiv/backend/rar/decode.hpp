// The walk that decodes one entry of an opened RAR archive (one handle or a volume set) into a
// writer, shared by the in-memory and the decoder-thread paths.
#pragma once

#include <functional>
#include <span>

#include "arkiv/backend/rar/backend.hpp"

namespace arkiv::backend::rar {

// Decodes entry index (a listing index: handles' records after continuation merge) into out; in a
// solid archive the entries before it go to a discard writer. should_stop is asked before every
// entry. Gives whether the entry was reached.
facility::Result<bool> decode_entry(std::span<facility::Archive* const> handles, size_t index, bool solid,
                                    const facility::Options& options, codecs::io::Writer& out,
                                    const std::function<bool()>& should_stop);

}  // namespace arkiv::backend::rar
