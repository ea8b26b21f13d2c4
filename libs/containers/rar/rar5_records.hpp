// Parsing of RAR 5 headers into records: the block walk (with header encryption), the main, file,
// service and end headers and their extra records.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "containers/rar/family.hpp"
#include "containers/rar/rar5_crypto.hpp"

namespace containers::rar {

// Where a record's data lies and how it is packed; one per FileRecord, plus the comment's.
struct Rar5Data {
    uint64_t offset = 0;  // in the source
    uint64_t size = 0;
    std::optional<CryptParams> crypt;
};

struct Rar5Headers {
    ArchiveFlags flags;
    std::vector<FileRecord> files;
    std::vector<Rar5Data> data;        // parallel to files
    std::optional<FileRecord> comment;  // the CMT service header
    std::optional<Rar5Data> comment_data;
    bool last_volume = true;  // the end header's "more volumes" flag was clear
};

// Walks every header from the signature; keys derived for header decryption land in cache.
Result<Rar5Headers> parse_rar5_headers(const Source& source, uint64_t signature_offset, const Options& options,
                                       KeyCache& cache);

}  // namespace containers::rar
