// The legacy-format framework over hostile bytes: the dispatcher for the kind the first byte names
// (through the reader harness), sizes from the input driving the shared source's vector reads, and
// the listing helpers, each checked against the rules the readers rely on.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "codecs/bytes.hpp"
#include "fuzz_relic_harness.hpp"
#include "fuzz_target.hpp"
#include "relic/listing.hpp"
#include "relic/source.hpp"

namespace {

// The same leading 16 bytes serve as parameters and as content: bytes 0-3 give the position, 4-11
// the length, 12-15 the window. The length may be any 64-bit value, so an exact read has to fail
// or return precisely that many bytes, while the other may come back short but not longer than the
// window.
void vector_reads(const uint8_t* data, size_t size) {
    if (size < 16) return;
    auto source = relic::SharedSource::create(
        std::make_unique<codecs::io::OwnedMemoryReader>(std::vector<uint8_t>(data, data + size)));
    if (!source) __builtin_trap();
    const uint64_t pos = codecs::le32(data), n = codecs::le64(data + 4);
    auto window = source->window(codecs::le16(data + 12), codecs::le16(data + 14));
    if (auto exact = window.read_exact_vec(pos, n); exact && exact->size() != n) __builtin_trap();
    if (auto up_to = window.read_vec_up_to(pos, n); up_to && up_to->size() > window.len()) __builtin_trap();
}

// Each line of the input becomes one entry: "a\n\nb" gives three, the middle one from an empty
// line, while a newline at the very end adds none.
void listing(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    relic::EntryTable<int> table;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        relic::Entry e;
        e.name = relic::normalize_path(text.substr(start, end - start));
        fuzz_relic::check_name(e.name);
        // Tested after normalizing, so "docs" becomes a directory and "readme" a file.
        e.is_dir = !e.name.empty() && e.name[0] == 'd';
        table.push(std::move(e), 0);
        start = end + 1;
    }
    // Entries below this index come from the input and may repeat; the ones found after it must be
    // unique, non-empty and not end in a ".." component.
    const size_t listed = table.entries.size();
    relic::util::add_implied_dirs(table, -1);
    std::unordered_set<std::string> added;
    for (size_t i = listed; i < table.entries.size(); ++i) {
        const std::string& name = table.entries[i].name;
        const size_t slash = name.rfind('/');
        const std::string_view last = slash == std::string::npos ? std::string_view(name) : std::string_view(name).substr(slash + 1);
        if (!added.insert(name).second || last == ".." || name.empty()) __builtin_trap();
    }
    std::span<const uint8_t> bytes(data, size);
    (void)relic::decode_name_bytes(bytes);
    (void)relic::ace::decode_name(bytes);
    (void)relic::arj::split_name_comment(bytes);
    (void)relic::sniff_payload(bytes);
    if (size >= 4) (void)relic::dos_time_to_unix(codecs::le32(data));
}

}  // namespace

FUZZ_TARGET(fuzz_relic_framework) {
    if (size == 0) return 0;
    // The modulo keeps the cast below KIND_COUNT. The two calls after it take the whole input,
    // selector byte included.
    fuzz_relic::open_and_extract(relic::Kind(data[0] % relic::KIND_COUNT), data + 1, size - 1);
    vector_reads(data, size);
    listing(data, size);
    return 0;
}
