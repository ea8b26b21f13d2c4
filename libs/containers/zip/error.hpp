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
        InvalidArchive,     // the structures are damaged or not ZIP at all
        UnsupportedArchive, // a feature this facility does not read (text says which)
        FileNotFound,       // an index past the directory
        InvalidPassword,    // the password check of an encrypted entry failed
        UnsupportedMethod,  // a compression method this facility does not decode
    };

    static Error io(codecs::io::IoError e) {
        Error r(Kind::Io);
        r.io_ = std::move(e);
        return r;
    }
    static Error invalid(std::string text) { return Error(Kind::InvalidArchive, std::move(text)); }
    static Error unsupported(std::string text) { return Error(Kind::UnsupportedArchive, std::move(text)); }
    static Error password_required() { return unsupported(PASSWORD_REQUIRED); }
    static Error file_not_found() { return Error(Kind::FileNotFound); }
    static Error invalid_password() { return Error(Kind::InvalidPassword); }
    static Error unsupported_method(uint16_t method) {
        Error r(Kind::UnsupportedMethod);
        r.method_ = method;
        return r;
    }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    uint16_t method() const { return method_; }
    const codecs::io::IoError& io_error() const { return io_; }
    bool is_password_required() const { return kind_ == Kind::UnsupportedArchive && text_ == PASSWORD_REQUIRED; }
    std::string display() const;

    static constexpr const char* PASSWORD_REQUIRED = "Password required to decrypt file";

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
