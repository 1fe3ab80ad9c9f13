// SPDX-License-Identifier: MIT
// Response dispatch: judges each frame the receive thread cuts out of the
// byte stream against the head request, and makes the host's callbacks. It
// runs on the receive thread only, which is the one thread of the host's
// callbacks (the device stream reports its failures from there too).
#pragma once

#include <cstdint>

#include "protocol/accounting.h"
#include "protocol/event.h"
#include "protocol/frame.h"
#include "protocol/frame_observer.h"
#include "protocol/parser.h"
#include "protocol/request_queue.h"
#include "timer/timer_service.h"
#include "velmo_usb.h"

namespace velmo {

class dispatcher_t final : public iframe_sink_t {
public:
    static constexpr uint8_t max_rejections = 3;

    // Everything but the callbacks and the observer (null: none) is the
    // engine's and outlives this.
    struct parts_t {
        request_queue_t& queue;
        accounting_t& accounting;
        timer_service_t& timers;
        auto_reset_event_t& tx_wake;
        response_callback_t response_callback;
        error_callback_t error_callback;
        iframe_observer_t* observer;
    };
    explicit dispatcher_t(const parts_t& parts) noexcept : parts_(parts) {}
    dispatcher_t(const dispatcher_t&) = delete;
    dispatcher_t& operator=(const dispatcher_t&) = delete;

    // Tells the accounting of one frame and carries out its verdict on the
    // head request (the accounting's table says which frames are judged).
    void on_frame(const frame_header_t& header, const uint8_t* frame, uint32_t total,
                  uint64_t offset) override;

    // Makes the calling thread the one on_callback_thread() is true on: the
    // receive thread, before its first pass.
    static void become_callback_thread() noexcept;
    // True on the receive thread, where both host callbacks run.
    static bool on_callback_thread() noexcept;

private:
    // Makes the verdict of a frame judged against head known.
    void judge(const frame_header_t& header, const uint8_t* frame, uint32_t total, request_record_t& head,
               bool positive);

    // tx_wake is set after every frame judged against a request: the
    // transmit loop sends the next request, or the head again.
    const parts_t parts_;
};

}  // namespace velmo
