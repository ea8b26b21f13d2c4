// Extraction with the decoding ahead of the writing: the legacy library runs its batch on a thread of
// its own, holding the archive's mutex there, and every call it makes of its batch sink is recorded
// with the bytes it writes; the calling thread makes the same calls, in the same order, of the real
// sink. Files are then created, written and completed on the calling thread while the library
// decodes the next ones: for a tree of small files the two halves take about as long as each other.
#pragma once

#include <cstddef>
#include <span>

#include "arkiv/backend/relic/backend.hpp"
#include "arkiv/context.hpp"
#include "relic/archive.hpp"

namespace arkiv::backend::relic {

// Runs archive.extract_batch(indices, password) on a decoding thread and replays its sink calls into
// target on this thread. Every entry the library asks to write gets a writer at once, since target's
// answer comes only when the call is replayed: the bytes of an entry target gives no writer are
// dropped, and a write target refuses fails that entry (its outcome becomes the write's error) while
// the library goes on. Once target.keep_going() answers false, or target refuses a writer, the
// library is refused every further entry and write, and what it still hands over is dropped; the
// result is then Cancelled, or the refusal, as the library would have given on this thread.
// indices, password and target must outlive the call. The outer error: the archive's mutex could
// not be taken, or the library failed unexpectedly (out of memory, an exception).
Result<::relic::Result<void>> extract_batch_ahead(SharedArchive& archive, std::span<const size_t> indices,
                                                  ::relic::PasswordBytes password, ::relic::BatchSink& target,
                                                  const OpContext& ctx);

}  // namespace arkiv::backend::relic
