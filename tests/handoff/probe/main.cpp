// handoff-probe [ARG...]: the program's start-up up to the GUI, for the hand-off tests. It runs the
// hand-off with its working directory and arguments and prints one line for what came of it:
// "handed on" (then exits 0), "serving" or "alone". Then it prints "request: " and each launch
// request that reaches its channel, and "woken" for each wake-up of the job queue's change
// callback. With HANDOFF_PROBE_TIMING set, the line "took N ms" (the hand-off's own time) comes
// before the first. The line "drop" on standard input drops the channel's receiver, as a GUI that has
// returned does ("dropped" once done); the end of standard input ends the probe.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "ipc.hpp"
#include "logging.hpp"

namespace {

std::mutex output_mutex;

void say(const std::string& line) {
    std::lock_guard lock(output_mutex);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    zarnik::init_logging();
    std::vector<std::string> args(argv + 1, argv + argc);
    auto jobs = std::make_shared<conveyor::Conveyor>(conveyor::JobSettings{});
    jobs->set_change_callback([] { say("woken"); });
    auto [sender, receiver] = codecs::unbounded_channel<zarnik::LaunchRequest>();
    std::thread server;
    auto started = std::chrono::steady_clock::now();
    auto handoff = zarnik::ipc::hand_off(std::filesystem::current_path(), args, std::move(sender), jobs, server);
    if (std::getenv("HANDOFF_PROBE_TIMING") != nullptr)
        say("took " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                    .count()) +
            " ms");
    if (server.joinable()) server.detach();
    if (handoff == zarnik::ipc::Handoff::HandedOn) {
        say("handed on");
        return 0;
    }
    say(handoff == zarnik::ipc::Handoff::Serving ? "serving" : "alone");

    std::atomic<bool> drop{false}, stop{false};
    std::thread printer([&, receiver = std::move(receiver)]() mutable {
        while (!stop) {
            if (drop) {
                receiver.close();
                say("dropped");
                return;
            }
            auto request = receiver.recv_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
            if (request) say("request: " + zarnik::ipc::describe(*request));
        }
    });
    for (std::string line; std::getline(std::cin, line);)
        if (line == "drop") drop = true;
    stop = true;
    printer.join();
    // The server's threads end with the process, as the program's do.
    std::fflush(stdout);
    _exit(0);
}
