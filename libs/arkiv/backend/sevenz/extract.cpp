// Extraction and test: the blocks holding the selected entries are handed out in ascending order
// (decoded on this thread, or several at once by the block feed) and every selected entry goes
// through the extraction sink; entries that failed for want of the right password are retried,
// block by block, with the next password the prompter gives.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "arkiv/backend/common/password.hpp"
#include "arkiv/backend/common/sink.hpp"
#include "arkiv/backend/sevenz/backend.hpp"
#include "arkiv/backend/sevenz/block_feed.hpp"
#include "arkiv/backend/sevenz/errors.hpp"

namespace arkiv::backend::sevenz {
namespace {

namespace sz = containers::sevenz;
using common::EntryOutput;
using common::Extraction;

constexpr size_t SKIP_READ = 8192;

// How the decoding of one block went, from the per-entry step's side.
struct BlockRun {
    // Shares its ascending order with visited, which the set difference in run_extraction depends
    // on.
    std::vector<uint32_t> pending;  // the block's pending entries, ascending
    // The last entry this pass needs from the block; decoding stops once it has been handled.
    uint32_t largest = 0;
    // Entries whose output was attempted, whether or not that worked.
    std::vector<uint32_t> visited;
    // Ends the whole operation, while failure below ends only this block's decoding.
    std::optional<Error> fatal;
    struct FailureRecord {
        uint32_t entry = 0;
        // True sends the entry to the next password; false means it has already been completed
        // with its failure text.
        bool wrong_password = false;
        std::string text;
    };
    std::optional<FailureRecord> failure;
};

class BlockStep {
public:
    BlockStep(const std::vector<bool>& pending, std::span<const Entry> entries, Extraction& extraction, BlockRun& run,
              bool encrypted, bool have_password)
        : pending_(pending), entries_(entries), extraction_(extraction), run_(run), encrypted_(encrypted),
          have_password_(have_password) {}

    sz::Result<sz::Step> operator()(uint32_t i, codecs::io::Reader& data) {
        // An entry outside this pass still lies in the block's data ahead of later ones, so its
        // bytes are read and dropped without opening an output.
        if (!pending_[i]) {
            const auto scratch = buffer(SKIP_READ);
            for (;;) {
                auto n = data.read(scratch);
                if (!n) {
                    if (n.error().kind() == codecs::io::IoKind::Interrupted) continue;
                    // No entry of the pass is to blame here, so the error leaves through the
                    // decoder and comes back as the block's error, which run_extraction applies to
                    // the entries not yet visited.
                    return sz::fail(sz::Error::from_io(n.error()));
                }
                if (*n == 0) break;
            }
            return next(i);
        }
        // Noted before anything can fail, so a failing entry is not also counted among the
        // unvisited ones and recorded twice.
        run_.visited.push_back(i);
        const Entry& entry = entries_[i];
        auto out = extraction_.begin_entry(entry);
        if (!out) return stop_fatal(std::move(out.error()));
        // One read is sized to the entry within 4 KiB and 1 MiB: 100 bytes or an unknown size
        // gives 4096, 300000 gives 300000, and 5 MiB gives 1048576.
        const auto chunk = buffer(size_t(std::clamp<uint64_t>(entry.size.value_or(0), 4096, 1 << 20)));
        for (;;) {
            auto n = data.read(chunk);
            if (!n) {
                if (n.error().kind() == codecs::io::IoKind::Interrupted) continue;
                // With a password in use, a read error in an encrypted block is put down to that
                // password. The output is discarded and the entry is not completed, so a later
                // pass can begin it again.
                if (encrypted_ && have_password_) {
                    out->discard();
                    run_.failure = BlockRun::FailureRecord{i, true, {}};
                    return sz::Step::Stop;
                }
                return stop_failed(i, entry, std::move(*out), read_error(n.error()).display());
            }
            if (*n == 0) break;
            // Output that is being discarded is still read to the end, so read errors in the data
            // are noticed.
            if (out->is_discard()) continue;
            if (auto w = out->write(chunk.first(*n)); !w) {
                // A write can fail because the user cancelled. That ends the operation, whereas
                // any other write error fails this entry and stops the block.
                if (extraction_.context().control->is_cancelled()) {
                    out->discard();
                    return stop_fatal(Error::cancelled());
                }
                drain(data, chunk);
                return stop_failed(i, entry, std::move(*out), w.error().display());
            }
        }
        if (auto c = extraction_.complete_entry(entry, std::move(*out), std::nullopt); !c) return stop_fatal(std::move(c.error()));
        return next(i);
    }

private:
    // With entries 3 and 7 pending, largest is 7: the step asks for more after 3 and stops after
    // 7, so the rest of the block need not be decoded.
    sz::Step next(uint32_t i) const { return i >= run_.largest ? sz::Step::Stop : sz::Step::Continue; }

