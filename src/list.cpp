/*
 * Opens an archive, builds its whole listing as one string and writes that to standard output,
 * with the exit code telling whether everything worked.
 */
#include "list.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "arkiv/archive.hpp"
#include "codecs/control_chars.hpp"

namespace zarnik {

std::string format_listing(const std::filesystem::path& archive, const arkiv::Backend& backend, bool escape_controls) {
    const auto& info = backend.info();
    auto shown = [&](std::string_view s) { return escape_controls ? codecs::escape_control_chars(s) : std::string(s); };
    // An unknown size becomes 14 blanks instead of 0, which keeps the columns under their
    // headings.
    auto size_col = [](const std::optional<uint64_t>& v) { return v ? fmt::format("{:>14}", *v) : std::string(14, ' '); };

    std::string out = fmt::format("{}  ({})\n", shown(archive.string()), arkiv::name(info.format));
    out += fmt::format("{:>14} {:>14}  Name\n", "Size", "Packed");
    for (const auto& e : backend.entries()) {
        out += size_col(e.size);
        out += ' ';
        out += size_col(e.packed_size);
        out += "  ";
        out += shown(e.name);
        // The slash is what tells a folder from a file in the output.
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
        std::string text = archive.string() + ": " + opened.error().display();
        // Each stream is tested for itself, since output may go to a file while errors still reach
        // a terminal.
        if (::isatty(STDERR_FILENO)) text = codecs::escape_control_chars(text);
        text += '\n';
        std::fwrite(text.data(), 1, text.size(), stderr);
        return 1;
    }
    std::string listing = format_listing(archive, *opened->backend, ::isatty(STDOUT_FILENO) == 1);
    // A closed pipe ends the listing quietly; the exit code says it was not all written.
    size_t written = std::fwrite(listing.data(), 1, listing.size(), stdout);
    // Buffered output can fail as late as the flush, so a full write count alone doesn't prove
    // success.
    return (written == listing.size() && std::fflush(stdout) == 0) ? 0 : 1;
}

}  // namespace zarnik
