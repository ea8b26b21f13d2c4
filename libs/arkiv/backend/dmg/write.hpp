// Writing DMG disk images: the ISO 9660 image of the items, spooled to an unnamed file beside the
// destination, stored as 64 KiB chunks (zero runs, raw, or zlib when that is smaller) and described
// by a block table in the property list before the "koly" trailer.
#pragma once

#include <filesystem>
#include <span>

#include "arkiv/context.hpp"
#include "arkiv/create/inputs.hpp"
#include "arkiv/creation.hpp"
#include "arkiv/error.hpp"
#include "codecs/io.hpp"

namespace arkiv::backend::dmg {

inline constexpr size_t CHUNK = 65536;

// An unnamed file (O_TMPFILE) in the folder; where the file system cannot make one, a hidden file
// created exclusively and unlinked at once. It vanishes when closed.
codecs::io::IoResult<codecs::io::File> spool_file(const std::filesystem::path& folder);

// Writer kind Dmg. Reads the options' level (0 stores chunks raw; above 9 counts as 9) and volume
// size.
Result<CreateSummary> write(const std::filesystem::path& destination, std::span<const create::InputItem> items,
                            const CreateOptions& options, const OpContext& ctx);

}  // namespace arkiv::backend::dmg
