/*
 * Turns the state of a run into TOML text and back, and keeps that text on disk beside the
 * archive's first part. Writing goes from serialize through to_text to save, which puts the new
 * text in place with one rename; reading goes from load through read_text and from_text to
 * mismatch, which compares the parsed journal with the files on disk before load hands it out. The
 * small readers stop at the first problem and pass a plain string upward, which from_text wraps
 * into a damaged-journal error. load_tail needs a journal that is already loaded, because it
 * checks the saved index against the length and checksum recorded there. pending runs the same
 * load but reduces its answer to whether there is something to resume.
 */
#include "arkiv/shrink/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "arkiv/detect.hpp"
#include "arkiv/archive.hpp"
#include "arkiv/shrink/flush.hpp"
#include "arkiv/toml_parser.hpp"
#include "arkiv/volume.hpp"
#include "codecs/checksum.hpp"
#include "codecs/try.hpp"
#include "codecs/utf8.hpp"

namespace arkiv::shrink::journal {
namespace fs = std::filesystem;
using codecs::io::IoError;
using codecs::io::IoKind;
using codecs::io::IoResult;

namespace {

// Both suffixes go on the path of the first part, whichever volume is being worked on. A changed
// suffix would leave journals already on disk unfound.
constexpr const char* JOURNAL_SUFFIX = ".zarnik-shrink";
constexpr const char* TAIL_SUFFIX = ".zarnik-tail";
// Indexed by the numeric value of JournalKind: kind_name casts the enum to an index and
// read_journal casts the index back, so the order must follow the enum. The words themselves are
// stored in journals, so a renamed one could no longer be read from an existing journal.
constexpr const char* KIND_NAMES[] = {"Zip", "SevenZip", "Tar", "Rar"};
// Bound to the numeric values of LinkKind in the same way, through to_text and read_link.
constexpr const char* LINK_NAMES[] = {"Dir", "Symbolic", "Hard"};

// ---- writing ---------------------------------------------------------------------------------

struct WriteFailure {
    const char* message;
};

// A TOML basic string: quotes, backslashes and control characters escaped.
std::string toml_string(std::string_view text) {
    std::string out = "\"";
    // Taken as unsigned so that bytes from 0x80 up, the parts of a multi-byte UTF-8 character, do
    // not turn negative and fall under the control-character test.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{:04X}", unsigned(c));
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// Collects the text line by line. A value that cannot be written only sets failure_ and the
// writing goes on, so the caller must look at failure_ before using text_. Keys are written bare,
// without quoting.
class Emitter {
public:
    void line(std::string_view key, std::string_view value) { text_ += fmt::format("{} = {}\n", key, value); }
    void number(std::string_view key, uint64_t v) {
        // toml++ reads integers as signed 64-bit; a larger offset cannot come from a real file.
        if (v > uint64_t(std::numeric_limits<int64_t>::max())) failure_ = "an error occurred when writing a value";
        line(key, std::to_string(v));
    }
    void boolean(std::string_view key, bool v) { line(key, v ? "true" : "false"); }
    void string(std::string_view key, std::string_view v) { line(key, toml_string(v)); }
    // A TOML document must be UTF-8, while a path here is any sequence of bytes. Replacing the bad
    // bytes would record the name of a different file, so the path is refused instead.
    void path(std::string_view key, const fs::path& p) {
        if (!codecs::is_valid_utf8(p.native())) failure_ = "path contains invalid UTF-8 characters";
        line(key, toml_string(p.native()));
    }
    // Each header adds one element to the named array, and the key lines after it belong to that
    // element until the next header.
    void table(std::string_view name) { text_ += fmt::format("\n[[{}]]\n", name); }
    std::string text_;
    // Null while everything could be written; a later failure replaces an earlier one.
    const char* failure_ = nullptr;
};

// ---- reading ---------------------------------------------------------------------------------

using ReadResult = std::expected<void, std::string>;

std::unexpected<std::string> invalid_type(const toml::node& n, std::string_view expected) {
    return std::unexpected(fmt::format("invalid type: {}, expected {}", arkiv::describe_toml_value(n), expected));
}

template <class U>
ReadResult read_unsigned(const toml::node& n, U& out, const char* expected) {
    const auto* v = n.as_integer();
    if (!v) return invalid_type(n, expected);
    int64_t x = v->get();
    // The negative test comes first: -1 cast to uint64_t would be 18446744073709551615 and pass as
    // a u64. For a u32 the second test turns away 4294967296; for a u64 it cannot fail, as TOML
    // integers end at the int64_t maximum.
    if (x < 0 || uint64_t(x) > std::numeric_limits<U>::max())
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", x, expected));
    out = U(x);
    return {};
}

ReadResult read_bool(const toml::node& n, bool& out) {
    const auto* v = n.as_boolean();
    if (!v) return invalid_type(n, "a boolean");
    out = v->get();
    return {};
}

ReadResult read_string(const toml::node& n, std::string& out) {
    const auto* v = n.as_string();
    if (!v) return invalid_type(n, "a string");
    out = v->get();
    return {};
}

template <size_t N>
ReadResult read_variant(const toml::node& n, const char* const (&names)[N], uint8_t& out) {
    std::string name;
    // Two spellings are accepted: the plain string "Zip", which is what to_text writes, and a
    // table with that one key and an empty value, such as { Zip = {} }.
    if (const auto* s = n.as_string()) {
        name = s->get();
    } else if (const auto* t = n.as_table(); t && t->size() == 1) {
        // The iterator holds the key-value proxy: keep it alive while they are used.
        auto first = t->begin();
        const auto& key = first->first;
        const toml::node& value = first->second;
        const auto* inner_table = value.as_table();
        const auto* inner_array = value.as_array();
        // The value under the key must be an empty table or an empty array; { Zip = 1 } is refused
        // as a wrong type.
        if (!(inner_table && inner_table->empty()) && !(inner_array && inner_array->empty()))
            return invalid_type(value, "unit variant");
        name = std::string(key.str());
    } else {
        return invalid_type(n, "enum");
    }
    // The match is exact, case included, and the position found is the number the caller casts to
    // its enum, so it is below N.
    for (size_t i = 0; i < N; ++i)
        if (name == names[i]) {
            out = uint8_t(i);
            return {};
        }
    std::string accepted = "one of ";
    for (size_t i = 0; i < N; ++i) accepted += fmt::format("{}`{}`", i ? ", " : "", names[i]);
    return std::unexpected(fmt::format("unknown variant `{}`, expected {}", name, accepted));
}

// A record given as a table (fields by key) or as an array of its values in field order.
class Fields {
public:
    // Holds pointers into the parsed document, which must outlive it. At most one of table_ and
    // array_ is set; for any other node both stay null, so check_shape has to succeed before get
    // is called.
    Fields(const toml::node& n, const char* record, size_t count) : record_(record), count_(count) {
        table_ = n.as_table();
        array_ = table_ ? nullptr : n.as_array();
        node_ = &n;
    }
    ReadResult check_shape() const {
        if (!table_ && !array_) return invalid_type(*node_, fmt::format("struct {}", record_));
        // Only the array form has a fixed length, which keeps get's index in range. A table may
        // lack keys, which get reports as null, or carry extra ones, which are ignored. So a link
        // written as an array needs all four values, though a table may omit "modified".
        if (array_ && array_->size() != count_)
            return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} elements",
                                               array_->size(), record_, count_));
        return {};
    }
    // The value of field number index named key; null when the table lacks it.
    const toml::node* get(size_t index, const char* key) const {
        if (table_) return table_->get(key);
        return array_->get(index);
    }

private:
    const char* record_;
    size_t count_;
    const toml::table* table_ = nullptr;
    const toml::array* array_ = nullptr;
    const toml::node* node_ = nullptr;
};

