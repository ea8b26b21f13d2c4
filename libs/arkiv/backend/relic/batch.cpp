// Extraction and testing: the whole selection goes to the legacy library in one batch, so formats
// with solid data decode in data order; entries refused for their password are asked for again and
// handed over alone.
#include <algorithm>

#include "arkiv/backend/relic/backend.hpp"
#include "arkiv/backend/relic/decode_ahead.hpp"
#include "arkiv/backend/relic/password_loop.hpp"

namespace arkiv::backend::relic {

namespace {

// The writer the library gets for an entry: writes go into the batch's current output.
class OutputWriter final : public codecs::io::Writer {
public:
    // Refers to the output inside BatchState's current_, so the writer must not be used after
    // finish_item or discard_current has reset it.
    explicit OutputWriter(common::EntryOutput& output) : output_(output) {}
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override { return output_.write(data); }
    codecs::io::IoResult<void> write_zeros(uint64_t n) override { return output_.write_zeros(n); }
    codecs::io::IoResult<void> flush() override { return output_.flush(); }

private:
    common::EntryOutput& output_;
};

// The sink of one run of relic::Archive::extract_batch.
class BatchState final : public ::relic::BatchSink {
public:
    BatchState(common::Extraction& extraction, std::span<const Entry> entries, bool password_given)
        : extraction_(extraction), entries_(entries), password_given_(password_given) {}

    // An empty WriterBox means the entry has no output to write. A refusal instead records the
    // reason in stop and returns an I/O error to the library.
    codecs::io::IoResult<::relic::WriterBox> open_writer(size_t index) override {
        if (index >= entries_.size()) return ::relic::WriterBox{};
        const Entry& entry = entries_[index];
        auto output = extraction_.begin_entry(entry);
        if (!output) return refuse(std::move(output.error()));
        // Completed right here, because current_ stays empty and finish_item returns early without
        // one.
        if (output->is_discard()) {
            if (auto done = extraction_.complete_entry(entry, std::move(*output), std::nullopt); !done)
                return refuse(std::move(done.error()));
            return ::relic::WriterBox{};
        }
        // Must be in place before the writer is made, as the writer keeps a reference to this
        // object.
        current_.emplace(std::move(*output));
        return ::relic::WriterBox(std::make_unique<OutputWriter>(*current_));
    }

    void finish_item(size_t index, const ::relic::Result<uint64_t>& outcome) override {
        if (!current_) return;
        // Taken out first, so that every return below leaves no current output behind.
        common::EntryOutput output = std::move(*current_);
        current_.reset();
        if (index >= entries_.size()) {
            output.discard();
            return;
        }
        const Entry& entry = entries_[index];
        std::optional<std::string> failure;
        if (!outcome) {
            const ::relic::Error& e = outcome.error();
            // A wrong password may show only as data that fails its check. Such an error on an
            // encrypted entry counts as a refused password if one was given; without a password,
            // or on a plain entry, it is recorded as damage.
            const bool checksum = e.tag() == ::relic::Error::Tag::Corrupt || e.tag() == ::relic::Error::Tag::Crc;
            if (is_password_error(e) || (checksum && entry.flags != 0 && password_given_)) {
                output.discard();
                retry.push_back(uint32_t(index));
                return;
            }
            // The control is consulted too, since an error that follows a cancel may carry another
            // tag. An earlier stop reason is kept.
            if (e.tag() == ::relic::Error::Tag::Cancelled || extraction_.context().control->is_cancelled()) {
                output.discard();
                if (!stop) stop = Error::cancelled();
                return;
            }
            failure_reported = true;
            failure = e.display();
        }
        // A decoding failure is passed on as text and the batch continues; only an error from
        // complete_entry itself ends the operation.
        if (auto done = extraction_.complete_entry(entry, std::move(output), std::move(failure)); !done && !stop)
            stop = std::move(done.error());
    }

    bool should_continue(uint64_t) override { return keep_going(); }
    // Once stop is set the library is told to end at its next query, without another checkpoint.
    bool keep_going() override { return !stop && extraction_.context().checkpoint(); }

    // Left over when the library returned without finishing the entry it was writing.
    void discard_current() {
        if (current_) current_->discard();
        current_.reset();
    }

    // Indices of entries refused for their password, which form the next batch.
    std::vector<uint32_t> retry;
    // The reason to end the whole operation.
    std::optional<Error> stop;
    // Set when a decoding error has been charged to an entry, so that run_batches does not also
    // treat the batch's error as fatal.
    bool failure_reported = false;

private:
    // The real error is kept in stop; the library sees only a generic I/O error.
    std::unexpected<codecs::io::IoError> refuse(Error e) {
        stop = std::move(e);
        return codecs::io::io_fail(codecs::io::IoKind::Other, "extraction stopped");
    }