    // Stop looks like success to the decoder; the error itself travels in run_.fatal, which the
    // caller has to check.
    sz::Step stop_fatal(Error e) {
        run_.fatal = std::move(e);
        return sz::Step::Stop;
    }

    sz::Step stop_failed(uint32_t i, const Entry& entry, EntryOutput out, std::string text) {
        // The text is passed as a copy because the next line moves it into the failure record. If
        // completing the entry fails too, both fatal and failure are set, and run_extraction looks
        // at fatal first.
        if (auto c = extraction_.complete_entry(entry, std::move(out), text); !c) run_.fatal = std::move(c.error());
        run_.failure = BlockRun::FailureRecord{i, false, std::move(text)};
        return sz::Step::Stop;
    }

    // The block's one read buffer, grown to the largest size asked for.
    std::span<uint8_t> buffer(size_t size) {
        if (buffer_.size() < size) buffer_.resize(size);
        // Growing the buffer may move it and invalidate earlier spans, so each entry takes its
        // span once, before its read loop.
        return std::span(buffer_).first(size);
    }

    // Read errors end the loop silently, since the entry is already being failed for its write
    // error.
    static void drain(codecs::io::Reader& data, std::span<uint8_t> buffer) {
        for (;;) {
            auto n = data.read(buffer);
            if (!n && n.error().kind() == codecs::io::IoKind::Interrupted) continue;
            if (!n || *n == 0) return;
        }
    }

