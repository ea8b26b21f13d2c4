// The 7z header parser and database reader on arbitrary bytes: a whole archive as input, read with a
// password so encrypted headers are decoded too, under a small memory budget.
#include <cstddef>
#include <cstdint>

#include "codecs/io.hpp"
#include "containers/sevenz/archive.hpp"
#include "containers/sevenz/header.hpp"
#include "fuzz_target.hpp"

FUZZ_TARGET(fuzz_sevenz_header) {
    const auto bytes = std::span(data, size);
    constexpr uint64_t budget = 64 << 20;
    // The plain parser straight on the input, as if it were a decoded header.
    (void)containers::sevenz::parse_header(bytes, budget);
    const uint8_t pw_text[] = {'p', 'w'};
    auto password = containers::sevenz::password_form(pw_text);
    containers::sevenz::DecodeOptions options;
    options.password = &password;
    options.memory_limit = budget;
    codecs::io::MemoryReader reader(bytes);
    (void)containers::sevenz::read_archive(reader, options);
    return 0;
}
