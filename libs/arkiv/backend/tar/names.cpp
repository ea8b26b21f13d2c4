/*
 * Turns a stored name into display text; backslashes are replaced first, so ".\dir\" becomes
 * "./dir/" and then loses both ends, leaving "dir".
 */
#include "arkiv/backend/tar/names.hpp"

#include <algorithm>

#include "codecs/utf8.hpp"

namespace arkiv::backend::tar {

std::string normalize_name(std::string_view bytes) {
    std::string s = codecs::utf8_lossy(bytes);
    std::replace(s.begin(), s.end(), '\\', '/');
    size_t start = 0;
    while (s.compare(start, 2, "./") == 0) start += 2;
    s.erase(0, start);
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace arkiv::backend::tar
