// Opening a 7z archive: where it starts, its header (asking for a password when it is encrypted) and
// the entry list and archive record built from its database.
#include <algorithm>
#include <cstring>

#include "arkiv/backend/common/password.hpp"
#include "arkiv/backend/sevenz/backend.hpp"
#include "arkiv/detect.hpp"
#include "arkiv/pool.hpp"
#include "arkiv/readers.hpp"
#include "codecs/crypto.hpp"
#include "codecs/utf8.hpp"
#include "containers/sevenz/methods.hpp"

namespace arkiv::backend::sevenz {
namespace {

namespace sz = containers::sevenz;
using codecs::io::IoResult;


// The archive as a window of the source: position 0 is the signature header.
class Window final : public codecs::io::SeekReader {
public:
    // The inner reader must already stand at start, because reading begins without a seek.
    Window(std::unique_ptr<codecs::io::SeekReader> inner, uint64_t start, uint64_t length)
        : inner_(std::move(inner)), start_(start), length_(length) {}
    IoResult<size_t> read(std::span<uint8_t> out) override {
        if (pos_ >= length_) return 0;
        // Reads are cut at the window's end: with length 100 and position 90, a 4096-byte request
        // asks the inner reader for 10 bytes.
        auto n = inner_->read(out.first(size_t(std::min<uint64_t>(out.size(), length_ - pos_))));
        if (n) pos_ += *n;
        return n;
    }
    IoResult<uint64_t> seek(int64_t offset, codecs::io::Whence whence) override {
        auto p = codecs::io::resolve_seek(pos_, length_, offset, whence);
        if (!p) return p;
        // The inner reader moves first and pos_ follows only on success, so a failed inner seek
        // leaves the window's position as it was.
        if (auto s = inner_->seek(int64_t(start_ + *p), codecs::io::Whence::Start); !s) return s;
        pos_ = *p;
        return pos_;
    }
    IoResult<uint64_t> size() override { return length_; }

private:
    std::unique_ptr<codecs::io::SeekReader> inner_;
    uint64_t start_, length_;
    uint64_t pos_ = 0;
};

// The archive's file name without its last extension; "data" when the path has no final name.
std::string default_name(const std::string& path_text) {
    // Trailing slashes and "/." parts are peeled off in turn, as each can uncover the other:
    // "a/b.tar.7z/./" becomes "a/b.tar.7z", and the result is then "b.tar".
    std::string p = path_text;
    for (;;) {
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        if (p.size() >= 2 && p.ends_with("/.")) {
            p.resize(p.size() - 2);
            continue;
        }
        break;
    }
    const size_t slash = p.rfind('/');
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    if (name.empty() || name == ".." || name == "." || name == "/") return "data";
    const size_t dot = name.rfind('.');
    // A dot in first place starts a hidden name and not an extension, so ".7z" stays whole.
    if (dot != std::string::npos && dot != 0) name.resize(dot);
    return codecs::utf8_lossy(name);
}

std::string block_method_text(const sz::Block& b) {
    std::string text;
    // Coders are listed from last to first: methods stored as A, B read "B A".
    for (auto it = b.coders.rbegin(); it != b.coders.rend(); ++it) {
        if (!text.empty()) text += ' ';
        text += sz::method_text(it->method);
    }
    return text;
}

}  // namespace

// The options point at the password member of this same object, so they must not be used after it
// is gone, and a plain copy would still point into the original.
DecodeSetup::DecodeSetup(const std::optional<Password>& pw, const OpContext& ctx) {
    if (pw) {
        // Deriving the password form comes after the crypto start-up, which is skipped when there
        // is no password.
        codecs::start_crypto();
        password = sz::password_form(pw->bytes());
    }
    options.password = password ? &*password : nullptr;
    options.threads = ctx.thread_count();
    options.memory_limit = ctx.memory_limit;
    options.parallel = [](uint32_t threads, size_t count, const std::function<void(size_t, size_t)>& body) {
        pool::for_each_piece(threads, count, body);
    };
}

// Accepts the signature at the very beginning, giving offset 0, or a 7z archive embedded in an
// executable, giving the offset where it was found. The source is moved into the result only once
// one of these has matched.
Result<OpenedSource> open_source(ArchiveSource source, const OpContext& ctx) {
    auto reader = source.open_reader();
    if (!reader) return fail(Error::io(reader.error()));
    uint8_t head[32];
    auto got = codecs::io::read_full(**reader, head);
    if (!got) return fail(Error::io(got.error()));
    // A source shorter than 32 bytes is no read error, so the count is checked before the six
    // signature bytes are compared.
    if (*got >= 6 && std::memcmp(head, sz::SIGNATURE, 6) == 0) return OpenedSource{std::move(source), 0};
    if (is_executable(std::span(head, *got))) {
        auto found = find_embedded_archive(source, ctx);
        if (!found) return fail(found.error());
        // An executable carrying some other archive format, or none, falls through to the
        // unknown-format error.
        if (*found && (*found)->format == Format::SevenZip) return OpenedSource{std::move(source), (*found)->offset};
    }
    return fail(Error::unknown_format());
}

// Gives each caller a reader of its own, positioned at the archive's first byte, so no read
// position is shared between decodes.
IoResult<std::unique_ptr<codecs::io::SeekReader>> reopen_source(const ArchiveSource& source, uint64_t start) {
    auto reader = source.open_reader();
    if (!reader) return std::unexpected(reader.error());
    auto length = (*reader)->seek(0, codecs::io::Whence::End);
    if (!length) return std::unexpected(length.error());
    // The length is taken anew because the file may have shrunk since it was opened; without this
    // check, the subtraction below would wrap round to a huge window.
    if (start > *length) return codecs::io::io_fail(codecs::io::IoKind::Other, "7z source changed");
    if (auto s = (*reader)->seek(int64_t(start), codecs::io::Whence::Start); !s) return std::unexpected(s.error());
    return std::unique_ptr<codecs::io::SeekReader>(std::make_unique<Window>(std::move(*reader), start, *length - start));
}

// The first try uses no password. A password error leads to a question and another try with a
// fresh reader, until the header reads, the user stops answering, or an unrelated error comes up
// before any password was given.
Result<Header> read_header(const ArchiveSource& source, uint64_t start, const std::string& label, const OpContext& ctx) {
    common::PasswordSupply passwords(ctx, label, std::nullopt);
    for (;;) {
        if (auto c = ctx.checkpoint(); !c) return fail(c.error());
        auto reader = reopen_source(source, start);
        if (!reader) return fail(Error::io(reader.error()));
        // Noted before the password is taken out of the supply. It becomes the header's
        // names_encrypted, since a password is asked for here only when the header would not read
        // without one.
        const bool asked = passwords.current().has_value();
        DecodeSetup setup(passwords.current(), ctx);
        auto db = sz::read_archive(**reader, setup.options);
        if (db) return Header{std::move(*db), passwords.take(), asked};
        Error e = map_error(db.error());
        const bool password_problem = e.tag() == Error::Tag::PasswordRequired || e.tag() == Error::Tag::WrongPassword;
        // Once a password was given, any failure to read the header is put down to it.
        if (!password_problem && !asked) return fail(std::move(e));
        if (!passwords.ask()) return fail(passwords.give_up());
    }
}

// Entry i of the result describes entry i of the database. Extraction uses one index for both
// lists, so nothing may be skipped or reordered here.
std::vector<Entry> build_entries(const sz::Database& db, const std::string& path_text) {
    const std::string fallback = default_name(path_text);
    std::vector<std::string> block_texts;
    block_texts.reserve(db.blocks.size());
    for (const auto& b : db.blocks) block_texts.push_back(block_method_text(b));
    std::vector<Entry> out;
    out.reserve(db.entries.size());
    for (size_t i = 0; i < db.entries.size(); ++i) {
        const sz::Entry& s = db.entries[i];
        Entry e;
        e.size = s.size;
        // A zero is left unset, so the entry shows no packed size instead of a size of 0.
        if (s.packed_size != 0) e.packed_size = s.packed_size;
        e.name = s.name;
        // Names end up with forward slashes and no trailing one: "dir\sub\" becomes "dir/sub". A
        // name that is empty after this takes the archive's own name.
        std::replace(e.name.begin(), e.name.end(), '\\', '/');
        while (!e.name.empty() && e.name.back() == '/') e.name.pop_back();
        if (e.name.empty()) e.name = fallback;
        const auto block = db.entry_block[i];
        if (block) {
            e.method = block_texts[*block];
            // Encryption belongs to the block, so all entries in an encrypted block carry the
            // flag.
            if (db.blocks[*block].encrypted()) e.flags |= ENTRY_ENCRYPTED;
        }
        if (s.attributes) {
            const uint32_t a = *s.attributes;
            // Bit 0x8000 says that the upper half holds a Unix mode, and it is masked out of the
            // plain attributes. 0x81A48020 gives attributes 0x20 and mode 0x81A4, a regular file
            // with permissions 0644.
            e.attributes = a & 0x7FFF;
            if ((a & 0x8000) && (a >> 16) != 0) e.unix_mode = a >> 16;
        }
        e.crc32 = s.crc;
        if (s.modified) e.modified = Timestamp::from_filetime(*s.modified);
        if (s.created) e.created = Timestamp::from_filetime(*s.created);
        if (s.accessed) e.accessed = Timestamp::from_filetime(*s.accessed);
        e.index = uint32_t(i);
        // 0x10 is the Windows directory attribute, and 0xA000 under the mask 0xF000 is the Unix
        // symlink type. The folder test comes first and wins when both hold.
        if (s.folder || (s.attributes && (*s.attributes & 0x10)))
            e.kind = EntryKind::Folder;
        else if (e.unix_mode && (*e.unix_mode & 0xF000) == 0xA000)
            e.kind = EntryKind::Symlink;
        out.push_back(std::move(e));
    }
    return out;
}

// Source, header and entry list are worked out in that order, and any failure returns before a
// backend exists. The moves come last because the entry list and the record still read the
// database, source and path.
Result<std::unique_ptr<SevenZBackend>> SevenZBackend::open(ArchiveSource source, std::string path_text, Format format,
                                                           const OpContext& ctx) {
    if (auto c = ctx.checkpoint(); !c) return fail(c.error());
    auto opened = open_source(std::move(source), ctx);
    if (!opened) return fail(opened.error());
    auto header = read_header(opened->source, opened->start, path_text, ctx);
    if (!header) return fail(header.error());
    std::unique_ptr<SevenZBackend> b(new SevenZBackend());
    b->entries_ = build_entries(header->database, path_text);
    b->info_.label = path_text;
    // These views point into the strings of entries_, which must stay unchanged until the joined
    // text is built.
    std::vector<std::string_view> methods;
    for (const auto& e : b->entries_)
        if (e.method) methods.push_back(*e.method);
    // Sorting brings equal texts together, as unique removes only neighbours: "LZMA2", "Copy",
    // "LZMA2" becomes "Copy, LZMA2".
    std::sort(methods.begin(), methods.end());
    methods.erase(std::unique(methods.begin(), methods.end()), methods.end());
    if (!methods.empty()) {
        std::string joined;
        for (auto m : methods) {
            if (!joined.empty()) joined += ", ";
            joined += m;
        }
        b->info_.method = std::move(joined);
    }
    b->info_.packed_size = opened->source.size();
    b->info_.count_entries(b->entries_);
    b->info_.volumes = opened->source.volume_count();
    b->info_.solid = header->database.solid;
    b->info_.names_encrypted = header->names_encrypted;
    b->info_.format = format;
    b->source_ = std::move(opened->source);
    b->start_ = opened->start;
    b->database_ = std::move(header->database);
    b->label_ = std::move(path_text);
    // The password that opened the header is kept, so extraction starts with it and need not ask
    // again.
    b->password_ = std::move(header->password);
    return b;
}

Result<std::unique_ptr<Backend>> open(const ArchiveSource& source, const Detection& d, const OpContext& ctx) {
    auto b = SevenZBackend::open(source, source.opened_path().string(), d.format, ctx);
    if (!b) return fail(b.error());
    return std::unique_ptr<Backend>(std::move(*b));
}

}  // namespace arkiv::backend::sevenz