std::unexpected<std::string> missing(const char* key) { return std::unexpected(fmt::format("missing field `{}`", key)); }

// Declares var and returns from the enclosing function when the field is absent. It expands to two
// statements, so it cannot be the body of an unbraced if.
#define JOURNAL_REQUIRE(var, fields, index, key)          \
    const toml::node* var = (fields).get(index, key);    \
    if (!var) return missing(key)

// The index numbers give the order of the array form: ["/a/x.zip", 500] reads the same as a table
// with that path and len. Both fields are looked up before either is converted, so a missing one
// is reported ahead of a wrong type.
ReadResult read_part(const toml::node& n, Part& out) {
    Fields f(n, "Part", 2);
    if (auto r = f.check_shape(); !r) return r;
    JOURNAL_REQUIRE(path, f, 0, "path");
    JOURNAL_REQUIRE(len, f, 1, "len");
    std::string text;
    if (auto r = read_string(*path, text); !r) return r;
    out.path = fs::path(text);
    return read_unsigned(*len, out.len, "u64");
}

ReadResult read_link(const toml::node& n, Link& out) {
    Fields f(n, "Link", 4);
    if (auto r = f.check_shape(); !r) return r;
    JOURNAL_REQUIRE(path, f, 0, "path");
    JOURNAL_REQUIRE(target, f, 1, "target");
    JOURNAL_REQUIRE(kind, f, 2, "kind");
    if (auto r = read_string(*path, out.path); !r) return r;
    if (auto r = read_string(*target, out.target); !r) return r;
    uint8_t k = 0;
    if (auto r = read_variant(*kind, LINK_NAMES, k); !r) return r;
    out.kind = LinkKind(k);
    // The one optional field. It is read as a signed integer, so negative values are accepted,
    // unlike lengths and offsets.
    if (const toml::node* m = f.get(3, "modified")) {
        const auto* v = m->as_integer();
        if (!v) return invalid_type(*m, "i64");
        out.modified = v->get();
    }
    return {};
}

