/*
 * Writes an ISO 9660 image with a primary and a Joliet tree that share the same file data.
 * write_iso stages the output, write builds the node tree, and write_tree settles every size and
 * location before the first byte goes out. From there the image is written strictly front to back,
 * so each part must come in the order and length the layout planned, or the recorded sector
 * numbers would point elsewhere. The staged output is committed only after everything has been
 * written and flushed.
 */
#include "arkiv/backend/iso/write.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "arkiv/backend/iso/layout.hpp"
#include "arkiv/backend/iso/records.hpp"
#include "arkiv/backend/iso/rock_ridge.hpp"
#include "arkiv/create/counting.hpp"
#include "arkiv/create/staged.hpp"
#include "codecs/bytes.hpp"
#include "codecs/try.hpp"
#include "codecs/utf8.hpp"

namespace arkiv::backend::iso {
namespace fs = std::filesystem;
using codecs::io::IoKind;

namespace {

constexpr size_t COPY_BUFFER = 1 << 20;
constexpr std::string_view APPLICATION = "ZARNIK";

int64_t clock_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// The last normal component of a path, trailing "/" and "/." ignored.
std::optional<std::string> last_component(const fs::path& path) {
    std::string text = path.native();
    // Strips repeatedly because the endings can be mixed: "out/disc/./" loses "/", then "/.", and
    // leaves "out/disc". The size checks keep a lone "/" whole, which then yields no name.
    for (;;) {
        if (text.size() > 1 && text.back() == '/') text.pop_back();
        else if (text.size() > 1 && text.ends_with("/.")) text.resize(text.size() - 2);
        else break;
    }
    const size_t slash = text.rfind('/');
    std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    return last;
}

// Text longer than the field is cut, and shorter text is padded with spaces.
void fill_spaces(std::span<uint8_t> field, std::string_view text) {
    std::fill(field.begin(), field.end(), uint8_t(' '));
    std::copy_n(text.begin(), std::min(text.size(), field.size()), field.begin());
}

// Builds one volume descriptor sector, type 1 for the primary tree and 2 for Joliet. Both describe
// the same volume and differ in text encoding, path tables and root folder. It reads the root's
// locations and lengths, so the layout must be complete.
std::vector<uint8_t> descriptor(Tree tree, const Layout& layout, const std::vector<Node>& nodes,
                                std::string_view label) {
    const bool joliet = tree == Tree::Joliet;
    std::vector<uint8_t> d(SECTOR, 0);
    d[0] = joliet ? 2 : 1;
    std::memcpy(&d[1], "CD001", 5);
    d[6] = 1;
    auto field = [&](size_t offset, size_t width) { return std::span<uint8_t>(d).subspan(offset, width); };
    // Joliet fields hold two bytes per character, so the 32-byte label field has room for only 16
    // of the label's up to 32 characters there.
    auto text = [&](size_t offset, size_t width, std::string_view value) {
        if (joliet) ucs2_field(field(offset, width), value);
        else fill_spaces(field(offset, width), value);
    };
    text(8, 32, "");
    text(40, 32, label);
    set_both32(&d[80], layout.volume_sectors);
    if (joliet) {
        // The escape sequence "%/E" declares UCS-2 level 3; readers recognise a Joliet descriptor
        // by it.
        d[88] = 0x25;
        d[89] = 0x2F;
        d[90] = 0x45;
    }
    set_both16(&d[120], 1);
    set_both16(&d[124], 1);
    set_both16(&d[128], uint16_t(SECTOR));
    const uint32_t table_size = joliet ? layout.joliet_table_size : layout.primary_table_size;
    const uint32_t sectors = joliet ? layout.joliet_table_sectors : layout.primary_table_sectors;
    // The tables lie in the order primary little-endian, primary big-endian, Joliet little-endian,
    // Joliet big-endian. With one-sector primary tables, the Joliet pair starts two sectors after
    // FIRST_PATH_TABLE. write_tree has to write them in this same order.
    const uint32_t l_table = FIRST_PATH_TABLE + (joliet ? 2 * layout.primary_table_sectors : 0);
    set_both32(&d[132], table_size);
    codecs::set_le32(&d[140], l_table);
    codecs::set_be32(&d[148], l_table + sectors);
    const Node& root = nodes[0];
    // The root's record has 33 bytes before its name and a one-byte name, 34 in all, so it ends
    // right where the text at 190 begins. The name is a single zero byte and needs its explicit
    // length, as a plain literal would give an empty view.
    const auto root_record = directory_record(joliet ? root.joliet_location : root.primary_location,
                                              joliet ? root.joliet_length : root.primary_length, root.modified, 2,
                                              std::string_view("\0", 1), {});
    std::copy(root_record.begin(), root_record.end(), d.begin() + 156);
    // Covers three adjacent 128-byte identifiers in one go, all left blank.
    text(190, 384, "");
    text(574, 128, APPLICATION);
    text(702, 111, "");
    const auto date = descriptor_date(clock_seconds());
    for (size_t offset : {813, 830, 864}) std::copy(date.begin(), date.end(), d.begin() + offset);
    // The expiry date at 847 is left unspecified: sixteen "0" digits, then the offset byte that is
    // already zero.
    std::memset(&d[847], '0', 16);
    d[881] = 1;
    return d;
}

// Lists the folders in layout order, where a record names its parent by number and not by
// location. The primary and Joliet tables share the numbering and differ only in names and
// locations.
std::vector<uint8_t> path_table(const std::vector<Node>& nodes, const Layout& layout, Tree tree, bool big_endian) {
    std::vector<uint8_t> out;
    for (uint32_t folder : layout.directories) {
        const Node& n = nodes[folder];
        const std::string_view name =
            folder == 0 ? std::string_view("\0", 1) : tree == Tree::Primary ? n.iso_name : n.joliet_name;
        const uint32_t location = tree == Tree::Primary ? n.primary_location : n.joliet_location;
        // The root has no parent and gives its own number instead.
        const uint16_t parent = layout.directory_number[folder == 0 ? 0 : n.parent];
        out.push_back(uint8_t(name.size()));
        out.push_back(0);
        if (big_endian) {
            codecs::put_be32(out, location);
            codecs::put_be16(out, parent);
        } else {
            codecs::put_le32(out, location);
            codecs::put_le16(out, parent);
        }
        out.insert(out.end(), name.begin(), name.end());
        // Records keep an even length: "SRC" takes 8 + 3 bytes and one pad, 12 in all, while
        // "DOCS" takes 12 without one.
        if (name.size() % 2 != 0) out.push_back(0);
    }
    const uint32_t sectors = tree == Tree::Primary ? layout.primary_table_sectors : layout.joliet_table_sectors;
    // Zeros fill the table up to the whole sectors that the layout set aside for it.
    out.resize(size_t(sectors) * SECTOR, 0);
    return out;
}

Result<void> put(codecs::io::Writer& out, std::span<const uint8_t> bytes, const OpContext& ctx) {
    if (auto w = out.write(bytes); !w) return fail(Error::from_io(ctx, w.error()));
    return {};
}

// Copies exactly node.size bytes and pads the last sector. The layout has already placed the files
// that follow, so the length can't change here: a source that has grown is cut at the planned
// size, and one that has shrunk ends the job with an error.
Result<void> copy_file(codecs::io::Writer& out, const Node& node, std::vector<uint8_t>& buffer, const OpContext& ctx,
                       const create::ReadCounting& counting) {
    if (auto c = ctx.checkpoint(); !c) return c;
    if (!node.source) return fail(Error::io(codecs::io::IoError(IoKind::Other, "missing source path")));
    auto file = create::open_input_file(*node.source);
    if (!file) return fail(Error::io(file.error()));
    codecs::io::FileReader reader(std::make_shared<const codecs::io::File>(std::move(*file)));
    create::BoundedCountingReader limited(reader, node.size, counting);
    uint64_t copied = 0;
    while (copied < node.size) {
        // Checked for each buffer, so a large file can be interrupted midway.
        if (auto c = ctx.checkpoint(); !c) return c;
        const auto want = size_t(std::min<uint64_t>(buffer.size(), node.size - copied));
        auto got = limited.read(std::span(buffer).first(want));
        if (!got) return fail(Error::from_io(ctx, got.error()));
        if (*got == 0) return fail(Error::unexpected_end());
        if (auto w = put(out, std::span(buffer).first(*got), ctx); !w) return w;
        copied += *got;
    }
    static constexpr std::array<uint8_t, SECTOR> ZEROS{};
    // A size of 5000 leaves a tail of 904 bytes, so 1144 zeros follow; an exact multiple of the
    // sector size gets none.
    if (const auto tail = size_t(node.size % SECTOR); tail != 0)
        return put(out, std::span(ZEROS).first(SECTOR - tail), ctx);
    return {};
}

}  // namespace

// Makes the label from the destination's name without its last extension: "backup.tar.iso" gives
// "BACKUP_TAR". A leading dot doesn't count as an extension, so ".iso" gives "_ISO". No usable
// name, invalid UTF-8 or nothing but underscores gives "ARCHIVE".
std::string volume_label(const fs::path& destination) {
    const std::string fallback = "ARCHIVE";
    auto last = last_component(destination);
    if (!last) return fallback;
    const size_t dot = last->rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? *last : last->substr(0, dot);
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(stem.data()), stem.size());
    // Checked for the whole stem first, which is why the loop below can use each decoded character
    // without testing it.
    if (!codecs::is_valid_utf8(bytes)) return fallback;
    std::string label;
    for (size_t at = 0; at < bytes.size() && label.size() < 32;) {
        const auto c = codecs::decode_utf8(bytes, at);
        at += c->length;
        const char32_t v = c->value;
        if (v >= 'a' && v <= 'z') label.push_back(char(v - 'a' + 'A'));
        else if ((v >= 'A' && v <= 'Z') || (v >= '0' && v <= '9')) label.push_back(char(v));
        else label.push_back('_');
    }
    if (label.find_first_not_of('_') == std::string::npos) return fallback;
    return label;
}

