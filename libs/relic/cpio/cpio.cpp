/*
 * Lists a cpio stream in one forward pass, then fetches member data later by the position it was
 * seen at. The listing loop takes one member at a time through Stream, whose running position
 * gives both the padding and the data offsets, so no byte may be read past it. Each listed member
 * becomes an entry with a Locator beside it in the table. Hard-linked names are joined only after
 * the pass, since the data may come under a later name. Extraction reads a plain payload directly
 * at the offset, while a compressed one is decoded again from its start, and a batch shares that
 * decoding between members.
 */
#include "relic/cpio/cpio.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/bytes.hpp"
#include "codecs/try.hpp"
#include "relic/listing.hpp"
#include "relic/payload/batch.hpp"
#include "relic/util/copy.hpp"
#include "relic/util/in_order.hpp"
#include "relic/util/writers.hpp"

namespace relic::cpio {

namespace {

// The name size comes straight from the header and decides an allocation, so it is bounded at 1
// MiB before any buffer is made.
constexpr uint64_t MAX_NAME = 0x100000;
// A longer link is still listed, but its data is skipped and the entry carries no target.
constexpr uint64_t MAX_LINK_TARGET = 0x10000;
// The top four of the low 16 mode bits hold the file type: octal 100644 is 0x81A4, which masks to
// 0x8000, a regular file.
constexpr uint32_t TYPE_MASK = 0xF000;
constexpr uint32_t TYPE_DIR = 0x4000;
constexpr uint32_t TYPE_FILE = 0x8000;
constexpr uint32_t TYPE_LINK = 0xA000;

enum class Form : uint8_t { BinaryLe, BinaryBe, Odc, Newc, Crc };

// Where a member's data lies. The offset counts decoded bytes from the start of the cpio stream,
// not bytes of the compressed file. The default kind, NoData, serves directories, including those
// added because a path implies them; check matters only for Summed.
struct Locator {
    enum Kind : uint32_t { Plain = 0, Summed = 1, NoData = 2 };
    uint32_t kind = NoData;
    uint32_t check = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
};

Error truncated_header() { return Error::corrupt("truncated cpio header"); }
Error truncated_entry() { return Error::corrupt("truncated cpio entry"); }
Error bad_number() { return Error::corrupt("bad cpio number"); }

// The decoded stream and how far into it the listing has read.
class Stream {
public:
    explicit Stream(PayloadReader reader) : reader_(std::move(reader)) {}
    uint64_t position() const { return position_; }
    // Fills out as far as the stream goes; gives the count.
    Result<size_t> fill(std::span<uint8_t> out) {
        // One read may give less than was asked, so the loop goes on until out is full or a read
        // gives 0. A short count therefore surely means the end of the stream, which drain and
        // next_header rely on.
        size_t done = 0;
        while (done < out.size()) {
            auto n = reader_->read(out.subspan(done));
            if (!n) {
                if (n.error().kind() == codecs::io::IoKind::Interrupted) continue;
                return std::unexpected(Error::from_io(n.error()));
            }
            if (*n == 0) break;
            done += *n;
        }
        // Moved only on success; after a read error the position no longer matches the reader, and
        // callers give up on the stream.
        position_ += done;
        return done;
    }
    Result<void> skip(uint64_t n) {
        GoOn go_on;
        ZK_CHECK(util::skip_bytes(*reader_, n, go_on));
        position_ += n;
        return {};
    }
    // Reads the stream to its end, so that its decoder checks what closes it (gzip's CRC-32 and size,
    // xz's and zstd's checks).
    Result<void> drain() {
        uint8_t scratch[16384];
        for (;;) {
            ZK_TRY(n, fill(scratch));
            // A stream ending exactly on a buffer boundary takes one more round, which reads 0
            // bytes and ends here.
            if (n < sizeof(scratch)) return {};
        }
    }
    // Padding is measured from the start of the stream, not of the member. After a 110-byte newc
    // header and a 7-byte name the position is 117, so alignment 4 skips 3 bytes to 120. An
    // alignment of 1 leaves no remainder and skips nothing.
    Result<void> pad_to(uint64_t alignment) {
        const uint64_t rest = position_ % alignment;
        return rest ? skip(alignment - rest) : Result<void>{};
    }

private:
    PayloadReader reader_;
    uint64_t position_ = 0;
};

// An ASCII field: NULs and blanks around it dropped, an optional "+", then digits of the base.
Result<uint64_t> ascii_number(std::span<const uint8_t> field, unsigned base) {
    std::string_view s(reinterpret_cast<const char*>(field.data()), field.size());
    auto blank = [](char c) { return c == '\0' || c == ' '; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    // A field of blanks alone is an error, not zero.
    if (s.empty()) return std::unexpected(bad_number());
    uint64_t v = 0;
    for (char c : s) {
        unsigned d;
        if (c >= '0' && c <= '9') d = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
        else return std::unexpected(bad_number());
        // The limit is tested before multiplying, so v * base + d cannot wrap. The digit test also
        // turns away 8, 9 and the hex letters in octal fields: "000644" in base 8 gives 420, while
        // "000648" fails.
        if (d >= base || v > (UINT64_MAX - d) / base) return std::unexpected(bad_number());
        v = v * base + d;
    }
    return v;
}

// The fields of all the forms in one shape. Those a form does not store stay 0, such as check in
// the binary and odc forms.
struct Header {
    Form form = Form::Newc;
    uint64_t dev = 0, ino = 0, mode = 0, nlink = 0, mtime = 0, namesize = 0, filesize = 0, check = 0;
};

// Needs the whole header with its magic, since the offsets count from the first magic byte: 26
// bytes for the binary forms, 76 for odc, 110 for newc and crc.
Result<Header> parse(Form form, std::span<const uint8_t> h) {
    Header out;
    out.form = form;
    if (form == Form::BinaryLe || form == Form::BinaryBe) {
        auto word = [&](size_t at) -> uint64_t { return form == Form::BinaryLe ? codecs::le16(&h[at]) : codecs::be16(&h[at]); };
        out.dev = word(2);
        out.ino = word(4);
        out.mode = word(6);
        out.nlink = word(12);
        // Only the bytes inside a 16-bit word follow the byte order; of two words the high one
        // comes first in both forms. Words 1 and 2 give 65538, whichever the order.
        out.mtime = word(16) << 16 | word(18);
        out.namesize = word(20);
        out.filesize = word(22) << 16 | word(24);
        return out;
    }
    auto field = [&](size_t at, size_t width, unsigned base) { return ascii_number(h.subspan(at, width), base); };
    if (form == Form::Odc) {
        // Octal text in fields of 6 or 11 digits. The ranges passed over, 24 to 35 and 42 to 47,
        // hold values the listing does not use.
        ZK_TRY(dev, field(6, 6, 8));
        ZK_TRY(ino, field(12, 6, 8));
        ZK_TRY(mode, field(18, 6, 8));
        ZK_TRY(nlink, field(36, 6, 8));
        ZK_TRY(mtime, field(48, 11, 8));
        ZK_TRY(namesize, field(59, 6, 8));
        ZK_TRY(filesize, field(65, 11, 8));
        out.dev = dev, out.ino = ino, out.mode = mode, out.nlink = nlink, out.mtime = mtime, out.namesize = namesize,
        out.filesize = filesize;
        return out;
    }
    // Here each field is eight hex digits, and the file size comes well before the name size,
    // unlike in the other forms.
    ZK_TRY(ino, field(6, 8, 16));
    ZK_TRY(mode, field(14, 8, 16));
    ZK_TRY(nlink, field(38, 8, 16));
    ZK_TRY(mtime, field(46, 8, 16));
    ZK_TRY(filesize, field(54, 8, 16));
    ZK_TRY(devmajor, field(62, 8, 16));
    ZK_TRY(devminor, field(70, 8, 16));
    ZK_TRY(namesize, field(94, 8, 16));
    ZK_TRY(check, field(102, 8, 16));
    out.ino = ino, out.mode = mode, out.nlink = nlink, out.mtime = mtime, out.filesize = filesize;
    // Both device halves go into one 64-bit value, so that hard links can be matched by a single
    // dev and ino pair: major 8, minor 1 becomes 0x800000001.
    out.dev = devmajor << 32 | (devminor & 0xFFFFFFFFu);
    out.namesize = namesize;
    out.check = check;
    return out;
}

// Bytes that name and link data are read into: none at all means the member is cut off where it
// begins, some the header is cut short.
Result<std::vector<uint8_t>> member_bytes(Stream& s, uint64_t n) {
    // Callers bound n first, by MAX_NAME or MAX_LINK_TARGET, because the buffer is allocated
    // before it is known whether the stream holds that much. With n of 0 the result is empty and
    // no error.
    std::vector<uint8_t> v(static_cast<size_t>(n));
    ZK_TRY(got, s.fill(v));
    if (n && got == 0) return std::unexpected(truncated_entry());
    if (got < n) return std::unexpected(truncated_header());
    return v;
}

// Adds every byte to a 32-bit wrapping sum on its way to the sink.
class SumWriter final : public codecs::io::Writer {
public:
    explicit SumWriter(codecs::io::Writer& inner) : inner_(inner) {}
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override {
        // Bytes are added as unsigned values, so FF FF sums to 510, and the total wraps at 32 bits
        // as the crc form's check does.
        for (uint8_t b : data) sum_ += b;
        return inner_.write(data);
    }
    codecs::io::IoResult<void> flush() override { return inner_.flush(); }
    uint32_t sum() const { return sum_; }

private:
    codecs::io::Writer& inner_;
    uint32_t sum_ = 0;
};

// Hands the batch's writers out wrapped in a sum, so the crc form's check also holds in a batch.
class SummingSink final : public BatchSink {
public:
    explicit SummingSink(BatchSink& inner) : inner_(inner) {}
    codecs::io::IoResult<WriterBox> open_writer(size_t index) override {
        auto w = inner_.open_writer(index);
        if (!w || !*w) return w;
        auto owned = std::make_unique<Owned>(std::move(*w));
        // The sum lives inside the writer handed out, so it may be read only while that writer
        // exists. Each new writer replaces the one watched here.
        current_ = &owned->sum;
        return WriterBox(std::move(owned));
    }
    void finish_item(size_t index, const Result<uint64_t>& outcome) override { inner_.finish_item(index, outcome); }
    bool should_continue(uint64_t bytes) override { return inner_.should_continue(bytes); }
    bool keep_going() override { return inner_.keep_going(); }
    uint32_t current_sum() const { return current_ ? current_->sum() : 0; }

private:
    // The order of the members matters: sum keeps a reference to *inner, so inner has to be
    // initialised before it.
    struct Owned final : codecs::io::Writer {
        explicit Owned(WriterBox w) : inner(std::move(w)), sum(*inner) {}
        codecs::io::IoResult<void> write(std::span<const uint8_t> data) override { return sum.write(data); }
        codecs::io::IoResult<void> flush() override { return sum.flush(); }
        WriterBox inner;
        SumWriter sum;
    };
    BatchSink& inner_;
    const SumWriter* current_ = nullptr;
};

// Asked only for compressed payloads; any kind not named in a case is labelled pbzx.
const char* payload_name(PayloadKind kind) {
    switch (kind) {
        case PayloadKind::Gzip: return "gzip";
        case PayloadKind::Bzip2: return "bzip2";
        case PayloadKind::Xz: return "xz";
        case PayloadKind::Lzma: return "lzma";
        case PayloadKind::Zstd: return "zstd";
        default: return "pbzx";
    }
}

// Keeps the payload and the finished table. Extraction does not parse headers again, it trusts the
// offsets in the locators.
class CpioArchive final : public Archive {
public:
    CpioArchive(PayloadSource payload, EntryTable<Locator> table, ArchiveInfo info, std::optional<Error> damage)
        : payload_(std::move(payload)), table_(std::move(table)), info_(std::move(info)), damage_(std::move(damage)) {}

    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return table_.entries; }

    Result<uint64_t> extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) override {
        if (index >= table_.entries.size()) return std::unexpected(index_out_of_range(index));
        const Locator& loc = table_.locators[index];
        // Directories give 0 bytes without touching the sink.
        if (loc.kind == Locator::NoData) return 0;
        util::ProgressWriter counted(sink, progress);
        SumWriter summed(counted);
        if (compressed()) {
            // A compressed stream cannot be entered in the middle, so each call decodes everything
            // before the member and throws it away. Extracting many members this way repeats that
            // work, which extract_batch avoids.
            ZK_TRY(reader, payload_decoder(payload_));
            ZK_CHECK(util::skip_bytes(*reader, loc.offset, progress));
            ZK_CHECK(util::copy_exact(*reader, loc.size, summed, progress));
        } else {
            ZK_CHECK(util::copy_range(payload_.window, loc.offset, loc.size, summed, progress));
        }
        // The sum is complete only after the copy, so a mismatch is reported when the sink already
        // has the data.
        if (loc.kind == Locator::Summed && summed.sum() != loc.check) return std::unexpected(Error::crc());
        return counted.written();
    }

