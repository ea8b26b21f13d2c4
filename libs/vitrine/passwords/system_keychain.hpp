// The program's keychain: the system's credential store through the platform layer.
#pragma once

#include "vitrine/passwords/keychain.hpp"

namespace vitrine::passwords {

Keychain& system_keychain();

}  // namespace vitrine::passwords
