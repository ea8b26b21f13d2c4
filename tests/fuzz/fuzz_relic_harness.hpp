// Shared by the legacy readers' fuzz targets: opens hostile bytes as one kind, then extracts every
// entry in one batch into writers that keep at most a bounded amount, so that a crash, a hang or
// output without end shows up. A reader's target is then a few lines:
//   FUZZ_TARGET(fuzz_relic_arj) {
//       fuzz_relic::open_and_extract(relic::Kind::Arj, data, size);
//       return 0;
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string_view>
#include <vector>

#include "relic/open.hpp"

namespace fuzz_relic {

// Bytes all members of one input may produce together before the writes fail.
constexpr uint64_t OUTPUT_CAP = 16u << 20;

class CappedWriter final : public codecs::io::Writer {
public:
    explicit CappedWriter(uint64_t& total) : total_(total) {}
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override {
        total_ += data.size();
        if (total_ > OUTPUT_CAP) return codecs::io::io_fail(codecs::io::IoKind::Other, "fuzz output cap");
        return {};
    }

private:
    uint64_t& total_;
};

class CappedSink final : public relic::BatchSink {
public:
    codecs::io::IoResult<relic::WriterBox> open_writer(size_t) override {
        return relic::WriterBox(std::make_unique<CappedWriter>(total_));
    }
    void finish_item(size_t, const relic::Result<uint64_t>& outcome) override {
        if (outcome) (void)outcome.value();
        else (void)outcome.error().display();
    }
    bool should_continue(uint64_t) override { return total_ <= OUTPUT_CAP; }

private:
    uint64_t total_ = 0;
};

// Names inside the library are "/"-separated without empty or "." components.
inline void check_name(std::string_view name) {
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(start, end - start);
        if (part == "." || (part.empty() && !name.empty() && start != 0)) __builtin_trap();
        start = end + 1;
    }
}

inline void open_and_extract(relic::Kind kind, const uint8_t* data, size_t size) {
    auto archive = relic::open(kind, std::make_unique<codecs::io::OwnedMemoryReader>(std::vector<uint8_t>(data, data + size)));
    if (!archive) {
        (void)archive.error().display();
        return;
    }
    auto entries = (*archive)->entries();
    for (const auto& e : entries) check_name(e.name);
    std::vector<size_t> all(entries.size());
    std::iota(all.begin(), all.end(), size_t(0));
    static const uint8_t password[] = {'f', 'u', 'z', 'z'};
    CappedSink sink;
    (void)(*archive)->extract_batch(all, std::span<const uint8_t>(password), sink);
}

}  // namespace fuzz_relic