    // The members are extracted as far as the stream lets them; damage met after them fails the batch.
    Result<void> extract_batch(std::span<const size_t> indices, PasswordBytes password, BatchSink& sink) override {
        // An error from the extraction itself is returned first and hides damage_. The damage is
        // copied out, not moved, so a later batch reports it again.
        ZK_CHECK(extract_members(indices, password, sink));
        if (damage_) return std::unexpected(*damage_);
        return {};
    }

private:
    Result<void> extract_members(std::span<const size_t> indices, PasswordBytes password, BatchSink& sink) {
        // Plain members can be reached directly by offset, so there is no decoding to share.
        if (!compressed()) return payload::batch_one_by_one(*this, indices, password, sink);
        std::vector<util::OrderedItem> items;
        for (size_t index : indices) {
            if (index >= table_.entries.size()) return std::unexpected(index_out_of_range(index));
            const Locator& loc = table_.locators[index];
            if (loc.kind != Locator::NoData) {
                items.push_back({index, loc.offset, loc.size});
                continue;
            }
            // Directories are finished while the list is still being built, thus before any file
            // data is decoded. A bad index later in the list stops the call after some of them are
            // already done.
            ZK_CHECK(finish_without_data(sink, index));
        }
        SummingSink summing(sink);
        util::OrderedStream stream;
        stream.open_stream = [&](uint64_t) { return payload_decoder(payload_); };
        // All offsets count from the start of one decoded stream, hence the constant 0.
        stream.stream_start = [](uint64_t) { return uint64_t(0); };
        // The cpio sum is not one of the digests handed in, so that argument is ignored and the
        // sum is taken from the writer opened last.
        stream.verify = [&](size_t index, const std::optional<util::Digest>&) -> Result<void> {
            const Locator& loc = table_.locators[index];
            if (loc.kind == Locator::Summed && summing.current_sum() != loc.check) return std::unexpected(Error::crc());
            return {};
        };
        // The wrapping sink has to go in here, not the caller's own, or verify would find no sums.
        return util::extract_in_order(std::move(items), stream, summing);
    }

