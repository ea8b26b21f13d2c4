/*
 * Builds the errors that need more than a tag and text, converts them to and from the error types
 * of the layers below, and renders them as text. An Error can travel through code that knows only
 * IoError: into_io wraps a copy as a payload, and carried_by finds it again. display() gives the
 * user's wording, debug() the tag with its contents.
 */
#include "arkiv/error.hpp"

#include "arkiv/context.hpp"
#include "relic/error.hpp"

namespace arkiv {

namespace {

struct ArkivPayload final : codecs::io::ErrorPayload {
    explicit ArkivPayload(Error e) : error(std::move(e)) {}
    std::string display() const override { return error.display(); }
    Error error;
};

const char* tag_name(Error::Tag t) {
    // Indexed by the tag's numeric value, so the order must match Error::Tag and a new tag needs a
    // name here.
    static const char* names[] = {"Io", "UnknownFormat", "Unsupported", "UnsupportedMethod", "PasswordRequired",
                                  "WrongPassword", "Corrupt", "Crc", "UnexpectedEnd", "Cancelled", "UnsafePath",
                                  "LimitExceeded", "Backend", "NotImplemented"};
    return names[size_t(t)];
}

}  // namespace

Error Error::io(codecs::io::IoError e) {
    Error err(Tag::Io);
    // text_ stays empty for this tag; the message is held in io_.
    err.io_ = std::move(e);
    return err;
}

Error Error::unsupported(Format format, const char* operation) {
    Error err(Tag::Unsupported, operation);
    // No other factory sets format_, so for other tags format() returns the default, SevenZip.
    err.format_ = format;
    return err;
}

Error Error::from_io(const OpContext& ctx, const codecs::io::IoError& e) {
    // Tested first because an interrupted operation can surface as some other I/O failure, which
    // would hide the cancellation.
    if (ctx.control->is_cancelled()) return cancelled();
    if (e.kind() == codecs::io::IoKind::OutOfMemory) return limit_exceeded("codec memory");
    return io(e);
}

Error Error::from_relic(const relic::Error& e) {
    using R = relic::Error::Tag;
    switch (e.tag()) {
        case R::Io: return io(e.io_error());
        case R::Corrupt: return corrupt(e.text());
        // The source error's own text is not used here; the user sees "CRC mismatch in stream".
        case R::Crc: return crc("stream");
        case R::PasswordRequired: return password_required();
        case R::WrongPassword: return wrong_password();
        case R::Unsupported: return unsupported_method(e.text());
        case R::Cancelled: return cancelled();
        case R::Codec: return backend(e.text());
        case R::NotImplemented: return Error(Tag::NotImplemented, e.text());
    }
    // Reached only by a tag the switch does not list, which keeps its full display text.
    return backend(e.display());
}

codecs::io::IoError Error::into_io() const {
    return codecs::io::IoError::wrap(std::make_shared<const ArkivPayload>(*this));
}

const Error* Error::carried_by(const codecs::io::IoError& e) {
    // The cast yields null for a missing payload or one of another type. The returned pointer
    // refers into the payload and is valid only while something still holds it.
    auto p = dynamic_cast<const ArkivPayload*>(e.payload().get());
    return p ? &p->error : nullptr;
}

std::string Error::display() const {
    switch (tag_) {
        case Tag::Io: return io_.display();
        case Tag::UnknownFormat: return "not an archive or unknown format";
        case Tag::Unsupported: return std::string(name(format_)) + " does not support " + text_;
        case Tag::UnsupportedMethod: return "unsupported compression method: " + text_;
        case Tag::PasswordRequired: return "password required";
        case Tag::WrongPassword: return "wrong password";
        case Tag::Corrupt: return "archive is corrupt: " + text_;
        case Tag::Crc: return "CRC mismatch in " + text_;
        case Tag::UnexpectedEnd: return "unexpected end of archive";
        case Tag::Cancelled: return "operation cancelled";
        case Tag::UnsafePath: return "unsafe path in archive: " + text_;
        case Tag::LimitExceeded: return "limit exceeded: " + text_;
        case Tag::Backend: return text_;
        case Tag::NotImplemented: return "not implemented yet: " + text_;
    }
    return text_;
}

std::string Error::debug() const {
    std::string n = tag_name(tag_);
    switch (tag_) {
        case Tag::Io: return n + "(" + io_.display() + ")";
        case Tag::Unsupported:
            return n + " { format: " + std::string(debug_name(format_)) + ", operation: \"" + text_ + "\" }";
        case Tag::UnsupportedMethod: case Tag::Corrupt: case Tag::Crc: case Tag::UnsafePath:
        case Tag::LimitExceeded: case Tag::Backend: case Tag::NotImplemented:
            // crc("stream") gives Crc("stream"); the tags left to the default carry no text and
            // show the bare name.
            return n + "(\"" + text_ + "\")";
        default: return n;
    }
}

bool Error::is_final() const {
    return tag_ == Tag::Io || tag_ == Tag::PasswordRequired || tag_ == Tag::WrongPassword || tag_ == Tag::Cancelled;
}

}  // namespace arkiv
