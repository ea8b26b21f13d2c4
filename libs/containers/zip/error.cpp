/*
 * Turns an error into one message by its kind, adding the stored detail text, method number or
 * stream error where that kind carries one.
 */
#include "containers/zip/error.hpp"

namespace containers::zip {

std::string Error::display() const {
    switch (kind_) {
    case Kind::Io: return io_.display();
    case Kind::Corrupt: return "invalid Zip archive: " + text_;
    case Kind::Unsupported: return "unsupported Zip archive: " + text_;
    case Kind::PasswordRequired: return "unsupported Zip archive: Password required to decrypt file";
    case Kind::FileNotFound: return "specified file not found in archive";
    case Kind::WrongPassword: return "invalid password for file in archive";
    case Kind::UnsupportedMethod: return "compression method " + std::to_string(method_) + " not supported";
    case Kind::Outgrown: return "entry too large for its headers without ZIP64";
    }
    // Every enumerator returns above, so only a value outside the enum gets here.
    return "zip error";
}

}  // namespace containers::zip
