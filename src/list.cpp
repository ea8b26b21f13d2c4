#include "list.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "arkiv/archive.hpp"

namespace zarnik {

std::string escape_control_chars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = text[i];
        if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{:02x}", c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080..U+009F: the C1 controls, which terminals also act on.
            out += fmt::format("\\u{{{:02x}}}", static_cast<unsigned char>(text[++i]));
        } else {
            out += char(c);
        }
    }
    return out;
}

std::string format_listing(const std::filesystem::path& archive, const arkiv::Backend& backend, bool escape_controls) {
    const auto& info = backend.info();
    auto shown = [&](std::string_view s) { return escape_controls ? escape_control_chars(s) : std::string(s); };
    auto size_col = [](const std::optional<uint64_t>& v) { return v ? fmt::format("{:>14}", *v) : std::string(14, ' '); };

    std::string out = fmt::format("{}  ({})\n", shown(archive.string()), arkiv::name(info.format));
    out += fmt::format("{:>14} {:>14}  Name\n", "Size", "Packed");
    for (const auto& e : backend.entries()) {
        out += size_col(e.size);
        out += ' ';
        out += size_col(e.packed_size);
        out += "  ";
        out += shown(e.name);
        if (e.kind == arkiv::EntryKind::Folder) out += '/';
        out += '\n';
    }
    out += fmt::format("{} files, {} folders, {} bytes\n", info.files, info.folders, info.unpacked_size);
    return out;
}

int list_archive(const std::filesystem::path& archive) {
    auto ctx = arkiv::OpContext::create();
    auto opened = arkiv::open(archive, ctx);
    if (!opened) {
        std::string text = archive.string() + ": " + opened.error().display() + "\n";
        if (::isatty(STDERR_FILENO)) text = escape_control_chars(archive.string() + ": " + opened.error().display()) + "\n";
        std::fwrite(text.data(), 1, text.size(), stderr);
        return 1;
    }
    std::string listing = format_listing(archive, *opened->backend, ::isatty(STDOUT_FILENO) == 1);
    // A closed pipe ends the listing quietly; the exit code says it was not all written.
    size_t written = std::fwrite(listing.data(), 1, listing.size(), stdout);
    return (written == listing.size() && std::fflush(stdout) == 0) ? 0 : 1;
}

}  // namespace zarnik
