// arkiv-tool shrink ARCHIVE DEST [--password PW] [--keep-free BYTES]: shrink-extract (or resume one),
// printing the summary's counters and failures. --free-space BYTES makes every free-space measure
// give that figure, so tests can force several rounds on any disk.
#include <cstdio>
#include <string>
#include <vector>

#include "arkiv/shrink/engine.hpp"
#include "commands.hpp"

namespace arkiv_tool {

// Runs the shrink engine once with a fixed policy: existing files are skipped, times and
// attributes are restored. Returns 2 for a usage error and 1 when the engine fails or any entry
// does.
int cmd_shrink(const std::vector<std::string>& args) {
    std::vector<std::string> positional;
    std::optional<std::string> password;
    uint64_t keep_free = 0;
    std::optional<uint64_t> free_space;
    for (size_t i = 1; i < args.size(); ++i) {
        // An option counts only when a value follows it. A trailing "--password" or an unknown
        // option becomes a positional instead, and the count check below then refuses it.
        if (args[i] == "--password" && i + 1 < args.size()) password = args[++i];
        else if (args[i] == "--keep-free" && i + 1 < args.size()) keep_free = std::stoull(args[++i]);
        else if (args[i] == "--free-space" && i + 1 < args.size()) free_space = std::stoull(args[++i]);
        else positional.push_back(args[i]);
    }
    if (positional.size() != 2) {
        std::fprintf(stderr, "usage: arkiv-tool shrink ARCHIVE DEST [--password PW] [--keep-free BYTES]\n");
        return 2;
    }
    auto ctx = arkiv::OpContext::create();
    // A prompter is set either way; without a password it is the one that declines, so the run
    // never stops to ask at the terminal.
    if (password) ctx.prompter = std::make_shared<arkiv::PresetPassword>(arkiv::Password(*password));
    else ctx.prompter = std::make_shared<arkiv::NoPrompter>();
    arkiv::shrink::engine::ShrinkRequest request;
    request.destination = positional[1];
    request.overwrite = arkiv::OverwritePolicy::Skip;
    request.restore_times = true;
    request.restore_attributes = true;
    request.keep_free = keep_free;
    // The figure is captured by value and the path is ignored, so every measure gives the same
    // number however much has been written. Without the option the request keeps its default
    // measure.
    if (free_space) request.free_space_of = [n = *free_space](const std::filesystem::path&) -> arkiv::Result<uint64_t> { return n; };
    auto summary = arkiv::shrink::engine::run(positional[0], request, ctx);
    if (!summary) {
        std::fprintf(stderr, "%s\n", summary.error().display().c_str());
        return 1;
    }
    std::printf("files %llu folders %llu bytes %llu skipped %llu\n", (unsigned long long)summary->files,
                (unsigned long long)summary->folders, (unsigned long long)summary->bytes,
                (unsigned long long)summary->skipped);
    for (const auto& f : summary->failures) std::printf("failed %s: %s\n", f.entry.c_str(), f.message.c_str());
    // The run can succeed as a whole while single entries fail; the counters are still printed,
    // but the exit code is 1.
    return summary->failures.empty() ? 0 : 1;
}

}  // namespace arkiv_tool
