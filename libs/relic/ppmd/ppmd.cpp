/*
 * Opens a single compressed stream as an archive with one entry and decodes it on demand. Opening
 * parses the header and name into a Params and an Entry without touching the compressed data.
 * Extraction chains a padded input, the library decoder and a wrapper that notes decoder failures,
 * then copies the result to the sink. The state left in the input and the wrapper afterwards
 * decides whether a failure is blamed on the sink, the source, a cut file or bad data.
 */
#include "relic/ppmd/ppmd.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "codecs/bytes.hpp"
#include "codecs/ppmd_stream.hpp"
#include "codecs/try.hpp"
#include "relic/listing.hpp"
#include "relic/util/copy.hpp"
#include "relic/util/writers.hpp"

namespace relic::ppmd {

namespace {

constexpr uint32_t SIGNATURE = 0x84ACAF8F;
constexpr uint64_t HEADER_SIZE = 16;
constexpr uint32_t MAX_NAME = 512;
constexpr unsigned VARIANT_H = 7, VARIANT_I = 8;
constexpr size_t INPUT_BUFFER = 65536;
// Past the end of the data the coder is fed zeros; a correct stream ends within its 4-byte
// look-ahead, so a few more mean the stream was cut and the model would otherwise run on zeros.
constexpr unsigned MAX_PADDING = 8;

Error bad_stream() { return Error::corrupt("bad PPMd stream"); }
Error truncated() { return Error::corrupt("truncated PPMd stream"); }

// The variant is kept as the header's number, where 7 is H and 8 is I; memory is in bytes, and
// header_size includes the name, so it is where the compressed data starts.
struct Params {
    uint64_t header_size = 0;
    unsigned variant = 0;
    unsigned order = 0;
    uint32_t memory = 0;
    unsigned restore = 0;
};

// The compressed data in 64 KiB reads; past its end, zero bytes with the exhausted flag set.
class DataInput final : public codecs::io::Reader {
public:
    DataInput(SharedSource source, uint64_t offset) : source_(std::move(source)), offset_(offset), buffer_(INPUT_BUFFER) {}

    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override {
        if (out.empty()) return size_t(0);
        if (exhausted_) {
            // Once the padding is used up the read fails, which stops the decoder from running on.
            if (padding_ >= MAX_PADDING) return codecs::io_fail(codecs::Error::unexpected_end());
            const size_t n = std::min<size_t>(out.size(), MAX_PADDING - padding_);
            std::fill_n(out.begin(), n, uint8_t(0));
            padding_ += unsigned(n);
            return n;
        }
        for (;;) {
            auto got = source_.read_at(offset_, std::span(buffer_).first(std::min(out.size(), buffer_.size())));
            if (!got) {
                if (got.error().kind() == codecs::io::IoKind::Interrupted) continue;
                // The error is kept here as well as returned, so that extract can report the
                // source's own failure in place of a general decoder error.
                source_error_ = Error::from_io(got.error());
                return std::unexpected(got.error());
            }
            if (*got == 0) {
                // A read of no bytes marks the end; the repeated call then takes the padding
                // branch above, so the caller sees zeros and no early end.
                exhausted_ = true;
                return read(out);
            }
            std::copy_n(buffer_.begin(), *got, out.begin());
            offset_ += *got;
            return *got;
        }
    }
    bool exhausted() const { return exhausted_; }
    const std::optional<Error>& source_error() const { return source_error_; }

private:
    SharedSource source_;
    uint64_t offset_;
    std::vector<uint8_t> buffer_;
    bool exhausted_ = false;
    unsigned padding_ = 0;
    std::optional<Error> source_error_;
};

// Marks a failure as the decoder's, so that it is not taken for one of the sink.
class DecoderOutput final : public codecs::io::Reader {
public:
    explicit DecoderOutput(std::unique_ptr<codecs::io::Reader> decoder) : decoder_(std::move(decoder)) {}
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override {
        auto n = decoder_->read(out);
        // An interrupted read may be tried again, so it does not count as a failure of the
        // decoder.
        if (!n && n.error().kind() != codecs::io::IoKind::Interrupted) failed_ = true;
        return n;
    }
    bool failed() const { return failed_; }

private:
    std::unique_ptr<codecs::io::Reader> decoder_;
    bool failed_ = false;
};

class PpmdArchive final : public Archive {
public:
    PpmdArchive(SharedSource source, Entry entry, Params params) : source_(std::move(source)), params_(params) {
        entries_.push_back(std::move(entry));
        info_.format_name = "Ppmd";
        info_.physical_size = source_.len();
    }

    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return entries_; }
    Result<uint64_t> extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) override;

private:
    SharedSource source_;
    Params params_;
    std::vector<Entry> entries_;
    ArchiveInfo info_;
};

