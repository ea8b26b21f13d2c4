// Extract and test: one engine walks the facility over the wanted entries in passes, writing each
// entry through the extraction sink and repeating the walk for the entries that want another
// password. Links are made from the listing; file copies are written from their source entry.
#include <algorithm>
#include <system_error>

#include "arkiv/backend/common/password.hpp"
#include "arkiv/backend/common/sink.hpp"
#include "arkiv/backend/rar/backend.hpp"

namespace arkiv::backend::rar {

namespace {

struct Pending {
    size_t index = 0;
    std::shared_ptr<common::SharedOutput> cell;
};

// One pass over a list of entries.
class Pass {
public:
    Pass(RarBackend& b, common::Extraction& ex, const std::vector<bool>& wanted, const std::optional<Password>& pw)
        : b_(b), ex_(ex), wanted_(wanted), pw_(pw), done_(b.entries().size(), false) {}

    std::vector<size_t> retry;
    std::optional<Error> stop_error;

    bool done(size_t i) const { return done_[i]; }
    void mark_done(size_t i) { done_[i] = true; }

    void keep_stop(Error e) {
        if (!stop_error) stop_error = std::move(e);
    }

    // Opens the entry's output: a shared cell the facility writes into, or a discard writer when the
    // sink wants no data. An error of the sink stops the walk.
    facility::Result<std::shared_ptr<codecs::io::Writer>> begin_output(size_t i) {
        const Entry& e = b_.entries()[i];
        auto out = ex_.begin_entry(e);
        if (!out) {
            keep_stop(out.error());
            return facility::fail(facility::Error::cancelled());
        }
        if (out->is_discard()) {
            done_[i] = true;
            if (auto c = ex_.complete_entry(e, std::move(*out), std::nullopt); !c) {
                keep_stop(c.error());
                return facility::fail(facility::Error::cancelled());
            }
            return facility::discard_writer();
        }
        auto cell = common::SharedOutput::make(std::move(*out));
        pending_ = Pending{i, cell};
        return std::shared_ptr<codecs::io::Writer>(cell);
    }

    void finish_pending() {
        if (!pending_) return;
        Pending p = std::move(*pending_);
        pending_.reset();
        done_[p.index] = true;
        auto out = p.cell->take();
        if (!out) return;
        if (auto c = ex_.complete_entry(b_.entries()[p.index], std::move(*out), std::nullopt); !c) keep_stop(c.error());
    }

    // Gives the failure to the entry being written; false when none was.
    bool fail_pending(const facility::Error& err) {
        if (!pending_) return false;
        Pending p = std::move(*pending_);
        pending_.reset();
        done_[p.index] = true;
        auto out = p.cell->take();
        if (!out) return true;
        const Entry& e = b_.entries()[p.index];
        if (err.is_password() || (b_.crc_failure_means_password(p.index) && pw_ && err.kind() == facility::Error::Kind::Crc)) {
            out->discard();
            retry.push_back(p.index);
        } else if (ex_.context().control->is_cancelled()) {
            out->discard();
            keep_stop(Error::cancelled());
        } else if (auto c = ex_.complete_entry(e, std::move(*out), err.display()); !c) {
            keep_stop(c.error());
        }
        return true;
    }

    facility::Result<facility::Selection> select(size_t r, size_t highest) {
        finish_pending();
        if (stop_error) return facility::fail(facility::Error::cancelled());
        if (r > highest) return facility::Selection::stop();
        if (r >= b_.entries().size() || b_.has_redirection(r)) return facility::Selection::skip();
        if (wanted_[r] && !done_[r]) {
            auto w = begin_output(r);
            if (!w) return facility::fail(w.error());
            return facility::Selection::extract(*w);
        }
        if (b_.entries()[r].is_folder()) return facility::Selection::skip();
        if (b_.solid()) return facility::Selection::extract(facility::discard_writer());
        return facility::Selection::skip();
    }

    facility::Result<std::shared_ptr<codecs::io::Writer>> writer_for(size_t merged) {
        finish_pending();
        if (stop_error) return facility::fail(facility::Error::cancelled());
        if (merged < wanted_.size() && wanted_[merged] && !b_.has_redirection(merged)) return begin_output(merged);
        return facility::discard_writer();
    }

private:
    RarBackend& b_;
    common::Extraction& ex_;
    const std::vector<bool>& wanted_;
    const std::optional<Password>& pw_;
    std::vector<bool> done_;
    std::optional<Pending> pending_;
};

// A link entry: the extraction makes it from the listing's target.
Result<void> make_link(common::Extraction& ex, const Entry& e) {
    auto out = ex.begin_entry(e);
    if (!out) return fail(out.error());
    return ex.complete_entry(e, std::move(*out), std::nullopt);
}

// A file copy: the data of its source entry read through open_entry.
Result<void> write_copy(RarBackend& b, size_t i, common::Extraction& ex, const OpContext& ctx) {
    const Entry& e = b.entries()[i];
    auto out = ex.begin_entry(e);
    if (!out) return fail(out.error());
    if (out->is_discard()) return ex.complete_entry(e, std::move(*out), std::nullopt);
    std::optional<std::string> message;
    auto stream = b.open_entry(uint32_t(*b.copy_source(i)), ctx);
    if (!stream) {
        if (stream.error().tag() == Error::Tag::Cancelled) {
            out->discard();
            return fail(Error::cancelled());
        }
        message = stream.error().display();
    } else if (auto copied = common::copy_stream(**stream, *out); !copied) {
        if (ctx.control->is_cancelled()) {
            out->discard();
            return fail(Error::cancelled());
        }
        message = copied.error().display();
    }
    return ex.complete_entry(e, std::move(*out), message);
}

}  // namespace

Result<void> RarBackend::extract_entries(const std::optional<std::vector<uint32_t>>& selection,
                                         common::Extraction& ex) {
    const OpContext& ctx = ex.context();
    std::vector<bool> wanted = common::expand_selection(selection, entries_);
    std::vector<size_t> copies, list;
    uint64_t total = 0;
    bool any_encrypted = false;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (!wanted[i]) continue;
        total += entries_[i].size.value_or(0);
        if (copy_sources_[i]) {
            copies.push_back(i);
        } else {
            list.push_back(i);
            any_encrypted = any_encrypted || entries_[i].encrypted();
        }
    }
    if (ctx.progress) ctx.progress->set_total(total);

