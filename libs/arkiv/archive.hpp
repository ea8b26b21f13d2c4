// An opened archive, as arkiv::open gives it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "arkiv/backend.hpp"
#include "arkiv/context.hpp"
#include "arkiv/detection.hpp"
#include "arkiv/source.hpp"
#include "arkiv/volume.hpp"

namespace arkiv {

struct Archive {
    std::optional<volume::VolumeSet> volumes;
    bool by_content = false;  // the format was confirmed from the content, not only the name
    Format format = Format::Zip;
    std::optional<Format> inner;
    std::unique_ptr<Backend> backend;
};

// Volume set, detection by content and name, and the reader the format's reader kind names.
Result<Archive> open(const std::filesystem::path& path, const OpContext& ctx);

namespace volume {
// The volume set, and the format from the first member's content (a signature wins) or else from the
// path's name. Io when the file cannot be read, UnknownFormat when nothing is recognised.
Result<Detection> detect(const std::filesystem::path& path);
}  // namespace volume

// What the joined content of an archive shows when read from its source.
struct ContentProbe {
    std::optional<Format> signature;  // a head or tail signature, or a tar header
    std::optional<Format> embedded;   // an archive found inside an executable
    bool executable = false;
    bool windows_executable = false;  // the head starts with "MZ"
};
// Reads the source's head and tail (checking the Control before and after), and scans an executable
// for an embedded archive when no signature matched.
Result<ContentProbe> probe_content(const ArchiveSource& source, const OpContext& ctx);

// Sniffs the joined content and tries readers in a fixed order; null when no reader accepted it.
Result<std::unique_ptr<Backend>> detect_and_open(const std::filesystem::path& path, const Detection& d,
                                                 const OpContext& ctx);
// The reader d.format's reader kind names.
Result<std::unique_ptr<Backend>> open_backend(const std::filesystem::path& path, const Detection& d,
                                              const OpContext& ctx);

}  // namespace arkiv
