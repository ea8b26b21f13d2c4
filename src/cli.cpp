/*
 * Turns an argument list into one ParseOutcome: a launch request, a listing, or text to print.
 * Each parse builds a fresh grammar bound to a local Parsed, checks the raw arguments, lets CLI11
 * fill the fields, and then builds the result from them with relative paths joined to the given
 * directory. Rules the grammar can't express are checked before and after CLI11 runs and throw
 * CLI11's own error types, so a single catch renders them all alike.
 */
#include "cli.hpp"

#include <CLI/CLI.hpp>

#include <set>
#include <sstream>

#include "codecs/utf8.hpp"

namespace zarnik {

namespace {

// Folds A to Z only, so the result doesn't depend on the locale and other bytes must match
// exactly. The length check comes first because the loop indexes b by a's size.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}


// A path that is not empty and begins with "/" stays; every other one is joined to the working
// directory without normalising. An empty working directory leaves relative paths alone.
std::filesystem::path resolve(const std::filesystem::path& working_dir, const std::string& arg) {
    // With "/w" as working directory, "../a.zip" becomes "/w/../a.zip" and an empty argument
    // becomes "/w/".
    if (!arg.empty() && arg.front() == '/') return arg;
    std::string wd = working_dir.string();
    if (wd.empty()) return arg;
    if (wd.back() != '/') wd += '/';
    return wd + arg;
}

std::vector<std::filesystem::path> resolve_all(const std::filesystem::path& wd, const std::vector<std::string>& args) {
    std::vector<std::filesystem::path> out;
    out.reserve(args.size());
    for (const auto& a : args) out.push_back(resolve(wd, a));
    return out;
}

// The values the grammar fills in while parsing.
struct Parsed {
    // Filled by a path given without a subcommand. It is separate from open_path so that parse can
    // tell "a.zip" from "open a.zip" and detect a path placed before a subcommand.
    std::string path;
    std::string open_path;
    bool add_dialog = false;
    std::string add_format;
    std::string add_output;
    std::vector<std::string> add_paths;
    bool ex_dialog = false, ex_here = false, ex_to_folder = false, ex_shrink = false;
    std::vector<std::string> ex_archives;
    std::vector<std::string> test_archives;
    std::string list_archive;
    std::string help_topic;
};

// The options keep references into *p, so p must outlive any parse made with the app. With a null
// p they are bound to a local that ends here, and the app then serves only to describe the
// grammar.
std::unique_ptr<CLI::App> build(Parsed* p) {
    auto app = std::make_unique<CLI::App>("Archive manager and viewer", "zarnik");
    app->set_version_flag("-V,--version", "zarnik " ZARNIK_VERSION);
    // Zero subcommands must stay allowed for a bare launch or a bare PATH; the upper bound of one
    // lets parse look at the first selected subcommand only.
    app->require_subcommand(0, 1);
    Parsed dummy;
    Parsed& v = p ? *p : dummy;
    app->add_option("PATH", v.path)->type_name("");

    auto* open = app->add_subcommand("open");
    open->add_option("PATH", v.open_path)->required()->type_name("");

    auto* add = app->add_subcommand("add");
    add->add_flag("--dialog", v.add_dialog);
    add->add_option("--format", v.add_format)
        ->type_name("FORMAT")
        ->check(CLI::Validator(
            [](std::string& text) {
                // CLI11 takes an empty string from a validator as acceptance and other text as the
                // error. The value itself stays text and is converted again in parse.
                auto r = parse_format_arg(text);
                return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : std::string();
            },
            "", "format"));
    add->add_option("-o,--output", v.add_output)->type_name("OUTPUT");
    add->add_option("PATHS", v.add_paths)->required()->type_name("");

    auto* extract = app->add_subcommand("extract");
    auto* dialog = extract->add_flag("--dialog", v.ex_dialog);
    auto* here = extract->add_flag("--here", v.ex_here);
    auto* to_folder = extract->add_flag("--to-folder", v.ex_to_folder);
    auto* shrink = extract->add_flag("--shrink", v.ex_shrink);
    // An exclusion holds in both directions, so each pair is declared once. --shrink is excluded
    // only from --dialog here; that it needs one of the two other modes is checked in parse.
    here->excludes(to_folder)->excludes(dialog);
    to_folder->excludes(dialog);
    shrink->excludes(dialog);
    extract->add_option("ARCHIVES", v.ex_archives)->required()->type_name("");

    auto* test = app->add_subcommand("test");
    test->add_option("ARCHIVES", v.test_archives)->required()->type_name("");

    auto* list = app->add_subcommand("list");
    list->add_option("ARCHIVE", v.list_archive)->required()->type_name("");

    auto* help = app->add_subcommand("help");
    help->add_option("COMMAND", v.help_topic)->type_name("");
    return app;
}

// The parser would let a flag take a value ("--dialog=false", "--here=no"); ours take none. Values
// of the options that take one are skipped, and nothing after "--" is an option.
void reject_flag_values(const CLI::App& app, const std::vector<std::string>& args) {
    // Names from all commands share these two sets, so an option name has to be of the same kind,
    // flag or valued, wherever it appears.
    std::set<std::string> flags, valued;
    std::vector<const CLI::App*> commands{&app};
    // The filter makes CLI11 return every defined subcommand. Without it only the selected ones
    // come back, and nothing has been parsed yet.
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) commands.push_back(sub);
    for (const CLI::App* command : commands) {
        for (const CLI::Option* option : command->get_options()) {
            auto& names = option->get_items_expected_max() == 0 ? flags : valued;
            for (const auto& l : option->get_lnames()) names.insert("--" + l);
            for (const auto& s : option->get_snames()) names.insert("-" + s);
        }
    }
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") return;
        // In "-o --here=x" the second argument is the output's value, not a flag, so it is stepped
        // over.
        if (valued.contains(arg)) {
            ++i;
            continue;
        }
        // "--here=no" is cut to "--here", found among the flags and refused. "--output=x" passes,
        // since "--output" isn't in that set.
        const size_t equals = arg.find('=');
        if (arg.starts_with("--") && equals != std::string::npos && flags.contains(arg.substr(0, equals)))
            throw CLI::ArgumentMismatch::FlagOverride(arg.substr(0, equals));
    }
}

