/*
 * Carries the library's errors through interfaces that know only I/O errors, and gives each error
 * its text. into_io() stores a copy of the whole error as the payload, and from_io() finds it
 * there by its type and returns it with tag and text intact.
 */
#include "relic/error.hpp"

namespace relic {

namespace {

struct RelicPayload final : codecs::io::ErrorPayload {
    explicit RelicPayload(Error e) : error(std::move(e)) {}
    std::string display() const override { return error.display(); }
    Error error;
};

}  // namespace

Error Error::from_io(const codecs::io::IoError& e) {
    // The payload is tested before the kind, so a wrapped error comes back as itself whatever kind
    // the I/O error reports.
    if (auto p = std::dynamic_pointer_cast<const RelicPayload>(e.payload())) return p->error;
    if (e.kind() == codecs::io::IoKind::UnexpectedEof) return corrupt("unexpected end of data");
    return io(e);
}

codecs::io::IoError Error::into_io() const {
    return codecs::io::IoError::wrap(std::make_shared<const RelicPayload>(*this));
}

std::string Error::display() const {
    switch (tag_) {
        case Tag::Io: return io_.display();
        case Tag::Corrupt: return "corrupt data: " + text_;
        case Tag::Crc: return "CRC mismatch";
        case Tag::PasswordRequired: return "password required";
        case Tag::WrongPassword: return "wrong password";
        case Tag::Unsupported: return "unsupported: " + text_;
        case Tag::Cancelled: return "operation cancelled";
        case Tag::Codec: return "codec error: " + text_;
        case Tag::NotImplemented: return "not implemented yet: " + text_;
    }
    return {};
}

}  // namespace relic
