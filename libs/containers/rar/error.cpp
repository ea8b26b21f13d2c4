/*
 * Builds the message for an error from its kind, adding the stored text where the kind alone says
 * too little and passing on the I/O error's own message.
 */
#include "containers/rar/error.hpp"

namespace containers::rar {

std::string Error::display() const {
    switch (kind_) {
        case Kind::NotRar: return "not a RAR archive";
        case Kind::Unsupported: return "unsupported: " + text_;
        case Kind::PasswordRequired: return "password required";
        case Kind::WrongPassword: return "wrong password";
        case Kind::Crc: return "checksum mismatch: " + text_;
        case Kind::Io: return io_.display();
        case Kind::LimitExceeded: return "resource limit reached: " + text_;
        case Kind::Cancelled: return "cancelled";
        case Kind::Corrupt: return text_;
    }
    // Reached only when kind_ holds none of the enumerators.
    return text_;
}

}  // namespace containers::rar
