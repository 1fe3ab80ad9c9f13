// SPDX-License-Identifier: MIT
// A look at every bulk transfer the device makes, for a program that links
// the library's core itself (the velmo tool's --capture): what went out and
// came back at the libusb 0.1 call, fill and failed reads included. The
// shipped library has no way to set one and records nothing.
#pragma once

#include <cstdint>

namespace velmo {

// One libusb 0.1 bulk call. Its address tells it apart from every other
// transfer in flight, from its submission to its completion.
struct usb_transfer_t {
    uint8_t endpoint = 0;  // 0x03 (OUT) or 0x81 (IN)
    // OUT: the bytes sent; IN: room for the bytes received, filled at
    // completion.
    const uint8_t* buffer = nullptr;
    int32_t length = 0;  // bytes offered (OUT) or asked for (IN)
    int32_t timeout_ms = 0;
};

// Called on whichever thread makes the transfer, engine or host, around the
// libusb call, while the device's transfer gate is held; must not block,
// throw, or call the library.
class itransfer_observer_t {
public:
    virtual ~itransfer_observer_t() = default;
    virtual void transfer_submitted(const usb_transfer_t& transfer) noexcept = 0;
    // result: libusb's, a byte count or a negative code.
    virtual void transfer_completed(const usb_transfer_t& transfer, int32_t result) noexcept = 0;
};

// Makes the transfer through call, told to observer if there is one.
template <class Call>
int32_t observed_transfer(itransfer_observer_t* observer, const usb_transfer_t& transfer, Call call) {
    if (observer == nullptr) {
        return call();
    }
    observer->transfer_submitted(transfer);
    const int32_t result = call();
    observer->transfer_completed(transfer, result);
    return result;
}

}  // namespace velmo
