// What every long operation receives: limits, and the shared progress, prompter and pause/cancel
// objects through which it talks back to its caller while it runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "arkiv/error.hpp"
#include "arkiv/model.hpp"
#include "codecs/secure.hpp"

namespace arkiv {

// Password bytes (any values, no terminator) in storage that is zeroed before it is freed.
class Password {
public:
    Password() = default;
    explicit Password(std::string_view text) : bytes_(text.begin(), text.end()) {}
    explicit Password(std::span<const uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
    explicit Password(codecs::SecureBytes bytes) : bytes_(std::move(bytes)) {}

    std::span<const uint8_t> bytes() const { return bytes_; }
    std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }
    const codecs::SecureBytes& secure() const { return bytes_; }
    size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    bool operator==(const Password& o) const { return bytes_ == o.bytes_; }

private:
    codecs::SecureBytes bytes_;
};

struct PasswordRequest {
    std::string archive;               // the archive's label
    std::optional<std::string> entry;  // absent when the question is about the whole archive
    uint32_t attempt = 0;              // 0 for the first question
};

// Any value above 5 cancels the operation.
enum class OverwriteChoice : uint8_t {
    Overwrite = 0, Skip = 1, Rename = 2, OverwriteAll = 3, SkipAll = 4, RenameAll = 5, Cancel = 6,
};

// Called from any worker thread, often; implementations are cheap and never block.
class Progress {
public:
    virtual ~Progress() = default;
    virtual void set_total(uint64_t bytes) = 0;
    virtual void set_done(uint64_t bytes) = 0;
    virtual void set_entry(std::string_view name) = 0;
};

// Called from worker threads; may block as long as the user takes.
class Prompter {
public:
    virtual ~Prompter() = default;
    // Absent gives up.
    virtual std::optional<Password> password(const PasswordRequest& request) = 0;
    virtual OverwriteChoice overwrite(const OverwriteRequest& request) = 0;
};

class NoProgress final : public Progress {
public:
    void set_total(uint64_t) override {}
    void set_done(uint64_t) override {}
    void set_entry(std::string_view) override {}
};

class NoPrompter final : public Prompter {
public:
    std::optional<Password> password(const PasswordRequest&) override { return std::nullopt; }
    OverwriteChoice overwrite(const OverwriteRequest&) override { return OverwriteChoice::Skip; }
};

// Answers the first question about each entry (attempt 0) with its password and every later one with
// nothing, so a wrong preset password ends the operation instead of looping.
class PresetPassword final : public Prompter {
public:
    explicit PresetPassword(Password password) : password_(std::move(password)) {}
    std::optional<Password> password(const PasswordRequest& request) override {
        if (request.attempt == 0) return password_;
        return std::nullopt;
    }
    OverwriteChoice overwrite(const OverwriteRequest&) override { return OverwriteChoice::Skip; }

private:
    Password password_;
};

// The pause/cancel state of one operation, shared by its workers and whoever drives it.
class Control {
public:
    enum State : uint8_t { Running = 0, Paused = 1, Cancelled = 2 };

    // Running: returns at once without locking. Paused: blocks until resumed or cancelled.
    // Cancelled: fails with Cancelled.
    Result<void> checkpoint();
    // From any state; final. Wakes every waiter.
    void cancel();
    // Running -> Paused.
    void pause();
    // Paused (only) -> Running, waking every waiter; a cancelled control stays cancelled.
    void resume();

    State state() const { return State(state_.load(std::memory_order_acquire)); }
    bool is_cancelled() const { return state() == Cancelled; }

private:
    std::atomic<uint8_t> state_{Running};
    std::mutex mutex_;
    std::condition_variable cv_;
};

class OpContext {
public:
    // No limits, no progress, no prompter, a new running Control.
    static OpContext create();

    std::optional<uint64_t> memory_limit;
    std::optional<uint32_t> threads;
    std::shared_ptr<Progress> progress;
    std::shared_ptr<Prompter> prompter;
    std::shared_ptr<Control> control;

    // The thread count to use: the set count, else the online processors; at least 1.
    uint32_t thread_count() const;
    Result<void> checkpoint() const { return control->checkpoint(); }
};

// The number of online processors, 1 when it cannot be read.
uint32_t online_processors();

}  // namespace arkiv
