// Opening legacy archives from bytes in memory and extracting whole entries, for the reader suites.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "relic/open.hpp"

namespace relic_test {

inline relic::Result<std::unique_ptr<relic::Archive>> open_bytes(relic::Kind kind, std::vector<uint8_t> bytes) {
    return relic::open(kind, std::make_unique<codecs::io::OwnedMemoryReader>(std::move(bytes)));
}

struct Extracted {
    relic::Result<uint64_t> result;
    std::vector<uint8_t> bytes;
};

inline Extracted extract(relic::Archive& archive, size_t index) {
    codecs::io::VectorWriter out;
    relic::GoOn go;
    auto r = archive.extract(index, std::nullopt, out, go);
    return {std::move(r), std::move(out.bytes)};
}

// The archive's entry names, in order.
inline std::vector<std::string> entry_names(const relic::Archive& archive) {
    std::vector<std::string> out;
    for (const auto& e : archive.entries()) out.push_back(e.name);
    return out;
}

// The entry's bytes as text, or the error's text.
inline std::string outcome(const Extracted& out) {
    return out.result ? std::string(out.bytes.begin(), out.bytes.end()) : out.result.error().display();
}

// Counts what it is told and stops once the count passes a limit.
class StopAfter final : public relic::Progress {
public:
    explicit StopAfter(uint64_t limit) : limit_(limit) {}
    bool keep_going() override { return seen <= limit_; }
    bool advance(uint64_t bytes) override {
        seen += bytes;
        pieces.push_back(bytes);
        return seen <= limit_;
    }
    uint64_t seen = 0;
    std::vector<uint64_t> pieces;

private:
    uint64_t limit_;
};

}  // namespace relic_test
