/*
 * Shows one compressed stream as an archive whose single entry has index 0. The entry and the
 * archive info are filled once in create, while opening, extracting and testing each start a new
 * decoding from source_ and so share no read position. Extraction copies the decoded bytes into a
 * file supplied by the sink; testing merely counts them. When copying fails, Cancelled and
 * LimitExceeded end the run as errors, and other failures are recorded against the entry.
 */
#include "arkiv/backend/single/backend.hpp"

#include <algorithm>

#include "arkiv/backend/common/sink.hpp"
#include "arkiv/backend/tar/names.hpp"
#include "codecs/utf8.hpp"

namespace arkiv {
bool selection_contains(const std::optional<std::vector<uint32_t>>& selection, uint32_t index) {
    return !selection || std::find(selection->begin(), selection->end(), index) != selection->end();
}
}  // namespace arkiv

namespace arkiv::backend::single {

namespace {

bool ends_with_lowered(const std::string& lowered, std::string_view suffix) {
    // The name must be longer than the suffix, so a file called just ".gz" is not cut down to an
    // empty name.
    return lowered.size() > suffix.size() && lowered.compare(lowered.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::string member_name(const std::filesystem::path& path, Format format) {
    std::filesystem::path leaf = path.filename();
    std::string raw = leaf.string();
    if (raw.empty() || raw == "." || raw == "..") return std::string();
    std::string name = codecs::utf8_lossy(raw);
    // Lowering ASCII letters alone keeps the byte length, so a suffix matched in `lowered` can be
    // cut from `name` at the same place.
    std::string lowered = name;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    for (std::string_view ext : info(format).extensions) {
        std::string suffix(1, '.');
        suffix.append(ext);
        if (ends_with_lowered(lowered, suffix)) return name.substr(0, name.size() - suffix.size());
    }
    // No known extension matched, so the last dot decides: "notes.bin" gives "notes". A dot in
    // first place does not count, and ".data" stays whole.
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

std::unique_ptr<SingleBackend> SingleBackend::create(std::string label, Format format, uint32_t volumes,
                                                     std::string method, MemberFacts facts,
                                                     stream::StreamSource source, uint64_t packed_size) {
    Entry entry;
    entry.size = facts.size;
    entry.packed_size = packed_size;
    entry.name = std::move(facts.name);
    // Copied here because the same string is moved into the archive info below.
    entry.method = method;
    entry.modified = facts.modified;
    ArchiveInfo info;
    info.label = std::move(label);
    info.method = std::move(method);
    info.packed_size = packed_size;
    // An unknown size stays absent in the entry but counts as 0 in the archive's total.
    info.unpacked_size = facts.size.value_or(0);
    info.files = 1;
    info.volumes = volumes;
    info.format = format;
    return std::unique_ptr<SingleBackend>(new SingleBackend(std::move(info), std::move(entry), std::move(source)));
}

Result<EntryStream> SingleBackend::open_entry(uint32_t index, const OpContext&) {
    if (index != 0) return fail(entry_index_out_of_range());
    return source_.open();
}

Result<ExtractSummary> SingleBackend::extract(const ExtractRequest& request, const OpContext& ctx) {
    std::error_code ec;
    // Comes before the selection test, so the destination folder exists even when the entry is not
    // selected.
    std::filesystem::create_directories(request.destination, ec);
    if (ec) return fail(Error::io(codecs::io::IoError::from_errno(ec.value())));
    if (!selection_contains(request.selection, 0)) return ExtractSummary{};

    auto sink = common::ExtractSink::create(request, ctx, info_.packed_size);
    const Entry& entry = entries_[0];
    ctx.progress->set_total(entry.size.value_or(0));
    auto output = sink.open_output(entry);
    if (!output) return fail(output.error());
    // Success without a file means there is nothing to write; decoding is skipped and the sink's
    // summary is still returned.
    if (*output) {
        common::OutputFile& file = **output;
        // Decoding runs ahead of the writes on a thread of its own.
        auto decoded = source_.open_ahead();
        if (!decoded) {
            file.close();
            return fail(decoded.error());
        }
        uint64_t running = 0;
        auto copied = common::copy(**decoded, file, ctx, running);
        // The path is taken while the file is open, because finish_file needs it after the close.
        std::filesystem::path path = file.path();
        file.close();
        if (copied) {
            sink.finish_file(entry, path, std::nullopt);
        } else {
            const Error& e = copied.error();
            bool stops = e.tag() == Error::Tag::Cancelled || e.tag() == Error::Tag::LimitExceeded;
            // A partial file is never left behind: it fails like any other broken entry (and is
            // removed unless keep_broken) before the run stops.
            sink.finish_file(entry, path, e.display());
            if (stops) return fail(e);
            // A limit noted by the sink ends the run too, even if the copy's error carries another
            // tag.
            if (sink.limit_hit()) return fail(Error::limit_exceeded("unpacked size"));
        }
    }
    return sink.finish();
}

Result<TestSummary> SingleBackend::test(const std::optional<std::vector<uint32_t>>& selection, const OpContext& ctx) {
    TestSummary summary;
    if (!selection_contains(selection, 0)) return summary;
    auto decoded = source_.open();
    // A decoder that cannot be opened fails the whole test, unlike data that breaks later, which
    // becomes an entry in `failures`.
    if (!decoded) return fail(decoded.error());
    codecs::io::CountingWriter counter;
    uint64_t running = 0;
    auto copied = common::copy(**decoded, counter, ctx, running);
    if (copied) {
        summary.entries = 1;
    } else {
        const Error& e = copied.error();
        if (e.tag() == Error::Tag::Cancelled || e.tag() == Error::Tag::LimitExceeded) return fail(e);
        summary.failures.push_back({entries_[0].name, e.display()});
    }
    // Set on both ways, so after a failure it still tells how many bytes were decoded before it.
    summary.bytes = counter.count;
    return summary;
}

}  // namespace arkiv::backend::single
