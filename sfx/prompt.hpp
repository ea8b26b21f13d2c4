// Asking the user: one buffered reader of standard input for the whole run, echo off for passwords.
#pragma once

#include <string>

#include "codecs/secure.hpp"
#include "error.hpp"

namespace sfx {

// Writes the prompt, reads one line (without its line end). A password is read with the terminal's
// echo off; the terminal is restored afterwards, also when a signal ends the program meanwhile. The
// answer lives in zeroing storage, as it may be a password.
Result<codecs::SecureBytes> prompt(const std::string& text, bool password);

}  // namespace sfx
