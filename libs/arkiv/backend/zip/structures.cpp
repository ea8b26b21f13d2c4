/*
 * Puts the archive library's error type between the ZIP facility and its callers. The two wrappers
 * pass results through unchanged and narrow failures to a few kinds, while map_error keeps the
 * finer distinctions for other calls.
 */
#include "arkiv/backend/zip/structures.hpp"

namespace arkiv::backend::zip {

using Kind = containers::zip::Error::Kind;

// FileNotFound and Outgrown become general backend errors that keep their display text. The return
// after the switch covers a value outside the listed kinds.
Error map_error(const containers::zip::Error& e) {
    switch (e.kind()) {
    case Kind::Io: return Error::io(e.io_error());
    case Kind::Corrupt: return Error::corrupt(e.text());
    case Kind::Unsupported: return Error::unsupported_method(e.text());
    case Kind::PasswordRequired: return Error::password_required();
    case Kind::FileNotFound: return Error::backend(e.display());
    case Kind::WrongPassword: return Error::wrong_password();
    case Kind::UnsupportedMethod: return Error::unsupported_method("zip method " + std::to_string(e.method()));
    case Kind::Outgrown: return Error::backend(e.display());
    }
    return Error::backend(e.display());
}

Result<EndRecord> find_end_record(codecs::io::SeekReader& file) {
    auto r = containers::zip::find_end_record(file);
    if (r) return std::move(*r);
    // Read failures stay apart from the rest, so a failing disk is not reported as a file of
    // another format.
    if (r.error().kind() == Kind::Io) return fail(Error::io(r.error().io_error()));
    return fail(Error::unknown_format());
}

Result<std::vector<CentralRecord>> read_central_directory(std::span<const uint8_t> bytes, uint64_t count) {
    auto r = containers::zip::read_central_directory(bytes, count);
    // Whatever the facility's reason, the caller gets this one text.
    if (!r) return fail(Error::corrupt("truncated central directory"));
    return std::move(*r);
}

}  // namespace arkiv::backend::zip
