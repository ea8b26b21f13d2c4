// The batch of readers whose members can be reached one by one without a shared decoder: each index
// in the order given, a Cancelled member or a false should_continue ending the batch at once.
#pragma once

#include <span>

#include "relic/archive.hpp"

namespace relic::payload {

Result<void> batch_one_by_one(Archive& archive, std::span<const size_t> indices, PasswordBytes password, BatchSink& sink);

}  // namespace relic::payload
