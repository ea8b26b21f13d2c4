/*
 * Converts codec errors to stream errors and back without losing detail. to_io wraps a codec error
 * as the payload of an IoError whose kind is the nearest match, and carried_by finds that payload
 * again, so kind and text survive the trip through a reader or writer. Errors that began in the
 * stream itself are held as Kind::Io and handed back unwrapped.
 */
#include "codecs/error.hpp"

#include <memory>

namespace codecs {

namespace {

class CarriedError final : public io::ErrorPayload {
public:
    explicit CarriedError(Error e) : error(std::move(e)) {}
    std::string display() const override { return error.display(); }
    Error error;
};

// The mapping loses detail: Corrupt and Crc both become InvalidData, and WrongPassword becomes
// Other. The payload keeps the exact kind.
io::IoKind io_kind_for(Error::Kind kind) {
    switch (kind) {
        case Error::Kind::Corrupt: case Error::Kind::Crc: return io::IoKind::InvalidData;
        case Error::Kind::UnexpectedEnd: return io::IoKind::UnexpectedEof;
        case Error::Kind::Unsupported: return io::IoKind::Unsupported;
        case Error::Kind::LimitExceeded: return io::IoKind::OutOfMemory;
        default: return io::IoKind::Other;
    }
}

}  // namespace

Error Error::io(io::IoError e) {
    Error out(Kind::Io, {});
    out.io_ = std::move(e);
    return out;
}

std::string Error::display() const {
    switch (kind_) {
        case Kind::Corrupt: return text_.empty() ? "corrupt data" : "corrupt data: " + text_;
        case Kind::UnexpectedEnd: return "unexpected end of compressed data";
        case Kind::Unsupported: return "unsupported: " + text_;
        case Kind::LimitExceeded: return "limit exceeded: " + text_;
        case Kind::Crc: return "CRC mismatch";
        case Kind::WrongPassword: return "wrong password";
        case Kind::Io: return io_.display();
    }
    return {};
}

io::IoError Error::to_io() const {
    if (kind_ == Kind::Io) return io_;
    return io::IoError::wrap(io_kind_for(kind_), std::make_shared<const CarriedError>(*this));
}

std::optional<Error> Error::carried_by(const io::IoError& e) {
    if (auto* carried = dynamic_cast<const CarriedError*>(e.payload().get())) return carried->error;
    // Reached when there is no codec payload, as with an allocation failure in the stream below.
    if (e.kind() == io::IoKind::OutOfMemory) return codec_memory();
    return std::nullopt;
}

Error Error::from_io(const io::IoError& e) {
    if (auto c = carried_by(e)) return *c;
    return io(e);
}

}  // namespace codecs