    common::Extraction& extraction_;
    std::span<const Entry> entries_;
    bool password_given_;
    std::optional<common::EntryOutput> current_;
};

}  // namespace

// Runs the selection as one batch, then repeats with only the refused entries and a new password
// until none are left or no password is given. With entries 0, 1 and 2 wanted and 1 refused, the
// second round holds just 1.
Result<void> RelicBackend::run_batches(const std::optional<std::vector<uint32_t>>& selection,
                                       common::Extraction& extraction, const OpContext& ctx) {
    const auto flags = common::expand_selection(selection, entries_);
    std::vector<size_t> wanted;
    uint64_t total = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (!flags[i]) continue;
        wanted.push_back(i);
        // Entries of unknown size add 0, so the total can be lower than what is really unpacked.
        total += entries_[i].size.value_or(0);
    }
    ctx.progress->set_total(total);

    PasswordLoop passwords(ctx, path_, password_);
    if (!passwords.password()) {
        auto first = std::find_if(wanted.begin(), wanted.end(), [&](size_t i) { return entries_[i].flags != 0; });
        // The answer is not checked: without a password the batch still runs, so entries that need
        // none can be unpacked, and refused ones come back through retry.
        if (first != wanted.end()) passwords.ask(std::nullopt);
    }

    // Creating and writing a tree of small files costs the system about as much as decoding them
    // costs the library, so an extraction decodes ahead on a thread of its own when it has cores for
    // it; a test only counts bytes and gains nothing from the hand-over.
    const bool ahead = !extraction.is_test() && ctx.thread_count() > 1;
    for (;;) {
        // A new state for each round starts with empty retry and stop, and sees whether a password
        // is now known.
        BatchState state(extraction, entries_, passwords.password().has_value());
        auto ran = ahead ? extract_batch_ahead(*archive_, wanted, passwords.bytes(), state, ctx)
                         : archive_->extract_batch(wanted, passwords.bytes(), state);
        state.discard_current();
        if (!ran) return fail(std::move(ran.error()));
        const ::relic::Result<void>& result = *ran;
        // Checked before the library's result, which after a refusal may only carry the generic
        // "extraction stopped".
        if (state.stop) return fail(std::move(*state.stop));

        if (!result) {
            const ::relic::Error& e = result.error();
            // The batch was refused as a whole, with no entry to blame, so wanted stays unchanged
            // and runs again with the new password.
            if (is_password_error(e) && state.retry.empty()) {
                if (!passwords.ask(std::nullopt)) return fail(passwords.give_up());
                continue;
            }
            if (e.tag() == ::relic::Error::Tag::Cancelled) return fail(Error::cancelled());
            // An error already recorded for an entry, or one accompanied by entries to retry, does
            // not end the operation.
            if (!state.failure_reported && state.retry.empty()) return fail(Error::from_relic(e));
        }
        if (extraction.limit_hit()) return fail(Error::limit_exceeded("unpacked size"));
        if (auto c = ctx.checkpoint(); !c) return fail(c.error());
        if (state.retry.empty()) break;
        // Giving up here is not an error of the operation: the refused entries are recorded as
        // failures, and the results of the others stand.
        if (!passwords.ask(std::nullopt)) {
            const std::string text = passwords.give_up().display();
            for (uint32_t i : state.retry) extraction.record_failure(entries_[i].name, text);
            break;
        }
        wanted.assign(state.retry.begin(), state.retry.end());
    }
    // Kept so that later calls on this backend start with it.
    password_ = passwords.password();
    return {};
}

Result<ExtractSummary> RelicBackend::extract(const ExtractRequest& request, const OpContext& ctx) {
    std::error_code ec;
    std::filesystem::create_directories(request.destination, ec);
    if (ec) return fail(Error::io(codecs::io::IoError::from_errno(ec.value())));
    auto extraction = common::Extraction::create(request, ctx, info_.packed_size);
    // An early error returns without finish(), so no summary is made.
    if (auto r = run_batches(request.selection, extraction, ctx); !r) return fail(r.error());
    return extraction.finish();
}

Result<TestSummary> RelicBackend::test(const std::optional<std::vector<uint32_t>>& selection, const OpContext& ctx) {
    // Shares run_batches with extraction; is_test() then keeps decoding on the calling thread.
    auto extraction = common::Extraction::create_test(ctx);
    if (auto r = run_batches(selection, extraction, ctx); !r) return fail(r.error());
    return extraction.test_summary();
}

}  // namespace arkiv::backend::relic