#undef JOURNAL_REQUIRE

// Appends in document order. When an element fails, those before it stay in out, so the caller has
// to drop the whole result, as from_text does with its Journal.
template <class T, class F>
ReadResult read_list(const toml::node& n, std::vector<T>& out, F read_one) {
    const auto* items = n.as_array();
    if (!items) return invalid_type(n, "a sequence");
    for (const auto& item : *items) {
        T value;
        if (auto r = read_one(item, value); !r) return r;
        out.push_back(std::move(value));
    }
    return {};
}

ReadResult read_journal(const toml::table& t, Journal& j) {
    const auto need = [&](const char* key) { return t.get(key); };
    const char* required[] = {"version", "kind", "parts", "tail_start", "tail_len", "tail_crc", "output",
                              "flat", "restore_times", "restore_attributes", "done", "links"};
    // Every required key is checked before any value is read, which is what makes the unchecked
    // *need(...) below valid. A key read that way must also stand in this list. "strip",
    // "committed" and "cut" are left out because they may be absent.
    for (const char* key : required)
        if (!need(key)) return missing(key);
    if (auto r = read_unsigned(*need("version"), j.version, "u32"); !r) return r;
    uint8_t kind = 0;
    if (auto r = read_variant(*need("kind"), KIND_NAMES, kind); !r) return r;
    j.kind = JournalKind(kind);
    if (auto r = read_list(*need("parts"), j.parts, read_part); !r) return r;
    if (auto r = read_unsigned(*need("tail_start"), j.tail_start, "u64"); !r) return r;
    if (auto r = read_unsigned(*need("tail_len"), j.tail_len, "u64"); !r) return r;
    if (auto r = read_unsigned(*need("tail_crc"), j.tail_crc, "u32"); !r) return r;
    std::string output;
    if (auto r = read_string(*need("output"), output); !r) return r;
    j.output = fs::path(output);
    if (auto r = read_bool(*need("flat"), j.flat); !r) return r;
    // An absent key leaves the field unset, which is kept apart from an empty string.
    if (const toml::node* s = t.get("strip")) {
        std::string strip;
        if (auto r = read_string(*s, strip); !r) return r;
        j.strip = std::move(strip);
    }
    if (auto r = read_bool(*need("restore_times"), j.restore_times); !r) return r;
    if (auto r = read_bool(*need("restore_attributes"), j.restore_attributes); !r) return r;
    // Absent means that nothing was recorded, which is not the same as 0; the field is assigned
    // only when its key exists.
    for (auto [key, field] : {std::pair{"committed", &j.committed}, std::pair{"cut", &j.cut}}) {
        if (const toml::node* n = t.get(key)) {
            uint64_t v = 0;
            if (auto r = read_unsigned(*n, v, "u64"); !r) return r;
            *field = v;
        }
    }
    if (auto r = read_bool(*need("done"), j.done); !r) return r;
    return read_list(*need("links"), j.links, read_link);
}

