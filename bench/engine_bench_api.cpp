// SPDX-License-Identifier: MIT
// The stack of velmo_engine_bench: the library's libusb 0.1 calls land in
// the stand-in, which is linked ahead of the real libusb, and its call
// record tells every transfer.
#include <string_view>

#include "engine_bench.h"
#include "sim/libusb01/control.h"

namespace {

class api_stack_t final : public bench_stack_t {
public:
    const char* name() const override { return "api"; }

    sim::device_model_t& fresh_device() override {
        sim::reset();
        return sim::model();
    }

    // The benchmark never calls SetData or GetData: every bulk call is the
    // engine's receive thread.
    std::vector<bench_transfer_t> transfers() override {
        std::vector<bench_transfer_t> transfers;
        for (const sim::call_t& call : sim::calls({"usb_bulk_read", "usb_bulk_write"})) {
            transfers.push_back({call.function == "usb_bulk_read", call.result});
        }
        return transfers;
    }

    void clear_transfers() override { sim::clear_calls(); }
};

}  // namespace

bench_stack_t& linked_stack() {
    static api_stack_t stack;
    return stack;
}
