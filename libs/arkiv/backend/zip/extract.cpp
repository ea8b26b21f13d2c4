#include "arkiv/backend/zip/extract.hpp"

#include <algorithm>
#include <mutex>

#include "arkiv/backend/zip/structures.hpp"
#include "arkiv/pool.hpp"
#include "codecs/crypto.hpp"

namespace arkiv::backend::zip {

namespace zf = containers::zip;

namespace {

constexpr size_t BATCH = 256;
constexpr uint32_t MAX_ATTEMPT = 21;
// Entries up to this size, packed and unpacked, are decoded in one piece: the bound of the
// streaming buffer, so a thread's buffers stay at a few MiB either way.
constexpr uint64_t WHOLE_ENTRY_LIMIT = 1 << 20;

JobOutcome done() { return {JobOutcome::Kind::Done, std::nullopt, {}}; }
JobOutcome retry() { return {JobOutcome::Kind::Retry, std::nullopt, {}}; }
JobOutcome failed(std::string text) { return {JobOutcome::Kind::Failed, std::nullopt, std::move(text)}; }
JobOutcome cancelled() { return {JobOutcome::Kind::Fatal, Error::cancelled(), {}}; }

std::optional<Password> ask(const OpContext& ctx, const std::string& label, uint32_t attempt) {
    if (!ctx.prompter) return std::nullopt;
    return ctx.prompter->password(PasswordRequest{label, std::nullopt, attempt});
}

// What a piece decodes with: an archive handle of its own (own descriptors, the directory shared)
// and its buffers. Finished pieces hand theirs to the next ones, so a run opens at most one handle
// per thread, whatever the number of batches and pieces.
struct Worker {
    std::optional<zf::Archive> archive;
    JobBuffers buffers;
};

class SpareWorkers {
public:
    Worker take(const zf::Archive& original) {
        {
            std::lock_guard lock(mutex_);
            if (!workers_.empty()) {
                Worker w = std::move(workers_.back());
                workers_.pop_back();
                return w;
            }
        }
        return Worker{original, {}};
    }
    void give(Worker w) {
        std::lock_guard lock(mutex_);
        workers_.push_back(std::move(w));
    }

private:
    std::mutex mutex_;
    std::vector<Worker> workers_;
};

struct Engine {
    ZipBackend& backend;
    common::Extraction& extraction;
    const OpContext& ctx;
    std::span<const Entry> entries;
    std::optional<Password> password;
    uint32_t threads = 1;
    JobBuffers buffers;  // the calling thread's, when it decodes alone
    SpareWorkers spare;  // the pieces' handles and buffers, kept from batch to batch

    // The run stops inside a batch: the outputs not completed yet are removed, so that no file is
    // left behind whose data was never finished.
    static std::unexpected<Error> stop(std::vector<ExtractJob>& jobs, size_t from, Error e) {
        for (size_t j = from; j < jobs.size(); ++j) jobs[j].output.discard();
        return fail(std::move(e));
    }