// toml++'s position report in the shape of a compiler message: the place, the line under a gutter
// with a mark under the problem, then the message.
std::string parse_report(std::string_view text, const toml::parse_error& e) {
    auto line_no = e.source().begin.line;
    auto column = e.source().begin.column;
    std::string_view line;
    size_t at = 0;
    for (size_t n = 1; n < line_no && at != std::string_view::npos; ++n) {
        at = text.find('\n', at);
        if (at != std::string_view::npos) ++at;
    }
    if (at != std::string_view::npos && at <= text.size()) {
        line = text.substr(at);
        line = line.substr(0, line.find('\n'));
    }
    std::string gutter(std::to_string(line_no).size(), ' ');
    return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}^\n{}\n", line_no, column, gutter,
                       line_no, line, gutter, std::string(column > 0 ? column - 1 : 0, ' '), e.description());
}

Error damaged(std::string report) { return Error::backend("shrink-extract journal is damaged: " + report); }

fs::path with_suffix(const fs::path& p, const char* suffix) { return volume::concat_name(p, suffix); }

IoResult<std::optional<std::string>> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // A missing file is an ordinary answer, an empty optional, and lets load try its next
        // candidate. Other failures are errors, with EIO standing in when errno holds nothing.
        if (errno == ENOENT) return std::optional<std::string>();
        return std::unexpected(IoError::from_errno(errno ? errno : EIO));
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(IoError::from_errno(EIO));
    if (!codecs::is_valid_utf8(text)) return codecs::io::io_fail(IoKind::InvalidData, "stream did not contain valid UTF-8");
    return std::optional<std::string>(std::move(text));
}

// Whether the journal found at journal_file describes the archive beside it; the reason otherwise.
std::optional<std::string> mismatch(const Journal& j, const fs::path& journal_file) {
    // front() relies on from_text having refused a journal without parts. The paths are compared
    // as written, so an archive moved to another folder together with its journal is refused: the
    // parts recorded would still point to the old place.
    const fs::path& first = j.parts.front().path;
    if (with_suffix(first, JOURNAL_SUFFIX) != journal_file) return "its first part is not the archive beside it";
    auto set = volume::find_members(first);
    for (size_t i = 0; i < j.parts.size(); ++i) {
        const fs::path& p = j.parts[i].path;
        if (p.parent_path() != first.parent_path()) return "a part lies in another folder";
        // When no volume set is found, only the first part counts as a member.
        bool member = set ? std::find(set->members.begin(), set->members.end(), p) != set->members.end() : i == 0;
        // Volumes already removed cannot be found by name any more; the recorded order must still
        // follow the set's own order where members remain.
        if (!member && fs::exists(p)) return "a part is not a member of the archive's volume set";
        // A repeated part would count its length twice in the total and shift the offset of all
        // that follows it.
        for (size_t k = 0; k < i; ++k)
            if (j.parts[k].path == p) return "a part is listed twice";
    }
    uint64_t total = 0;
    for (const auto& p : j.parts) {
        // Written as a subtraction because the sum itself could wrap around and look small.
        if (p.len > std::numeric_limits<uint64_t>::max() - total) return "the part lengths overflow";
        total += p.len;
    }
    // The first test makes the subtraction in the second one valid. With a total of 1000 and
    // tail_start 900, a tail_len of 100 is accepted and 101 is refused.
    if (j.tail_start > total || j.tail_len > total - j.tail_start) return "the saved index lies outside the parts";
    if (j.cut && *j.cut > total) return "the cut lies outside the parts";
    if (j.committed && *j.committed > j.tail_start) return "the progress lies past the index";
    // A first part cut to nothing (or removed) shows no format any more; one that still has bytes
    // must be of the recorded kind.
    std::error_code ec;
    // On failure file_size returns the largest possible value, which passes the first test, so ec
    // is what rules out a missing file. It must be read after the call, which the order of &&
    // ensures.
    if (fs::file_size(first, ec) > 0 && !ec) {
        // An executable in front (a self-extractor) is looked through only by a full open; its kind
        // is not compared.
        auto d = volume::detect(first);
        // A file whose format is not recognized at all passes. A recognized format without a
        // JournalKind gives an empty optional, which equals no recorded kind, and is refused.
        if (d && d->format != Format::Pe && d->format != Format::Split && kind_of(d->format) != j.kind)
            return "its kind is not the archive's format";
    }
    return std::nullopt;
}

}  // namespace

