// Names from archives shown on a terminal: control characters in them could move the cursor, clear
// the screen or rewrite what was printed before, so both programs' listings show them escaped.
#pragma once

#include <string>
#include <string_view>

namespace codecs {

// Control characters (C0, DEL and C1) of a UTF-8 text written as \xNN or \u{NN}; everything else
// is kept byte for byte.
std::string escape_control_chars(std::string_view text);

}  // namespace codecs
