// A progress receiver that cancels its operation once a number of bytes has been reported done,
// for the tests that stop an extraction in the middle of its work.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "arkiv/context.hpp"

namespace testkit {

class CancelAfter final : public arkiv::Progress {
public:
    CancelAfter(uint64_t bytes, std::shared_ptr<arkiv::Control> control) : bytes_(bytes), control_(std::move(control)) {}
    void set_total(uint64_t) override {}
    void set_done(uint64_t done) override {
        if (done >= bytes_) control_->cancel();
    }
    void set_entry(std::string_view) override {}

private:
    uint64_t bytes_;
    std::shared_ptr<arkiv::Control> control_;
};

}  // namespace testkit
