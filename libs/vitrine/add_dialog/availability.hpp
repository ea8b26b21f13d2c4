// Which of the dialog's options the chosen format offers, with the reason shown for those it does
// not: one table that both the sections (dimming, hover texts) and the submission (what reaches the
// writer) read, so that an option shown unavailable never reaches an archive.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "arkiv/creation.hpp"
#include "arkiv/format.hpp"

namespace vitrine::add_dialog {

struct AddDialog;

enum class Option : uint8_t {
    Method,
    Dictionary,
    SolidBlock,
    Solid,
    Recovery,
    RecoveryPercent,
    Sfx,
    Lock,
    Password,
    EncryptNames,
    StoreUncompressed,
    QuickOpen,
    FileRefs,
    Blake2,
    ArchiveAttribute,
};

struct Availability {
    bool available = false;
    std::string_view reason;  // shown while unavailable; empty when there is none
};

Availability availability(const AddDialog& dialog, Option option);
inline bool available(const AddDialog& dialog, Option option) { return availability(dialog, option).available; }

// The methods a format offers after "Automatic", in list order; empty: the method box is disabled.
std::span<const arkiv::Method> offered_methods(arkiv::Format format);
// The method the writer gets: the chosen one when the format offers it, else automatic.
arkiv::Method effective_method(arkiv::Format format, arkiv::Method chosen);

// Whether the format can hold a comment at all.
bool stores_comment(arkiv::Format format);

// Whether the format has the capability (an arkiv::Capabilities bit).
inline bool has(arkiv::Format format, uint32_t capability) { return (arkiv::capabilities(format) & capability) != 0; }

}  // namespace vitrine::add_dialog
