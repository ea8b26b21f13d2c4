/*
 * Routes a command line of the test tool to its command and holds the commands that read archives.
 * The commands with their own option syntax get the raw arguments; the others share one option
 * parser, whose result carries the positionals and the common options. A reading command checks
 * its argument count, builds a context from the options, opens the archive and prints
 * tab-separated text on standard output. Errors go to standard error, and the status tells them
 * apart: 1 for an operation that failed, 2 for a command line that was wrong.
 */
#include "commands.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "arkiv/archive.hpp"
#include "arkiv/detect.hpp"
#include "create_command.hpp"

namespace arkiv_tool {
namespace {

using arkiv::Error;

// Answers every password question with the one given on the command line.
class FixedPassword final : public arkiv::Prompter {
public:
    explicit FixedPassword(std::string_view text) : password_(text) {}
    // The request is ignored, so a second question gets the same answer as the first.
    std::optional<arkiv::Password> password(const arkiv::PasswordRequest&) override { return password_; }
    // There is nobody to ask, so an overwrite question that reaches this prompter is answered with
    // Skip.
    arkiv::OverwriteChoice overwrite(const arkiv::OverwriteRequest&) override { return arkiv::OverwriteChoice::Skip; }

private:
    arkiv::Password password_;
};

int usage(const char* text) {
    std::fprintf(stderr, "usage: arkiv-tool %s\n", text);
    return 2;
}

// The prompter is set in either case: with -p it answers from the command line, without it
// NoPrompter takes its place. The thread count keeps the context's own default unless --threads
// was given.
arkiv::OpContext make_context(const Options& o) {
    auto ctx = arkiv::OpContext::create();
    if (o.password)
        ctx.prompter = std::make_shared<FixedPassword>(*o.password);
    else
        ctx.prompter = std::make_shared<arkiv::NoPrompter>();
    if (o.threads) ctx.threads = *o.threads;
    return ctx;
}

// A missing value prints as "-", which keeps it apart from a real 0.
std::string optional_number(const std::optional<uint64_t>& v) { return v ? std::to_string(*v) : "-"; }

std::string_view kind_name(arkiv::EntryKind k) {
    switch (k) {
        case arkiv::EntryKind::File: return "File";
        case arkiv::EntryKind::Folder: return "Folder";
        case arkiv::EntryKind::Symlink: return "Symlink";
        case arkiv::EntryKind::HardLink: return "HardLink";
    }
    // Reached only by a value outside the four enumerators; the switch has no default.
    return "?";
}

// Prints the outer format first and the inner one after a space, or the outer one alone when there
// is no inner.
std::string format_pair(arkiv::Format f, const std::optional<arkiv::Format>& inner) {
    std::string s(arkiv::debug_name(f));
    if (inner) s += fmt::format(" {}", arkiv::debug_name(*inner));
    return s;
}

// One failed entry is enough for status 1, even though the summary line before it has been printed
// and other entries may have succeeded.
int print_failures(const std::vector<arkiv::Failure>& failures) {
    for (const auto& f : failures) std::printf("FAILED\t%s\t%s\n", f.entry.c_str(), f.message.c_str());
    return failures.empty() ? 0 : 1;
}

int cmd_detect(const Options& o) {
    if (o.positional.size() != 2) return usage("detect FILE");
    const std::filesystem::path path = o.positional[1];
    auto d = arkiv::volume::detect(path);
    // An unknown format is not final, because the content probe below may still recognise the
    // file. Other errors end the command here.
    if (!d && d.error().tag() != Error::Tag::UnknownFormat) return report(d.error());
    // What the opener's split route would find in the joined content.
    if (!d || d->format == arkiv::Format::Pe || d->format == arkiv::Format::Split) {
        auto ctx = make_context(o);
        auto source = arkiv::ArchiveSource::from_volume_set(path, arkiv::volume::find_members(path));
        auto probe = arkiv::probe_content(source, ctx);
        if (!probe) return report(probe.error());
        // A signature takes precedence over an embedded archive; the latter counts only when there
        // is no signature. Either one replaces what the first detection said.
        if (auto f = probe->signature ? probe->signature : probe->embedded) {
            std::printf("%s\n", format_pair(*f, std::nullopt).c_str());
            return 0;
        }
        // With nothing found by the probe, an unknown file reports the first detection's error,
        // while Pe and Split fall through and are printed as detected.
        if (!d) return report(d.error());
    }
    std::printf("%s\n", format_pair(d->format, d->inner).c_str());
    return 0;
}

int cmd_list(const Options& o) {
    if (o.positional.size() != 2) return usage("list FILE [-p PW]");
    auto ctx = make_context(o);
    auto archive = arkiv::open(o.positional[1], ctx);
    if (!archive) return report(archive.error());
    // One line for each entry, with the columns in a fixed order and "-" for an absent value, so
    // the column count stays the same. The checksum is padded to eight hex digits, attributes are
    // hex and the mode is octal: a mode of 420 prints as 644. The name comes last, with a link's
    // target after it.
    for (const auto& e : archive->backend->entries()) {
        std::string line = fmt::format(
            "{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}", e.index, kind_name(e.kind), optional_number(e.size),
            optional_number(e.packed_size), e.crc32 ? fmt::format("{:08x}", *e.crc32) : "-",
            e.modified ? std::to_string(e.modified->seconds) : "-",
            e.attributes ? fmt::format("{:x}", *e.attributes) : "-", e.unix_mode ? fmt::format("{:o}", *e.unix_mode) : "-",
            e.method ? *e.method : "-", e.flags, e.name);
        if (e.link_target) line += " -> " + *e.link_target;
        std::printf("%s\n", line.c_str());
    }
    const auto& i = archive->backend->info();
    // The closing line starts with the word archive instead of an index and labels its values. The
    // casts to unsigned long long match %llu whatever integer type the fields have.
    std::printf("archive\tformat=%s\tinner=%s\tby_content=%d\tmethod=%s\tfiles=%llu\tfolders=%llu\tunpacked=%llu\t"
                "packed=%llu\tvolumes=%u\tsolid=%d\tflags=%u\tnames_encrypted=%d\trecovery=%d\tlocked=%d\tcomment=%s\n",
                std::string(arkiv::debug_name(archive->format)).c_str(),
                archive->inner ? std::string(arkiv::debug_name(*archive->inner)).c_str() : "-", archive->by_content,
                i.method ? i.method->c_str() : "-", (unsigned long long)i.files, (unsigned long long)i.folders,
                (unsigned long long)i.unpacked_size, (unsigned long long)i.packed_size, i.volumes, i.solid,
                unsigned(i.flags), i.names_encrypted, i.recovery_record, i.locked, i.comment ? i.comment->c_str() : "-");
    return 0;
}

int cmd_cat(const Options& o) {
    if (o.positional.size() != 3) return usage("cat FILE INDEX [-p PW]");
    char* end = nullptr;
    unsigned long index = std::strtoul(o.positional[2].c_str(), &end, 10);
    // strtoul stops at the first character it cannot use, so "12x" leaves end at the x and is
    // refused. The empty text needs its own test, since there end already points at the
    // terminator.
    if (o.positional[2].empty() || *end != '\0') return usage("cat FILE INDEX [-p PW]");
    auto ctx = make_context(o);
    auto archive = arkiv::open(o.positional[1], ctx);
    if (!archive) return report(archive.error());
    auto stream = archive->backend->open_entry(uint32_t(index), ctx);
    if (!stream) return report(stream.error());
    // The entry passes through this 1 MiB buffer piece by piece, so its size does not decide the
    // memory used here. Bytes already written stay written when a later read fails.
    std::vector<uint8_t> buffer(1 << 20);
    for (;;) {
        auto n = (*stream)->read(buffer);
        if (!n) return report(Error::from_io(ctx, n.error()));
        // A read of zero bytes marks the end of the entry.
        if (*n == 0) break;
        if (std::fwrite(buffer.data(), 1, *n, stdout) != *n) {
            std::fprintf(stderr, "write to standard output failed\n");
            return 1;
        }
    }
    // stdout may still hold buffered bytes, so a write error can first show up in this flush and
    // must reach the exit status.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int cmd_test(const Options& o) {
    if (o.positional.size() != 2) return usage("test FILE [-p PW]");
    auto ctx = make_context(o);
    auto archive = arkiv::open(o.positional[1], ctx);
    if (!archive) return report(archive.error());
    // No selection of entries is passed. An error here means the test as a whole failed; entries
    // that failed singly are in the summary and are printed after it.
    auto summary = archive->backend->test(std::nullopt, ctx);
    if (!summary) return report(summary.error());
    std::printf("entries=%llu\tbytes=%llu\n", (unsigned long long)summary->entries, (unsigned long long)summary->bytes);
    return print_failures(summary->failures);
}

int cmd_extract(const Options& o) {
    if (o.positional.size() != 3) return usage("extract FILE DEST [-p PW] [--threads N] [--overwrite POLICY]");
    static const std::map<std::string, arkiv::OverwritePolicy> policies = {
        {"ask", arkiv::OverwritePolicy::Ask},       {"overwrite", arkiv::OverwritePolicy::Overwrite},
        {"skip", arkiv::OverwritePolicy::Skip},     {"rename", arkiv::OverwritePolicy::Rename},
        {"newer", arkiv::OverwritePolicy::Newer},
    };
    arkiv::ExtractRequest request;
    request.destination = o.positional[2];
    request.restore_times = true;
    request.restore_attributes = true;
    // Without the option the request keeps its own default policy. A word missing from the table
    // is refused before the archive is opened.
    if (o.overwrite) {
        auto it = policies.find(*o.overwrite);
        if (it == policies.end()) return usage("extract ... --overwrite overwrite|skip|rename|newer|ask");
        request.overwrite = it->second;
    }
    auto ctx = make_context(o);
    auto archive = arkiv::open(o.positional[1], ctx);
    if (!archive) return report(archive.error());
    auto summary = archive->backend->extract(request, ctx);
    if (!summary) return report(summary.error());
    std::printf("files=%llu\tfolders=%llu\tbytes=%llu\tskipped=%llu\n", (unsigned long long)summary->files,
                (unsigned long long)summary->folders, (unsigned long long)summary->bytes,
                (unsigned long long)summary->skipped);
    return print_failures(summary->failures);
}

}  // namespace

// Returns the status as well as printing, so that a command can end with "return report(...)".
int report(const Error& e) {
    std::fprintf(stderr, "%s\n", e.display().c_str());
    return 1;
}

// Gives nothing only when an option stands last without its value. A word that is not one of the
// three options, even one with a leading dash, becomes a positional, so "list a.zip --foo" fails
// later on the count of positionals.
std::optional<Options> parse_options(const std::vector<std::string>& args) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        // Moves i onto the value, so the loop's own step then goes past it. The value is taken as
        // it stands, even if it looks like an option.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (a == "-p") {
            auto v = value();
            if (!v) return std::nullopt;
            o.password = *v;
        } else if (a == "--threads") {
            auto v = value();
            if (!v) return std::nullopt;
            o.threads = unsigned(std::strtoul(v->c_str(), nullptr, 10));
        } else if (a == "--overwrite") {
            auto v = value();
            if (!v) return std::nullopt;
            o.overwrite = *v;
        } else {
            o.positional.push_back(a);
        }
    }
    return o;
}

