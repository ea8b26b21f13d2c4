#include "arkiv/backend/tar/backend.hpp"

#include <algorithm>
#include <cstring>
#include <deque>

#include "arkiv/backend/common/sink.hpp"
#include "arkiv/backend/tar/names.hpp"
#include "arkiv/backend/tar/records.hpp"
#include "arkiv/backend/tar/write_behind.hpp"
#include "arkiv/detect.hpp"
#include "arkiv/readers.hpp"
#include "codecs/try.hpp"

namespace arkiv::backend::tar {

using codecs::io::IoError;
using codecs::io::IoKind;
using codecs::io::IoResult;

namespace {

constexpr uint64_t CHECKPOINT_EVERY = 256;
// Writers are file-system bound; a few keep the decoder busy.
constexpr uint32_t MAX_WRITERS = 4;

// At most `left` bytes of a reader, from where it stands.
class BoundedReader final : public codecs::io::Reader {
public:
    BoundedReader(codecs::io::Reader& inner, uint64_t left) : inner_(inner), left_(left) {}
    IoResult<size_t> read(std::span<uint8_t> out) override {
        if (left_ == 0 || out.empty()) return 0;
        auto got = inner_.read(out.first(size_t(std::min<uint64_t>(out.size(), left_))));
        if (got) left_ -= *got;
        return got;
    }

private:
    codecs::io::Reader& inner_;
    uint64_t left_;
};

// The same, owning its reader.
class LimitedReader final : public codecs::io::Reader {
public:
    LimitedReader(std::unique_ptr<codecs::io::Reader> inner, uint64_t left) : inner_(std::move(inner)), bounded_(*inner_, left) {}
    IoResult<size_t> read(std::span<uint8_t> out) override { return bounded_.read(out); }

private:
    std::unique_ptr<codecs::io::Reader> inner_;
    BoundedReader bounded_;
};

// The data of one record, reached by walking the records from the start; owns the walk.
class WalkedData final : public codecs::io::Reader {
public:
    explicit WalkedData(std::unique_ptr<RecordReader> records) : records_(std::move(records)) {}
    IoResult<size_t> read(std::span<uint8_t> out) override { return records_->data().read(out); }

private:
    std::unique_ptr<RecordReader> records_;
};

// Passes a stream through and keeps its first failure, so that a failed walk tells the stream's own
// damage from a malformed tar record in intact data.
class FailureTap final : public codecs::io::Reader {
public:
    explicit FailureTap(std::unique_ptr<codecs::io::Reader> inner) : inner_(std::move(inner)) {}
    IoResult<size_t> read(std::span<uint8_t> out) override {
        auto got = inner_->read(out);
        if (!got && got.error().kind() != IoKind::Interrupted && !failure_) failure_ = got.error();
        return got;
    }
    const std::optional<IoError>& failure() const { return failure_; }

private:
    std::unique_ptr<codecs::io::Reader> inner_;
    std::optional<IoError> failure_;
};

std::optional<EntryKind> listed_kind(const Record& rec) {
    switch (rec.type) {
        case '0': case '\0': case '7':
            return !rec.path.empty() && rec.path.back() == '/' ? EntryKind::Folder : EntryKind::File;
        case 'S': return EntryKind::File;
        case '1': return EntryKind::HardLink;
        case '2': return EntryKind::Symlink;
        case '5': return EntryKind::Folder;
        default: return std::nullopt;
    }
}

// The entry a record is listed as, if any.
std::optional<Entry> listed_entry(const Record& r, uint32_t index) {
    auto kind = listed_kind(r);
    if (!kind) return std::nullopt;
    Entry e;
    e.name = normalize_name(r.path);
    if (e.name.empty()) return std::nullopt;
    e.size = *kind == EntryKind::File ? r.size : 0;
    e.packed_size = r.stored_size;
    if (r.link) e.link_target = normalize_name(*r.link);
    e.unix_mode = r.mode;
    if (r.mtime) e.modified = Timestamp{*r.mtime, r.mtime_nanos};
    e.index = index;
    e.kind = *kind;
    return e;
}

// count: the records walked so far, this one included.
EntryLocation location_of(const Record& r, uint64_t count) {
    return {count - 1, r.data_offset, r.sparse.has_value(), r.header_offset};
}

// Reads an entry's data into pieces for the open file of behind, until the data ends, reading fails
// or the file's writer has failed (the walk then skips the rest). A cancelled run ends it as a write
// error, so the file is discarded rather than kept short. The error: the run stops.
Result<CopyOutcome> feed(codecs::io::Reader& data, WriteBehind& behind, const Control& control,
                         std::optional<uint64_t> size) {
    uint64_t left = size.value_or(0);
    for (;;) {
        if (control.is_cancelled()) return CopyOutcome{CopyOutcome::WriteError, IoError(IoKind::Other, "operation cancelled")};
        if (behind.open_file_failed()) return CopyOutcome{};
        // The data never runs past the entry's size (a short one is a read error).
        if (size && left == 0) return CopyOutcome{};
        const size_t want = size ? size_t(std::min<uint64_t>(left, WriteBehind::PIECE)) : size_t(1) << 16;
        WriteBehind::Piece piece = behind.take_piece(want);
        size_t filled = 0;
        std::optional<CopyOutcome> ended;
        while (filled < want) {
            auto got = data.read({piece.bytes.data() + filled, want - filled});
            if (!got) {
                if (got.error().kind() == IoKind::Interrupted) continue;
                ended = CopyOutcome{CopyOutcome::ReadError, got.error()};
                break;
            }
            if (*got == 0) {
                ended = CopyOutcome{};
                break;
            }
            filled += *got;
        }
        left -= std::min<uint64_t>(left, filled);
        piece.size = filled;
        if (filled)
            if (auto w = behind.write(std::move(piece)); !w) return fail(w.error());
        if (ended) return *ended;
    }
}

}  // namespace

CopyOutcome copy_data(codecs::io::Reader& reader, codecs::io::Writer& output, std::optional<uint64_t> size) {
    size_t capacity = size ? size_t(std::clamp<uint64_t>(*size, 4096, 1 << 20)) : 4096;
    std::vector<uint8_t> buffer(capacity);
    for (;;) {
        auto got = reader.read(buffer);
        if (!got) {
            if (got.error().kind() == IoKind::Interrupted) continue;
            return {CopyOutcome::ReadError, got.error()};
        }
        if (*got == 0) return {};
        if (auto w = output.write(std::span(buffer).first(*got)); !w) return {CopyOutcome::WriteError, w.error()};
    }
}

Result<void> finish_entry(common::Extraction& run, const Entry& entry, common::EntryOutput output,
                          const CopyOutcome& outcome) {
    if (outcome.kind == CopyOutcome::End) return run.complete_entry(entry, std::move(output), std::nullopt);
    if (run.context().control->is_cancelled()) {
        output.discard();
        return fail(Error::cancelled());
    }
    if (auto r = run.complete_entry(entry, std::move(output), outcome.error.display()); !r) return r;
    // After a read error the rest of the stream cannot be trusted.
    if (outcome.kind == CopyOutcome::ReadError) return fail(map_error(outcome.error));
    return {};
}

Error map_error(const IoError& e) {
    if (e.kind() == IoKind::OutOfMemory) return Error::limit_exceeded("codec memory");
    if (e.kind() == IoKind::InvalidData) return Error::corrupt(e.display());
    return Error::io(e);
}

Result<std::unique_ptr<codecs::io::Reader>> open_stream(const TarSource& source, bool& seekable, bool ahead) {
    seekable = std::holds_alternative<ArchiveSource>(source);
    if (seekable) {
        auto r = std::get<ArchiveSource>(source).open_reader();
        if (!r) return fail(Error::io(r.error()));
        return std::unique_ptr<codecs::io::Reader>(std::move(*r));
    }
    const auto& decoded = std::get<stream::StreamSource>(source);
    auto r = ahead ? decoded.open_ahead() : decoded.open();
    if (!r) return fail(r.error());
    return std::move(*r);
}

Result<TarBackend::Walk> TarBackend::walk_listing(const OpContext& ctx, bool first_only) const {
    Walk walk;
    bool seekable = false;
    auto input = open_stream(source_, seekable);
    if (!input) return fail(input.error());
    RecordReader records(std::move(*input), seekable);
    for (;;) {
        if (records.count() % CHECKPOINT_EVERY == 0) {
            if (auto r = ctx.checkpoint(); !r) return fail(r.error());
        }
        auto rec = records.next();
        if (!rec) {
            walk.error = rec.error();
            break;
        }
        if (!*rec) {
            // The end of the archive is not the end of a compressed stream, whose damage only its
            // trailer may show.
            if (auto d = records.drain(*ctx.control); !d) walk.error = d.error();
            if (auto r = ctx.checkpoint(); !r) return fail(r.error());
            break;
        }
        auto entry = listed_entry(**rec, uint32_t(entries_.size()));
        if (!entry) continue;
        entries_.push_back(std::move(*entry));
        locations_.push_back(location_of(**rec, records.count()));
        if (first_only) {
            walk.stopped_early = true;
            break;
        }
    }
    walk.records = records.count();
    return walk;
}

Result<std::unique_ptr<TarBackend>> TarBackend::create(TarSource source, const std::filesystem::path& path,
                                                       Format format, const OpContext& ctx) {
    if (auto r = ctx.checkpoint(); !r) return fail(r.error());
    std::unique_ptr<TarBackend> tar(new TarBackend(std::move(source)));
    // A memory limit can stop the decoder anywhere in the stream, and the open is where a limit
    // fails: the whole listing is made now then.
    const bool defer = tar->compressed() && !ctx.memory_limit;
    ZK_TRY(walk, tar->walk_listing(ctx, defer));
    std::optional<IoError> walk_error = std::move(walk.error);

    // Once a valid header was read the file is a tar, whatever happens to the stream later: the
    // members read so far stay listed and extractable, and every run reports the damage (the member
    // whose data it cuts fails with it). Falling back to one single-stream entry would recover nothing.
    if (walk_error && !tar->entries_.empty()) {
        Error damage = map_error(*walk_error);
        if (damage.tag() == Error::Tag::LimitExceeded) return fail(std::move(damage));
        tar->damage_ = std::move(damage);
        walk_error.reset();
    }
    if (walk_error && walk.records > 0) return fail(map_error(*walk_error));
    if (tar->entries_.empty()) {
        // Nothing listed: an empty file or a zero block is an empty tar; anything else that does
        // not start with a valid header is not a tar at all.
        bool seekable = false;
        auto again = open_stream(tar->source_, seekable);
        if (!again) return fail(again.error());
        std::array<uint8_t, BLOCK> first{};
        auto got = codecs::io::read_full(**again, first);
        if (!got) return fail(Error::io(got.error()));
        bool zeros = std::all_of(first.begin(), first.end(), [](uint8_t b) { return b == 0; });
        if (*got > 0 && !zeros && !is_tar_header(first)) return fail(Error::unknown_format());
        if (walk_error) return fail(map_error(*walk_error));
    } else if (walk_error) {
        return fail(map_error(*walk_error));
    }

    ArchiveInfo& info = tar->info_;
    info.label = path.string();
    std::error_code ec;
    auto length = std::filesystem::file_size(path, ec);
    info.packed_size = ec ? 0 : length;
    info.volumes = 1;
    info.format = format;
    if (format != Format::Tar) info.inner = Format::Tar;
    if (walk.stopped_early) {
        // The stream holds a tar with at least one member; the listing starts over when asked for.
        tar->entries_.clear();
        tar->locations_.clear();
        tar->deferred_ = true;
    } else {
        info.count_entries(tar->entries_);
        std::call_once(tar->listing_once_, [&] { tar->listed_ = true; });
    }
    return tar;
}

void TarBackend::ensure_listed() const {
    if (listed_.load(std::memory_order_acquire)) return;
    std::call_once(listing_once_, [&] {
        const OpContext& ctx = std::get<stream::StreamSource>(source_).context();
        auto walk = walk_listing(ctx, false);
        // The open found a member, so whatever stops the walk now is damage past the members
        // listed: a limit or a cancel included, the open having returned already.
        if (!walk) damage_ = std::move(walk.error());
        else if (walk->error) damage_ = map_error(*walk->error);
        info_.count_entries(entries_);
        listed_.store(true, std::memory_order_release);
    });
}

bool TarBackend::listing_pending() const { return deferred_ && !listed_.load(std::memory_order_acquire); }

const ArchiveInfo& TarBackend::info() const {
    ensure_listed();
    return info_;
}

std::span<const Entry> TarBackend::entries() const {
    ensure_listed();
    return entries_;
}

const std::vector<EntryLocation>& TarBackend::locations() const {
    ensure_listed();
    return locations_;
}

Result<EntryStream> TarBackend::open_entry(uint32_t index, const OpContext& ctx) {
    ensure_listed();
    if (index >= entries_.size()) return fail(entry_index_out_of_range());
    if (auto r = ctx.checkpoint(); !r) return fail(r.error());
    const EntryLocation& loc = locations_[index];
    const uint64_t size = entries_[index].size.value_or(0);
    bool seekable = false;
    auto input = open_stream(source_, seekable);
    if (!input) return fail(input.error());
    if (seekable && !loc.sparse) {
        auto* reader = static_cast<codecs::io::SeekReader*>(input->get());
        if (auto r = reader->seek(int64_t(loc.data_offset), codecs::io::Whence::Start); !r) return fail(Error::io(r.error()));
        return std::make_unique<LimitedReader>(std::move(*input), size);
    }
    // Compressed streams and sparse files: walk to the record and stream its data from there.
    auto records = std::make_unique<RecordReader>(std::move(*input), seekable);
    for (;;) {
        auto rec = records->next();
        if (!rec) return fail(map_error(rec.error()));
        if (!*rec) return fail(Error::unexpected_end());
        if (records->count() - 1 == loc.ordinal) break;
    }
    return std::make_unique<WalkedData>(std::move(records));
}

void TarBackend::check_stream_end(RecordReader& records, size_t index, const Control& control,
                                  CopyOutcome& outcome) const {
    if (index + 1 != entries_.size() || outcome.kind != CopyOutcome::End) return;
    // A cancelled drain fails the entry as a read error, which the run then ends as Cancelled.
    if (auto d = records.drain(control); !d) outcome = CopyOutcome{CopyOutcome::ReadError, d.error()};
}

Result<void> TarBackend::extract_entries(const std::optional<std::vector<uint32_t>>& selection, common::Extraction& run) {
    if (!selection && listing_pending()) return extract_in_one_pass(run);
    ensure_listed();
    if (auto r = extract_walk(selection, run); !r) return r;
    // The run did not reach the damage the listing found (it lies past the members wanted, or after
    // the last one): it is still a damaged archive.
    if (damage_) return fail(*damage_);
    return {};
}

Result<void> TarBackend::extract_walk(const std::optional<std::vector<uint32_t>>& selection, common::Extraction& run) {
    const OpContext& ctx = run.context();
    std::vector<bool> wanted = common::expand_selection(selection, entries_);
    uint64_t total = 0;
    size_t last = entries_.size();
    bool any_sparse = false;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (!wanted[i]) continue;
        total += entries_[i].size.value_or(0);
        last = i;
        any_sparse |= locations_[i].sparse;
    }
    ctx.progress->set_total(total);
    if (last == entries_.size()) return {};

