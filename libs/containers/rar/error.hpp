// The one error type of the RAR facility, shared by every family. Callers map it by kind.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "codecs/io.hpp"

namespace containers::rar {

class Error {
public:
    enum class Kind : uint8_t {
        NotRar,           // no RAR signature where one was looked for
        Unsupported,      // a method or feature this facility does not read (text says which)
        PasswordRequired, // encrypted data or headers and no password given
        WrongPassword,    // the password check value or the header decryption rejected the password
        Crc,              // a CRC-32 or BLAKE2sp check failed (text says what)
        Io,               // the source or the output failed
        LimitExceeded,    // a size or dictionary beyond the memory limit
        Cancelled,        // a callback asked the walk to stop with an error
        Corrupt,          // damaged or inconsistent data (text says what)
    };

    static Error not_rar() { return Error(Kind::NotRar); }
    static Error unsupported(std::string text) { return Error(Kind::Unsupported, std::move(text)); }
    static Error password_required() { return Error(Kind::PasswordRequired); }
    static Error wrong_password() { return Error(Kind::WrongPassword); }
    static Error crc(std::string what) { return Error(Kind::Crc, std::move(what)); }
    static Error io(codecs::io::IoError e) {
        Error r(Kind::Io);
        r.io_ = std::move(e);
        return r;
    }
    static Error limit_exceeded(std::string what) { return Error(Kind::LimitExceeded, std::move(what)); }
    static Error cancelled() { return Error(Kind::Cancelled); }
    // Displays as "invalid header: {text}".
    static Error invalid_header(std::string text) { return Error(Kind::Corrupt, "invalid header: " + text); }
    // Damaged compressed data or other inconsistencies; displays the text as it is.
    static Error corrupt(std::string text) { return Error(Kind::Corrupt, std::move(text)); }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    const codecs::io::IoError& io_error() const { return io_; }
    bool is_password() const { return kind_ == Kind::PasswordRequired || kind_ == Kind::WrongPassword; }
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

}  // namespace containers::rar
