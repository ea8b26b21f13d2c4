// The desktop's route into the program: file URLs, the receiver's dispatch and the installed
// handlers' one-at-a-time, main-thread rules.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "osbridge/services.hpp"

namespace {

using namespace osbridge::services;

// Runs a table of URLs through the decoder, then drives a receiver and its process-wide
// installation with small handlers that count their calls. Results come back as a std::expected,
// so the checks look at the value on success and at the exact message on failure. The count shows
// whether a request reached the handler, which an error message alone would not prove. An
// installation lasts as long as the object that install returns, so the order of scopes and
// threads in the last two tests matters.
TEST(FileUrlToPath, LocalUrlsOnly) {
    const std::string not_local = "Only local file URLs are supported";
    const std::string long_path = "/" + std::string(4095, 'a');  // with its NUL, one byte too many
    struct Case {
        std::string url;
        std::string path_or_error;
        bool ok;
    };
    const Case cases[] = {
        {"file:///tmp/a.zip", "/tmp/a.zip", true},
        {"file://localhost/tmp/a.zip", "/tmp/a.zip", true},
        {"FILE://LocalHost/tmp/a.zip", "/tmp/a.zip", true},
        {"file:/tmp/a.zip", "/tmp/a.zip", true},
        {"file:///tmp/a%20b%C3%A9.zip", "/tmp/a b\xC3\xA9.zip", true},
        {"file:///tmp/a.zip?x#y", "/tmp/a.zip", true},
        {"file://server/share/a.zip", not_local, false},
        {"file://localhost.example/a.zip", not_local, false},
        {"http://localhost/a.zip", not_local, false},
        {"/tmp/a.zip", not_local, false},
        {"file:///tmp/a%00.zip", not_local, false},
        {std::string("file:///tmp/a\0b", 15), not_local, false},
        {"file:relative/a.zip", "File paths must be absolute", false},
        {"file://localhost", "File paths must be absolute", false},
        {"file:///tmp/a%2", "The file URL has no usable filesystem representation", false},
        {"file://" + long_path, "The file URL has no usable filesystem representation", false},
    };
    for (const auto& c : cases) {
        auto got = file_url_to_path(c.url);
        if (c.ok) {
            ASSERT_TRUE(got) << c.url << ": " << got.error().message;
            EXPECT_EQ(got->native(), c.path_or_error);
        } else {
            ASSERT_FALSE(got) << c.url;
            EXPECT_EQ(got.error().message, c.path_or_error) << c.url;
        }
    }
    // 4095 bytes and the NUL fit the 4096 the system's representation allows.
    auto longest = file_url_to_path("file://" + long_path.substr(0, 4095));
    ASSERT_TRUE(longest);
    EXPECT_EQ(longest->native().size(), 4095u);
}

TEST(NativeReceiver, DispatchGuardsTheHandler) {
    int calls = 0;
    NativeReceiver receiver([&](const std::vector<std::filesystem::path>& paths,
                                ServiceAction action) -> std::expected<void, osbridge::Error> {
        ++calls;
        // The count goes up before the throw, so a call that ends in an exception is still
        // counted. The receiver has to turn that exception into an ordinary error.
        if (action == ServiceAction::Compress) throw std::runtime_error("boom");
        if (paths.size() > 1) return std::unexpected(osbridge::Error::text("Zarnik is shutting down"));
        return {};
    });
    auto empty = receiver.dispatch({}, ServiceAction::OpenWith);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, "No files were supplied");
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(receiver.dispatch({"/a"}, ServiceAction::OpenWith));
    auto thrown = receiver.dispatch({"/a"}, ServiceAction::Compress);
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().message, "Zarnik could not queue the request");
    auto refused = receiver.dispatch({"/a", "/b"}, ServiceAction::ExtractHere);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Zarnik is shutting down");
    // Compress, OpenWith and ExtractHere each reached the handler once; the empty request was
    // turned away before it.
    EXPECT_EQ(calls, 3);
}

// The handler keeps a reference to the caller's counter, so the counter must outlive the
// installation that holds the handler.
ServiceHandler counting(int& calls) {
    return [&calls](const std::vector<std::filesystem::path>&, ServiceAction) -> std::expected<void, osbridge::Error> {
        ++calls;
        return {};
    };
}

TEST(LaunchHandlers, OneInstallationAtATimeOnTheMainThread) {
    int calls = 0;
    {
        auto installed = LaunchHandlers::install(counting(calls));
        ASSERT_TRUE(installed) << installed.error().message;
        auto again = LaunchHandlers::install(counting(calls));
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().message, "launch handlers already installed");
        // The installed handler is the one the desktop's calls reach.
        EXPECT_TRUE(installed->receiver().dispatch({"/a"}, ServiceAction::OpenWith));
        EXPECT_EQ(calls, 1);
    }
    std::string off_main;
    // The first installation ended with the block above, so an occupied slot cannot be the reason
    // for this refusal. The outcome leaves the thread as text and is read after the join.
    std::thread([&] {
        auto installed = LaunchHandlers::install(counting(calls));
        off_main = installed ? "installed" : installed.error().message;
    }).join();
    EXPECT_EQ(off_main, "macOS launch handlers require the main thread");
    // After the teardown a new installation is possible.
    EXPECT_TRUE(LaunchHandlers::install(counting(calls)));
}

TEST(LaunchHandlersDeathTest, TeardownOffTheMainThreadStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Moving the installation into the thread's closure makes its destructor run off the main
    // thread. If installing fails, the abort also kills the child, but without the expected guard
    // message, so the test still fails.
    EXPECT_DEATH(
        {
            int calls = 0;
            auto installed = LaunchHandlers::install(counting(calls));
            if (!installed) std::abort();
            std::thread([moved = std::move(*installed)]() mutable { (void)moved; }).join();
        },
        "main-thread launch handler guard");
}

}  // namespace