// Fills the field with big-endian two-byte spaces and then writes the text over them as UTF-16, so
// short text ends up padded. If the field's width is odd, its last byte is left untouched.
void ucs2_field(std::span<uint8_t> field, std::string_view text) {
    const size_t units = field.size() / 2;
    for (size_t i = 0; i < units; ++i) {
        field[2 * i] = 0x00;
        field[2 * i + 1] = 0x20;
    }
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    size_t used = 0;
    for (size_t at = 0; at < bytes.size();) {
        const auto c = codecs::decode_utf8(bytes, at);
        const char32_t v = c ? c->value : codecs::REPLACEMENT_CHARACTER;
        at += c ? c->length : 1;
        const size_t need = v > 0xFFFF ? 2 : 1;
        if (used + need > units) break;  // half a surrogate pair would be no character at all
        auto put_unit = [&](uint32_t unit) {
            codecs::set_be16(&field[2 * used], uint16_t(unit));
            ++used;
        };
        // Characters above U+FFFF take two units: U+1F600 becomes D83D DE00.
        if (v > 0xFFFF) {
            put_unit(0xD800 + ((uint32_t(v) - 0x10000) >> 10));
            put_unit(0xDC00 + ((uint32_t(v) - 0x10000) & 0x3FF));
        } else {
            put_unit(uint32_t(v));
        }
    }
}