// The list must not be empty, because its first element is read at once. The commands matched
// before the option parsing must come first in the list; for the rest options may precede the
// command, as in "-p PW list FILE".
int dispatch(const std::vector<std::string>& args) {
    // The writer commands parse their own options.
    if (args[0] == "create") return cmd_create(args);
    if (args[0] == "shrink") return cmd_shrink(args);
    if (args[0] == "find") return cmd_find(args);
    if (args[0] == "add" || args[0] == "delete" || args[0] == "rename") return cmd_update(args);
    if (args[0] == "keychain" || args[0] == "volumes" || args[0] == "open" || args[0] == "reveal" ||
        args[0] == "default-app")
        return cmd_platform(args);
    auto opts = parse_options(args);
    if (!opts) {
        std::fprintf(stderr, "arkiv-tool: an option lacks its value\n");
        return 2;
    }
    // Both branches yield a new string, and binding it to a const reference keeps it alive to the
    // end of the function. With options alone the command is empty and ends as an unknown one.
    const std::string& command = opts->positional.empty() ? std::string() : opts->positional[0];
    if (command == "detect") return cmd_detect(*opts);
    if (command == "list") return cmd_list(*opts);
    if (command == "cat") return cmd_cat(*opts);
    if (command == "test") return cmd_test(*opts);
    if (command == "extract") return cmd_extract(*opts);
    if (command == "settings") return cmd_settings(*opts);
    if (command == "codec") return cmd_codec(*opts);
    std::fprintf(stderr, "arkiv-tool: unknown command %s\n", command.c_str());
    return 2;
}

}  // namespace arkiv_tool
