/*
 * Replaces and wipes a secret held in one buffer that keeps its terminating NUL.
 */
#include "vitrine/widgets/secret_text.hpp"

namespace vitrine::widgets {

void SecretText::assign(std::string_view text) {
    clear();
    // Reserving the terminator's place too spares push_back a second allocation.
    buffer_.reserve(text.size() + 1);
    buffer_.assign(text.begin(), text.end());
    buffer_.push_back('\0');
}

void SecretText::clear() {
    if (buffer_.capacity() > 0) codecs::secure_wipe(buffer_.data(), buffer_.capacity());
    buffer_.assign(1, '\0');
}

}  // namespace vitrine::widgets
