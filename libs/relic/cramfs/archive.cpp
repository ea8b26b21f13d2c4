/*
 * Reads a cramfs image as an archive. Opening it settles byte order, block size and compression
 * from the superblock, verifies the checksum of a version-2 image, then walks the directory tree
 * once into a table that pairs each entry with a locator. Extraction goes from an index to its
 * locator and streams the blocks through Image::read_file_data, which the walk also uses for link
 * targets. Image fields are decoded according to big_endian, so the byte order must be known
 * before anything but the magic and signature is interpreted.
 */
#include <algorithm>
#include <cstring>

#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"
#include "codecs/try.hpp"
#include "codecs/utf8.hpp"
#include "relic/codec/blocks.hpp"
#include "relic/cramfs/cramfs.hpp"
#include "relic/listing.hpp"
#include "relic/util/copy.hpp"
#include "relic/util/writers.hpp"

namespace relic::cramfs {

namespace {

constexpr uint32_t MAGIC = 0x28CD3D45;
constexpr char SIGNATURE[] = "Compressed ROMFS";
// The root inode starts here, and no file data or directory may lie below it.
constexpr uint64_t SUPERBLOCK_END = 64;
constexpr size_t INODE_BYTES = 12;
constexpr uint32_t MAX_DEPTH = 256;
// Counts entries over the whole walk, not per folder. Together with MAX_DEPTH it ends the walk of
// an image whose directories point back at themselves.
constexpr size_t MAX_ENTRIES = 524288;
constexpr uint32_t MAX_LINK_TARGET = 65536;
constexpr uint32_t FLAG_VERSION_2 = 0x1;
// The version-2 superblock's CRC-32, over the image's declared size with this field taken as zero.
constexpr size_t CRC_AT = 32;
constexpr size_t CRC_READ = 1 << 16;

enum class Compression : uint8_t { Zlib, Lzma };

struct Inode {
    uint32_t mode = 0;
    uint32_t size = 0;
    uint32_t name_length = 0;  // bytes
    uint64_t offset = 0;       // bytes
};

// Where a regular file's data is. The default, with file false, marks entries that extract to
// nothing: folders, links and special files.
struct Locator {
    bool file = false;
    uint32_t size = 0;
    uint64_t offset = 0;
};

Error bad(const char* text) { return Error::corrupt(text); }

struct Image {
    SharedSource source;
    bool big_endian = false;
    Compression compression = Compression::Zlib;
    uint32_t block_size = 4096;

    uint32_t u32(const uint8_t* p) const { return big_endian ? codecs::be32(p) : codecs::le32(p); }

    Result<Inode> read_inode(uint64_t at) const {
        ZK_TRY(raw, source.read_exact_vec(at, INODE_BYTES));
        const uint32_t w0 = u32(&raw[0]), w1 = u32(&raw[4]), w2 = u32(&raw[8]);
        Inode inode;
        // The bit fields fill each word from the top in big-endian images and from the bottom in
        // little-endian ones, so swapping bytes alone is not enough. Name length and offset count
        // 4-byte units: a little-endian w2 of 0x403 means a 12-byte name and offset 64, which a
        // big-endian image holds as 0x0C000010.
        if (big_endian) {
            inode.mode = w0 >> 16;
            inode.size = w1 >> 8;
            inode.name_length = (w2 >> 26) * 4;
            inode.offset = uint64_t(w2 & 0x3FFFFFF) * 4;
        } else {
            inode.mode = w0 & 0xFFFF;
            inode.size = w1 & 0xFFFFFF;
            inode.name_length = (w2 & 0x3F) * 4;
            inode.offset = uint64_t(w2 >> 6) * 4;
        }
        return inode;
    }

