/*
 * Parses the options for writing archives and runs the create command. Parsing turns the arguments
 * into one request: output path, inputs, writer options and the limits used for testing. The
 * create command then looks up the self-extractor stub if asked, builds the context from the
 * request, gathers the inputs and writes the archive, in that order. The same parser also serves a
 * second entry point that returns the arguments without running anything. A wrong command line
 * gives status 2 with the usage text, a failed operation status 1.
 */
#include "create_command.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>

#include "arkiv/create/create.hpp"
#include "arkiv/create/inputs.hpp"
#include "arkiv/naming.hpp"
#include "commands.hpp"

namespace arkiv_tool {
namespace {

namespace fs = std::filesystem;

constexpr const char* CREATE_USAGE =
    "usage: arkiv-tool create OUT INPUT... [--format WORD] [--level N] [--method NAME] [--password PW]\n"
    "         [--encrypt-names] [--volume BYTES] [--solid | --no-solid] [--sfx] [--comment TEXT] [--threads N]\n"
    "         [--store MASK]... [--dictionary BYTES] [--solid-block BYTES] [--zipcrypto] [--tar] [--lock]\n"
    "         [--quick-open] [--recovery] [--file-refs] [--memory-limit BYTES] [--cancel-after BYTES]\n"
    "         [--mode add|update|freshen|sync]\n";

int create_usage(const std::string& why) {
    std::fprintf(stderr, "arkiv-tool: %s\n%s", why.c_str(), CREATE_USAGE);
    return 2;
}

// Cancels the operation once the counting readers report that many input bytes.
class CancelAfter final : public arkiv::Progress {
public:
    CancelAfter(uint64_t bytes, std::shared_ptr<arkiv::Control> control)
        : bytes_(bytes), control_(std::move(control)) {}
    void set_total(uint64_t) override {}
    // The argument is taken as the running total, not as a step. With a limit of 1000, reports of
    // 400 and 900 pass and 1300 cancels. Later reports cancel again, and a limit of 0 cancels on
    // the first report.
    void set_done(uint64_t done) override {
        if (done >= bytes_) control_->cancel();
    }
    void set_entry(std::string_view) override {}

private:
    uint64_t bytes_;
    // Shared with the context of the operation, so cancelling here reaches that operation.
    std::shared_ptr<arkiv::Control> control_;
};

template <class T>
std::optional<T> parse_number(const std::string& text) {
    // The type sets the range: 256 fails for uint8_t and passes for uint32_t. The whole text must
    // be digits, so "5k", "-1" for an unsigned type and a leading space are all refused.
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Changes only the letters A to Z, independent of the locale; bytes of multi-byte UTF-8 characters
// pass through unchanged.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// A writable format's display name or first extension, in any case.
std::optional<arkiv::Format> format_from_word(std::string_view word) {
    const std::string wanted = ascii_lower(word);
    for (const auto& f : arkiv::FORMATS) {
        // Formats that can only be read are passed over, so their names count as unknown here. The
        // first match in table order wins. Only the word and the display name are lowered; the
        // extension is compared as the table has it and must be lower case there.
        if (f.writer == arkiv::WriterKind::None) continue;
        if (ascii_lower(f.display_name) == wanted || (!f.extensions.empty() && f.extensions[0] == wanted))
            return arkiv::Format(f.format);
    }
    return std::nullopt;
}

// The self-extractor stub, looked for as the program does: beside the executable, then in
// ../Resources, then in ../lib/zarnik. When none is there, the first place, so that creation reports it.
std::optional<fs::path> find_stub() {
    std::error_code ec;
    // On Linux this link leads to the running executable. Resolving it gives the real folder even
    // when the tool was started through a symbolic link.
    fs::path exe = fs::canonical("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    const fs::path folder = exe.parent_path();
    const fs::path candidates[] = {folder / "zarnik-sfx", folder / "../Resources/zarnik-sfx",
                                   folder / "../lib/zarnik/zarnik-sfx"};
    // The overload with an error code does not throw; a place that is missing or cannot be
    // examined counts as having no stub.
    for (const auto& c : candidates)
        if (fs::is_regular_file(c, ec)) return c;
    return candidates[0];
}


}  // namespace

// Reads the options from left to right and stops at the first error, returning its text. Options
// and paths may be mixed. A repeated option overrides the earlier one, so the last of --solid and
// --no-solid wins, except that --store adds a mask each time. The output's format is settled only
// after the loop, when both the name and --format are known.
std::expected<CreateRequest, std::string> parse_create(const std::vector<std::string>& args) {
    CreateRequest r;
    r.options.level = 5;
    r.options.solid = true;
    std::vector<std::string> positional;
    // Starts at 1 because the first argument is the command's name.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Advances i onto the value, so that the loop does not read it again as an option or a
        // path. A following word is taken even when it begins with dashes.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        // Shared by the options that take a byte count. It returns the error text, or nothing on
        // success, and leaves the target as it was on failure.
        auto bytes = [&](std::optional<uint64_t>& into) -> std::optional<std::string> {
            auto v = value();
            if (!v) return a + " needs a value";
            auto n = parse_number<uint64_t>(*v);
            if (!n) return a + " takes a number of bytes, not " + *v;
            into = *n;
            return std::nullopt;
        };
        std::optional<std::string> error;
        if (a == "--format") {
            r.format_word = value();
            if (!r.format_word) error = "--format needs a value";
        } else if (a == "--level") {
            auto v = value();
            // A missing value and an unusable one both end as an empty n and give the same
            // message.
            auto n = v ? parse_number<uint8_t>(*v) : std::nullopt;
            if (!n) error = "--level takes a number from 0 to 255";
            else r.options.level = *n;
        } else if (a == "--method") {
            auto v = value();
            auto m = v ? arkiv::method_from_name(*v) : std::nullopt;
            if (!m) error = "--method takes Store, Deflate, Deflate64, Bzip2, Lzma, Lzma2, Ppmd, Zstd or Rar5";
            else r.options.method = *m;
        } else if (a == "--password") {
            auto v = value();
            if (!v) error = "--password needs a value";
            else r.options.password = arkiv::Password(*v);
        } else if (a == "--comment") {
            r.options.comment = value();
            if (!r.options.comment) error = "--comment needs a value";
        } else if (a == "--threads") {
            auto v = value();
            auto n = v ? parse_number<uint32_t>(*v) : std::nullopt;
            if (!n) error = "--threads takes a number";
            else r.options.threads = *n;
        } else if (a == "--store") {
            auto v = value();
            if (!v) error = "--store needs a mask";
            else r.options.store_masks.push_back(*v);
        } else if (a == "--volume") {
            error = bytes(r.options.volume_size);
        } else if (a == "--dictionary") {
            error = bytes(r.options.dictionary);
        } else if (a == "--solid-block") {
            error = bytes(r.options.solid_block);
        } else if (a == "--memory-limit") {
            error = bytes(r.memory_limit);
        } else if (a == "--cancel-after") {
            error = bytes(r.cancel_after);
        } else if (a == "--encrypt-names") {
            r.options.encrypt_names = true;
        } else if (a == "--solid") {
            r.options.solid = true;
        } else if (a == "--no-solid") {
            r.options.solid = false;
        } else if (a == "--sfx") {
            r.sfx = true;
        } else if (a == "--zipcrypto") {
            r.options.zip_legacy = true;
        } else if (a == "--tar") {
            r.options.tar_wrap = true;
        } else if (a == "--lock") {
            r.options.lock = true;
        } else if (a == "--quick-open") {
            r.options.quick_open = true;
        } else if (a == "--recovery") {
            // The option takes no value; the percentage is fixed here.
            r.options.recovery_record = true;
            r.options.recovery_percent = 3;
        } else if (a == "--file-refs") {
            r.options.file_refs = true;
        } else if (a == "--mode") {
            auto v = value();
            // A missing value compares unequal to every word, so it ends in the same error as an
            // unknown one.
            if (v == "add") r.options.update_mode = arkiv::UpdateMode::AddReplace;
            else if (v == "update") r.options.update_mode = arkiv::UpdateMode::Update;
            else if (v == "freshen") r.options.update_mode = arkiv::UpdateMode::Freshen;
            else if (v == "sync") r.options.update_mode = arkiv::UpdateMode::Sync;
            else error = "--mode takes add, update, freshen or sync";
        } else if (a.starts_with("--")) {
            // Only words with two dashes are refused; one with a single dash is taken as a path.
            error = "unknown option " + a;
        } else {
            positional.push_back(a);
        }
        if (error) return std::unexpected(*error);
    }
    if (positional.size() < 2) return std::unexpected("create needs OUT and at least one INPUT");
    r.out = positional[0];
    r.inputs.assign(positional.begin() + 1, positional.end());

    // Only the last path component is looked at, so dots in folder names do not matter. The result
    // is kept although --format may override it: the tar check below compares the two, so x.tar.gz
    // given another format by --format is not wrapped on account of its name.
    auto by_name = arkiv::naming::format_for_name(r.out.filename().string());
    std::optional<arkiv::Format> format = by_name.format;
    if (r.format_word) {
        format = format_from_word(*r.format_word);
        if (!format) return std::unexpected("--format " + *r.format_word + " names no format that can be written");
    }
    if (!format)
        return std::unexpected("the format of " + r.out.string() + " cannot be told from its name; give --format");
    // A compound name (x.tar.gz, x.tgz) puts the items into a tar stream first.
    if (by_name.inner == arkiv::Format::Tar && by_name.format == format) r.options.tar_wrap = true;
    r.options.format = uint8_t(*format);
    return r;
}

namespace {

// Puts several output paths into one field of the summary line, separated by commas without
// spaces.
std::string joined_paths(const std::vector<fs::path>& paths) {
    std::string out;
    for (const auto& p : paths) {
        if (!out.empty()) out += ',';
        out += p.string();
    }
    return out;
}

}  // namespace

int cmd_create(const std::vector<std::string>& args) {
    auto request = parse_create(args);
    if (!request) return create_usage(request.error());
    auto& r = *request;
    if (r.sfx) {
        // Done after parsing and before the inputs are gathered, so an unknown program path ends
        // the command before any archive work.
        r.options.sfx_module = find_stub();
        if (!r.options.sfx_module) {
            std::fprintf(stderr, "arkiv-tool: the program's own path is unknown, so no stub can be found\n");
            return 1;
        }
    }
    auto ctx = request_context(r);

    auto gathered = arkiv::create::gather_inputs(r.inputs);
    if (!gathered) return report(gathered.error());
    auto summary = arkiv::create::create_archive(r.out, gathered->items, r.options, ctx);
    if (!summary) return report(summary.error());
    // The skipped count adds two stages: 2 inputs passed over while gathering and 1 during
    // creation print as 3.
    std::printf("paths=%s\tentries=%llu\tbytes=%llu\tsize=%llu\tskipped=%llu\n", joined_paths(summary->paths).c_str(),
                (unsigned long long)summary->entries, (unsigned long long)summary->bytes,
                (unsigned long long)summary->size, (unsigned long long)(summary->skipped + gathered->skipped));
    return 0;
}

// The context must exist before the cancelling progress object, which takes a share of its
// control. Without a cancel limit the context keeps the progress object it was created with.
arkiv::OpContext request_context(const CreateRequest& r) {
    auto ctx = arkiv::OpContext::create();
    ctx.memory_limit = r.memory_limit;
    ctx.threads = r.options.threads;
    if (r.cancel_after) ctx.progress = std::make_shared<CancelAfter>(*r.cancel_after, ctx.control);
    return ctx;
}

// The result has no place for the memory and cancel limits, so these are refused instead of being
// dropped silently. The sfx flag is not passed on either; it is turned into the stub's path in the
// options.
std::expected<CreateArguments, std::string> parse_create_arguments(const std::vector<std::string>& args) {
    auto request = parse_create(args);
    if (!request) return std::unexpected(request.error());
    if (request->memory_limit || request->cancel_after) return std::unexpected("--memory-limit and --cancel-after belong to create");
    if (request->sfx) request->options.sfx_module = find_stub();
    return CreateArguments{std::move(request->out), std::move(request->inputs), std::move(request->options)};
}

}  // namespace arkiv_tool
