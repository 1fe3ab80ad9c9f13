// SPDX-License-Identifier: MIT
// The simulated device: what it does with the bytes the host sends and what
// it sends back. It knows nothing of how transfers reach it; an attachment
// (the libusb 0.1 stand-in in sim/libusb01/, or the one at the kernel's
// usbfs interface in sim/usbfs/) turns host transfers into calls of the endpoint side below.
//
// Every operation is thread-safe and none of the endpoint operations blocks:
// an attachment waits on its own terms and is woken through the listener.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace sim {

using bytes_t = std::vector<uint8_t>;
using time_point_t = std::chrono::steady_clock::time_point;
using clock_fn_t = std::function<time_point_t()>;

inline time_point_t steady_now() { return std::chrono::steady_clock::now(); }

// libusb 0.1 reports errno values, negated. The platforms agree on all of
// these but the time-out, for which libusb0.dll on Windows has a code of its
// own; and only libusb0.dll aborts the endpoint of a transfer that timed out
// (see libusb01/control.h). This is the one place the simulated device tells
// the platforms apart.
#if defined(_WIN32)
inline constexpr int err_timed_out = -116;
inline constexpr bool libusb_time_out_aborts_endpoint = true;
#else
inline constexpr int err_timed_out = -110;  // ETIMEDOUT
inline constexpr bool libusb_time_out_aborts_endpoint = false;
#endif
inline constexpr int err_no_device = -19;  // ENODEV
inline constexpr int err_io = -5;          // EIO
// A fault count that never runs out.
inline constexpr int forever = -1;

// CRC-16/CCITT-FALSE, the device's own copy.
uint16_t crc16(std::span<const uint8_t> bytes);
// One complete frame: sync pair, length, command word, payload, checksum.
bytes_t make_frame(uint16_t command, std::span<const uint8_t> payload);
// A response frame: the status byte leads the payload, the data follow it.
bytes_t make_response(uint16_t command, uint8_t status, std::span<const uint8_t> data = {});

// One frame the device cut out of the OUT stream, kept in arrival order.
struct received_frame_t {
    bytes_t bytes;  // the whole frame, sync pair to checksum
    uint16_t command = 0;
    bool checksum_ok = false;
    time_point_t arrival{};  // from the model's clock, when its last byte came

    std::span<const uint8_t> payload() const;
};

// The payloads of frames laid end to end, e.g. to rebuild a block train.
bytes_t join_payloads(std::span<const received_frame_t> frames);

// What a device that echoes tokens (policy_t::with_token) puts in its answer
// to a request: a 64-bit digest (FNV-1a) of the whole request frame, so that
// whoever reads the answer can tell which request, down to its last byte,
// the device received and answered.
using token_t = uint64_t;
inline constexpr size_t token_size = 8;
token_t token_of(std::span<const uint8_t> frame);
// The token a response frame carries: the first token_size data bytes
// behind the status, low byte first. None when the frame is too short.
std::optional<token_t> echoed_token(std::span<const uint8_t> response);

// One IN transfer of an answer and when it becomes ready, counted from the
// request's arrival. Chunks still leave in order: one that is ready early
// waits behind a later one queued before it.
struct timed_chunk_t {
    bytes_t bytes;
    std::chrono::milliseconds after{0};
};

// How the device answers one request frame. Build one with a factory and
// refine it with with_command / after, e.g.
//   policy_t::positive({0xAA}).with_command(0x0042).after(50ms)
class policy_t {
public:
    using reply_fn_t = std::function<std::vector<bytes_t>(const received_frame_t& request)>;
    using timed_reply_fn_t = std::function<std::vector<timed_chunk_t>(const received_frame_t& request)>;
    using delay_fn_t = std::function<std::chrono::milliseconds(const received_frame_t& request)>;

    // A response with a status whose bit 0 is set, carrying data.
    static policy_t positive(bytes_t data = {}, uint8_t status = 0x01);
    // A response with a status whose bit 0 is clear.
    static policy_t negative(uint8_t status = 0x00);
    // A positive-looking response whose checksum is wrong.
    static policy_t bad_checksum(uint8_t status = 0x01);
    // No answer at all.
    static policy_t silence();
    // Exactly these IN transfers, whatever the request was.
    static policy_t raw(std::vector<bytes_t> chunks);
    // The IN transfers that reply computes from the request. It runs inside
    // out(), with the model's lock held: it must not call the model.
    static policy_t reply(reply_fn_t reply);
    // The same, each chunk ready at a time of its own (after delay()).
    static policy_t timed_reply(timed_reply_fn_t reply);

    // The response's command word; without it the request's is echoed.
    policy_t with_command(uint16_t command) const;
    // The response's data begin with the request's token (token_of), ahead
    // of the data the policy was given.
    policy_t with_token() const;
    // The answer becomes ready this long after the request arrived.
    policy_t after(std::chrono::milliseconds delay) const;
    // The same with a delay computed from the request. It runs inside out(),
    // with the model's lock held: it must not call the model.
    policy_t after(delay_fn_t delay) const;