    const std::vector<bool>& pending_;
    std::span<const Entry> entries_;
    Extraction& extraction_;
    BlockRun& run_;
    bool encrypted_;
    bool have_password_;
    std::vector<uint8_t> buffer_;
};

// The blocks a pass decodes, ascending, each with its pending entries (ascending).
struct PassBlocks {
    std::vector<uint32_t> blocks;
    std::vector<std::vector<uint32_t>> members;
};

// Entries are walked in index order, so each member list comes out ascending. With entries 0 and 1
// in block 2 and entry 4 in block 0, the result is blocks {0, 2} with members {{4}, {0, 1}}.
PassBlocks pass_blocks(const sz::Database& db, const std::vector<bool>& pending) {
    std::vector<std::vector<uint32_t>> by_block(db.blocks.size());
    for (size_t i = 0; i < pending.size(); ++i)
        if (pending[i] && db.entry_block[i]) by_block[*db.entry_block[i]].push_back(uint32_t(i));
    PassBlocks pass;
    for (uint32_t b = 0; b < by_block.size(); ++b) {
        // Every listed block therefore has at least one member, which the caller's m.back()
        // depends on.
        if (by_block[b].empty()) continue;
        pass.blocks.push_back(b);
        pass.members.push_back(std::move(by_block[b]));
    }
    return pass;
}

bool is_password_error(const Error& e) {
    return e.tag() == Error::Tag::PasswordRequired || e.tag() == Error::Tag::WrongPassword;
}

}  // namespace

// Works in passes over the pending flags. The first pass covers the selection, and each later one
// only the entries that a password problem left over, with a newly asked password. A failed entry
// is recorded in the extraction and does not fail the call; an error is returned for fatal cases
// such as cancellation or the size limit.
Result<void> run_extraction(SevenZBackend& backend, const std::optional<std::vector<uint32_t>>& selection,
                            Extraction& extraction, const OpContext& ctx) {
    const auto entries = backend.entries();
    const sz::Database& db = backend.database();
    std::vector<bool> pending = common::expand_selection(selection, entries);
    uint64_t total = 0;
    bool any_encrypted = false;
    for (size_t i = 0; i < entries.size(); ++i)
        if (pending[i]) {
            total += entries[i].size.value_or(0);
            any_encrypted |= entries[i].encrypted();
        }
    if (ctx.progress) ctx.progress->set_total(total);

    common::PasswordSupply passwords(ctx, backend.label(), backend.password());
    // An unanswered first question is no failure: the encrypted entries fail and are asked for again.
    if (any_encrypted && !passwords.current()) passwords.ask();

    for (;;) {
        for (size_t i = 0; i < entries.size(); ++i) {
            // Entries without a block have nothing to decode and are completed with whatever
            // begin_entry gives. They cannot come up again in a later pass, because retry holds
            // only entries of blocks.
            if (!pending[i] || db.entry_block[i]) continue;
            auto out = extraction.begin_entry(entries[i]);
            if (!out) return fail(std::move(out.error()));
            if (auto c = extraction.complete_entry(entries[i], std::move(*out), std::nullopt); !c) return c;
        }
        const PassBlocks pass = pass_blocks(db, pending);
        std::vector<uint32_t> largest;
        for (const auto& m : pass.members) largest.push_back(m.back());

        const std::optional<Password>& password = passwords.current();
        // Rebuilt for each pass because the password may have changed. It is declared before the
        // feed, and so destroyed after it, because its options hold a pointer to the password
        // stored inside it.
        DecodeSetup setup(password, ctx);
        std::optional<BlockFeed> feed;
        if (const FeedPlan plan = plan_feed(db, pass.blocks, pending, setup.options, ctx); plan.parallel > 1) {
            feed.emplace(backend, pass.blocks, largest, pending, setup.options, plan, ctx);
            // A feed that did not start is dropped, and the loop below decodes each block on this
            // thread instead.
            if (!feed->started()) feed.reset();
        }
        std::vector<uint32_t> retry;
        for (size_t k = 0; k < pass.blocks.size(); ++k) {
            const uint32_t b = pass.blocks[k];
            if (auto c = ctx.checkpoint(); !c) return c;
            const bool encrypted = db.blocks[b].encrypted();
            BlockRun run;
            run.pending = pass.members[k];
            run.largest = largest[k];

            std::optional<sz::Error> block_error;
            BlockStep step(pending, entries, extraction, run, encrypted, password.has_value());
            if (feed) {
                // The step is passed by reference in both paths, so its read buffer is not copied
                // along with it.
                if (auto replayed = feed->replay(k, std::ref(step)); !replayed) block_error = std::move(replayed.error());
            } else if (auto reader = reopen_source(backend.source(), backend.start()); !reader) {
                block_error = sz::Error::io(reader.error());
            } else if (db.blocks[b].entry_count > 0) {
                auto decoded = sz::decode_block(**reader, db, b, setup.options, std::ref(step));
                if (!decoded) block_error = std::move(decoded.error());
            }
            std::vector<uint32_t> unvisited;
            // With 2, 5 and 9 pending and 2 and 5 visited, 9 is left. These are the entries that
            // still need a retry or a failure record.
            std::set_difference(run.pending.begin(), run.pending.end(), run.visited.begin(), run.visited.end(),
                                std::back_inserter(unvisited));

            if (run.fatal) return fail(std::move(*run.fatal));
            if (run.failure && run.failure->wrong_password) {
                // Entries completed before the failing one are left out, so their output is not
                // written a second time.
                retry.push_back(run.failure->entry);
                retry.insert(retry.end(), unvisited.begin(), unvisited.end());
            } else if (run.failure) {
                // The failing entry was completed with its own text in stop_failed; only those
                // behind it are recorded here.
                for (uint32_t i : unvisited) extraction.record_failure(entries[i].name, "not decoded: " + run.failure->text);
            } else if (block_error) {
                Error e = map_error(*block_error);
                // A coder we cannot decode stays undecodable whatever the password.
                const bool blame_password = encrypted && password && e.tag() != Error::Tag::UnsupportedMethod;
                // A password error counts even when no password was given, which is how entries
                // left by an unanswered first question get asked about again.
                if (is_password_error(e) || blame_password) {
                    retry.insert(retry.end(), unvisited.begin(), unvisited.end());
                } else if (e.tag() == Error::Tag::Io && ctx.control->is_cancelled()) {
                    return fail(Error::cancelled());
                } else {
                    for (uint32_t i : unvisited) extraction.record_failure(entries[i].name, e.display());
                }
            }
            if (!extraction.is_test() && extraction.limit_hit()) return fail(Error::limit_exceeded("unpacked size"));
            if (auto c = ctx.checkpoint(); !c) return c;
        }
        feed.reset();  // its decoders read pending, which the next pass rewrites

        if (retry.empty()) break;
        // Each further pass needs a new answer. Without one, the waiting entries are recorded as
        // failed and the call still ends normally.
        if (!passwords.ask()) {
            const std::string text = passwords.give_up().display();
            for (uint32_t i : retry) extraction.record_failure(entries[i].name, text);
            break;
        }
        // Only the retried entries stay pending; the others in their blocks are read past.
        std::fill(pending.begin(), pending.end(), false);
        for (uint32_t i : retry) pending[i] = true;
    }
    backend.remember_password(passwords.take());
    return {};
}

Result<ExtractSummary> SevenZBackend::extract(const ExtractRequest& request, const OpContext& ctx) {
    std::error_code ec;
    // A destination that already exists is no error for this call.
    std::filesystem::create_directories(request.destination, ec);
    if (ec) return fail(Error::io(codecs::io::IoError::from_errno(ec.value())));
    auto run = Extraction::create(request, ctx, info_.packed_size);
    // Finishing is reached only when no fatal error occurred; failures of single entries do not
    // prevent it.
    if (auto r = run_extraction(*this, request.selection, run, ctx); !r) return fail(std::move(r.error()));
    return run.finish();
}

Result<TestSummary> SevenZBackend::test(const std::optional<std::vector<uint32_t>>& selection, const OpContext& ctx) {
    auto run = Extraction::create_test(ctx);
    if (auto r = run_extraction(*this, selection, run, ctx); !r) return fail(std::move(r.error()));
    return run.test_summary();
}

}  // namespace arkiv::backend::sevenz
