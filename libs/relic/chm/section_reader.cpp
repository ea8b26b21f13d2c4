/*
 * Decodes items out of the sections set up when the archive was opened. locate turns an entry
 * index into a directory item and its section; stored items are then copied straight from the
 * source, and compressed ones are read through a SectionReader, which decodes one 32 KiB frame at
 * a time. Decoding can begin only at a reset point, so a reader starts at or before the wanted
 * offset and the bytes in between are thrown away. extract_batch avoids repeating that work by
 * grouping items by section and reading them in order.
 */
#include <algorithm>

#include "codecs/try.hpp"
#include "relic/chm/chm.hpp"
#include "relic/util/copy.hpp"
#include "relic/util/in_order.hpp"
#include "relic/util/writers.hpp"

namespace relic::chm {

namespace {

// Frames decode into 32 KiB; a reset table claiming far more compressed bytes for one is damaged.
constexpr uint64_t MAX_FRAME_INPUT = 1 << 20;

Error bad_reset_table() { return Error::corrupt("bad CHM reset table"); }

}  // namespace

// The division rounds down. With an interval of 2 the span is 65536 bytes, so offset 200000 gives
// 3 * 65536 = 196608. reset_interval must not be zero.
uint64_t restart_point(const Section& section, uint64_t offset) {
    const uint64_t span = uint64_t(section.reset_interval) * FRAME;
    return offset / span * span;
}

// start must come from restart_point, since the new decoder holds no earlier data for matches to
// refer to. The reader keeps a reference to section, so the section must outlive it.
Result<std::unique_ptr<SectionReader>> SectionReader::open(const SharedSource& source, uint64_t content_offset,
                                                           const Section& section, uint64_t start) {
    ZK_TRY(decoder, codec::lzx::Decoder::create(section.window_bits, false));
    const uint64_t data_pos = content_offset + section.data_offset;
    // The unsigned sum wraps on overflow and then comes out smaller than content_offset.
    if (data_pos < content_offset) return std::unexpected(Error::corrupt("unexpected end of data"));
    return std::unique_ptr<SectionReader>(new SectionReader(source, section, std::move(decoder), data_pos, start / FRAME));
}

// Frames must be decoded in order from a reset point, because the decoder carries state from one
// to the next. The frame must also begin before the section's decoded end, or the size worked out
// below would wrap.
Result<std::span<const uint8_t>> SectionReader::decode_frame(uint64_t frame, bool full_last) {
    const auto& table = *section_.reset_table;
    if (frame >= table.size()) return std::unexpected(Error::corrupt("CHM reset table too short"));
    const uint64_t begin = table[size_t(frame)];
    // A frame's compressed bytes run up to the next frame's start, or to the end of the section's
    // data for the last table entry. The limit on the difference is checked before the read, so a
    // damaged table cannot cause a huge one.
    const uint64_t end =
        frame + 1 < table.size() ? std::min(section_.data_length, table[size_t(frame) + 1]) : section_.data_length;
    if (end < begin || end - begin > MAX_FRAME_INPUT) return std::unexpected(bad_reset_table());
    if (data_pos_ > UINT64_MAX - begin) return std::unexpected(Error::corrupt("unexpected end of data"));
    ZK_TRY(input, source_.read_exact_vec(data_pos_ + begin, end - begin));
    input_ = std::move(input);
    // The last frame may be partial: a section of 70000 bytes has 70000 - 65536 = 4464 left in
    // frame 2. Even when the frame is decoded whole, only these n bytes are returned.
    const uint64_t n = std::min(section_.uncompressed_length - frame * FRAME, FRAME);
    ZK_TRY(out, decoder_.decode(input_, uint32_t(full_last ? FRAME : n), frame % section_.reset_interval != 0));
    return out.first(size_t(n));
}

Result<void> SectionReader::next_frame() {
    const bool last = (frame_ + 1) * FRAME >= section_.uncompressed_length;
    // Some compilers pad the last frame to a whole 32 KiB and let its final match run past the
    // section's end; such a frame only decodes whole. Another may end it exactly, so when the
    // whole frame fails the span is decoded again from its reset point with the exact size.
    auto out = decode_frame(frame_, last && !exact_last_);
    // Only corrupt data is worth a second attempt; other errors are passed on. exact_last_ stays
    // set, so the whole-frame attempt is made at most once per reader.
    if (!out && last && !exact_last_ && out.error().tag() == Error::Tag::Corrupt) {
        exact_last_ = true;
        ZK_TRY(fresh, codec::lzx::Decoder::create(section_.window_bits, false));
        decoder_ = std::move(fresh);
        // The failed attempt used up the decoder's state, so a new one is fed the earlier frames
        // of the span again and their output is dropped. With an interval of 4 and frame 6
        // failing, frames 4 and 5 are decoded before 6.
        for (uint64_t f = restart_point(section_, frame_ * FRAME) / FRAME; f < frame_; ++f) ZK_CHECK(decode_frame(f, false));
        out = decode_frame(frame_, false);
    }
    if (!out) return std::unexpected(out.error());
    output_ = *out;
    output_pos_ = 0;
    ++frame_;
    return {};
}

codecs::io::IoResult<size_t> SectionReader::read(std::span<uint8_t> out) {
    // A new frame is decoded only when the current one is used up, so one call returns at most
    // what is left of one frame and may give less than was asked for.
    while (output_pos_ == output_.size()) {
        // This is the frame count rounded up, written without an addition to the length that could
        // overflow: 70000 bytes give 2 + 1 = 3 frames. Zero bytes mark the end.
        if (frame_ >= section_.uncompressed_length / FRAME + (section_.uncompressed_length % FRAME != 0)) return size_t(0);
        if (auto f = next_frame(); !f) return std::unexpected(f.error().into_io());
    }
    const size_t n = std::min(out.size(), output_.size() - output_pos_);
    std::copy_n(output_.begin() + ptrdiff_t(output_pos_), n, out.begin());
    output_pos_ += n;
    return n;
}

// Extraction goes through here so that a folder, a bad section number and an unusable section are
// told apart before any data is read. The returned section pointer refers into the archive and
// must not outlive it.
Result<std::optional<Located>> locate(const ChmArchive& archive, size_t index) {
    if (index >= archive.entries().size()) return std::unexpected(index_out_of_range(index));
    const auto& locator = archive.locators()[index];
    if (!locator) return std::optional<Located>();
    if (locator->section >= archive.sections().size()) return std::unexpected(Error::corrupt("bad CHM section index"));
    const Section& section = archive.sections()[size_t(locator->section)];
    if (!section.usable) return std::unexpected(Error::unsupported("CHM section method " + section.method));
    if (locator->section != 0) {
        // A sum that would overflow is set to the highest value, so the comparison below does not
        // see a small wrapped number. Section 0 has no decoded length to compare with and skips
        // this test.
        const uint64_t end = locator->offset > UINT64_MAX - locator->length ? UINT64_MAX : locator->offset + locator->length;
        if (end > section.uncompressed_length) return std::unexpected(Error::corrupt("CHM item beyond its section"));
    }
    return std::optional<Located>(Located{*locator, &section});
}

Result<uint64_t> ChmArchive::extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) {
    ZK_TRY(located, locate(*this, index));
    if (!located) return uint64_t(0);
    const DirEntry& item = located->item;
    util::ProgressWriter writer(sink, progress);
    if (item.section == 0) {
        if (item.offset > UINT64_MAX - content_offset_) return std::unexpected(Error::corrupt("unexpected end of data"));
        return util::copy_range(source_, content_offset_ + item.offset, item.length, writer, progress);
    }
    const uint64_t start = restart_point(*located->section, item.offset);
    ZK_TRY(reader, SectionReader::open(source_, content_offset_, *located->section, start));
    // Drops the decoded bytes between the reset point and the item. An item at 200000 read from
    // 196608 has 3392 bytes skipped.
    ZK_CHECK(util::skip_bytes(*reader, item.offset - start, progress));
    return util::copy_exact(*reader, item.length, writer, progress);
}

