/*
 * Deletes through the error_code overload, so filesystem failures never throw out of TempFolder's
 * destructor.
 */
#include "vitrine/viewer/level.hpp"

namespace vitrine::viewer {

void remove_tree_quietly(std::filesystem::path path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

}  // namespace vitrine::viewer
