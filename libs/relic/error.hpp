// The legacy-format library's error type.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "codecs/io.hpp"

namespace relic {

class Error {
public:
    enum class Tag : uint8_t { Io, Corrupt, Crc, PasswordRequired, WrongPassword, Unsupported, Cancelled, Codec, NotImplemented };

    static Error io(codecs::io::IoError e) { return Error(Tag::Io, {}, std::move(e)); }
    static Error corrupt(std::string text) { return Error(Tag::Corrupt, std::move(text)); }
    static Error crc() { return Error(Tag::Crc); }
    static Error password_required() { return Error(Tag::PasswordRequired); }
    static Error wrong_password() { return Error(Tag::WrongPassword); }
    static Error unsupported(std::string text) { return Error(Tag::Unsupported, std::move(text)); }
    static Error cancelled() { return Error(Tag::Cancelled); }
    static Error codec(std::string text) { return Error(Tag::Codec, std::move(text)); }
    static Error not_implemented(const char* feature) { return Error(Tag::NotImplemented, feature); }
    // An I/O error carrying a relic::Error gives it back; end of input is Corrupt
    // "unexpected end of data"; anything else is Io.
    static Error from_io(const codecs::io::IoError& e);
    // Wraps this error into an I/O error, for byte-stream interfaces.
    codecs::io::IoError into_io() const;

    Tag tag() const { return tag_; }
    const std::string& text() const { return text_; }
    const codecs::io::IoError& io_error() const { return io_; }
    std::string display() const;

private:
    explicit Error(Tag tag, std::string text = {}, codecs::io::IoError io = {})
        : tag_(tag), text_(std::move(text)), io_(std::move(io)) {}
    Tag tag_;
    std::string text_;
    codecs::io::IoError io_;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace relic