    // Unpacks one block and accepts it only if it yields exactly the expected number of bytes.
    Result<std::vector<uint8_t>> decode(std::span<const uint8_t> packed, size_t expected) const {
        // One byte of room beyond the block shows a block that decodes too long.
        std::vector<uint8_t> out(expected + 1);
        size_t produced = 0;
        if (compression == Compression::Zlib) {
            auto n = codec::inflate_zlib(packed, out);
            if (!n) return std::unexpected(bad("bad cramfs zlib block"));
            produced = *n;
        } else {
            // An LZMA block starts with 5 property bytes and a 4-byte size, with the stream from
            // byte 9. The size is read as little-endian in images of either byte order.
            if (packed.size() <= 8) return std::unexpected(bad("bad cramfs LZMA block"));
            const uint32_t declared = codecs::le32(&packed[5]);
            if (declared != expected) return std::unexpected(bad("cramfs block size mismatch"));
            codecs::DecoderOptions options;
            options.properties.assign(packed.begin(), packed.begin() + 5);
            options.unpacked_size = declared;
            auto n = codec::decode_stream(codecs::Method::Lzma, options, packed.subspan(9), out);
            if (!n) return std::unexpected(bad("bad cramfs LZMA block"));
            produced = *n;
        }
        if (produced != expected) return std::unexpected(bad("cramfs block size mismatch"));
        out.resize(produced);
        return out;
    }

    // A file is a table of 32-bit end offsets, one per block, followed by the packed blocks. Each
    // block starts where the one before it ended, and the first right after the table. Returns the
    // bytes written, which on success equal size.
    Result<uint64_t> read_file_data(uint32_t size, uint64_t offset, codecs::io::Writer& out, Progress& progress) const {
        if (offset < SUPERBLOCK_END) {
            if (size == 0 && offset == 0) return 0;
            return std::unexpected(bad("bad cramfs file offset"));
        }
        // Rounds up: 5000 bytes in 4096-byte blocks make 2 blocks, the last one of 904 bytes.
        const uint64_t blocks = (uint64_t(size) + block_size - 1) / block_size;
        if (blocks == 0) return 0;
        ZK_TRY(pointers, source.read_exact_vec(offset, blocks * 4));
        uint64_t start = offset + blocks * 4, written = 0;
        for (uint64_t i = 0; i < blocks; ++i) {
            if (!progress.keep_going()) return std::unexpected(Error::cancelled());
            const uint64_t end = u32(&pointers[size_t(i) * 4]);
            // Ends may not run backwards or past the source, which also keeps the subtraction
            // below from wrapping.
            if (end < start || end > source.len()) return std::unexpected(bad("bad cramfs block pointer"));
            const size_t expected = size_t(std::min<uint64_t>(block_size, size - written));
            // A block with no stored bytes is a hole and is written out as zeros.
            if (end == start) {
                std::vector<uint8_t> zeros(std::clamp<size_t>(expected, 1, util::COPY_CHUNK), 0);
                for (size_t done = 0; done < expected;) {
                    const size_t n = std::min(zeros.size(), expected - done);
                    if (auto w = out.write(std::span<const uint8_t>(zeros).first(n)); !w)
                        return std::unexpected(Error::from_io(w.error()));
                    done += n;
                }
            } else {
                ZK_TRY(packed, source.read_exact_vec(start, end - start));
                ZK_TRY(block, decode(packed, expected));
                if (auto w = out.write(block); !w) return std::unexpected(Error::from_io(w.error()));
            }
            written += expected;
            start = end;
        }
        return written;
    }
};

class Walker {
public:
    explicit Walker(const Image& image) : image_(image) {}

