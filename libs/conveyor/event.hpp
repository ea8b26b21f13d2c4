// What the queue tells its observers, in the order things happen to a job: Added, Started, any
// number of Prompts, Finished.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "arkiv/context.hpp"
#include "arkiv/model.hpp"
#include "codecs/channel.hpp"
#include "conveyor/spec.hpp"

namespace conveyor {

// A question of a running job. Each carries the sending end of a one-message reply channel; dropping
// it without sending counts as no answer.
struct PasswordPrompt {
    std::string archive;  // the archive's label
    std::optional<std::string> entry;
    uint32_t attempt = 0;                              // from 0
    codecs::Sender<std::optional<arkiv::Password>> reply;      // absent password: give up
};
struct OverwritePrompt {
    arkiv::OverwriteRequest request;
    codecs::Sender<arkiv::OverwriteChoice> reply;
};
using JobPrompt = std::variant<PasswordPrompt, OverwritePrompt>;

namespace event {
struct Added {
    uint64_t id = 0;
};
struct Started {
    uint64_t id = 0;
};
struct Prompt {
    uint64_t id = 0;
    JobPrompt prompt;
};
struct Finished {
    uint64_t id = 0;
    JobOutcome outcome;
};
}  // namespace event

using Event = std::variant<event::Added, event::Started, event::Prompt, event::Finished>;

}  // namespace conveyor
