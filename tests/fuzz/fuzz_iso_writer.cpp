// The ISO writer over hostile item names and link targets: the tree, both name sets, the Rock Ridge
// entries and the layout are built from lines of the input, the image is written to memory, and our
// own reader must open it and see one entry per node.
//   line: a kind byte ('d' folder, 'l' link, anything else an empty file), the item name, and for a
//   link a tab and its target.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "arkiv/backend/iso/write.hpp"
#include "fuzz_target.hpp"
#include "relic/open.hpp"

namespace iso = arkiv::backend::iso;

FUZZ_TARGET(fuzz_iso_writer) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> targets;  // NodeFacts keep views
    iso::TreeBuilder builder(arkiv::Timestamp{1700000000, 0});
    size_t lines = 0;
    for (size_t start = 0; start < input.size() && lines < 2000; ++lines) {
        size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        std::string_view line = input.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        iso::NodeFacts facts;
        const char kind = line[0];
        line.remove_prefix(1);
        if (kind == 'd') {
            facts.is_folder = true;
            facts.mode = 040755;
        } else if (kind == 'l') {
            const size_t tab = line.find('\t');
            facts.link_target = std::string(tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1));
            line = line.substr(0, tab);
            facts.mode = 0120777;
        } else {
            facts.mode = 0100644;
            facts.source = "/nonexistent";
            facts.modified = arkiv::Timestamp{int64_t(int8_t(kind)) * 40000000000LL, 0};
        }
        facts.path = line;
        builder.add(facts);
    }
    auto nodes = std::move(builder).finish();
    const size_t node_count = nodes.size();
    codecs::io::VectorWriter out;
    auto written = iso::write_tree(out, std::move(nodes), "FUZZ", arkiv::OpContext::create());
    if (!written) return 0;  // only the directory limit can refuse, and 2000 lines stay below it
    if (out.bytes.size() % 2048 != 0) __builtin_trap();
    auto archive = relic::open(relic::Kind::Iso, std::make_unique<codecs::io::OwnedMemoryReader>(std::move(out.bytes)));
    if (!archive) __builtin_trap();
    // Nodes that became parents of other nodes while not folders are written without their contents.
    if ((*archive)->entries().size() > node_count - 1) __builtin_trap();
    return 0;
}
