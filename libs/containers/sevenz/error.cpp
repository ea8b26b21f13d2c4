/*
 * Builds, converts and prints the 7z error type. into_io and from_io form a pair: the first packs
 * an error as the payload of an I/O error, and the second takes it back out with kind and text
 * intact. Codec errors that hold an I/O error go through from_io too, so a 7z error inside one
 * comes back whole.
 */
#include "containers/sevenz/error.hpp"

namespace containers::sevenz {
namespace {

class Carried final : public codecs::io::ErrorPayload {
public:
    explicit Carried(Error e) : error(std::move(e)) {}
    std::string display() const override { return error.display(); }
    Error error;
};

}  // namespace

Error Error::io(codecs::io::IoError e) {
    Error r(Kind::Io);
    r.io_ = std::move(e);
    return r;
}

Error::Error(const codecs::Error& e) : Error(Kind::Corrupt, e.text()) {
    using K = codecs::Error::Kind;
    // The delegated constructor has already set Corrupt and the codec's text, so each case changes
    // only what differs.
    switch (e.kind()) {
        case K::Corrupt: break;
        case K::UnexpectedEnd: text_ = e.display(); break;
        case K::Unsupported: kind_ = Kind::Unsupported; break;
        case K::LimitExceeded: kind_ = Kind::LimitExceeded; break;
        case K::Crc: kind_ = Kind::Crc; text_ = "7z data"; break;
        case K::WrongPassword: kind_ = Kind::WrongPassword; text_.clear(); break;
        case K::Io: *this = from_io(e.io_error()); break;
    }
}

Error Error::from_io(const codecs::io::IoError& e) {
    // A payload of another type makes the cast yield null; the I/O error is then kept under kind
    // Io.
    if (auto* c = dynamic_cast<const Carried*>(e.payload().get())) return c->error;
    return io(e);
}

codecs::io::IoError Error::into_io() const {
    // An Io error goes back as it is, so a round trip does not nest it.
    if (kind_ == Kind::Io) return io_;
    return codecs::io::IoError::wrap(std::make_shared<Carried>(*this));
}

std::string Error::display() const {
    switch (kind_) {
        case Kind::BadSignature: return "not a 7z archive (bad signature)";
        case Kind::Crc: return "CRC mismatch in " + text_;
        case Kind::Io: return io_.display();
        case Kind::UnsupportedMethod: return "unsupported 7z method: " + text_;
        case Kind::Unsupported: return "unsupported 7z feature: " + text_;
        case Kind::PasswordRequired: return "password required";
        case Kind::WrongPassword: return "wrong password";
        case Kind::LimitExceeded: return "memory limit exceeded: " + text_;
        case Kind::Corrupt: return "corrupt 7z archive: " + text_;
    }
    return "7z error";
}

}  // namespace containers::sevenz