Result<ImageTotals> write_tree(codecs::io::Writer& out, std::vector<Node> nodes, std::string_view label,
                               const OpContext& ctx) {
    ZK_TRY(directories, directory_order(nodes));
    // Must run before lay_out, because it decides how long each primary record is and which bytes
    // go to the continuation areas.
    const auto spills = rock_ridge_entries(nodes);
    ZK_TRY(layout, lay_out(nodes, std::move(directories), spills));
    const auto counting = create::ReadCounting::for_job(ctx);
    ctx.progress->set_total(layout.data_bytes);

    // Sixteen empty sectors come first, so the descriptors land on sectors 16 and 17, the
    // terminator on 18 and the path tables from 19 on.
    static constexpr std::array<uint8_t, 16 * SECTOR> SYSTEM_AREA{};
    ZK_CHECK(put(out, SYSTEM_AREA, ctx));
    ZK_CHECK(put(out, descriptor(Tree::Primary, layout, nodes, label), ctx));
    ZK_CHECK(put(out, descriptor(Tree::Joliet, layout, nodes, label), ctx));
    std::vector<uint8_t> terminator(SECTOR, 0);
    terminator[0] = 255;
    std::memcpy(&terminator[1], "CD001", 5);
    terminator[6] = 1;
    ZK_CHECK(put(out, terminator, ctx));
    for (const Tree tree : {Tree::Primary, Tree::Joliet})
        for (const bool big_endian : {false, true}) ZK_CHECK(put(out, path_table(nodes, layout, tree, big_endian), ctx));
    // Each primary folder is followed directly by its continuation area; the Joliet folders come
    // after all of these, as they carry no Rock Ridge entries.
    for (size_t d = 0; d < layout.directories.size(); ++d) {
        ZK_CHECK(put(out, packed_directory(directory_records(nodes, layout.directories[d], Tree::Primary)), ctx));
        ZK_CHECK(put(out, layout.continuation[d], ctx));
    }
    for (uint32_t folder : layout.directories)
        ZK_CHECK(put(out, packed_directory(directory_records(nodes, folder, Tree::Joliet)), ctx));

    std::vector<uint8_t> buffer(COPY_BUFFER);
    // Data goes out in node order, not folder order. Folders, links and empty files take no
    // sectors.
    for (size_t i = 1; i < nodes.size(); ++i)
        if (nodes[i].has_data()) ZK_CHECK(copy_file(out, nodes[i], buffer, ctx, counting));
    // The root isn't an input item and is left out of the entry count.
    return ImageTotals{nodes.size() - 1, counting.counter->total()};
}

