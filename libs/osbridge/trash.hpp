// Moving files and folders to the user's Trash.
#pragma once

#include <expected>
#include <filesystem>
#include <span>

#include "osbridge/error.hpp"

namespace osbridge {

// Moves each path to the Trash, in order, in one request; the first failure ends it and is its one
// error (what was moved before it stays in the Trash). A path on a volume without a Trash fails:
// nothing is ever deleted permanently in its place.
std::expected<void, Error> move_to_trash(std::span<const std::filesystem::path> paths);

}  // namespace osbridge