    // Lists one directory, a packed run of inodes each followed by its name, then its subfolders.
    // Zero size with zero offset is an empty folder. Any error in a subfolder fails the whole
    // walk.
    Result<void> walk(uint32_t size, uint64_t offset, const std::string& parent, uint32_t depth) {
        if (size == 0 && offset == 0) return {};
        if (depth > MAX_DEPTH || offset < SUPERBLOCK_END || offset + size > image_.source.len())
            return std::unexpected(bad("bad cramfs directory"));
        struct Deferred {
            Inode inode;
            std::string path;
        };
        // Subfolders wait until their parent is fully listed, so a folder's own entries stay
        // together in the table and come before anything inside its subfolders.
        std::vector<Deferred> folders;
        for (uint64_t at = offset, end = offset + size; at < end;) {
            if (table.entries.size() >= MAX_ENTRIES || end - at < INODE_BYTES) return std::unexpected(bad("bad cramfs directory"));
            ZK_TRY(inode, image_.read_inode(at));
            at += INODE_BYTES;
            if (inode.name_length > end - at) return std::unexpected(bad("bad cramfs directory entry"));
            ZK_TRY(raw_name, image_.source.read_exact_vec(at, inode.name_length));
            at += inode.name_length;
            // Names are padded with zeros to a multiple of 4, so a 5-letter name takes 8 bytes and
            // is cut at the first zero.
            const auto zero = std::find(raw_name.begin(), raw_name.end(), 0);
            std::string name = decode_name_bytes(std::span<const uint8_t>(raw_name.data(), size_t(zero - raw_name.begin())));
            // A slash within a name would otherwise split it into two path components.
            std::replace(name.begin(), name.end(), '/', '_');
            // "." would name the folder itself, a path component no listing may hold.
            if (name.empty() || name == ".") continue;

            Entry entry;
            entry.name = join_path(parent, name);
            entry.unix_mode = inode.mode;
            Locator locator;
            // The top four bits of the mode give the file type: regular file, directory or
            // symbolic link.
            switch (inode.mode & 0xF000) {
                case 0x8000:
                    entry.size = inode.size;
                    locator = {true, inode.size, inode.offset};
                    break;
                case 0x4000:
                    entry.is_dir = true;
                    // The path is copied here because the entry is moved into the table below.
                    folders.push_back({inode, entry.name});
                    break;
                case 0xA000:
                    entry.size = 0;
                    // A target that is too long or cannot be read does not fail the walk. The link
                    // is still listed, just without a target.
                    if (inode.size <= MAX_LINK_TARGET) {
                        codecs::io::VectorWriter target;
                        GoOn go_on;
                        if (image_.read_file_data(inode.size, inode.offset, target, go_on))
                            entry.link_target = codecs::utf8_lossy(target.bytes);
                    }
                    break;
                // For devices, pipes and the like the inode's size is not taken as a length.
                default:
                    entry.size = 0;
                    break;
            }
            table.push(std::move(entry), locator);
        }
        for (const auto& folder : folders) ZK_CHECK(walk(folder.inode.size, folder.inode.offset, folder.path, depth + 1));
        return {};
    }

    EntryTable<Locator> table;

private:
    // Held by reference, so the image must stay in place until the walk is done.
    const Image& image_;
};

class CramfsArchive final : public Archive {
public:
    CramfsArchive(Image image, EntryTable<Locator> table, ArchiveInfo info)
        : image_(std::move(image)), table_(std::move(table)), info_(std::move(info)) {}

    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return table_.entries; }

    Result<uint64_t> extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) override {
        if (index >= table_.entries.size()) return std::unexpected(index_out_of_range(index));
        // Entries and locators share one index, so the two lists must stay in step.
        const Locator& locator = table_.locators[index];
        if (!locator.file) return 0;
        util::ProgressWriter out(sink, progress);
        return image_.read_file_data(locator.size, locator.offset, out, progress);
    }

private:
    Image image_;
    EntryTable<Locator> table_;
    ArchiveInfo info_;
};