// Writes CLI11's message into string streams instead of the real ones and drops the exit code it
// returns.
cli::ParserError render(CLI::App& app, const CLI::Error& e) {
    std::ostringstream out, err;
    app.exit(e, out, err);
    cli::ParserError pe;
    // CallForVersion derives from Success, so it must be tested first or a version request would
    // count as help.
    if (dynamic_cast<const CLI::CallForVersion*>(&e)) pe.kind = cli::ParserError::Kind::Version;
    else if (dynamic_cast<const CLI::Success*>(&e)) pe.kind = cli::ParserError::Kind::Help;
    pe.text = pe.kind == cli::ParserError::Kind::Usage ? err.str() : out.str();
    return pe;
}

}  // namespace

// Formats without a writer are skipped, so naming one gives the same error as an unknown word. The
// first match in FORMATS wins.
std::variant<arkiv::Format, std::string> parse_format_arg(const std::string& text) {
    for (const auto& fi : arkiv::FORMATS) {
        if (fi.writer == arkiv::WriterKind::None) continue;
        arkiv::Format f = arkiv::Format(fi.format);
        if (ascii_iequal(text, arkiv::name(f)) || ascii_iequal(text, arkiv::extension(f))) return f;
    }
    return "unsupported output format `" + text + "`";
}

namespace cli {

std::unique_ptr<CLI::App> command() { return build(nullptr); }

// For example, "extract --here a.zip" in /w gives a LaunchExtract with the path /w/a.zip and mode
// Here. Errors of CLI11 leave as a ParserError, not as exceptions.
ParseOutcome parse(const std::filesystem::path& wd, const std::vector<std::string>& args) {
    Parsed v;
    auto app = build(&v);
    try {
        for (const auto& a : args)
            if (!codecs::is_valid_utf8(a)) throw CLI::ConversionError("argument is not valid UTF-8");
        // Has to run before the parse, which would already have accepted the value of "--here=no".
        reject_flag_values(*app, args);
        // This overload of CLI11's parse takes its arguments from the back of the vector, so they
        // are handed over in reverse.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app->parse(reversed);
        auto* sub = app->get_subcommands().empty() ? nullptr : app->get_subcommands().front();
        // A subcommand name after a PATH is not a subcommand but a surplus argument.
        if (sub && !v.path.empty()) throw CLI::ExtrasError(std::vector<std::string>{sub->get_name()});
        // "Either of two" can't be stated as an option dependency in build, hence the check by
        // hand.
        if (v.ex_shrink && !v.ex_here && !v.ex_to_folder) throw CLI::RequiresError("--shrink", "--here or --to-folder");
        if (!sub) {
            if (v.path.empty()) return LaunchRequest(LaunchActivate{});
            return LaunchRequest(LaunchOpen{resolve(wd, v.path)});
        }
        const std::string& name = sub->get_name();
        if (name == "help") {
            // Rendered directly: asked of the program, the parser would render the help of the
            // selected subcommand, which is "help" itself.
            if (v.help_topic.empty())
                return ParserError{ParserError::Kind::Help,
                                   app->get_formatter()->make_help(app.get(), app->get_name(), CLI::AppFormatMode::Normal)};
            // The exception is caught below and becomes a usage error.
            const CLI::App* topic = app->get_subcommand(v.help_topic);  // throws for unknown names
            // The program name is passed as prefix so that the usage line reads "zarnik add"
            // rather than just "add".
            return ParserError{ParserError::Kind::Help, topic->help(app->get_name())};
        }
        if (name == "open") return LaunchRequest(LaunchOpen{resolve(wd, v.open_path)});
        if (name == "add") {
            LaunchAdd a;
            a.paths = resolve_all(wd, v.add_paths);
            // Tests whether the option was given, not whether its text is empty; without it
            // a.output keeps its default.
            if (sub->count("--output")) a.output = resolve(wd, v.add_output);
            a.dialog = v.add_dialog;
            // The get can't throw: the validator in build has already accepted this text through
            // the same function.
            if (sub->count("--format")) a.format = std::get<arkiv::Format>(parse_format_arg(v.add_format));
            return LaunchRequest(std::move(a));
        }
        if (name == "extract") {
            LaunchExtract e;
            e.paths = resolve_all(wd, v.ex_archives);
            e.shrink = v.ex_shrink;
            // The grammar rules out --here together with --to-folder, so the order of the tests
            // doesn't matter. With neither given the mode is Dialog, even without --dialog.
            e.mode = v.ex_here ? LaunchExtractMode::Here : v.ex_to_folder ? LaunchExtractMode::ToFolder : LaunchExtractMode::Dialog;
            return LaunchRequest(std::move(e));
        }
        if (name == "test") return LaunchRequest(LaunchTest{resolve_all(wd, v.test_archives)});
        // Only "list" is left, as the other subcommands have returned above.
        return List{resolve(wd, v.list_archive)};
    } catch (const CLI::Error& e) {
        return render(*app, e);
    }
}

}  // namespace cli

}  // namespace zarnik
