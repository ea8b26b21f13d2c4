// `find ROOT... | find --archive A [--folder F]` with --names M, --text T, --hex, --case, --words,
// --no-code-pages, --no-subfolders, --no-archives, --no-files, --types M, --keep-encrypted, -p PW:
// the find window's search on the command line. One tab-separated line per hit (location, name,
// size, match text), then "{} found · {} scanned"; a rejected mask or hexadecimal input is printed
// on standard error with exit 1.
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "commands.hpp"
#include "vitrine/find/search.hpp"

namespace arkiv_tool {

// Fills a FindQuery from the options, runs the search on a worker thread and prints its messages
// on the calling thread as they arrive. Returns 2 for a usage error, 1 when the search reports an
// error and 0 otherwise, even with no hits.
int cmd_find(const std::vector<std::string>& args) {
    namespace find = vitrine::find;
    find::FindQuery query;
    query.names = "*";
    query.archive_types = "*";
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Steps i onto the option's value, or returns null and leaves i alone when the option is
        // the last argument. The null makes the && in the chain below fail, so a trailing "--text"
        // drops through to the branch for unknown options. A value may itself start with a dash:
        // "--names --hex" takes "--hex" as the mask.
        auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
        const std::string* v = nullptr;
        if (a == "--archive" && (v = value())) query.archive = *v;
        else if (a == "--folder" && (v = value())) query.archive_folder = *v;
        else if (a == "--names" && (v = value())) query.names = *v;
        else if (a == "--text" && (v = value())) query.text = *v;
        else if (a == "--types" && (v = value())) query.archive_types = *v;
        else if (a == "-p" && (v = value())) query.password = arkiv::Password(std::string_view(*v));
        else if (a == "--hex") query.hexadecimal = true;
        else if (a == "--case") query.match_case = true;
        else if (a == "--words") query.whole_words = true;
        else if (a == "--no-code-pages") query.all_code_pages = false;
        else if (a == "--no-subfolders") query.subfolders = false;
        else if (a == "--no-archives") query.search_archives = false;
        else if (a == "--no-files") query.search_files = false;
        else if (a == "--keep-encrypted") query.skip_encrypted = false;
        else if (a.starts_with("-")) {
            std::fprintf(stderr, "arkiv-tool find: unknown option or missing value: %s\n", a.c_str());
            return 2;
        } else query.roots.emplace_back(a);
    }
    // The two sides are equal when both sources are given (false == false) or neither is (true ==
    // true), so exactly one of ROOT... and --archive gets past here.
    if (query.roots.empty() == !query.archive) {
        std::fprintf(stderr, "usage: arkiv-tool find ROOT... | find --archive ARCHIVE [--folder F] [options]\n");
        return 2;
    }

    auto [sender, receiver] = codecs::unbounded_channel<find::FindMessage>();
    auto cancel = std::make_shared<arkiv::Control>();
    // The sender moves into the worker, and resetting it there after the search lets the channel
    // close, which ends the receive loop below. The query and the control are captured by
    // reference, so the worker must be joined before they go out of scope.
    std::thread worker([&, sender = std::move(sender)]() mutable {
        find::run_search(query, cancel, sender, find::GuiHandle::current());
        sender.reset();
    });
    uint64_t found = 0, scanned = 0;
    std::optional<std::string> error;
    while (auto message = receiver.recv()) {
        if (auto* hits = std::get_if<find::FindMessage::Hits>(&message->value)) {
            for (const find::FindHit& hit : hits->hits) {
                fmt::print("{}\t{}\t{}\t{}\n", hit.location, hit.name, hit.size ? fmt::format("{}", *hit.size) : "",
                           hit.match.value_or(""));
                ++found;
            }
        } else if (auto* status = std::get_if<find::FindMessage::Status>(&message->value)) {
            // A status carries a running figure, so it replaces the count instead of adding to it.
            scanned = status->scanned;
        } else if (auto* done = std::get_if<find::FindMessage::Done>(&message->value)) {
            // Kept until the worker is joined; hits that came before the error have already been
            // printed.
            error = done->error;
        }
    }
    worker.join();
    if (error) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return 1;
    }
    fmt::print("{} found \u00B7 {} scanned\n", found, scanned);
    return 0;
}

}  // namespace arkiv_tool