// The version-2 image's CRC-32 against the one its superblock holds.
Result<void> check_image_crc(const Image& image, std::span<const uint8_t> head) {
    const uint64_t size = image.u32(&head[4]);
    if (size < SUPERBLOCK_END) return std::unexpected(bad("bad cramfs image size"));
    if (size > image.source.len()) return std::unexpected(Error::corrupt("unexpected end of data"));
    std::vector<uint8_t> piece(CRC_READ);
    uint32_t crc = 0;
    for (uint64_t at = 0; at < size;) {
        const size_t n = size_t(std::min<uint64_t>(CRC_READ, size - at));
        auto got = image.source.read_at_uncached(at, std::span(piece).first(n));
        if (!got) return std::unexpected(Error::from_io(got.error()));
        if (*got == 0) return std::unexpected(Error::corrupt("unexpected end of data"));
        // The checksum was made with its own field as zero, so the field is cleared in the first
        // piece after reading and before hashing.
        if (at == 0) std::memset(piece.data() + CRC_AT, 0, 4);
        crc = codecs::crc32_update(crc, std::span(piece).first(*got));
        // Advances by what was really read, so a short read only means another round. Bytes after
        // the declared size are not hashed.
        at += *got;
    }
    if (crc != image.u32(&head[CRC_AT])) return std::unexpected(bad("cramfs CRC mismatch"));
    return {};
}

}  // namespace

Result<std::unique_ptr<Archive>> open(SharedSource source) {
    ZK_TRY(head, source.read_exact_vec(0, SUPERBLOCK_END));
    Image image{source};
    if (std::memcmp(&head[16], SIGNATURE, 16) != 0) return std::unexpected(bad("not a cramfs image"));
    // Only one reading of the magic can match, and that fixes the byte order for each u32 call
    // from here on.
    if (codecs::le32(&head[0]) == MAGIC) image.big_endian = false;
    else if (codecs::be32(&head[0]) == MAGIC) image.big_endian = true;
    else return std::unexpected(bad("not a cramfs image"));

    const uint32_t flags = image.u32(&head[8]);
    // Without this flag the defaults stand: zlib and 4096-byte blocks. With flags 0x9001, bits
    // 14-15 give 2 for LZMA and bits 11-13 give 2, so blocks are 4096 << 2 = 16384 bytes.
    if (flags & FLAG_VERSION_2) {
        const uint32_t compression = (flags >> 14) & 0x3;
        if (compression == 3) return std::unexpected(Error::unsupported("cramfs compression method"));
        image.compression = compression == 2 ? Compression::Lzma : Compression::Zlib;
        image.block_size = 4096u << ((flags >> 11) & 0x7);
        // Runs before the walk, so a version-2 image that fails its checksum is refused before its
        // tree is read.
        ZK_CHECK(check_image_crc(image, head));
    }
    ZK_TRY(root, image.read_inode(SUPERBLOCK_END));
    if ((root.mode & 0xF000) != 0x4000) return std::unexpected(bad("cramfs root is not a directory"));

    // The walker refers to the local image, which is therefore moved into the archive only at the
    // end, after the table has been taken out.
    Walker walker(image);
    ZK_CHECK(walker.walk(root.size, root.offset, "", 0));
    EntryTable<Locator> table = std::move(walker.table);
    util::add_implied_dirs(table, Locator{});

    ArchiveInfo info;
    // The volume name fills bytes 48 to 63 and ends at the first zero, or takes all 16 bytes if
    // there is none. If nothing is left after trimming, the comment stays unset.
    std::string volume = decode_name_bytes(
        std::span<const uint8_t>(&head[48], size_t(std::find(head.begin() + 48, head.end(), 0) - (head.begin() + 48))));
    const auto first = volume.find_first_not_of(" \t\r\n\f\v");
    if (first != std::string::npos) info.comment = volume.substr(first, volume.find_last_not_of(" \t\r\n\f\v") - first + 1);
    info.format_name = "CramFS";
    info.physical_size = source.len();
    if (flags & FLAG_VERSION_2) info.physical_size = std::min<uint64_t>(source.len(), image.u32(&head[4]));
    return std::make_unique<CramfsArchive>(std::move(image), std::move(table), std::move(info));
}

}  // namespace relic::cramfs