    // The IN transfers answering request, in order; none for silence.
    std::vector<bytes_t> answer(const received_frame_t& request) const;
    // The same with the time each becomes ready, delay() not included.
    std::vector<timed_chunk_t> timed_answer(const received_frame_t& request) const;
    std::chrono::milliseconds delay(const received_frame_t& request) const;

private:
    enum class kind_t { response, bad_checksum, raw, reply, timed_reply };

    kind_t kind_ = kind_t::response;
    uint8_t status_ = 0x01;
    std::optional<uint16_t> command_;
    bytes_t data_;
    std::vector<bytes_t> chunks_;
    reply_fn_t reply_;
    timed_reply_fn_t timed_reply_;
    bool with_token_ = false;
    std::chrono::milliseconds delay_{0};
    delay_fn_t delay_fn_;
};

// What became of one endpoint operation.
struct transfer_result_t {
    // false: nothing can happen now; try again when the listener fires (or,
    // for IN, when next_in_ready() is due). value is then 0.
    bool done = false;
    // When done: the bytes moved, or a negative libusb code.
    int value = 0;
};

class device_model_t {
public:
    // clock is the model's notion of now: arrival times and answer delays
    // are measured on it. The libusb 0.1 stand-in also serves a clock of the
    // test's own, told of each move through clock_moved(); the usbfs
    // attachment waits in real time and needs the default.
    explicit device_model_t(clock_fn_t clock = steady_now);
    device_model_t(const device_model_t&) = delete;
    device_model_t& operator=(const device_model_t&) = delete;

    // ---- Endpoint side, for attachments: never blocks. ----

    // One OUT transfer. Done with bytes.size() when taken (frames in it are
    // cut and answered before this returns), done with a code on a fault,
    // pending while the device does not read its OUT endpoint.
    transfer_result_t out(std::span<const uint8_t> bytes);
    // One IN transfer: the next ready chunk, or as much of it as fits (the
    // rest stays for the next transfer). Pending when no chunk is ready.
    transfer_result_t take_in(std::span<uint8_t> buffer);
    // When the next queued IN chunk is (or was) ready; none when nothing is
    // queued. Chunks leave in order, so a delayed one holds back the rest.
    std::optional<time_point_t> next_in_ready() const;
    // Called after every change that may let a pending transfer finish: an
    // IN chunk queued (even a delayed one), the OUT endpoint read again, a
    // fault set, an unplug. It runs on the thread that made the change, with
    // no lock of the model held, possibly inside out(); one listener per
    // model, a new one replaces the old.
    void set_listener(std::function<void()> listener);

    // ---- Behaviour, for tests. ----

    // The answer to the next request frame that has none queued before it.
    void push_policy(policy_t policy);
    // The answer used once the queued policies are spent. Initially positive.
    void set_default_policy(policy_t policy);
    // With a clock of the test's own: it has moved on, so answers may have
    // come due; wakes the attachment as any change does.
    void clock_moved();
    // An IN chunk the device sends of its own accord.
    void inject_in(bytes_t chunk, std::chrono::milliseconds delay = std::chrono::milliseconds{0});
    // After the next skip OUT transfers, count of them (forever: all) fail
    // with code; count 0 ends the fault.
    void fail_out(int code, int count = forever, int skip = 0);
    // The same for IN transfers; a failing IN transfer takes no data.
    void fail_in(int code, int count = forever, int skip = 0);
    // While stalled the device does not read its OUT endpoint.
    void stall_out(bool stalled);
    // From now on every transfer fails with err_no_device.
    void unplug();
    // Forgets every IN chunk still queued, delayed ones included, as a
    // device that is reset would.
    void drop_in();

    // ---- Observation, for tests. ----

    std::vector<received_frame_t> frames() const;
    size_t frame_count() const;
    // Waits until at least count frames have arrived; false at the deadline.
    bool wait_for_frames(size_t count, std::chrono::milliseconds within) const;
    void clear_frames();
    // IN chunks queued and not yet taken, delayed ones included.
    size_t in_queued() const;
    // IN chunks that transfers have taken whole so far.
    size_t in_sent() const;

private:
    struct in_chunk_t {
        bytes_t bytes;
        size_t taken = 0;
        time_point_t ready{};
    };
    // Counts transfers that end, never attempts that stay pending.
    struct fault_t {
        int code = 0;
        int left = 0;  // forever, or how many transfers still fail
        int skip = 0;  // transfers that pass before the failures

        bool armed() const { return left != 0 && skip == 0; }  // the next one fails
        void count();                                          // one transfer ended
    };

    void cut_frames_locked(time_point_t now);
    void answer_locked(const received_frame_t& frame);
    void queue_in_locked(bytes_t chunk, time_point_t ready);
    void notify();

    const clock_fn_t clock_;
    mutable std::mutex mutex_;
    mutable std::condition_variable frame_arrived_;  // with mutex_
    // All below guarded by mutex_.
    bytes_t assembly_;  // OUT bytes not yet cut into frames
    std::vector<received_frame_t> frames_;
    std::deque<policy_t> policies_;
    policy_t default_policy_ = policy_t::positive();
    std::deque<in_chunk_t> in_;
    size_t in_sent_ = 0;
    fault_t out_fault_;
    fault_t in_fault_;
    bool stalled_ = false;
    bool unplugged_ = false;
    std::shared_ptr<const std::function<void()>> listener_;
};

}  // namespace sim
