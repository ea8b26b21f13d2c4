// What the adapter tests share: a backend over a fake legacy archive, the scripted prompter, and
// members made to order.
#pragma once

#include <thread>

#include "arkiv/backend/relic/backend.hpp"
#include "relic_fakes.hpp"
#include "scripted_prompter.hpp"
#include "testkit.hpp"

namespace adapter_test {

using testkit::ScriptedPrompter;

inline testkit::FakeMember file(std::string name, std::vector<uint8_t> data, bool sized = true) {
    testkit::FakeMember m;
    m.entry.name = std::move(name);
    if (sized) m.entry.size = data.size();
    m.data = std::move(data);
    return m;
}

// Cheap to make at 32 MiB and more, unlike random bytes under the sanitizers, yet no two 64 KiB
// blocks alike, so a misplaced block shows.
inline std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = uint8_t(i * 7 + (i >> 16));
    return out;
}

inline testkit::FakeMember text_file(std::string name, const std::string& text) {
    return file(std::move(name), std::vector<uint8_t>(text.begin(), text.end()));
}

inline testkit::FakeMember encrypted(std::string name, const std::string& text, std::string password) {
    auto m = text_file(std::move(name), text);
    m.entry.encrypted = true;
    m.password = std::move(password);
    return m;
}

// The fake archive stays reachable through the pointer after the backend took it.
struct Made {
    testkit::FakeArchive* fake;
    std::unique_ptr<arkiv::backend::relic::RelicBackend> backend;
};

inline Made make(std::vector<testkit::FakeMember> members, std::string path = "/tmp/old.arj",
                 ::relic::ArchiveInfo info = {}) {
    auto fake = std::make_unique<testkit::FakeArchive>(std::move(members), info);
    auto* raw = fake.get();
    return {raw, arkiv::backend::relic::open(std::move(fake), std::move(path), arkiv::Format::Arj, std::nullopt, 1, 0)};
}

inline arkiv::OpContext context_with(std::shared_ptr<arkiv::Prompter> prompter) {
    auto ctx = arkiv::OpContext::create();
    ctx.prompter = std::move(prompter);
    return ctx;
}

inline std::vector<uint8_t> read_all(arkiv::EntryStream& s, std::string* error = nullptr) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf(1 << 16);
    for (;;) {
        auto n = s->read(buf);
        if (!n) {
            if (error) *error = n.error().display();
            return out;
        }
        if (*n == 0) return out;
        out.insert(out.end(), buf.begin(), buf.begin() + ptrdiff_t(*n));
    }
}

}  // namespace adapter_test
