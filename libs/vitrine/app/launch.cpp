/*
 * Turns a launch request into a change of the window or into queued jobs. handle_launch_request
 * picks the branch by the request's type and takes the request by value, so paths can be moved on
 * into dialogs and jobs. Direct adds are built from the shared compression settings and the
 * session's default password, with an output name from free_archive_name when the request names
 * none. Extractions go to the dialog, the shrink flow or the plain extraction.
 */
#include "vitrine/app/launch.hpp"

#include <string>
#include <utility>
#include <variant>

#include "arkiv/format.hpp"
#include "arkiv/naming.hpp"
#include "vitrine/app/shared.hpp"
#include "vitrine/viewer/seams.hpp"
#include "vitrine/window/archive_window.hpp"
#include "vitrine/window/passwords.hpp"

namespace vitrine {

namespace {

namespace fs = std::filesystem;

// Enough for any folder a person keeps; past it a direct Add gives up rather than search on.
constexpr int max_name_attempts = 10000;

// symlink_status looks at the link itself, so a dangling link counts as taken. An error other than
// "not found", such as a folder that may not be searched, also counts as taken: a name that cannot
// be checked is not offered as free.
bool exists_or_link(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found ||
           (ec && ec != std::errc::no_such_file_or_directory);
}

void add_directly(window::ArchiveWindow& window, app::AppShared& shared, LaunchAdd request) {
    arkiv::Format format = request.format.value_or(shared.settings.compress.format);
    if (request.paths.empty()) {
        window.notice = dialogs::Notice::info("Select files or folders to add first.");
        return;
    }
    uint32_t caps = arkiv::capabilities(format);
    std::error_code ec;
    // Evaluated after the empty list has been turned away, as front() needs an element. The error
    // code keeps is_directory from throwing; a path that cannot be examined counts as no folder.
    bool tar = (caps & arkiv::Capabilities::SingleStream) &&
               (request.paths.size() > 1 || fs::is_directory(request.paths.front(), ec));
    // An output named in the request is used as it stands; the search for a free name applies to
    // proposed names.
    std::optional<fs::path> output = request.output;
    if (!output) {
        // The create job renames its result over whatever is at the output: a proposed name must
        // not be taken by an unrelated file.
        if (auto proposed = arkiv::naming::output_name(request.paths, format, tar))
            output = free_archive_name(*proposed, arkiv::naming::default_extension(format, tar));
        if (!output) return;
    }
    arkiv::CreateOptions options;
    options.format = uint8_t(format);
    options.level = shared.settings.compress.level;
    // Solid packing is a wish from the settings and takes effect where the format supports it.
    options.solid = shared.settings.compress.solid && (caps & arkiv::Capabilities::Solid);
    options.tar_wrap = tar;
    // With a format that cannot encrypt, the default password is left out and the archive is made
    // without one. Encrypting the names needs a capability of its own, so a format may take the
    // password yet leave the names readable.
    if (shared.default_password && (caps & arkiv::Capabilities::Encrypt)) {
        options.password = shared.default_password->password;
        options.zip_legacy = shared.default_password->zip_legacy;
        if (caps & arkiv::Capabilities::EncryptNames) options.encrypt_names = shared.default_password->encrypt_names;
    }
    jobs::submit_job(
        window, shared,
        conveyor::CreateJob{
            .options = std::move(options), .sources = std::move(request.paths), .output = std::move(*output)},
        {});
}

void extract_archives(window::ArchiveWindow& window, app::AppShared& shared, LaunchExtract request) {
    using viewer::ExtractMode;
    if (request.mode == LaunchExtractMode::Dialog) {
        // A single archive is also opened in the window behind the dialog. This has to come first,
        // because the next call moves the paths away.
        if (request.paths.size() == 1) viewer::open_or_resume(window, shared, request.paths.front());
        extract::ExtractDialog::open(window, shared, std::move(request.paths), false);
        return;
    }
    // The dialog mode has returned by now, so a mode other than Here means extracting to a folder.
    bool here = request.mode == LaunchExtractMode::Here;
    if (request.shrink)
        viewer::start_shrink_extract(window, shared, std::move(request.paths),
                                     here ? ExtractMode::ShrinkHere : ExtractMode::ShrinkToFolder);
    else
        viewer::extract_selected_here(window, shared, std::move(request.paths),
                                      here ? ExtractMode::Here : ExtractMode::ToFolder);
}

}  // namespace

// Splits the name at the given extension, not at the last dot, so a double extension stays whole:
// a taken "docs.tar.gz" with "tar.gz" has the stem "docs" and becomes "docs (2).tar.gz".
std::optional<fs::path> free_archive_name(const fs::path& proposed, const std::string& extension) {
    if (!exists_or_link(proposed)) return proposed;
    std::string name = proposed.filename().string();
    std::string suffix = extension.empty() ? "" : "." + extension;
    // A name without the suffix is kept whole as the stem, and numbered candidates still get the
    // suffix: "docs" with "zip" leads to "docs (2).zip".
    std::string stem = name.ends_with(suffix) ? name.substr(0, name.size() - suffix.size()) : name;
    // Counting starts at 2 because the unnumbered name is the first; the last number tried is
    // 9999.
    for (int n = 2; n < max_name_attempts; ++n) {
        fs::path candidate = proposed.parent_path() / (stem + " (" + std::to_string(n) + ")" + suffix);
        if (!exists_or_link(candidate)) return candidate;
    }
    return std::nullopt;
}

void handle_launch_request(window::ArchiveWindow& window, host::Host&, app::AppShared& shared, LaunchRequest request) {
    std::visit(
        [&](auto&& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, LaunchOpen>) {
                std::error_code ec;
                // A path that cannot be examined counts as no folder and goes to open_or_resume,
                // like a file.
                if (fs::is_directory(r.path, ec)) viewer::navigate_to(window, shared, r.path);
                else viewer::open_or_resume(window, shared, r.path);
            } else if constexpr (std::is_same_v<R, LaunchActivate>) {
                // The start page appears if nothing is open; a window that is already showing
                // something keeps it.
                window.show_start_page = window.path_stack.empty();
            } else if constexpr (std::is_same_v<R, LaunchAdd>) {
                if (r.dialog) {
                    arkiv::Format format = r.format.value_or(shared.settings.compress.format);
                    window.add_dialog = add_dialog::AddDialog::open(shared, std::move(r.paths), format, std::move(r.output));
                } else {
                    add_directly(window, shared, std::move(r));
                }
            } else if constexpr (std::is_same_v<R, LaunchExtract>) {
                extract_archives(window, shared, std::move(r));
            } else {
                // Each archive becomes a job of its own. This branch takes whatever type has no
                // branch above, so a new kind of request needs its own.
                for (fs::path& archive : r.paths) {
                    // Looked up before the job is built, since building it moves the archive path
                    // away.
                    auto password = session_password_for(shared, archive);
                    jobs::submit_job(window, shared,
                                     conveyor::TestJob{.archive = std::move(archive), .password = std::move(password)},
                                     {});
                }
            }
        },
        std::move(request));
}

}  // namespace vitrine