    // One pass over indices; the entries whose password failed go to deferred.
    Result<void> pass(const std::vector<uint32_t>& indices, std::vector<uint32_t>& deferred) {
        for (size_t start = 0; start < indices.size(); start += BATCH) {
            const size_t end = std::min(indices.size(), start + BATCH);
            std::vector<ExtractJob> jobs;
            jobs.reserve(end - start);
            for (size_t k = start; k < end; ++k) {
                const Entry& entry = entries[indices[k]];
                auto out = extraction.begin_entry(entry);
                if (!out) return stop(jobs, 0, out.error());
                if (out->is_discard()) {
                    if (auto c = extraction.complete_entry(entry, std::move(*out), std::nullopt); !c) return stop(jobs, 0, c.error());
                } else {
                    jobs.push_back(ExtractJob{indices[k], std::move(*out)});
                }
            }
            std::vector<JobOutcome> results(jobs.size());
            if (threads == 1 || jobs.size() <= 1) {
                for (size_t j = 0; j < jobs.size(); ++j)
                    results[j] = extract_job(backend.archive(), entries[jobs[j].index], password, jobs[j].output, ctx, buffers);
            } else {
                pool::for_each_piece(threads, jobs.size(), [&](size_t b, size_t e) {
                    Worker w = spare.take(backend.archive());
                    for (size_t j = b; j < e; ++j)
                        results[j] = extract_job(*w.archive, entries[jobs[j].index], password, jobs[j].output, ctx, w.buffers);
                    spare.give(std::move(w));
                });
            }
            std::optional<Error> fatal;
            for (size_t j = 0; j < jobs.size(); ++j) {
                const Entry& entry = entries[jobs[j].index];
                switch (results[j].kind) {
                case JobOutcome::Kind::Done:
                    if (auto c = extraction.complete_entry(entry, std::move(jobs[j].output), std::nullopt); !c) return stop(jobs, j + 1, c.error());
                    break;
                case JobOutcome::Kind::Retry:
                    jobs[j].output.discard();
                    deferred.push_back(jobs[j].index);
                    break;
                case JobOutcome::Kind::Failed:
                    if (auto c = extraction.complete_entry(entry, std::move(jobs[j].output), results[j].text); !c) return stop(jobs, j + 1, c.error());
                    break;
                case JobOutcome::Kind::Fatal:
                    jobs[j].output.discard();
                    if (!fatal) fatal = std::move(results[j].fatal);
                    break;
                }
            }
            if (fatal) return fail(std::move(*fatal));
            if (extraction.limit_hit()) return fail(Error::limit_exceeded("unpacked size"));
            if (auto c = ctx.checkpoint(); !c) return fail(c.error());
        }
        return {};
    }
};

}  // namespace

JobOutcome extract_job(zf::Archive& archive, const Entry& entry, const std::optional<Password>& password,
                       common::EntryOutput& output, const OpContext& ctx, JobBuffers& buffers) {
    const auto write = [&](std::span<const uint8_t> bytes) -> std::optional<JobOutcome> {
        if (auto w = output.write(bytes); !w) {
            if (ctx.control->is_cancelled()) return cancelled();
            return failed(w.error().display());
        }
        return std::nullopt;
    };
    // The output's last bytes are written here, on the decoding thread, rather than when the
    // calling thread completes the entry.
    const auto finish = [&]() -> JobOutcome {
        if (auto f = output.flush(); !f) {
            if (ctx.control->is_cancelled()) return cancelled();
            return failed(f.error().display());
        }
        return done();
    };
    // Small plain entries are read and decoded in one piece into the thread's buffers: no decoder
    // state or stream buffers are set up for them. One that is not as the directory says, or whose
    // reading fails, is read again through the stream below, which reports what is wrong with it;
    // nothing was written for it yet.
    if (!entry.encrypted() && archive.decodes_whole(entry.index, WHOLE_ENTRY_LIMIT)) {
        auto whole = archive.decode_whole(entry.index, buffers.packed, buffers.data);
        if (whole && *whole) {
            if (auto w = write(buffers.data)) return *w;
            return finish();
        }
    }
    const bool with_password = entry.encrypted() && password.has_value();
    auto reader = archive.open_file(entry.index, with_password ? &password->secure() : nullptr, open_options(ctx));
    if (!reader) {
        const auto& e = reader.error();
        if (e.is_password_required() || e.kind() == zf::Error::Kind::InvalidPassword) return retry();
        return failed(map_error(e).display());
    }
    const size_t size = size_t(std::clamp<uint64_t>(entry.size.value_or(0), 4096, 1 << 20));
    if (buffers.data.size() < size) buffers.data.resize(size);
    const auto buffer = std::span(buffers.data).first(size);
    for (;;) {
        auto n = (*reader)->read(buffer);
        if (!n) {
            if (n.error().kind() == codecs::io::IoKind::Interrupted) continue;
            if (ctx.control->is_cancelled()) return cancelled();
            if (with_password && !archive.checks_password(entry.index)) return retry();
            return failed(n.error().display());
        }
        if (*n == 0) return finish();
        if (auto w = write(buffer.first(*n))) return *w;
    }
}

Result<void> extract_entries(ZipBackend& backend, const std::optional<std::vector<uint32_t>>& selection,
                             common::Extraction& extraction, const OpContext& ctx) {
    const auto entries = backend.entries();
    const auto chosen = common::expand_selection(selection, entries);
    std::vector<uint32_t> indices;
    uint64_t total = 0;
    bool any_encrypted = false;
    for (uint32_t i = 0; i < entries.size(); ++i) {
        if (!chosen[i]) continue;
        indices.push_back(i);
        total += entries[i].size.value_or(0);
        any_encrypted |= entries[i].encrypted();
    }
    if (ctx.progress) ctx.progress->set_total(total);
    if (any_encrypted) codecs::start_crypto();

    Engine engine{backend, extraction, ctx, entries, backend.remembered_password(), ctx.thread_count()};
    const std::string& label = backend.label();
    uint32_t attempt = engine.password ? 1 : 0;
    if (!engine.password && any_encrypted) {
        engine.password = ask(ctx, label, 0);
        if (engine.password) attempt = 1;
    }

    std::vector<uint32_t> deferred;
    if (auto r = engine.pass(indices, deferred); !r) return r;
    while (!deferred.empty()) {
        std::optional<Password> answer;
        if (attempt < MAX_ATTEMPT) answer = ask(ctx, label, attempt);
        if (!answer) {
            const std::string text = (engine.password ? Error::wrong_password() : Error::password_required()).display();
            for (uint32_t i : deferred) extraction.record_failure(entries[i].name, text);
            break;
        }
        engine.password = std::move(answer);
        ++attempt;
        std::vector<uint32_t> again;
        if (auto r = engine.pass(deferred, again); !r) return r;
        deferred = std::move(again);
    }
    backend.remember_password(std::move(engine.password));
    return {};
}

}  // namespace arkiv::backend::zip
