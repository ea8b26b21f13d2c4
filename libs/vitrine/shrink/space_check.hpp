// The space check before a shrink-extract: where the files will go, how much room the run needs at
// its peak and what the disk has free, or whether an interrupted run is resumed. It runs on a
// short-lived thread of its own and answers the window once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "arkiv/context.hpp"
#include "codecs/channel.hpp"
#include "vitrine/shrink/pending.hpp"
#include "vitrine/viewer/window_event.hpp"

namespace vitrine::shrink {

inline constexpr const char* ENCRYPTED_TEXT = "This archive is encrypted. Open it and enter its password first.";

// The folder the files go to under the folder rule: Smart adds the archive-named folder only when
// the entries' first path components (split at '/' and '\', empty and "." skipped) are not all one.
std::filesystem::path output_folder(std::span<const arkiv::Entry> entries, const std::filesystem::path& destination,
                                    const std::filesystem::path& archive, conveyor::FolderMode folder);

// The check itself, on the calling thread: a new run's plan, or a resume's from its journal; the
// error's text (the encryption message for a missing or wrong password) when a step fails.
std::variant<ShrinkCheck, std::string> space_check(const PendingShrink& request,
                                                   const std::optional<arkiv::Password>& password, uint64_t keep_free);

// The thread's body: the check, then its ShrinkChecked answer (dropped when the window is gone) and
// a repaint.
void space_check_worker(PendingShrink request, uint64_t id, std::optional<arkiv::Password> password, uint64_t keep_free,
                        codecs::Sender<viewer::WindowEvent> window);

}  // namespace vitrine::shrink