// Needs at least one part. The name comes from the recorded path and not from the disk, so it
// stays the same after the first part has been removed.
fs::path Journal::journal_path() const { return with_suffix(parts.front().path, JOURNAL_SUFFIX); }
fs::path Journal::tail_path() const { return with_suffix(parts.front().path, TAIL_SUFFIX); }

const char* kind_name(JournalKind kind) { return KIND_NAMES[uint8_t(kind)]; }

// An empty result means that the format has no journal kind.
std::optional<JournalKind> kind_of(Format format) {
    switch (format) {
        case Format::Zip: return JournalKind::Zip;
        case Format::SevenZip: return JournalKind::SevenZip;
        case Format::Tar: return JournalKind::Tar;
        case Format::Rar: return JournalKind::Rar;
        default: return std::nullopt;
    }
}

// The inverse of kind_of for the four formats it knows.
Format format_of(JournalKind kind) {
    switch (kind) {
        case JournalKind::Zip: return Format::Zip;
        case JournalKind::SevenZip: return Format::SevenZip;
        case JournalKind::Tar: return Format::Tar;
        case JournalKind::Rar: break;
    }
    return Format::Rar;
}

// All plain keys are written before the first table header, since a key after [[parts]] would be
// read as a field of that part. Unset optional fields are left out altogether.
Result<std::string> to_text(const Journal& j) {
    Emitter e;
    e.number("version", j.version);
    e.string("kind", kind_name(j.kind));
    // read_journal requires the key even for an empty list, and an empty list produces no
    // [[parts]] header to supply it. With parts present this line must not appear, as the key
    // would then be defined twice.
    if (j.parts.empty()) e.line("parts", "[]");
    e.number("tail_start", j.tail_start);
    e.number("tail_len", j.tail_len);
    e.number("tail_crc", j.tail_crc);
    e.path("output", j.output);
    e.boolean("flat", j.flat);
    if (j.strip) e.string("strip", *j.strip);
    e.boolean("restore_times", j.restore_times);
    e.boolean("restore_attributes", j.restore_attributes);
    if (j.committed) e.number("committed", *j.committed);
    if (j.cut) e.number("cut", *j.cut);
    e.boolean("done", j.done);
    if (j.links.empty()) e.line("links", "[]");
    for (const auto& p : j.parts) {
        e.table("parts");
        e.path("path", p.path);
        e.number("len", p.len);
    }
    for (const auto& l : j.links) {
        e.table("links");
        e.string("path", l.path);
        e.string("target", l.target);
        e.string("kind", LINK_NAMES[uint8_t(l.kind)]);
        // Goes through line instead of number, which takes an unsigned value and would turn a
        // negative one into a huge offset.
        if (l.modified) e.line("modified", std::to_string(*l.modified));
    }
    // Names from the archive may hold invalid UTF-8 only as U+FFFD, but check the whole text anyway.
    if (!e.failure_ && !codecs::is_valid_utf8(e.text_)) e.failure_ = "path contains invalid UTF-8 characters";
    if (e.failure_) return fail(Error::backend(std::string("cannot write shrink-extract journal: ") + e.failure_));
    // Moved explicitly, because a member of a local object is not moved by a plain return.
    return std::move(e.text_);
}

Result<Journal> from_text(std::string_view text) {
    toml::parse_result parsed = toml::parse(text);
    if (!parsed) return fail(damaged(parse_report(text, parsed.error())));
    Journal j;
    if (auto r = read_journal(parsed.table(), j); !r) return fail(damaged(r.error()));
    // Only version 1 is understood. An empty part list is refused here as well, and the rest of
    // the code depends on it: mismatch, journal_path and tail_path all call parts.front()
    // unchecked.
    if (j.version != 1 || j.parts.empty())
        return fail(Error::backend("shrink-extract journal was written by another version of Zarnik"));
    return j;
}

