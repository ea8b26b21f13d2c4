// Saved passwords against a real Secret Service: a private session bus with gnome-keyring, checked
// with secret-tool in both directions; and the ids of saved passwords.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <set>

#include "osbridge/keychain.hpp"
#include "testkit.hpp"

namespace {

using testkit::sh_quote;

class Keychain : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"})
            if (!testkit::have_tool(tool)) GTEST_SKIP() << tool << " missing";
        std::filesystem::create_directory(home / "run");
        std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    }

    // The environment of every command: a home of its own (where the keyring file persists from one
    // session to the next) and no display to start a bus through.
    std::string env() const {
        return "env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME=" + sh_quote(home.path().string()) +
               " XDG_RUNTIME_DIR=" + sh_quote((home / "run").string()) +
               " T=" + sh_quote(testkit::built("arkiv-tool").string()) + " ";
    }

    // Runs a script in a new session bus with the keyring unlocked; $T is the driver.
    testkit::RunResult in_session(const std::string& script) const {
        std::string unlock = "printf unlock | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; ";
        return testkit::run(env() + "dbus-run-session -- sh -c " + sh_quote(unlock + script) + " 2>/dev/null");
    }

    testkit::TempDir home;
};

constexpr const char* LOOKUP = "secret-tool lookup service com.velmora.zarnik.passwords account";

TEST_F(Keychain, AgreesWithSecretToolBothWays) {
    auto r = in_session(
        std::string() + "printf first | $T keychain set pw-1; echo \"set $?\"; " + LOOKUP +
        " pw-1; echo; "
        "printf 'sec ond' | $T keychain set pw-1; echo \"replace $?\"; " +
        LOOKUP +
        " pw-1; echo; "
        "$T keychain get pw-1; echo \" get $?\"; "
        "secret-tool search service com.velmora.zarnik.passwords account pw-1 2>&1 | grep -c '^label = Zarnik: pw-1$'; "
        "printf 'from tool' | secret-tool store --label=other service com.velmora.zarnik.passwords account pw-2; "
        "$T keychain get pw-2; echo \" get $?\"; "
        "$T keychain delete pw-1; echo \"delete $?\"; " +
        LOOKUP +
        " pw-1; echo \"lookup $?\"; "
        "$T keychain get pw-2; echo \" still $?\"");
    EXPECT_EQ(r.out,
              "set 0\nfirst\n"
              "replace 0\nsec ond\n"
              "sec ond get 0\n"
              "1\n"
              "from tool get 0\n"
              "delete 0\nlookup 1\n"
              "from tool still 0\n");
}

TEST_F(Keychain, MissingIdIsNoFailure) {
    auto r = in_session("$T keychain delete pw-none; echo \"delete $?\"; $T keychain get pw-none; echo \"get $?\"");
    EXPECT_EQ(r.out, "delete 0\nget 2\n");
}

TEST_F(Keychain, WithoutASessionBusNothingIsStored) {
    // A bus address that leads nowhere: the store cannot be reached, and nothing is kept elsewhere.
    const std::string nowhere = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "no-bus").string() + " ";
    auto set = testkit::run(env() + nowhere + "sh -c 'printf secret | $T keychain set pw-3'");
    EXPECT_EQ(set.exit_code, 1);
    EXPECT_FALSE(set.err.empty());
    auto get = testkit::run(env() + nowhere + "sh -c '$T keychain get pw-3'");
    EXPECT_EQ(get.exit_code, 1);
    EXPECT_FALSE(get.err.empty());
    EXPECT_EQ(in_session("$T keychain get pw-3; echo \"get $?\"").out, "get 2\n");
}

TEST(PasswordIds, DistinctAndIncreasingWithinOneTick) {
    const std::string suffix = "-" + std::to_string(::getpid());
    uint64_t previous = 0;
    std::set<std::string> ids;
    for (int i = 0; i < 10000; ++i) {
        std::string id = osbridge::keychain::new_password_id();
        ASSERT_TRUE(id.starts_with("pw-") && id.ends_with(suffix)) << id;
        std::string_view digits(id.data() + 3, id.size() - 3 - suffix.size());
        uint64_t number = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        ASSERT_TRUE(ec == std::errc{} && end == digits.data() + digits.size()) << id;
        if (i > 0) {
            ASSERT_GT(number, previous) << id;
        }
        previous = number;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 10000u);
}

}  // namespace