    bool compressed() const { return payload_.kind != PayloadKind::Unknown; }

    PayloadSource payload_;
    EntryTable<Locator> table_;
    ArchiveInfo info_;
    // What ended the stream when it was not the trailer, or a failed check of the whole payload.
    std::optional<Error> damage_;
};

// Reads the rest of a header after its magic; nothing at the end of the stream.
Result<std::optional<Header>> next_header(Stream& s, bool listed_any) {
    uint8_t head[110];
    // Two bytes are enough to tell the binary forms, whose magic is the 16-bit number octal
    // 070707, 0x71C7. The ASCII forms have six magic bytes, so four more are read for them.
    ZK_TRY(first, s.fill(std::span(head, 2)));
    if (first == 0) return std::optional<Header>{};
    if (first == 1) return std::unexpected(truncated_header());
    Form form;
    size_t size;
    if ((head[0] == 0xC7 && head[1] == 0x71) || (head[0] == 0x71 && head[1] == 0xC7)) {
        form = head[0] == 0xC7 ? Form::BinaryLe : Form::BinaryBe;
        size = 26;
    } else {
        ZK_TRY(more, s.fill(std::span(head + 2, 4)));
        const std::string_view magic(reinterpret_cast<const char*>(head), 2 + more);
        const bool cpio_magic = more == 4 && magic.substr(0, 5) == "07070" && (head[5] == '1' || head[5] == '2' || head[5] == '7');
        if (!cpio_magic) {
            // Input that stops inside the magic counts as a cut header only if what is there fits:
            // "0707" is truncated, "ab" is not cpio at all.
            if (more < 4 && std::string_view("07070").starts_with(magic.substr(0, std::min<size_t>(magic.size(), 5))))
                return std::unexpected(truncated_header());
            return std::unexpected(Error::corrupt(listed_any ? "bad cpio header magic" : "not a cpio archive"));
        }
        form = head[5] == '1' ? Form::Newc : head[5] == '2' ? Form::Crc : Form::Odc;
        size = form == Form::Odc ? 76 : 110;
    }
    // The magic is already in head, so only the remainder is read, placed behind it to keep
    // parse's offsets valid.
    const size_t have = form == Form::BinaryLe || form == Form::BinaryBe ? 2 : 6;
    ZK_TRY(rest, s.fill(std::span(head + have, size - have)));
    if (rest < size - have) return std::unexpected(truncated_header());
    ZK_TRY(h, parse(form, std::span<const uint8_t>(head, size)));
    return std::optional<Header>(h);
}

}  // namespace

