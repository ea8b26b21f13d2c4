// Fakes for the suites that test the legacy-format library and its callers: a seekable reader that
// counts and can fail its calls, a relic::Archive over entries held in memory, and a batch sink that
// records what it is told. Header-only; a suite using it links relic.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "relic/archive.hpp"
#include "relic/source.hpp"
#include "relic/util/writers.hpp"

namespace testkit {

// What a CountingReader saw; shared so a test keeps it after the reader is handed over.
struct ReaderLog {
    std::vector<uint64_t> read_sizes;  // the size asked for by every read call
    std::vector<uint64_t> seeks;       // every resulting position
    bool released = false;
    bool fail_seeks = false;           // every seek fails with an I/O error
    std::optional<size_t> fail_read;   // this read call (0-based) fails with an I/O error
};

class CountingReader final : public relic::ReadSeek {
public:
    CountingReader(std::vector<uint8_t> bytes, std::shared_ptr<ReaderLog> log)
        : bytes_(std::move(bytes)), log_(std::move(log)) {}
    ~CountingReader() override { log_->released = true; }

    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override {
        const size_t call = log_->read_sizes.size();
        log_->read_sizes.push_back(out.size());
        if (log_->fail_read && *log_->fail_read == call)
            return codecs::io::io_fail(codecs::io::IoKind::Other, "read failed on purpose");
        if (pos_ >= bytes_.size()) return size_t(0);
        size_t n = std::min<size_t>(out.size(), bytes_.size() - size_t(pos_));
        std::copy_n(bytes_.begin() + ptrdiff_t(pos_), n, out.begin());
        pos_ += n;
        return n;
    }
    codecs::io::IoResult<uint64_t> seek(int64_t offset, codecs::io::Whence whence) override {
        if (log_->fail_seeks) return codecs::io::io_fail(codecs::io::IoKind::Other, "seek failed on purpose");
        auto p = codecs::io::resolve_seek(pos_, bytes_.size(), offset, whence);
        if (p) {
            pos_ = *p;
            log_->seeks.push_back(*p);
        }
        return p;
    }
    codecs::io::IoResult<uint64_t> size() override { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
    std::shared_ptr<ReaderLog> log_;
    uint64_t pos_ = 0;
};

// One member of a FakeArchive.
struct FakeMember {
    relic::Entry entry;
    std::vector<uint8_t> data;
    // The password the member needs (only when entry.encrypted): none given fails PasswordRequired,
    // another one WrongPassword.
    std::string password;
    std::optional<relic::Error> failure;  // fails with this after writing the data
    bool throws = false;                  // throws std::runtime_error after the first block
    bool throws_bad_alloc = false;
};

// A relic::Archive whose members are in memory; extract writes them in 64 KiB blocks through a
// relic::util::ProgressWriter, as every reader does. The default batch is kept.
class FakeArchive final : public relic::Archive {
public:
    explicit FakeArchive(std::vector<FakeMember> members, relic::ArchiveInfo info = {})
        : members_(std::move(members)), info_(std::move(info)) {
        for (const auto& m : members_) entries_.push_back(m.entry);
    }
    const relic::ArchiveInfo& info() const override { return info_; }
    std::span<const relic::Entry> entries() const override { return entries_; }

    relic::Result<uint64_t> extract(size_t index, relic::PasswordBytes password, codecs::io::Writer& sink,
                                    relic::Progress& progress) override {
        if (index >= members_.size()) return std::unexpected(relic::index_out_of_range(index));
        extracted.push_back(index);
        const FakeMember& m = members_[index];
        if (m.entry.encrypted) {
            if (!password) return std::unexpected(relic::Error::password_required());
            std::string given(password->begin(), password->end());
            if (given != m.password) return std::unexpected(relic::Error::wrong_password());
        }
        relic::util::ProgressWriter out(sink, progress);
        for (size_t at = 0; at < m.data.size();) {
            if (!progress.keep_going()) return std::unexpected(relic::Error::cancelled());
            size_t n = std::min<size_t>(65536, m.data.size() - at);
            if (auto w = out.write(std::span(m.data).subspan(at, n)); !w)
                return std::unexpected(relic::Error::from_io(w.error()));
            at += n;
            if (m.throws) throw std::runtime_error("decoder bug");
            if (m.throws_bad_alloc) throw std::bad_alloc();
            if (before_next_block) before_next_block(index, at);
        }
        if (m.failure) return std::unexpected(*m.failure);
        return out.written();
    }

    std::vector<size_t> extracted;  // every extract call's index, in order
    // Called after each block written (index, bytes so far): lets a test cancel mid-entry.
    std::function<void(size_t, size_t)> before_next_block;

private:
    std::vector<FakeMember> members_;
    std::vector<relic::Entry> entries_;
    relic::ArchiveInfo info_;
};

// A batch sink that gives a memory writer per index (or none, or an error) and records the calls.
class RecordingSink : public relic::BatchSink {
public:
    struct Finished {
        size_t index;
        std::optional<uint64_t> bytes;
        std::optional<relic::Error> error;
    };
    class SharedBytes final : public codecs::io::Writer {
    public:
        explicit SharedBytes(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
        codecs::io::IoResult<void> write(std::span<const uint8_t> data) override {
            bytes_.insert(bytes_.end(), data.begin(), data.end());
            return {};
        }

    private:
        std::vector<uint8_t>& bytes_;
    };

    codecs::io::IoResult<relic::WriterBox> open_writer(size_t index) override {
        opened.push_back(index);
        if (writer_error_at && *writer_error_at == index)
            return codecs::io::io_fail(codecs::io::IoKind::Other, "sink refused");
        if (declined.count(index)) return relic::WriterBox{};
        return relic::WriterBox(std::make_unique<SharedBytes>(data[index]));
    }
    void finish_item(size_t index, const relic::Result<uint64_t>& outcome) override {
        if (outcome) finished.push_back({index, *outcome, std::nullopt});
        else finished.push_back({index, std::nullopt, outcome.error()});
    }
    bool should_continue(uint64_t bytes) override {
        asked.push_back(bytes);
        return stop_after == 0 || asked.size() < stop_after;
    }
    bool keep_going() override { return ++keep_going_calls <= keep_going_limit; }

    std::map<size_t, std::vector<uint8_t>> data;
    std::vector<size_t> opened;
    std::vector<Finished> finished;
    std::vector<uint64_t> asked;
    std::set<size_t> declined;
    std::optional<size_t> writer_error_at;
    size_t stop_after = 0;  // should_continue answers false on this call (1-based); 0 never
    uint64_t keep_going_calls = 0;
    uint64_t keep_going_limit = UINT64_MAX;
};

}  // namespace testkit
