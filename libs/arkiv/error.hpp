// The single error type of every archive operation. Display texts reach the user unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "arkiv/format.hpp"
#include "codecs/io.hpp"

namespace relic {
class Error;
}

namespace arkiv {

class OpContext;

class Error {
public:
    enum class Tag : uint8_t {
        Io = 0, UnknownFormat = 1, Unsupported = 2, UnsupportedMethod = 3, PasswordRequired = 4,
        WrongPassword = 5, Corrupt = 6, Crc = 7, UnexpectedEnd = 8, Cancelled = 9, UnsafePath = 10,
        LimitExceeded = 11, Backend = 12, NotImplemented = 13,
    };

    static Error io(codecs::io::IoError e);
    static Error unknown_format() { return Error(Tag::UnknownFormat); }
    // operation is a static phrase such as "reading".
    static Error unsupported(Format format, const char* operation);
    static Error unsupported_method(std::string text) { return Error(Tag::UnsupportedMethod, std::move(text)); }
    static Error password_required() { return Error(Tag::PasswordRequired); }
    static Error wrong_password() { return Error(Tag::WrongPassword); }
    static Error corrupt(std::string text) { return Error(Tag::Corrupt, std::move(text)); }
    static Error crc(std::string what) { return Error(Tag::Crc, std::move(what)); }
    static Error unexpected_end() { return Error(Tag::UnexpectedEnd); }
    static Error cancelled() { return Error(Tag::Cancelled); }
    static Error unsafe_path(std::string path) { return Error(Tag::UnsafePath, std::move(path)); }
    // reason is a static text: "codec memory", "unpacked size", "entry count", "compression ratio",
    // "RAR resources".
    static Error limit_exceeded(const char* reason) { return Error(Tag::LimitExceeded, reason); }
    static Error backend(std::string text) { return Error(Tag::Backend, std::move(text)); }
    static Error not_implemented(const char* feature) { return Error(Tag::NotImplemented, feature); }

    // Cancelled when the context is cancelled; out of memory gives LimitExceeded "codec memory";
    // anything else Io (a carried arkiv::Error stays inside, its text unchanged).
    static Error from_io(const OpContext& ctx, const codecs::io::IoError& e);
    static Error from_relic(const relic::Error& e);
    // An I/O error of kind Other carrying this error and showing its text.
    codecs::io::IoError into_io() const;
    // The arkiv::Error an I/O error carries, when it carries one.
    static const Error* carried_by(const codecs::io::IoError& e);

    Tag tag() const { return tag_; }
    Format format() const { return format_; }
    // The payload text (operation phrase, method, path, reason, ...).
    const std::string& text() const { return text_; }
    const codecs::io::IoError& io_error() const { return io_; }

    std::string display() const;
    std::string debug() const;
    // True for the errors that end a search over several readers (Io, PasswordRequired,
    // WrongPassword, Cancelled); any other error says the data is not in the tried format.
    bool is_final() const;

private:
    explicit Error(Tag tag, std::string text = {}) : tag_(tag), text_(std::move(text)) {}
    Tag tag_;
    Format format_ = Format::SevenZip;
    std::string text_;
    codecs::io::IoError io_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace arkiv
