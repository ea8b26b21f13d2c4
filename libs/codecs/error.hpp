// The one error type of the codec library, and how it travels through byte streams: a decoder is an
// io::Reader, so its failures leave read() as io::IoError values that carry the codec error inside.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "codecs/io.hpp"

namespace codecs {

class Error {
public:
    enum class Kind : uint8_t {
        Corrupt,        // the stream breaks its format; text says where
        UnexpectedEnd,  // the input ended inside the stream
        Unsupported,    // a valid stream using something we do not decode; text names it
        LimitExceeded,  // text is the reason; decoders use "codec memory"
        Crc,            // a stored check value does not match the data
        WrongPassword,
        Io,             // the underlying byte stream failed
    };

    static Error corrupt(std::string text) { return Error(Kind::Corrupt, std::move(text)); }
    static Error unexpected_end() { return Error(Kind::UnexpectedEnd, {}); }
    static Error unsupported(std::string text) { return Error(Kind::Unsupported, std::move(text)); }
    static Error limit_exceeded(std::string reason) { return Error(Kind::LimitExceeded, std::move(reason)); }
    static Error codec_memory() { return limit_exceeded(CODEC_MEMORY); }
    static Error crc() { return Error(Kind::Crc, {}); }
    static Error wrong_password() { return Error(Kind::WrongPassword, {}); }
    static Error io(io::IoError e);

    static constexpr const char* CODEC_MEMORY = "codec memory";

    Kind kind() const { return kind_; }
    // The reason, the corruption's description or the unsupported feature; empty for the others.
    const std::string& text() const { return text_; }
    // Only for Kind::Io.
    const io::IoError& io_error() const { return io_; }
    std::string display() const;

    // The error to return from io::Reader::read / io::Writer::write. Io errors pass through as they
    // are; LimitExceeded and an allocation failure become IoKind::OutOfMemory (the archive core turns
    // that kind into "limit exceeded: codec memory"); Corrupt and Crc become InvalidData, UnexpectedEnd
    // UnexpectedEof, Unsupported Unsupported; each carries this Error as its payload.
    io::IoError to_io() const;
    // The codec error an I/O error carries, if any; an OutOfMemory error without one reads back as
    // LimitExceeded "codec memory".
    static std::optional<Error> carried_by(const io::IoError& e);
    // carried_by, or else the I/O error itself as Kind::Io.
    static Error from_io(const io::IoError& e);

private:
    Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
    io::IoError io_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }
inline std::unexpected<io::IoError> io_fail(const Error& e) { return std::unexpected(e.to_io()); }

}  // namespace codecs