bool in_decoder_range(const Params& p) {
    if (p.variant == VARIANT_H) return p.order >= 2 && p.order <= 64 && p.memory >= 2048 && p.memory <= 0xFFFFFFDB;
    return p.order >= 2 && p.order <= 16 && p.memory >= 2064;
}

Result<uint64_t> PpmdArchive::extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) {
    if (index != 0) return std::unexpected(index_out_of_range(index));
    if (!in_decoder_range(params_)) return std::unexpected(bad_stream());
    auto input = std::make_unique<DataInput>(source_, std::min(params_.header_size, source_.len()));
    // The input is about to be handed to the decoder, but its flags are needed after the copy. The
    // reference holds because output owns the decoder until this method returns.
    DataInput& data = *input;
    codecs::ppmd_stream::Params decoding;
    decoding.variant = params_.variant == VARIANT_H ? codecs::ppmd_stream::Variant::H : codecs::ppmd_stream::Variant::I;
    decoding.order = params_.order;
    // The model's memory in whole 4-byte units, as the allocator counts it.
    decoding.memory = uint32_t(std::min<uint64_t>((uint64_t(params_.memory) + 3) & ~uint64_t(3), 0xFFFFFFFC));
    decoding.restore = params_.restore;
    auto decoder = codecs::ppmd_stream::make_decoder(std::move(input), decoding);
    if (!decoder) {
        if (decoder.error().kind() == codecs::Error::Kind::LimitExceeded) return std::unexpected(Error::unsupported("PPMd model too large"));
        return std::unexpected(bad_stream());
    }
    DecoderOutput output(std::move(*decoder));
    util::ProgressWriter out(sink, progress);
    auto copied = util::copy_reader(output, out, progress);
    if (!copied) {
        // The order matters: if the decoder did not fail, the error came from the copy's other
        // side and is passed on; next comes a read error of the source, and only then is the data
        // itself blamed, as cut or corrupt.
        if (!output.failed()) return std::unexpected(std::move(copied.error()));
        if (data.source_error()) return std::unexpected(*data.source_error());
        return std::unexpected(data.exhausted() ? truncated() : bad_stream());
    }
    // Even a decode that ended normally counts as truncated if it asked for bytes past the end of
    // the file. The sink has already received the output by then.
    if (data.exhausted()) return std::unexpected(truncated());
    return *copied;
}

std::string method_text(const Params& p) {
    std::string text = "PPMd" + std::string(1, char('A' + p.variant)) + ":o" + std::to_string(p.order) + ":mem" +
                       std::to_string(p.memory >> 20) + "m";
    if (p.variant == VARIANT_I && p.restore == 1) text += ":r" + std::to_string(p.restore);
    return text;
}

}  // namespace

Result<std::unique_ptr<Archive>> open(SharedSource source) {
    ZK_TRY(header, source.read_exact_vec(0, HEADER_SIZE));
    if (codecs::le32(header.data()) != SIGNATURE) return std::unexpected(Error::corrupt("not a PPMd file"));
    const uint16_t info = codecs::le16(header.data() + 8);
    const uint16_t name_field = codecs::le16(header.data() + 10);
    const uint32_t dos_time = codecs::le32(header.data() + 12);

    Params p;
    // The info word packs order - 1 in 4 bits, memory in MiB - 1 in 8 bits and the variant in the
    // top 4: 0x70F5 means order 6, 16 MiB, variant H.
    p.order = (info & 0x0F) + 1u;
    p.memory = ((uint32_t(info >> 4) & 0xFF) + 1u) << 20;
    p.variant = info >> 12;
    uint32_t name_length = name_field;
    if (p.variant >= VARIANT_I) {
        name_length = name_field & 0x3FFF;
        p.restore = name_field >> 14;
    }
    if (name_length > MAX_NAME) return std::unexpected(Error::corrupt("bad PPMd header"));
    const bool accepted = p.order >= 2 && (p.variant == VARIANT_H || (p.variant == VARIANT_I && p.restore <= 1));
    if (!accepted) return std::unexpected(Error::unsupported("PPMd variant " + std::string(1, char('A' + p.variant))));
    ZK_TRY(name, source.read_exact_vec(HEADER_SIZE, name_length));
    p.header_size = HEADER_SIZE + name_length;

    Entry entry;
    entry.name = normalize_path(decode_name_bytes(name));
    entry.method = method_text(p);
    // A zero time leaves the entry without a modification time.
    if (dos_time != 0) entry.mtime = dos_time_to_unix(dos_time);
    return std::make_unique<PpmdArchive>(std::move(source), std::move(entry), p);
}

}  // namespace relic::ppmd
