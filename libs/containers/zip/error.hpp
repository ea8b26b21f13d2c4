// The one error type of the ZIP facility. Callers map it onto their own errors by kind.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "codecs/io.hpp"

namespace containers::zip {

class Error {
public:
    enum class Kind : uint8_t {
        Io,                 // the source failed
        Corrupt,            // the structures are damaged or not ZIP at all
        Unsupported,        // a feature this facility does not read (text says which)
        FileNotFound,       // an index past the directory
        PasswordRequired,   // an encrypted entry and no password
        WrongPassword,      // the password check of an encrypted entry failed
        UnsupportedMethod,  // a compression method this facility does not decode
        Outgrown,           // a written entry passed the 32-bit sizes its header was made for
    };

    static Error io(codecs::io::IoError e) {
        Error r(Kind::Io);
        r.io_ = std::move(e);
        return r;
    }
    static Error corrupt(std::string text) { return Error(Kind::Corrupt, std::move(text)); }
    static Error unsupported(std::string text) { return Error(Kind::Unsupported, std::move(text)); }
    static Error password_required() { return Error(Kind::PasswordRequired); }
    static Error file_not_found() { return Error(Kind::FileNotFound); }
    static Error wrong_password() { return Error(Kind::WrongPassword); }
    static Error outgrown() { return Error(Kind::Outgrown); }
    static Error unsupported_method(uint16_t method) {
        Error r(Kind::UnsupportedMethod);
        r.method_ = method;
        return r;
    }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    uint16_t method() const { return method_; }
    const codecs::io::IoError& io_error() const { return io_; }
    std::string display() const;

private:
    explicit Error(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
    uint16_t method_ = 0;
    codecs::io::IoError io_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace containers::zip