    common::PasswordSupply passwords(ctx, path_.string(), password_);
    // An unanswered first question is no failure: the encrypted entries fail and are asked for again.
    if (!passwords.current() && any_encrypted) passwords.ask();

    std::vector<size_t> hard_links;
    while (!list.empty()) {
        std::vector<bool> in_pass(entries_.size(), false);
        for (size_t i : list) in_pass[i] = true;
        Pass pass(*this, ex, in_pass, passwords.current());

        for (size_t i : list) {
            if (!redirect_flags_[i]) continue;
            pass.mark_done(i);
            if (!entries_[i].link_target) {
                // A file copy whose source is not in the archive: nothing to write it from.
                ex.record_failure(entries_[i].name, "file copy source not found");
                continue;
            }
            // A hard link needs its target on disk: it is made once the walk has written it.
            if (entries_[i].kind == EntryKind::HardLink) {
                hard_links.push_back(i);
                continue;
            }
            if (auto r = make_link(ex, entries_[i]); !r) return r;
        }

        size_t highest = *std::max_element(list.begin(), list.end());
        auto options = facility_options(passwords.current());
        facility::Result<void> walked;
        auto handles = this->handles();
        if (handles.size() == 1) {
            const auto walk = [&] {
                return handles[0]->extract(options, [&](size_t r, const facility::FileRecord&) {
                    return pass.select(r, highest);
                });
            };
            walked = walk();
            // Entries of a non-solid archive do not depend on each other, and the next header's place
            // is known from the damaged entry's packed size: the walk goes on after the entry that
            // failed. In a solid archive the later entries of the stream cannot be decoded.
            while (!walked && !solid() && !walked.error().is_password() && !ctx.control->is_cancelled() &&
                   pass.fail_pending(walked.error()) && !pass.stop_error)
                walked = walk();
        } else {
            walked = handles[0]->extract_set(
                handles, options, [&](size_t merged, const facility::FileRecord&) { return pass.writer_for(merged); },
                [&](const facility::Error& err) {
                    pass.fail_pending(err);
                    return !pass.stop_error;
                });
        }
        if (walked) {
            pass.finish_pending();
            if (pass.stop_error) return fail(*pass.stop_error);
        } else {
            pass.fail_pending(walked.error());
            if (pass.stop_error) return fail(*pass.stop_error);
            if (ctx.control->is_cancelled()) return fail(Error::cancelled());
            std::string text = map_error(walked.error()).display();
            for (size_t i : list) {
                if (pass.done(i)) continue;
                if (walked.error().is_password() || !pass.retry.empty()) pass.retry.push_back(i);
                else ex.record_failure(entries_[i].name, text);
            }
        }
        std::sort(pass.retry.begin(), pass.retry.end());
        pass.retry.erase(std::unique(pass.retry.begin(), pass.retry.end()), pass.retry.end());
        if (!ex.is_test() && ex.limit_hit()) return fail(Error::limit_exceeded("unpacked size"));
        if (auto c = ctx.checkpoint(); !c) return fail(Error::cancelled());
        if (pass.retry.empty()) break;
        if (!passwords.ask()) {
            std::string text = passwords.give_up().display();
            for (size_t i : pass.retry) ex.record_failure(entries_[i].name, text);
            break;
        }
        list = pass.retry;
    }
    store_password(passwords.take());

    for (size_t i : hard_links)
        if (auto r = make_link(ex, entries_[i]); !r) return r;
    for (size_t i : copies)
        if (auto r = write_copy(*this, i, ex, ctx); !r) return r;
    return {};
}

Result<ExtractSummary> RarBackend::extract(const ExtractRequest& request, const OpContext& ctx) {
    std::error_code ec;
    std::filesystem::create_directories(request.destination, ec);
    if (ec) return fail(Error::io(codecs::io::IoError::from_errno(ec.value())));
    auto ex = common::Extraction::create(request, ctx, info_.packed_size);
    if (auto r = extract_entries(request.selection, ex); !r) return fail(r.error());
    return ex.finish();
}

Result<TestSummary> RarBackend::test(const std::optional<std::vector<uint32_t>>& selection, const OpContext& ctx) {
    auto ex = common::Extraction::create_test(ctx);
    if (auto r = extract_entries(selection, ex); !r) return fail(r.error());
    return ex.test_summary();
}

}  // namespace arkiv::backend::rar
