/*
 * Answers two questions about a parsed block: which output is its final data, and whether a coder
 * carries the AES method ID.
 */
#include "containers/sevenz/database.hpp"

#include <algorithm>

#include "containers/sevenz/methods.hpp"

namespace containers::sevenz {

uint32_t Block::main_output() const {
    for (uint32_t o = 0; o < unpack_sizes.size(); ++o) {
        bool bound = std::any_of(bindings.begin(), bindings.end(), [o](const BindPair& b) { return b.unpacked == o; });
        if (!bound) return o;
    }
    // Also the result when there are no sizes, so unpack_size() tests for that before indexing.
    return 0;
}

bool Block::encrypted() const {
    return std::any_of(coders.begin(), coders.end(),
                       [](const Coder& c) { return std::ranges::equal(c.method, AES_METHOD_ID); });
}

}  // namespace containers::sevenz