Result<ImageTotals> write(codecs::io::Writer& out, std::span<const create::InputItem> items, std::string_view label,
                          const OpContext& ctx) {
    ZK_TRY(nodes, build_tree(items, ctx));
    return write_tree(out, std::move(nodes), label, ctx);
}

Result<CreateSummary> write_iso(const fs::path& destination, std::span<const create::InputItem> items,
                                const CreateOptions& options, const OpContext& ctx) {
    if (auto c = ctx.checkpoint(); !c) return fail(c.error());
    auto staged = create::StagedOutput::create(destination, options.volumes());
    if (!staged) return fail(staged.error());
    ImageTotals totals;
    // The lambda gathers every failure from writing to committing in one result, since the early
    // returns inside leave only the lambda.
    auto committed = [&]() -> Result<create::Committed> {
        create::BufferedSeekWriter buffered(*staged->writer);
        ZK_TRY(written, write(buffered, items, volume_label(destination), ctx));
        totals = written;
        // Buffered bytes must reach the staged writer before it is released, and it is released
        // before the commit.
        if (auto f = buffered.flush(); !f) return fail(Error::from_io(ctx, f.error()));
        staged->writer.reset();
        return std::move(staged->output).commit();
    }();
    if (!committed) return fail(committed.error());
    CreateSummary s;
    s.entries = totals.entries;
    s.bytes = totals.bytes;
    s.size = committed->size;
    s.paths = std::move(committed->paths);
    return s;
}

}  // namespace arkiv::backend::iso
