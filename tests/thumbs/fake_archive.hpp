// An archive whose entries are made on demand: a head of given bytes followed by zeros up to a size,
// counting the opens and the bytes read, optionally asking for a password, and with a hook that runs
// after each read (to set a stop flag, or to hold the reader inside a long decode).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "arkiv/backend.hpp"
#include "arkiv/error.hpp"
#include "vitrine/thumbs/item_source.hpp"

namespace fake {

// The size decides how much is read, not the head: a head of "hi" with size 5 reads as h, i and
// three zeros, and a head longer than the size is cut. A huge entry therefore costs no memory.
struct FakeEntry {
    std::vector<uint8_t> head;
    uint64_t size = 0;
    bool encrypted = false;  // read only after the prompter answers "secret"
};

// Shared by a backend and its readers, which keep references to it, so it must outlive them. The
// numbers are atomic for readers on several threads; after_read is a plain function object and has
// to be set before reading starts.
struct Counters {
    std::atomic<int> opens{0};
    std::atomic<uint64_t> bytes_read{0};
    std::atomic<int> reading{0}, most_reading{0};  // readers open at once
    std::function<void(const arkiv::OpContext&)> after_read;
};

// Keeps its own copy of the context but a reference to the entry, which lives in the backend's
// list, so the backend must outlive its readers.
class EntryReader final : public codecs::io::Reader {
public:
    EntryReader(const FakeEntry& entry, Counters& counters, arkiv::OpContext ctx)
        : entry_(entry), counters_(counters), ctx_(std::move(ctx)) {
        int now = ++counters_.reading;
        int most = counters_.most_reading.load();
        // Raises the maximum without a lock. A failed exchange loads the current value into most,
        // so the loop ends as soon as this reader's count is stored or another has stored one at
        // least as high.
        while (now > most && !counters_.most_reading.compare_exchange_weak(most, now)) {}
    }
    ~EntryReader() override { --counters_.reading; }
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override {
        // A stop is noticed at the start of a read. One requested from after_read lets the current
        // read return its bytes and fails the next.
        if (auto go = ctx_.checkpoint(); !go) return std::unexpected(go.error().into_io());
        // at_ never passes the size, so the subtraction cannot wrap; at the end n is 0, which
        // tells the caller that the entry is finished. The minimum is taken in 64 bits before it
        // is narrowed.
        size_t n = size_t(std::min<uint64_t>(out.size(), entry_.size - at_));
        for (size_t i = 0; i < n; ++i) out[i] = at_ + i < entry_.head.size() ? entry_.head[size_t(at_ + i)] : 0;
        at_ += n;
        counters_.bytes_read += n;
        // Also runs after the empty read at the end, on the reading thread, so a hook that waits
        // holds up this reader.
        if (counters_.after_read) counters_.after_read(ctx_);
        return n;
    }

private:
    const FakeEntry& entry_;
    Counters& counters_;
    arkiv::OpContext ctx_;
    uint64_t at_ = 0;
};

class FakeBackend final : public arkiv::Backend {
public:
    FakeBackend(std::vector<FakeEntry> entries, Counters& counters)
        : entries_(std::move(entries)), counters_(counters) {}
    const arkiv::ArchiveInfo& info() const override { return info_; }
    // The listing stays empty although open_entry accepts the indexes of entries_; tests name
    // entries by index.
    std::span<const arkiv::Entry> entries() const override { return {}; }
    arkiv::Result<arkiv::EntryStream> open_entry(uint32_t index, const arkiv::OpContext& ctx) override {
        if (index >= entries_.size()) return arkiv::fail(arkiv::entry_index_out_of_range());
        // Counted before the password is asked for, so a refused open counts too, while an index
        // out of range does not.
        ++counters_.opens;
        const FakeEntry& entry = entries_[index];
        if (entry.encrypted) {
            // No prompter is treated like one that gives up. The question is put once per open: a
            // wrong answer fails at once with an error of its own.
            auto given = ctx.prompter ? ctx.prompter->password({"fake", std::nullopt, 0}) : std::nullopt;
            if (!given) return arkiv::fail(arkiv::Error::password_required());
            if (given->view() != "secret") return arkiv::fail(arkiv::Error::wrong_password());
        }
        return std::make_unique<EntryReader>(entry, counters_, ctx);
    }
    arkiv::Result<arkiv::ExtractSummary> extract(const arkiv::ExtractRequest&, const arkiv::OpContext&) override {
        return arkiv::ExtractSummary{};
    }
    arkiv::Result<arkiv::TestSummary> test(const std::optional<std::vector<uint32_t>>&,
                                           const arkiv::OpContext&) override {
        return arkiv::TestSummary{};
    }

private:
    arkiv::ArchiveInfo info_;
    std::vector<FakeEntry> entries_;
    Counters& counters_;
};

// Wraps the fake backend in the shared handle that the loaders take. The counters are held by
// reference and must outlive the last copy of the handle.
inline vitrine::viewer::ArchiveHandle archive(std::vector<FakeEntry> entries, Counters& counters) {
    auto handle = std::make_shared<vitrine::viewer::SharedArchive>();
    handle->archive.backend = std::make_unique<FakeBackend>(std::move(entries), counters);
    return handle;
}

inline vitrine::thumbs::ItemSource entry(const vitrine::viewer::ArchiveHandle& archive, uint32_t index,
                                         std::optional<uint64_t> size = std::nullopt,
                                         std::optional<std::string> password = std::nullopt) {
    vitrine::thumbs::EntrySource source{size, std::nullopt, archive, index};
    if (password) source.password = arkiv::Password(*password);
    return source;
}

}  // namespace fake
