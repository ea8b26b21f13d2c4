// The ZIP directory turned into archive entries.
#pragma once

#include <filesystem>
#include <vector>

#include "arkiv/backend/zip/source.hpp"
#include "arkiv/model.hpp"
#include "containers/zip/archive.hpp"

namespace arkiv::backend::zip {

struct ReadEntries {
    containers::zip::Archive archive;
    std::vector<Entry> entries;  // entry i is file i of the directory
    std::vector<uint8_t> comment;
    uint64_t directory_start = 0;
};

// Opens the facility's archive over a new source for the input and converts its directory. Bytes
// without an end record are UnknownFormat; a damaged directory is Corrupt.
Result<ReadEntries> read_entries(const ZipInput& input, const std::filesystem::path& path);

// The archive path's file stem, the name of entries stored without one; "data" without a final name.
std::string default_entry_name(const std::filesystem::path& path);

// The method text of a file: "Deflate", "AES-256 Deflate", "ZipCrypto Store", "Unsupported(N)".
std::string method_text(const containers::zip::FileHeader& h);

Entry convert_entry(const containers::zip::FileHeader& h, uint32_t index, const std::string& default_name);

}  // namespace arkiv::backend::zip