namespace {

// One member's header, name and data read from the stream and, unless it is the trailer, added to the
// table. False once the trailer is read.
Result<bool> read_member(Stream& s, bool listed_any, EntryTable<Locator>& table,
                         std::map<std::pair<uint64_t, uint64_t>, std::vector<size_t>>& links) {
    ZK_TRY(next, next_header(s, listed_any));
    // Only the trailer ends a cpio stream; running out of it before is a cut archive.
    if (!next) return std::unexpected(Error::corrupt("unexpected end of data"));
    const Header& h = *next;
    const bool binary = h.form == Form::BinaryLe || h.form == Form::BinaryBe;
    // Name and data are each padded to this: 2 bytes in the binary forms, none in odc, 4 in newc
    // and crc.
    const uint64_t alignment = binary ? 2 : h.form == Form::Odc ? 1 : 4;
    // The size counts the closing NUL, so "foo" has 4 and even an empty name has 1.
    if (h.namesize < 1 || h.namesize > MAX_NAME) return std::unexpected(Error::corrupt("bad cpio name size"));
    ZK_TRY(name_bytes, member_bytes(s, h.namesize));
    ZK_CHECK(s.pad_to(alignment));
    // Taken after the name's padding, since this is what the locator keeps. A newc member at 0
    // named "foo" ends its name at 114 and has its data at 116.
    const uint64_t data_start = s.position();
    const auto nul = std::find(name_bytes.begin(), name_bytes.end(), uint8_t(0));
    const std::span<const uint8_t> raw_name(name_bytes.data(), size_t(nul - name_bytes.begin()));
    // Compared as raw bytes before the path is normalised. The name is cut at its first NUL, or
    // used whole if it has none.
    if (std::string_view(reinterpret_cast<const char*>(raw_name.data()), raw_name.size()) == "TRAILER!!!") return false;

    const uint32_t type = uint32_t(h.mode) & TYPE_MASK;
    std::optional<std::string> target;
    if (type == TYPE_LINK && h.filesize <= MAX_LINK_TARGET) {
        ZK_TRY(link, member_bytes(s, h.filesize));
        target = decode_name_bytes(link);
    } else {
        // Either branch moves the stream past exactly filesize bytes, so the padding and the next
        // header line up whatever the type.
        ZK_CHECK(s.skip(h.filesize));
    }
    ZK_CHECK(s.pad_to(alignment));

    std::string name = normalize_path(decode_name_bytes(raw_name));
    // Names with nothing usable left are dropped only now, after their data has been passed over,
    // so that reading can go on with the next member.
    if (name.empty() || name == "..") return true;
    // The current table size is the index this entry gets from the push below, so nothing may be
    // pushed or dropped in between. A mode without type bits counts as a regular file.
    if ((type == TYPE_FILE || type == 0) && h.nlink > 1) links[{h.dev, h.ino}].push_back(table.entries.size());
    Entry e;
    e.name = std::move(name);
    e.is_dir = type == TYPE_DIR;
    if (!e.is_dir) e.size = h.filesize;
    e.link_target = std::move(target);
    e.unix_mode = uint32_t(h.mode);
    e.mtime = Time{int64_t(h.mtime), 0};
    Locator loc;
    // The crc form's writer sums regular files only (a link's check is 0), so only those are checked.
    const bool summed = h.form == Form::Crc && (type == TYPE_FILE || type == 0);
    // Links get a locator as well, so extracting one gives the bytes of its target.
    if (!e.is_dir) loc = {summed ? Locator::Summed : Locator::Plain, uint32_t(h.check), data_start, h.filesize};
    table.push(std::move(e), loc);
    return true;
}

}  // namespace