    bool seekable = false;
    // Decoding runs ahead of the walk on a thread of its own.
    auto input = open_stream(source_, seekable, true);
    if (!input) return fail(input.error());

    if (seekable && !any_sparse) {
        auto* reader = static_cast<codecs::io::SeekReader*>(input->get());
        for (size_t i = 0; i <= last; ++i) {
            if (!wanted[i]) continue;
            const Entry& entry = entries_[i];
            auto out = run.begin_entry(entry);
            if (!out) return fail(out.error());
            CopyOutcome outcome;
            if (!out->is_discard() && entry.kind == EntryKind::File) {
                if (auto r = reader->seek(int64_t(locations_[i].data_offset), codecs::io::Whence::Start); !r) {
                    out->discard();
                    return fail(Error::io(r.error()));
                }
                BoundedReader bounded(*reader, entry.size.value_or(0));
                outcome = copy_data(bounded, *out, entry.size);
            }
            if (auto r = finish_entry(run, entry, std::move(*out), outcome); !r) return r;
        }
        return {};
    }

    RecordReader records(std::move(*input), seekable);
    const uint32_t threads = ctx.thread_count();
    if (threads > 1 && !run.is_test())
        return extract_behind(records, wanted, last, run, std::clamp<uint32_t>(threads / 2, 1, MAX_WRITERS));
    size_t next = 0;
    while (next < entries_.size() && !wanted[next]) ++next;
    while (next <= last) {
        auto rec = records.next();
        if (!rec) return fail(map_error(rec.error()));
        if (!*rec) return fail(Error::unexpected_end());
        if (records.count() - 1 != locations_[next].ordinal) continue;
        const Entry& entry = entries_[next];
        auto out = run.begin_entry(entry);
        if (!out) return fail(out.error());
        CopyOutcome outcome;
        if (!out->is_discard() && entry.kind == EntryKind::File) outcome = copy_data(records.data(), *out, entry.size);
        check_stream_end(records, next, *run.context().control, outcome);
        if (auto r = finish_entry(run, entry, std::move(*out), outcome); !r) return r;
        ++next;
        while (next <= last && !wanted[next]) ++next;
    }
    return {};
}

