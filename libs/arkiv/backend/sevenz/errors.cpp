// From the facility's errors, and the read errors of its entry readers, to archive errors.
#include "arkiv/backend/sevenz/errors.hpp"

#include "arkiv/backend/sevenz/backend.hpp"

namespace arkiv::backend::sevenz {

namespace sz = containers::sevenz;

Error map_error(const sz::Error& e) {
    using K = sz::Error::Kind;
    switch (e.kind()) {
        case K::BadSignature: return Error::unknown_format();
        case K::Crc: return Error::crc("7z data");
        case K::Io: {
            // An archive error carried inside the I/O error is returned as it is, so its tag
            // outlives the trip through the facility. Without this step it would turn into a plain
            // Io error.
            if (const Error* carried = Error::carried_by(e.io_error())) return *carried;
            return Error::io(e.io_error());
        }
        case K::UnsupportedMethod:
        case K::Unsupported: return Error::unsupported_method(e.text());
        case K::PasswordRequired: return Error::password_required();
        case K::WrongPassword: return Error::wrong_password();
        case K::LimitExceeded: return Error::limit_exceeded("codec memory");
        // Falls to the shared return below, so a kind without a case of its own also ends up as
        // corrupt data.
        case K::Corrupt: break;
    }
    return Error::corrupt(e.text());
}

Error read_error(const codecs::io::IoError& e) {
    if (const Error* carried = Error::carried_by(e)) return *carried;
    // A kind other than Io means from_io found a facility error inside the read error, and
    // map_error then translates it.
    sz::Error f = sz::Error::from_io(e);
    if (f.kind() != sz::Error::Kind::Io) return map_error(f);
    return Error::io(e);
}

}  // namespace arkiv::backend::sevenz
