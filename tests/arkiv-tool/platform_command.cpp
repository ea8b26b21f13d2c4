// The platform layer from outside, for the tests that check it against the real services:
//   keychain get ID | keychain set ID (password on standard input) | keychain delete ID
//   keychain new-id N | volumes | open TARGET | reveal PATH | default-app is-ours|set MIME-TYPE
// get prints the password and exits 0, or exits 2 when there is none; is-ours exits 0 when this
// program is the type's default application, else 2; a failure prints its text on standard error
// and exits 1.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <future>
#include <iostream>
#include <iterator>
#include <string>

#include "commands.hpp"
#include "osbridge/default_apps.hpp"
#include "osbridge/desktop.hpp"
#include "osbridge/keychain.hpp"
#include "osbridge/volumes.hpp"

namespace arkiv_tool {

namespace {

// Prints the error and gives exit code 1, so callers can return the result directly.
int failed(const osbridge::Error& error) {
    std::fprintf(stderr, "%s\n", error.message.c_str());
    return 1;
}

int platform_usage() {
    std::fprintf(stderr,
                 "usage: arkiv-tool keychain get|set|delete ID | keychain new-id N | volumes | open TARGET | "
                 "reveal PATH | default-app is-ours|set MIME-TYPE\n");
    return 2;
}

// Each verb takes exactly one argument after it, so one size check covers them all; for new-id
// that argument is the count and not an ID.
int keychain(const std::vector<std::string>& args) {
    namespace keychain = osbridge::keychain;
    if (args.size() != 3) return platform_usage();
    const std::string& verb = args[1];
    const std::string& id = args[2];
    if (verb == "get") {
        auto found = keychain::get_password(id);
        if (!found) return failed(found.error());
        // Two levels are checked: the outer result says whether the lookup worked, the inner one
        // whether a password exists. A missing password is not an error and prints nothing.
        if (!*found) return 2;
        // Written by length and without a newline, so the output is exactly the stored bytes,
        // embedded zeros included.
        std::fwrite((*found)->data(), 1, (*found)->size(), stdout);
        return 0;
    }
    if (verb == "set") {
        // Stream buffer iterators don't skip whitespace, so everything up to end of input is the
        // password, including a final newline if the caller sends one.
        std::string password((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        auto stored = keychain::set_password(id, codecs::secure_bytes(password));
        return stored ? 0 : failed(stored.error());
    }
    if (verb == "delete") {
        auto removed = keychain::delete_password(id);
        return removed ? 0 : failed(removed.error());
    }
    if (verb == "new-id") {
        unsigned long count = 0;
        auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), count);
        // The whole argument must be a number: "3" passes, while "3x" stops early and "-1" or an
        // empty string fails to parse. A count of 0 prints nothing and succeeds.
        if (ec != std::errc{} || end != id.data() + id.size()) return platform_usage();
        for (unsigned long i = 0; i < count; ++i) std::printf("%s\n", keychain::new_password_id().c_str());
        return 0;
    }
    return platform_usage();
}

int volumes() {
    for (const auto& volume : osbridge::volumes::list_volumes())
        std::printf("%s\t%s\t%llu\t%llu\t%s\n", volume.display_name().c_str(), volume.file_system.c_str(),
                    static_cast<unsigned long long>(volume.total_bytes),
                    static_cast<unsigned long long>(volume.available_bytes),
                    std::string(osbridge::volumes::caption(volume.kind)).c_str());
    return 0;
}

// Turns the callback interface into a blocking call: the callback fulfils the promise and this
// thread waits on its future. It works whether the callback runs before the open call returns or
// later on another thread. The callback refers to the local promise, so this function must not
// return before the result is in.
int open(const std::string& target) {
    std::promise<std::expected<void, osbridge::Error>> result;
    osbridge::open_with_default_app(target, [&](std::expected<void, osbridge::Error> done) { result.set_value(done); });
    auto done = result.get_future().get();
    return done ? 0 : failed(done.error());
}

int default_app(const std::vector<std::string>& args) {
    if (args.size() != 3) return platform_usage();
    osbridge::default_apps::Store& store = osbridge::default_apps::system_store();
    if (args[1] == "is-ours") return store.is_ours(args[2]) ? 0 : 2;
    if (args[1] != "set") return platform_usage();
    // This check comes first, so when it fails make_ours is not called and its error is what gets
    // printed.
    if (auto known = store.check_known(); !known) return failed(known.error());
    auto set = store.make_ours(args[2]);
    return set ? 0 : failed(set.error());
}

}  // namespace

// Picks the handler by args[0]. A known command with the wrong number of arguments falls through
// to the usage text, except that keychain and default-app check their own counts.
int cmd_platform(const std::vector<std::string>& args) {
    const std::string& command = args[0];
    if (command == "keychain") return keychain(args);
    if (command == "volumes" && args.size() == 1) return volumes();
    if (command == "default-app") return default_app(args);
    if (command == "open" && args.size() == 2) return open(args[1]);
    if (command == "reveal" && args.size() == 2) {
        auto started = osbridge::reveal_in_finder(args[1]);
        return started ? 0 : failed(started.error());
    }
    return platform_usage();
}

}  // namespace arkiv_tool