Result<void> TarBackend::extract_behind(RecordReader& records, const std::vector<bool>& wanted, size_t last,
                                        common::Extraction& run, uint32_t writers) {
    WriteBehind behind(run, writers);
    size_t next = 0;
    while (next < entries_.size() && !wanted[next]) ++next;
    while (next <= last) {
        auto rec = records.next();
        if (!rec) return fail(behind.stop(map_error(rec.error())));
        if (!*rec) return fail(behind.stop(Error::unexpected_end()));
        if (records.count() - 1 != locations_[next].ordinal) continue;
        const Entry& entry = entries_[next];
        // A hard link must find its target complete (a target that failed is gone, and the link
        // then fails too), and what an entry finds at its place decides how it is written (an
        // overwrite, a rename, a newer-than test): both wait for the files before them.
        if (entry.kind == EntryKind::HardLink || behind.is_pending(entry))
            if (auto r = behind.finish(); !r) return r;
        auto out = run.begin_entry(entry);
        if (!out) return fail(behind.stop(std::move(out.error())));
        if (out->kind() == common::EntryOutput::Kind::File) {
            if (auto r = behind.open(entry, std::move(*out)); !r) return r;
            auto read = feed(records.data(), behind, *run.context().control, entry.size);
            if (!read) return fail(read.error());
            check_stream_end(records, next, *run.context().control, *read);
            behind.close(*read);
            // After a read error the rest of the stream cannot be trusted, and a cancelled run ends
            // here: the file's completion gives the error.
            if (read->kind == CopyOutcome::ReadError) return fail(behind.stop(map_error(read->error)));
            if (read->kind == CopyOutcome::WriteError) return fail(behind.stop(Error::cancelled()));
        } else {
            CopyOutcome outcome;
            if (!out->is_discard() && entry.kind == EntryKind::File) outcome = copy_data(records.data(), *out, entry.size);
            check_stream_end(records, next, *run.context().control, outcome);
            if (auto r = finish_entry(run, entry, std::move(*out), outcome); !r) return fail(behind.stop(std::move(r.error())));
        }
        ++next;
        while (next <= last && !wanted[next]) ++next;
    }
    return behind.finish();
}

