/*
 * Finds a cabinet, possibly behind other data, and turns its folder and file tables into a
 * listing. A file is a stretch of its folder's decoded stream, so extracting one opens a
 * FolderReader, discards the bytes before the file's offset and copies its size. Batches are
 * grouped by folder so that files can share a pass over the stream. locate guards both ways of
 * extraction, and files that continue in another cabinet are listed but refused there.
 */
#include <algorithm>
#include <cstring>

#include "codecs/bytes.hpp"
#include "codecs/try.hpp"
#include "codecs/utf8.hpp"
#include "relic/cab/cab.hpp"
#include "relic/listing.hpp"
#include "relic/util/copy.hpp"
#include "relic/util/in_order.hpp"
#include "relic/util/writers.hpp"

namespace relic::cab {

namespace {

constexpr size_t HEADER_SIZE = 36;
constexpr uint64_t SEARCH_LIMIT = 1 << 20;
constexpr uint16_t FLAG_PREVIOUS = 0x0001, FLAG_NEXT = 0x0002, FLAG_RESERVE = 0x0004;

// The four signature bytes can also turn up in the program of a self-extractor, so further header
// fields must fit. Requiring at least one folder also keeps folder_count - 1 in open from
// wrapping.
bool acceptable_header(std::span<const uint8_t> at) {
    return codecs::le32(at.data() + 4) == 0 && codecs::le32(at.data() + 8) >= HEADER_SIZE && at[25] == 1 &&
           codecs::le16(at.data() + 26) != 0;
}

Result<uint64_t> find_header(const SharedSource& source) {
    auto head = source.read_vec_up_to(0, std::min(source.len(), SEARCH_LIMIT));
    if (!head) return std::unexpected(Error::from_io(head.error()));
    const auto& bytes = *head;
    for (size_t at = 0; at + 4 <= bytes.size(); ++at) {
        // A match closer than HEADER_SIZE to the end of the sample is passed over, which keeps the
        // field reads of acceptable_header in bounds.
        if (std::memcmp(bytes.data() + at, "MSCF", 4) != 0 || bytes.size() - at < HEADER_SIZE) continue;
        if (acceptable_header(std::span(bytes).subspan(at))) return at;
    }
    return std::unexpected(Error::corrupt("CAB header not found"));
}

// The low four bits pick the method and bits 8 to 12 the window exponent: 0x1503 reads as
// "LZX:21".
std::string method_text(uint16_t compression) {
    const uint32_t method = compression & 0x0F, window = (compression >> 8) & 0x1F;
    switch (method) {
        case 0: return "None";
        case 1: return "MSZIP";
        case 2: return "Quantum:" + std::to_string(window);
        case 3: return "LZX:" + std::to_string(window);
        default: return "Unknown:" + std::to_string(method);
    }
}

// Unpacks the DOS bit fields, with years counted from 1980 and seconds stored halved: a time of
// 0x7D1C is 15:40:56. Both fields zero means that no time is recorded.
std::optional<Time> dos_time(uint16_t date, uint16_t time) {
    if (date == 0 && time == 0) return std::nullopt;
    return civil_to_unix(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F, time >> 11, (time >> 5) & 0x3F,
                         2 * (time & 0x1F));
}

std::string decode_file_name(const std::string& raw, bool utf8) {
    auto bytes = std::span(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
    return normalize_path(utf8 ? codecs::utf8_lossy(bytes) : decode_name_bytes(bytes));
}

}  // namespace

Result<std::string> read_string(const SharedSource& source, uint64_t& pos) {
    constexpr size_t PIECE = 256, LIMIT = 4096;
    std::string text;
    for (;;) {
        uint8_t piece[PIECE];
        auto n = source.read_at(pos, piece);
        if (!n) return std::unexpected(Error::from_io(n.error()));
        // The source ended before a NUL was found.
        if (*n == 0) return std::unexpected(Error::corrupt("truncated CAB string"));
        auto* nul = static_cast<uint8_t*>(std::memchr(piece, 0, *n));
        if (nul) {
            text.append(reinterpret_cast<const char*>(piece), size_t(nul - piece));
            // Counts from the start of this piece, as pos already moved past the earlier ones.
            // Bytes read beyond the NUL are left for the caller to read again.
            pos += uint64_t(nul - piece) + 1;
            return text;
        }
        text.append(reinterpret_cast<const char*>(piece), *n);
        pos += *n;
        // Tested between pieces, so the limit bounds the search for a NUL rather than the exact
        // length: a string slightly over 4096 bytes can pass if its NUL lies in the next piece.
        if (text.size() > LIMIT) return std::unexpected(Error::corrupt("CAB string too long"));
    }
}

Result<std::unique_ptr<Archive>> open(SharedSource input) {
    ZK_TRY(start, find_header(input));
    // A cabinet behind a self-extractor stub starts at start, while its own offsets count from its
    // header.
    auto source = input.window(start, input.len() - start);
    ZK_TRY(header, source.read_exact_vec(0, HEADER_SIZE));
    const uint32_t cabinet_size = codecs::le32(header.data() + 8);
    const uint32_t files_at = codecs::le32(header.data() + 16);
    const uint16_t folder_count = codecs::le16(header.data() + 26);
    const uint16_t file_count = codecs::le16(header.data() + 28);
    const uint16_t flags = header[30];

    uint64_t pos = HEADER_SIZE;
    uint8_t folder_reserve = 0, block_reserve = 0;
    // The optional sizes say how many extra bytes follow the header, a folder record and a block
    // header. The first is skipped here: 36 + 4 bytes plus the reserve. The others widen the steps
    // through the folder table and the data blocks.
    if (flags & FLAG_RESERVE) {
        ZK_TRY(sizes, source.read_exact_vec(pos, 4));
        folder_reserve = sizes[2];
        block_reserve = sizes[3];
        pos = 40 + uint64_t(codecs::le16(sizes.data()));
    }
    // These strings lie between the header and the folder table, so they must be read, previous
    // before next, to bring pos to the first folder.
    for (uint16_t flag : {FLAG_PREVIOUS, FLAG_NEXT}) {
        if (!(flags & flag)) continue;
        // The neighbouring cabinet's name and disk name: only single cabinets are read.
        for (int i = 0; i < 2; ++i) ZK_CHECK(read_string(source, pos));
    }

    std::vector<Folder> folders;
    folders.reserve(folder_count);
    for (uint16_t i = 0; i < folder_count; ++i, pos += 8 + folder_reserve) {
        ZK_TRY(raw, source.read_exact_vec(pos, 8));
        folders.push_back({codecs::le32(raw.data()), codecs::le16(raw.data() + 4), codecs::le16(raw.data() + 6)});
    }

    EntryTable<FileLocator> table;
    // The file table has its own offset in the header and need not follow the folder records
    // directly.
    pos = files_at;
    for (uint16_t i = 0; i < file_count; ++i) {
        ZK_TRY(raw, source.read_exact_vec(pos, 16));
        pos += 16;
        ZK_TRY(name, read_string(source, pos));
        const uint16_t folder_field = codecs::le16(raw.data() + 8);
        const uint8_t attributes = raw[14];
        FileLocator locator{folder_field, codecs::le32(raw.data() + 4), codecs::le32(raw.data()), FileState::Normal};
        // Folder values from 0xFFFD up mark files shared with a neighbouring cabinet. 0xFFFE
        // continues into the next one and so belongs to the last folder; the others began earlier
        // and belong to the first.
        if (folder_field >= 0xFFFD) {
            locator.folder = folder_field == 0xFFFE ? folder_count - 1u : 0;
            locator.state = FileState::Continued;
        }
        Entry entry;
        entry.name = decode_file_name(name, attributes & 0x80);
        entry.size = locator.size;
        // A bad folder index leaves the method empty instead of failing the whole listing; it
        // becomes an error on extraction.
        if (locator.folder < folders.size()) entry.method = method_text(folders[locator.folder].compression);
        // Bit 0x80 tells how the name is encoded and is masked out of the file attributes.
        entry.attributes = attributes & 0x3F;
        entry.mtime = dos_time(codecs::le16(raw.data() + 10), codecs::le16(raw.data() + 12));
        table.push(std::move(entry), locator);
    }
    util::add_implied_dirs(table, FileLocator{0, 0, 0, FileState::NoData});

    ArchiveInfo info;
    info.format_name = "Cab";
    info.physical_size = std::min<uint64_t>(source.len(), cabinet_size);
    info.volume_count = flags & (FLAG_PREVIOUS | FLAG_NEXT) ? 2 : 1;
    // With fewer folders than files, some files must share a compressed stream.
    info.solid = folder_count < file_count;
    return std::make_unique<CabArchive>(std::move(info), std::move(table.entries), std::move(table.locators),
                                        std::move(folders), std::move(source), block_reserve);
}

// Refuses a bad index or a split file. NoData entries pass, and the folder index is not checked,
// so callers deal with both.
Result<FileLocator> locate(const CabArchive& archive, size_t index) {
    if (index >= archive.locators().size()) return std::unexpected(index_out_of_range(index));
    const auto& locator = archive.locators()[index];
    if (locator.state == FileState::Continued) return std::unexpected(Error::unsupported("file split across cabinets"));
    return locator;
}

Result<uint64_t> CabArchive::extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) {
    ZK_TRY(locator, locate(*this, index));
    if (locator.state == FileState::NoData) return uint64_t(0);
    ZK_TRY(reader, FolderReader::open(*this, locator.folder));
    // A folder can be decoded only from its start, so a file deep inside it costs the decoding of
    // what comes before.
    ZK_CHECK(util::skip_bytes(*reader, locator.offset, progress));
    util::ProgressWriter writer(sink, progress);
    return util::copy_exact(*reader, locator.size, writer, progress);
}

// A failing item or folder does not stop the rest: the first such error is kept and returned at
// the end. Cancellation and a sink that cannot open a writer end the batch at once.
Result<void> CabArchive::extract_batch(std::span<const size_t> indices, PasswordBytes, BatchSink& sink) {
    std::vector<std::vector<util::OrderedItem>> per_folder(folders_.size());
    std::optional<Error> first_error;
    // Items settled without decoding: a writer is asked for (the sink may skip them) and left empty.
    auto settle = [&](size_t index, const Result<uint64_t>& outcome) -> Result<void> {
        auto writer = sink.open_writer(index);
        if (!writer) return std::unexpected(Error::from_io(writer.error()));
        if (*writer) {
            // The writer is released before the sink hears that the item is finished.
            writer->reset();
            sink.finish_item(index, outcome);
        }
        return {};
    };
    for (size_t index : indices) {
        auto locator = locate(*this, index);
        // Must precede the use of the index in per_folder below; the error matches the one
        // FolderReader::open gives.
        if (locator && locator->state != FileState::NoData && locator->folder >= folders_.size())
            locator = std::unexpected(Error::corrupt("bad CAB folder index"));
        if (!locator) {
            ZK_CHECK(settle(index, std::unexpected(locator.error())));
            if (!first_error) first_error = locator.error();
        } else if (locator->state == FileState::NoData) {
            ZK_CHECK(settle(index, uint64_t(0)));
        } else {
            per_folder[locator->folder].push_back({index, locator->offset, locator->size});
        }
    }
    for (size_t folder = 0; folder < per_folder.size(); ++folder) {
        if (per_folder[folder].empty()) continue;
        // The stream begins at decoded offset 0 whichever item is wanted. File records carry no
        // checksum, so there is no digest to verify; damage shows up through the block sums in
        // next_block.
        util::OrderedStream stream{
            .open_stream = [this, folder](uint64_t) { return open_folder_stream(*this, folder); },
            .stream_start = [](uint64_t) { return uint64_t(0); },
            .with_digest = false,
            .verify = util::accept_item,
        };
        auto done = util::extract_in_order(std::move(per_folder[folder]), stream, sink);
        if (done) continue;
        // Folders are independent streams, so after another kind of failure the next one is still
        // worth trying.
        if (done.error().tag() == Error::Tag::Cancelled) return done;
        if (!first_error) first_error = done.error();
    }
    if (first_error) return std::unexpected(*first_error);
    return {};
}

}  // namespace relic::cab
