/*
 * Writes files as uuencoded text, one section after another in a single output. write_uue stages
 * the output and calls write_section for each item of kind 0; that reads the file in large chunks
 * and passes blocks of them to encode_lines, which appends the text lines. The read buffer and the
 * line string are shared by all sections to save allocations. Chunk and block sizes are multiples
 * of the 45-byte line, so only the last line of a file can be short.
 */
#include "arkiv/backend/uue/create.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "arkiv/create/staged.hpp"

namespace arkiv::backend::uue {
namespace fs = std::filesystem;
using create::InputItem;

namespace {

constexpr size_t LINE_BYTES = 45;
// 256 whole lines; a read takes as many of these as fit in 1 MiB.
constexpr size_t BLOCK_BYTES = 256 * LINE_BYTES;
// 1048576 / 11520 gives 91 blocks, so a read takes 1048320 bytes.
constexpr size_t READ_BYTES = (size_t(1) << 20) / BLOCK_BYTES * BLOCK_BYTES;

// Takes 0 to 63. Zero becomes a backtick instead of the space that 32 + 0 would give; 63 becomes
// '_'.
char symbol(uint32_t v) { return v == 0 ? '`' : char(32 + v); }

uint32_t permission_bits(const InputItem& item) {
    struct stat st {};
    // A failing stat does not stop the run; the mode falls back to 0644. The mask below drops the
    // set-id and sticky bits.
    if (::stat(item.source.c_str(), &st) != 0) return 0644;
    return uint32_t(st.st_mode) & 0777;
}

// A line break in a name would end the begin line early and let the name forge the next lines.
std::string section_name(std::string name) {
    std::replace_if(name.begin(), name.end(), [](char c) { return c == '\r' || c == '\n'; }, '_');
    return name;
}

codecs::io::IoResult<void> write_text(codecs::io::Writer& out, std::string_view text) {
    return out.write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Result<uint64_t> write_section(codecs::io::Writer& out, const InputItem& item, std::vector<uint8_t>& buffer,
                               std::string& lines, const OpContext& ctx) {
    const uint32_t mode = permission_bits(item);
    // Opened before the begin line is written, so a file that cannot be opened leaves no half
    // section.
    auto file = create::open_input_file(item.source);
    if (!file) return fail(Error::io(file.error()));
    codecs::io::FileReader reader(std::make_shared<const codecs::io::File>(std::move(*file)));
    if (auto w = write_text(out, fmt::format("begin {:03o} {}\n", mode, section_name(item.name))); !w)
        return fail(Error::from_io(ctx, w.error()));
    uint64_t total = 0;
    for (;;) {
        auto got = codecs::io::read_full(reader, buffer);
        if (!got) return fail(Error::from_io(ctx, got.error()));
        // Reached by an empty file, or by one whose size is an exact multiple of the buffer; a
        // shorter last chunk ends the loop below.
        if (*got == 0) break;
        for (size_t at = 0; at < *got; at += BLOCK_BYTES) {
            lines.clear();
            encode_lines(std::span(buffer).subspan(at, std::min(BLOCK_BYTES, *got - at)), lines);
            if (auto w = write_text(out, lines); !w) return fail(Error::from_io(ctx, w.error()));
        }
        total += *got;
        if (*got < buffer.size()) break;
    }
    // The lone backtick is a line of length zero, which marks the end of the data.
    if (auto w = write_text(out, "`\nend\n"); !w) return fail(Error::from_io(ctx, w.error()));
    return total;
}

}  // namespace

// Appends to out. Unless it is the last call for a file, data must be a multiple of 45 bytes, or a
// short line lands in the middle. A full line takes 62 characters: the length, 60 symbols and the
// newline.
void encode_lines(std::span<const uint8_t> data, std::string& out) {
    out.reserve(out.size() + (data.size() + LINE_BYTES - 1) / LINE_BYTES * 62);
    for (size_t at = 0; at < data.size(); at += LINE_BYTES) {
        const size_t n = std::min(LINE_BYTES, data.size() - at);
        // The length counts real bytes, so a decoder can drop the fill: the single byte "A"
        // becomes "!00``".
        out += char(32 + n);
        for (size_t i = 0; i < n; i += 3) {
            // The last group of a line is filled up with zero bytes.
            const uint32_t b0 = data[at + i];
            const uint32_t b1 = i + 1 < n ? data[at + i + 1] : 0;
            const uint32_t b2 = i + 2 < n ? data[at + i + 2] : 0;
            // "Cat" is 0x436174, which splits into 16, 54, 5 and 52 and is written as "0V%T" after
            // the length '#'.
            const uint32_t group = b0 << 16 | b1 << 8 | b2;
            out += symbol(group >> 18);
            out += symbol((group >> 12) & 63);
            out += symbol((group >> 6) & 63);
            out += symbol(group & 63);
        }
        out += '\n';
    }
}

Result<CreateSummary> write_uue(const fs::path& destination, std::span<const InputItem> items, const CreateOptions&,
                                const OpContext& ctx) {
    if (auto c = ctx.checkpoint(); !c) return fail(c.error());
    auto staged = create::StagedOutput::create(destination, std::nullopt);
    if (!staged) return fail(staged.error());
    CreateSummary s;
    auto committed = [&]() -> Result<create::Committed> {
        create::BufferedSeekWriter buffered(*staged->writer);
        std::vector<uint8_t> buffer(READ_BYTES);
        std::string lines;
        for (const auto& item : items) {
            // Other kinds get no section and are not counted; if nothing is left, an empty output
            // is still committed.
            if (item.kind != 0) continue;
            if (auto c = ctx.checkpoint(); !c) return fail(c.error());
            ctx.progress->set_entry(item.name);
            auto bytes = write_section(buffered, item, buffer, lines, ctx);
            if (!bytes) return fail(bytes.error());
            s.bytes += *bytes;
            ++s.entries;
        }
        // The buffered text must reach the staged writer before that is destroyed and the output
        // committed. Any earlier failure returns without a commit.
        if (auto f = buffered.flush(); !f) return fail(Error::from_io(ctx, f.error()));
        staged->writer.reset();
        return std::move(staged->output).commit();
    }();
    if (!committed) return fail(committed.error());
    s.size = committed->size;
    s.paths = std::move(committed->paths);
    return s;
}

}  // namespace arkiv::backend::uue
