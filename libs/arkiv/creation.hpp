// The records of a create or update: the options a caller chooses and the summary every writer
// returns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arkiv/context.hpp"
#include "arkiv/format.hpp"

namespace arkiv {

enum class Method : uint8_t {
    Store = 0, Deflate = 1, Deflate64 = 2, Bzip2 = 3, Lzma = 4, Lzma2 = 5, Ppmd = 6, Zstd = 7, Rar5 = 8,
    Automatic = 255,  // each writer picks its default
};

// "Store", "Deflate", ... "Rar5"; "Automatic" for 255.
std::string_view method_name(Method method);
// A display name in any letter case; "Automatic" is not a name of a method.
std::optional<Method> method_from_name(std::string_view name);

enum class UpdateMode : uint8_t { AddReplace = 0, Update = 1, Freshen = 2, Sync = 3 };

// Every member is a value, so a copy is deep; clone() says so where a copy is meant. The password
// lives in zeroing storage, which wipes its whole capacity when the options go.
struct CreateOptions {
    std::optional<uint64_t> dictionary;
    std::optional<uint64_t> solid_block;
    std::optional<uint64_t> volume_size;  // absent or 0: one file
    std::vector<std::string> store_masks;
    std::optional<Password> password;
    std::optional<std::string> comment;
    std::optional<std::filesystem::path> sfx_module;  // present: build a self-extracting archive
    std::optional<uint32_t> nice_length;
    std::optional<uint32_t> threads;
    uint8_t recovery_percent = 0;
    bool recovery_record = false;
    bool tar_wrap = false;
    bool solid = false;
    bool zip_legacy = false;
    bool encrypt_names = false;
    bool lock = false;
    bool quick_open = false;
    bool file_refs = false;
    // Asks the job that creates the archive to delete the items it stored once the archive passed
    // its test; the writers ignore it.
    bool delete_sources = false;
    UpdateMode update_mode = UpdateMode::AddReplace;
    Method method = Method::Automatic;
    uint8_t format = uint8_t(Format::Zip);
    uint8_t level = 5;  // 0 stores; writers clamp it to 9

    CreateOptions clone() const { return *this; }
    // A non-zero volume size, when one is set.
    std::optional<uint64_t> volumes() const {
        if (volume_size && *volume_size != 0) return volume_size;
        return std::nullopt;
    }
};

struct CreateSummary {
    std::vector<std::filesystem::path> paths;  // the destination, or each volume in order
    uint64_t entries = 0;                      // items written (files and links, not folders)
    uint64_t bytes = 0;                        // input bytes stored
    uint64_t size = 0;                         // the finished archive's size on disk
    // Inputs left out as special files (FIFOs, devices, sockets); the caller that gathered the items
    // adds the count gathering skipped.
    uint64_t skipped = 0;
};

}  // namespace arkiv
