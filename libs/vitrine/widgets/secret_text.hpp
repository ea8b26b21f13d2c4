// The text of a password field: kept in zeroing storage, so that it is overwritten over its whole
// capacity when it grows, is cleared or goes. No toolkit header: the dialogs' states hold it.
#pragma once

#include <cstring>
#include <string_view>
#include <vector>

#include "arkiv/context.hpp"
#include "codecs/secure.hpp"

namespace vitrine::widgets {

class SecretText {
public:
    SecretText() : buffer_(1, '\0') {}
    explicit SecretText(std::string_view text) { assign(text); }

    // The text field writes shorter texts into the same buffer: the text ends at the first NUL.
    std::string_view view() const { return {buffer_.data(), ::strnlen(buffer_.data(), buffer_.size())}; }
    bool empty() const { return buffer_[0] == '\0'; }
    void assign(std::string_view text);
    // Wipes the text and leaves it empty.
    void clear();
    // A password with a copy of the text.
    arkiv::Password password() const { return arkiv::Password(view()); }

    // For the text field: the NUL-terminated buffer, and its resizing while the user types.
    char* data() { return buffer_.data(); }
    size_t buffer_size() const { return buffer_.size(); }
    void resize_buffer(size_t size) { buffer_.resize(size, '\0'); }

    bool operator==(const SecretText& other) const { return view() == other.view(); }

private:
    std::vector<char, codecs::ZeroingAllocator<char>> buffer_;
};

}  // namespace vitrine::widgets
