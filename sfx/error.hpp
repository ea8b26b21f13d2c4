// The stub's one failure value after the command line is parsed.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "codecs/io.hpp"

namespace sfx {

class Error {
public:
    enum class Kind : uint8_t { NeedPassword, WrongPassword, Message };
    static Error need_password() { return Error(Kind::NeedPassword, {}); }
    static Error wrong_password() { return Error(Kind::WrongPassword, {}); }
    static Error message(std::string text) { return Error(Kind::Message, std::move(text)); }
    // An I/O error of the system: its own text ("... (os error N)").
    static Error from_io(const codecs::io::IoError& e) { return message(e.display()); }

    Kind kind() const { return kind_; }
    bool is_password() const { return kind_ != Kind::Message; }
    std::string display() const {
        switch (kind_) {
            case Kind::NeedPassword: return "a password is required";
            case Kind::WrongPassword: return "wrong password";
            case Kind::Message: return text_;
        }
        return text_;
    }

private:
    Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace sfx
