// The one error type of the 7z facility. Callers map it onto their own errors by kind.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "codecs/error.hpp"
#include "codecs/io.hpp"

namespace containers::sevenz {

class Error {
public:
    enum class Kind : uint8_t {
        BadSignature,       // not a 7z signature header
        Crc,                // a CRC of the data or of the next header does not match
        Io,                 // the source failed
        UnsupportedMethod,  // a coder this facility does not decode (text: its method text)
        Unsupported,        // a feature this facility does not read (text says which)
        PasswordRequired,   // an encrypted block or header and no password
        WrongPassword,      // decryption produced data that does not decode
        LimitExceeded,      // a dictionary, model or table larger than the limit allows
        Corrupt,            // damaged structures (text says what)
    };

    static Error bad_signature() { return Error(Kind::BadSignature); }
    static Error crc(std::string what) { return Error(Kind::Crc, std::move(what)); }
    static Error io(codecs::io::IoError e);
    static Error unsupported_method(std::string text) { return Error(Kind::UnsupportedMethod, std::move(text)); }
    static Error unsupported(std::string text) { return Error(Kind::Unsupported, std::move(text)); }
    static Error password_required() { return Error(Kind::PasswordRequired); }
    static Error wrong_password() { return Error(Kind::WrongPassword); }
    static Error limit_exceeded(std::string what) { return Error(Kind::LimitExceeded, std::move(what)); }
    static Error corrupt(std::string text) { return Error(Kind::Corrupt, std::move(text)); }

    // A codec error met outside any block (a header field past its record): the same kind under
    // this facility's name, so the shared readers' results forward into this type.
    Error(const codecs::Error& e);  // NOLINT(google-explicit-constructor): forwarded by ZK_TRY

    // The facility error an I/O error carries (one raised inside a block's readers), else Io.
    static Error from_io(const codecs::io::IoError& e);
    // An I/O error of kind Other that carries this error, so it can cross a byte stream.
    codecs::io::IoError into_io() const;

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    const codecs::io::IoError& io_error() const { return io_; }
    std::string display() const;

private:
    explicit Error(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
    codecs::io::IoError io_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace containers::sevenz
