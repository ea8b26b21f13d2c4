// Writing an ISO 9660 image: a primary volume with Rock Ridge entries and a Joliet supplementary
// volume over the same files, laid out completely in memory first and then written front to back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arkiv/backend/iso/tree.hpp"
#include "arkiv/context.hpp"
#include "arkiv/create/inputs.hpp"
#include "arkiv/creation.hpp"
#include "arkiv/error.hpp"
#include "codecs/io.hpp"

namespace arkiv::backend::iso {

// 1 to 32 of "A"-"Z", "0"-"9" and "_" from the destination's stem; "ARCHIVE" when nothing usable is
// left.
std::string volume_label(const std::filesystem::path& destination);

// A Joliet descriptor text field: 00 20 pairs over its even part, then the text in UTF-16BE over its
// start, at most width / 2 code units and never half of a surrogate pair.
void ucs2_field(std::span<uint8_t> field, std::string_view text);

struct ImageTotals {
    uint64_t entries = 0;  // nodes but the root, implied folders included
    uint64_t bytes = 0;    // source bytes read
};

// The whole image of the items into out; the caller flushes and commits or drops it.
Result<ImageTotals> write(codecs::io::Writer& out, std::span<const create::InputItem> items, std::string_view label,
                          const OpContext& ctx);
// The same for a tree already built.
Result<ImageTotals> write_tree(codecs::io::Writer& out, std::vector<Node> nodes, std::string_view label,
                               const OpContext& ctx);

// Writer kind Iso: the image through a 1 MiB buffer into the staged output, labelled from the
// destination's name.
Result<CreateSummary> write_iso(const std::filesystem::path& destination, std::span<const create::InputItem> items,
                                const CreateOptions& options, const OpContext& ctx);

}  // namespace arkiv::backend::iso