Result<void> TarBackend::extract_in_one_pass(common::Extraction& run) {
    const OpContext& ctx = run.context();
    const Control& control = *ctx.control;
    const auto& decoded = std::get<stream::StreamSource>(source_);
    ctx.progress->set_total(decoded.decoded_size_hint().value_or(0));
    auto input = decoded.open_ahead();
    if (!input) return fail(input.error());
    auto tapped = std::make_unique<FailureTap>(std::move(*input));
    const FailureTap& tap = *tapped;
    RecordReader records(std::move(tapped), false);

    // The listing, kept for later calls once the walk reached the end. A deque, since the sink and
    // the writers hold on to the entries while the list grows; it outlives the writers.
    std::deque<Entry> listed;
    std::vector<EntryLocation> places;

    std::optional<WriteBehind> behind;
    const uint32_t threads = ctx.thread_count();
    if (threads > 1 && !run.is_test()) behind.emplace(run, std::clamp<uint32_t>(threads / 2, 1, MAX_WRITERS));
    const auto stop = [&](Error e) { return behind ? behind->stop(std::move(e)) : std::move(e); };
    // The last member handled, when its data was read whole: whether it is the archive's last member,
    // whose completion also waits for the rest of the stream, shows only at the next listed record.
    struct Waiting {
        std::optional<common::EntryOutput> output;  // none: its file was handed to the writers
        CopyOutcome outcome;
    };
    std::optional<Waiting> waiting;
    // Completes the waiting member, as the extraction after a listing would: a failure the data had
    // stops the run, one the file's output had is the member's alone.
    const auto complete = [&](Waiting w, const Entry& entry) -> Result<void> {
        if (!w.output) {
            behind->close(w.outcome);
            if (w.outcome.kind == CopyOutcome::ReadError) return fail(behind->stop(map_error(w.outcome.error)));
            if (w.outcome.kind == CopyOutcome::WriteError) return fail(behind->stop(Error::cancelled()));
            return {};
        }
        if (auto r = finish_entry(run, entry, std::move(*w.output), w.outcome); !r) return fail(stop(std::move(r.error())));
        return {};
    };

    for (;;) {
        auto rec = records.next();
        std::optional<IoError> walk_error;
        const bool at_end = rec && !*rec;
        std::optional<Entry> entry;
        if (!rec) walk_error = rec.error();
        else if (*rec) {
            entry = listed_entry(**rec, uint32_t(listed.size()));
            if (!entry) continue;
        }
        // Where the walk ends, a compressed stream's trailer may still show the data damaged. A
        // failure of the stream itself is that damage; after the end of the archive or a malformed
        // record in intact data, the rest of the stream is read for its trailer.
        std::optional<IoError> stream_damage;
        if (walk_error && tap.failure()) stream_damage = walk_error;
        else if (at_end || walk_error)
            if (auto d = records.drain(control); !d) stream_damage = d.error();
        if (waiting) {
            // The archive's last member: the damage is its failure.
            Waiting w = std::move(*waiting);
            waiting.reset();
            if (stream_damage) w.outcome = CopyOutcome{CopyOutcome::ReadError, *stream_damage};
            if (auto r = complete(std::move(w), listed.back()); !r) return r;
        }
        if (walk_error) return fail(stop(map_error(*walk_error)));
        if (at_end) {
            if (stream_damage) return fail(stop(map_error(*stream_damage)));
            break;
        }

        listed.push_back(std::move(*entry));
        places.push_back(location_of(**rec, records.count()));
        const Entry& current = listed.back();
        CopyOutcome outcome;
        if (behind) {
            if (current.kind == EntryKind::HardLink || behind->is_pending(current))
                if (auto r = behind->finish(); !r) return r;
        }
        auto out = run.begin_entry(current);
        if (!out) return fail(stop(std::move(out.error())));
        if (behind && out->kind() == common::EntryOutput::Kind::File) {
            if (auto r = behind->open(current, std::move(*out)); !r) return r;
            auto read = feed(records.data(), *behind, control, current.size);
            if (!read) return fail(read.error());
            outcome = *read;
            waiting = Waiting{std::nullopt, outcome};
        } else {
            if (!out->is_discard() && current.kind == EntryKind::File) outcome = copy_data(records.data(), *out, current.size);
            waiting = Waiting{std::move(*out), outcome};
        }
        if (outcome.kind != CopyOutcome::End) {
            Waiting w = std::move(*waiting);
            waiting.reset();
            if (auto r = complete(std::move(w), current); !r) return r;
        }
    }
    if (behind)
        if (auto r = behind->finish(); !r) return r;
    std::call_once(listing_once_, [&] {
        entries_.assign(std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
        locations_ = std::move(places);
        info_.count_entries(entries_);
        listed_.store(true, std::memory_order_release);
    });
    return {};
}

Result<ExtractSummary> TarBackend::extract(const ExtractRequest& request, const OpContext& ctx) {
    std::error_code ec;
    std::filesystem::create_directories(request.destination, ec);
    if (ec) return fail(Error::io(IoError::from_errno(ec.value())));
    auto run = common::Extraction::create(request, ctx, info_.packed_size);
    if (auto r = extract_entries(request.selection, run); !r) return fail(r.error());
    return run.finish();
}

Result<TestSummary> TarBackend::test(const std::optional<std::vector<uint32_t>>& selection, const OpContext& ctx) {
    auto run = common::Extraction::create_test(ctx);
    if (auto r = extract_entries(selection, run); !r) return fail(r.error());
    return run.test_summary();
}

Result<std::unique_ptr<Backend>> open(const ArchiveSource& source, const Detection& d, const OpContext& ctx) {
    auto tar = TarBackend::create(source, source.opened_path(), d.format, ctx);
    if (!tar) return fail(tar.error());
    return std::unique_ptr<Backend>(std::move(*tar));
}

}  // namespace arkiv::backend::tar