// Stored items, folders and items that cannot be located are handled at once, in the order given.
// Items in compressed sections are queued and come afterwards, section by section. One item's
// failure does not stop the others: the first error is kept and returned at the end.
Result<void> ChmArchive::extract_batch(std::span<const size_t> indices, PasswordBytes password, BatchSink& sink) {
    std::vector<std::vector<util::OrderedItem>> per_section(sections_.size());
    std::optional<Error> first_error;
    for (size_t index : indices) {
        auto located = locate(*this, index);
        if (located && *located && (*located)->item.section != 0) {
            const DirEntry& item = (*located)->item;
            per_section[size_t(item.section)].push_back({index, item.offset, item.length});
            continue;
        }
        auto writer = sink.open_writer(index);
        if (!writer) return std::unexpected(Error::from_io(writer.error()));
        // The sink may give no writer for an item, which is then passed over without a report.
        if (!*writer) continue;
        if (!located) {
            writer->reset();
            sink.finish_item(index, std::unexpected(located.error()));
            if (!first_error) first_error = located.error();
            continue;
        }
        GoOn go_on;
        auto done = extract(index, password, **writer, go_on);
        // The writer is released before finish_item, so the output is closed by the time the sink
        // hears of the result.
        writer->reset();
        if (done) {
            // The item is complete at this point, so it is still reported even when the sink asks
            // to stop.
            const bool go = sink.should_continue(*done);
            sink.finish_item(index, done);
            if (!go) return std::unexpected(Error::cancelled());
        } else {
            sink.finish_item(index, done);
            if (!first_error) first_error = done.error();
        }
    }
    // Section 0 items were never queued, so the loop starts at 1.
    for (size_t s = 1; s < per_section.size(); ++s) {
        if (per_section[s].empty()) continue;
        const Section& section = sections_[s];
        util::OrderedStream stream{
            .open_stream = [this, &section](uint64_t start) -> Result<std::unique_ptr<codecs::io::Reader>> {
                ZK_TRY(reader, SectionReader::open(source_, content_offset_, section, start));
                return std::unique_ptr<codecs::io::Reader>(std::move(reader));
            },
            .stream_start = [&section](uint64_t offset) { return restart_point(section, offset); },
            .with_digest = false,
            .verify = util::accept_item,
        };
        auto done = util::extract_in_order(std::move(per_section[s]), stream, sink);
        if (done) continue;
        // A cancellation ends the batch at once, while any other failure is noted and the next
        // section is still tried.
        if (done.error().tag() == Error::Tag::Cancelled) return done;
        if (!first_error) first_error = done.error();
    }
    if (first_error) return std::unexpected(std::move(*first_error));
    return {};
}

}  // namespace relic::chm
