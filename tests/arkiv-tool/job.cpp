// arkiv-tool job extract ARCHIVE DEST [--folder smart|always|never] [-p PW] [--cancel-after-ms N]
// arkiv-tool job test ARCHIVE [-p PW] [--cancel-after-ms N]
// arkiv-tool job create OUT INPUT... [create's options] [--exclude MASK]... [--delete-after] [--cancel-after-ms N]
// One line per event: "added ID", "started ID", "prompt ID password ATTEMPT" or "prompt ID overwrite
// PATH" (answered with no password and Skip), "finished ID STATUS [MESSAGE]". Exit 0 only when the
// job ends Finished without a message.
#include "job.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

#include "conveyor/conveyor.hpp"
#include "create_command.hpp"

namespace arkiv_tool {
namespace {

// The arguments of extract and test. An option that was not given stays nullopt, which lets
// make_spec tell an absent --folder from a given one.
struct JobArgs {
    std::vector<std::string> positional;
    std::optional<std::string> password;
    std::optional<std::string> folder;
    std::optional<unsigned long> cancel_after_ms;
};

// Starts after the "job" word, so positional[0] is the verb. Returns nullopt when an option lacks
// its value or the delay is not a number.
std::optional<JobArgs> parse(const std::vector<std::string>& args) {
    JobArgs a;
    for (size_t i = 1; i < args.size(); ++i) {
        const auto& arg = args[i];
        bool takes_value = arg == "-p" || arg == "--folder" || arg == "--cancel-after-ms";
        if (!takes_value) {
            // Unknown options land here too. They raise the positional count, and make_spec then
            // refuses the command because its sizes no longer match.
            a.positional.push_back(arg);
            continue;
        }
        if (++i >= args.size()) return std::nullopt;
        const auto& value = args[i];
        if (arg == "-p") a.password = value;
        if (arg == "--folder") a.folder = value;
        if (arg == "--cancel-after-ms") {
            char* end = nullptr;
            a.cancel_after_ms = std::strtoul(value.c_str(), &end, 10);
            // strtoul stops at the first character it can't use, so "250" leaves end on the
            // terminator while "250x" leaves it on the x and is refused. An empty value also
            // leaves end on the terminator, hence the separate test.
            if (value.empty() || *end != '\0') return std::nullopt;
        }
    }
    return a;
}

int job_usage() {
    std::fprintf(stderr,
                 "usage: arkiv-tool job extract ARCHIVE DEST [--folder smart|always|never] [-p PW] [--cancel-after-ms N]\n"
                 "       arkiv-tool job test ARCHIVE [-p PW] [--cancel-after-ms N]\n"
                 "       arkiv-tool job create OUT INPUT... [create's options] [--exclude MASK]... [--delete-after]\n"
                 "         [--cancel-after-ms N]\n");
    return 2;
}

// Builds the job for extract or test; any other verb, a wrong number of positionals or an unknown
// folder word gives nullopt, which the caller turns into the usage text.
std::optional<conveyor::JobSpec> make_spec(const JobArgs& a) {
    std::optional<arkiv::Password> password;
    if (a.password) password.emplace(*a.password);
    if (a.positional.size() == 3 && a.positional[0] == "extract") {
        static const std::map<std::string, conveyor::FolderMode> modes = {
            {"smart", conveyor::FolderMode::Smart},
            {"always", conveyor::FolderMode::Always},
            {"never", conveyor::FolderMode::Never},
        };
        auto mode = modes.find(a.folder.value_or("smart"));
        if (mode == modes.end()) return std::nullopt;
        conveyor::ExtractJob job{.archive = a.positional[1], .password = std::move(password), .folder = mode->second};
        job.request.destination = a.positional[2];
        job.request.restore_times = true;
        job.request.restore_attributes = true;
        return job;
    }
    // --folder has no meaning for a test, so giving it is a usage error and not silently dropped.
    if (a.positional.size() == 2 && a.positional[0] == "test" && !a.folder)
        return conveyor::TestJob{.archive = a.positional[1], .password = std::move(password)};
    return std::nullopt;
}

// "job create ...": the create command's own arguments, plus the job's filter masks and deletion.
std::optional<conveyor::JobSpec> make_create_spec(const std::vector<std::string>& args, std::optional<unsigned long>& cancel_after_ms) {
    // Splits the arguments in two: the job's own options are taken out here and the rest goes to
    // the create parser, which expects a command word in args[0]. The scan starts at 2 to skip
    // "job create". The delay goes back through the reference parameter because it belongs to the
    // run and not to the job's spec.
    std::vector<std::string> create_args{"create"};
    conveyor::InputFilter filter;
    bool delete_after = false;
    for (size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--delete-after") {
            delete_after = true;
        } else if ((args[i] == "--exclude" || args[i] == "--cancel-after-ms") && i + 1 < args.size()) {
            const std::string& value = args[++i];
            // The ++i above has moved on to the value, so the option's name is now at i - 1.
            if (args[i - 1] == "--exclude") {
                filter.masks.push_back(value);
                continue;
            }
            char* end = nullptr;
            cancel_after_ms = std::strtoul(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0') return std::nullopt;
        } else {
            // An --exclude or --cancel-after-ms that ends the line without a value also comes here
            // and is left to the create parser.
            create_args.push_back(args[i]);
        }
    }
    auto parsed = parse_create_arguments(create_args);
    if (!parsed) {
        std::fprintf(stderr, "arkiv-tool: %s\n", parsed.error().c_str());
        return std::nullopt;
    }
    // Set after parsing, so --delete-after alone decides this option, whatever the parser put
    // there.
    parsed->options.delete_sources = delete_after;
    return conveyor::CreateJob{.options = std::move(parsed->options), .sources = std::move(parsed->inputs),
                               .output = std::move(parsed->out), .filter = std::move(filter)};
}

// Answers a question the way an absent user would: no password, keep the existing file.
void answer(uint64_t id, conveyor::JobPrompt& prompt) {
    if (auto* p = std::get_if<conveyor::PasswordPrompt>(&prompt)) {
        std::printf("prompt %llu password %u\n", (unsigned long long)id, p->attempt);
        p->reply.send(std::nullopt);
    } else if (auto* o = std::get_if<conveyor::OverwritePrompt>(&prompt)) {
        std::printf("prompt %llu overwrite %s\n", (unsigned long long)id, o->request.path.c_str());
        o->reply.send(arkiv::OverwriteChoice::Skip);
    }
}

}  // namespace

// Turns the arguments into one job, submits it to a queue of its own and prints events until that
// job finishes. Returns 2 for a usage error, before any queue exists.
int job_command(const std::vector<std::string>& args) {
    std::optional<JobArgs> a;
    std::optional<conveyor::JobSpec> spec;
    if (args.size() > 1 && args[1] == "create") {
        // The create path skips parse, but the code below reads the delay from this record, so it
        // is made empty and only its delay gets filled.
        a.emplace();
        spec = make_create_spec(args, a->cancel_after_ms);
    } else {
        a = parse(args);
        if (!a) return job_usage();
        spec = make_spec(*a);
    }
    if (!spec) return job_usage();

    conveyor::Conveyor queue(conveyor::JobSettings{.max_parallel = 1});
    uint64_t id = queue.submit(std::move(*spec), "job");
    std::thread canceller;
    if (a->cancel_after_ms) {
        // A zero delay cancels right here, before the first event is read, instead of leaving the
        // moment to a thread's start. A positive one needs the thread, since this thread is about
        // to block in the event loop.
        if (*a->cancel_after_ms == 0)
            queue.cancel(id);
        else
            canceller = std::thread([&queue, id, ms = *a->cancel_after_ms] {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                queue.cancel(id);
            });
    }

    // Failure is the starting value, so an event stream that ends without a Finished event gives
    // exit code 1.
    int exit_code = 1;
    while (auto e = queue.events().recv()) {
        if (auto* added = std::get_if<conveyor::event::Added>(&*e)) {
            std::printf("added %llu\n", (unsigned long long)added->id);
        } else if (auto* started = std::get_if<conveyor::event::Started>(&*e)) {
            std::printf("started %llu\n", (unsigned long long)started->id);
        } else if (auto* prompt = std::get_if<conveyor::event::Prompt>(&*e)) {
            answer(prompt->id, prompt->prompt);
        } else if (auto* finished = std::get_if<conveyor::event::Finished>(&*e)) {
            // The event is used only for the id; the status and message come from the queue's
            // snapshot of the job.
            auto snapshot = queue.snapshot(finished->id);
            std::string line = fmt::format("finished {} {}", finished->id, conveyor::status_name(snapshot->status));
            if (snapshot->message) line += " " + *snapshot->message;
            std::printf("%s\n", line.c_str());
            exit_code = snapshot->status == conveyor::JobStatus::Finished && !snapshot->message ? 0 : 1;
            break;
        }
        // Pushes out each event's line as it happens, since stdout is normally block-buffered when
        // it goes to a pipe or file.
        std::fflush(stdout);
    }
    // The thread holds a reference to the queue, so it must end before the queue is destroyed. The
    // join waits out the whole delay: with 5000 ms and a job that finishes in 100 ms, the command
    // still returns after about five seconds.
    if (canceller.joinable()) canceller.join();
    return exit_code;
}

}  // namespace arkiv_tool
