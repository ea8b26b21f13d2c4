/*
 * Decides which add dialog options apply to the current format and, for some refusals, gives the
 * text explaining why. availability() answers from the whole dialog state, since some options also
 * depend on the volume size, the password or another switch. It only reads the dialog, so an
 * unavailable option keeps its stored value and callers must ask before using it.
 */
#include "vitrine/add_dialog/availability.hpp"

#include <algorithm>

#include "vitrine/add_dialog/add_dialog.hpp"

namespace vitrine::add_dialog {

namespace {

using arkiv::Format;
using arkiv::Method;

// The order is what the method box shows, and the box turns a picked position back into a method
// by index.
constexpr std::array seven_zip_methods{Method::Lzma2, Method::Lzma,    Method::Ppmd,
                                       Method::Bzip2, Method::Deflate, Method::Zstd};
constexpr std::array zip_methods{Method::Deflate, Method::Bzip2, Method::Lzma2,
                                 Method::Zstd,    Method::Ppmd,  Method::Store};
constexpr std::array cab_methods{Method::Deflate, Method::Store};

constexpr std::string_view RAR_ONLY = "RAR archives only";
constexpr std::string_view NOT_MULTI_VOLUME = "Not available for multi-volume archives";

// Drops the reason when the condition holds. The result keeps only a view, so reasons must be
// string literals or otherwise outlive it.
Availability when(bool condition, std::string_view reason = {}) { return {condition, condition ? "" : reason}; }

}  // namespace

// The spans point at constants with static lifetime, so callers may keep them.
std::span<const Method> offered_methods(Format format) {
    switch (format) {
        case Format::SevenZip: return seven_zip_methods;
        case Format::Zip: return zip_methods;
        case Format::Cab: return cab_methods;
        default: return {};
    }
}

// A method kept from another format falls back: Lzma with ZIP gives Automatic, with 7z it stays
// Lzma. The dialog's own choice is not changed.
Method effective_method(Format format, Method chosen) {
    auto methods = offered_methods(format);
    return std::find(methods.begin(), methods.end(), chosen) != methods.end() ? chosen : Method::Automatic;
}

// Lists the formats without comments, so a newly creatable format counts as holding one until it
// is added here.
bool stores_comment(Format format) {
    if (!has(format, arkiv::Capabilities::Create)) return false;
    switch (format) {
        case Format::Tar:
        case Format::Gzip:
        case Format::Bzip2:
        case Format::Xz:
        case Format::Lzip:
        case Format::Zstd:
        case Format::Brotli:
        case Format::Lrzip:
        case Format::Uue:
        case Format::Iso:
        case Format::Wim:
        case Format::Dmg:
        case Format::Aar: return false;
        default: return true;
    }
}

Availability availability(const AddDialog& d, Option option) {
    const Format f = d.format;
    const bool rar = f == Format::Rar;
    // Any text that is not blank counts as multi-volume, even if it would not parse as a size.
    const bool single_volume = trim(d.volume).empty();
    // The switch alone hides nothing; names are encrypted only when there is also a password.
    const bool names_hidden = d.encrypt_names && !d.password.empty();
    switch (option) {
        case Option::Method: return when(!offered_methods(f).empty());
        case Option::Dictionary:
            return when(f == Format::SevenZip || f == Format::Zip || rar || f == Format::Xz || f == Format::Brotli ||
                        f == Format::Lrzip);
        // The block size has a meaning only while solid mode itself is switched on.
        case Option::SolidBlock: return when(f == Format::SevenZip && has(f, arkiv::Capabilities::Solid) && d.solid);
        case Option::Solid: return when(has(f, arkiv::Capabilities::Solid));
        case Option::Recovery: return when(rar, RAR_ONLY);
        case Option::RecoveryPercent: return when(rar && d.recovery);
        case Option::Sfx:
            // The format is tested before the stub, so a format that can never be self-extracting
            // is not blamed on a missing module.
            if (f != Format::SevenZip && f != Format::Zip) return {false, "7Z and ZIP archives only"};
            return when(d.sfx_module.has_value(), "The SFX module (zarnik-sfx) was not found next to Zarnik");
        case Option::Lock: return when(rar, RAR_ONLY);
        case Option::Password: return when(has(f, arkiv::Capabilities::Encrypt));
        case Option::EncryptNames:
            return when(has(f, arkiv::Capabilities::EncryptNames), "Not supported by this format");
        case Option::StoreUncompressed:
            return when(f == Format::SevenZip || f == Format::Zip || rar, "ZIP, 7z and RAR archives only");
        case Option::QuickOpen:
            // The tests run from the broadest obstacle to the narrowest, and the first that fails
            // supplies the reason.
            if (!rar) return {false, RAR_ONLY};
            if (!single_volume) return {false, NOT_MULTI_VOLUME};
            return when(!names_hidden, "Not available when file names are encrypted");
        case Option::FileRefs:
            if (!rar) return {false, RAR_ONLY};
            return when(single_volume, NOT_MULTI_VOLUME);
        case Option::Blake2:
            // Never a choice: RAR always has the hash and other formats never do, so only the
            // reason differs.
            return {false, rar ? "Always on: every file gets a BLAKE2sp hash next to its CRC32" : RAR_ONLY};
        case Option::ArchiveAttribute: return {false, "Windows only"};
    }
    // Reached only by a value outside the enum, which counts as unavailable.
    return {};
}

}  // namespace vitrine::add_dialog