Result<std::unique_ptr<Archive>> open(PayloadSource payload, const char* format_name, uint64_t physical_size,
                                      std::optional<std::string> comment, std::optional<Error> damage) {
    ZK_TRY(reader, payload_decoder(payload));
    Stream s(std::move(reader));
    EntryTable<Locator> table;
    std::map<std::pair<uint64_t, uint64_t>, std::vector<size_t>> links;
    bool listed_any = false;
    for (;;) {
        auto more = read_member(s, listed_any, table, links);
        if (!more) {
            // Damage after the first member keeps what was listed before it; the batch reports it.
            if (!listed_any || more.error().tag() == Error::Tag::Cancelled) return std::unexpected(more.error());
            // Damage the caller already found in the payload takes precedence over what the
            // listing meets.
            if (!damage) damage = more.error();
            break;
        }
        // Set for dropped members too, so later damage can leave an archive with few entries or
        // none instead of failing the open.
        listed_any = true;
        if (*more) continue;
        if (auto rest = s.drain(); !rest && !damage) damage = rest.error();
        break;
    }
    // newc and crc store a linked file's data once, under one of its names; the others get it too.
    for (const auto& [key, members] : links) {
        // The first name with data supplies the others: sizes 0, 0 and 500 become 500 for all
        // three. Names that carry their own data stay as they are, and if all are empty nothing
        // changes.
        const Locator* data = nullptr;
        for (size_t i : members)
            if (table.locators[i].kind != Locator::NoData && table.locators[i].size != 0) {
                data = &table.locators[i];
                break;
            }
        if (!data) continue;
        const Locator source = *data;
        for (size_t i : members)
            if (table.locators[i].kind != Locator::NoData && table.locators[i].size == 0) {
                // The whole locator is copied, with its kind and check, so the crc form's sum is
                // verified under the linked names as well.
                table.locators[i] = source;
                table.entries[i].size = source.size;
            }
    }
    // Comes after the links are resolved, because those hold indices into the table.
    util::add_implied_dirs(table, Locator{});

    ArchiveInfo info;
    if (comment) info.comment = std::move(comment);
    else if (payload.kind != PayloadKind::Unknown) info.comment = std::string("payload: cpio.") + payload_name(payload.kind);
    info.format_name = format_name;
    info.physical_size = physical_size;
    info.solid = payload.kind != PayloadKind::Unknown;
    // The payload is moved last, as its kind is still needed for the comment and the solid flag
    // above.
    return std::unique_ptr<Archive>(
        std::make_unique<CpioArchive>(std::move(payload), std::move(table), std::move(info), std::move(damage)));
}

Result<std::unique_ptr<Archive>> open_file(SharedSource source) {
    auto head = source.read_vec_up_to(0, 8);
    if (!head) return std::unexpected(Error::from_io(head.error()));
    // Read before the source is moved into the payload in the next statement.
    const uint64_t length = source.len();
    return open(PayloadSource{std::move(source), sniff_payload(*head)}, "Cpio", length);
}

}  // namespace relic::cpio