// The order of steps keeps a whole journal under the final name at every moment. The bytes go to a
// temporary file in the same folder, so the rename stays within one file system and replaces the
// old file at once. The flush comes before the rename, or a power cut could leave the new name on
// incomplete contents. A temporary file left by an earlier run is simply truncated.
IoResult<void> save(const fs::path& path, std::span<const uint8_t> bytes) {
    fs::path tmp = with_suffix(path, ".tmp");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    codecs::io::File file(fd);
    if (auto w = file.write_all(bytes); !w) return w;
    if (auto f = full_flush(file.fd()); !f) return f;
    file = codecs::io::File();
    if (::rename(tmp.c_str(), path.c_str()) != 0) return std::unexpected(IoError::from_errno(errno));
    sync_parent(path);
    return {};
}

// A rename changes the folder and not the file, so it survives a power cut only once the folder
// itself has been flushed. Nothing is returned, so a caller cannot learn whether the flush took
// place.
void sync_parent(const fs::path& path) {
    // The root folder and an empty path have no parent entry to flush.
    if (!path.has_relative_path()) return;
    fs::path parent = path.parent_path();
    // A bare name such as x.zip has an empty parent path, which open would reject; it lies in the
    // current folder.
    if (parent.empty()) parent = ".";
    int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)full_flush(fd);
    ::close(fd);
}

// The text is complete before the disk is touched, so a journal that cannot be expressed as TOML
// leaves the previous one in place.
Result<void> serialize(const Journal& journal) {
    ZK_TRY(text, to_text(journal));
    auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (auto r = save(journal.journal_path(), bytes); !r) return fail(Error::io(r.error()));
    return {};
}

Result<std::optional<Journal>> load(const fs::path& archive) {
    std::vector<fs::path> candidates;
    // The journal is named after the first part, so when a later volume is given, its set leads
    // there. The path as given is tried after that, and is the only candidate when no set is
    // found.
    if (auto set = volume::find_members(archive)) candidates.push_back(with_suffix(set->members.front(), JOURNAL_SUFFIX));
    candidates.push_back(with_suffix(archive, JOURNAL_SUFFIX));
    for (const auto& candidate : candidates) {
        auto text = read_text(candidate);
        if (!text) return fail(Error::io(text.error()));
        // Only a missing file moves on to the next candidate. A journal that exists but cannot be
        // parsed, or does not match the archive, ends the search with an error, so it is not
        // mistaken for having nothing to resume.
        if (!*text) continue;
        ZK_TRY(j, from_text(**text));
        if (auto why = mismatch(j, candidate)) return fail(damaged(*why));
        return std::optional<Journal>(std::move(j));
    }
    return std::optional<Journal>();
}

// The length is compared before the buffer is allocated and the checksum after reading, so a file
// of the right length with changed bytes is caught too.
Result<std::vector<uint8_t>> load_tail(const Journal& journal) {
    auto file = codecs::io::File::open_read(journal.tail_path().native());
    if (!file) return fail(Error::io(file.error()));
    auto size = file->size();
    if (!size) return fail(Error::io(size.error()));
    // A saved index longer than recorded is damaged, whatever it holds; never read more than that.
    if (*size != journal.tail_len) return fail(Error::corrupt("the saved archive index next to the archive is damaged"));
    std::vector<uint8_t> bytes(size_t(journal.tail_len));
    if (auto r = file->pread_exact(bytes, 0); !r) return fail(Error::io(r.error()));
    if (codecs::crc32_update(0, bytes) != journal.tail_crc)
        return fail(Error::corrupt("the saved archive index next to the archive is damaged"));
    return bytes;
}

}  // namespace arkiv::shrink::journal

namespace arkiv::shrink {

// A journal that cannot be read or does not match also gives an empty result, so that alone does
// not prove that no journal file is there. The path returned is the first part's, which may differ
// from the volume asked about.
std::optional<InterruptedShrink> pending(const std::filesystem::path& archive) {
    auto j = journal::load(archive);
    if (!j || !*j) return std::nullopt;
    return InterruptedShrink{(*j)->parts.front().path, (*j)->output};
}

}  // namespace arkiv::shrink
