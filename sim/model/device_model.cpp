// SPDX-License-Identifier: MIT
// The endpoint half of the model: frames cut out of the OUT stream, answers
// queued for IN.
#include "sim/model/device_model.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace sim {
namespace {

// Turns the OUT byte stream into frames and the frames into timed IN chunks. out() appends to
// assembly_, cut_frames_locked() takes the complete frames from its front, and answer_locked()
// asks a policy for chunks and queues them in in_, from which take_in() serves the front one once
// it is due. This state is guarded by mutex_, which the methods with _locked in their names expect
// to be held already, while notify() must be called without it.
constexpr uint8_t sync_1 = 0x1B;
constexpr uint8_t sync_2 = 0xFD;
constexpr size_t header_size = 8;  // sync pair, length, command
constexpr uint32_t smallest_length = 2;
// The host never sends more than a block frame; a larger length field can
// only be junk, and waiting for it would swallow the frames behind it.
constexpr uint32_t largest_length = 1U << 16;

uint32_t length_at(const uint8_t* p) {
    return static_cast<uint32_t>(p[2]) | static_cast<uint32_t>(p[3]) << 8 |
           static_cast<uint32_t>(p[4]) << 16 | static_cast<uint32_t>(p[5]) << 24;
}

received_frame_t decode(const uint8_t* p, size_t total, time_point_t arrival) {
    received_frame_t frame;
    frame.bytes.assign(p, p + total);
    frame.command = static_cast<uint16_t>(p[6] | p[7] << 8);
    const auto stored = static_cast<uint16_t>(p[total - 2] | p[total - 1] << 8);
    frame.checksum_ok = crc16({p, total - 2}) == stored;
    frame.arrival = arrival;
    return frame;
}

}  // namespace

// With skip 2 and left 3, two transfers pass, three fail, and from then on armed() is false. A
// left of forever is negative, so it is not counted down.
void device_model_t::fault_t::count() {
    if (skip > 0) {
        --skip;
    } else if (left > 0) {
        --left;
    }
}

device_model_t::device_model_t(clock_fn_t clock) : clock_(std::move(clock)) {}

transfer_result_t device_model_t::out(std::span<const uint8_t> bytes) {
    bool answered = false;
    {
        std::lock_guard lock(mutex_);
        if (unplugged_) {
            return {true, err_no_device};
        }
        // The bytes are not kept and the fault is not counted, so the caller has to offer the same
        // transfer again.
        if (stalled_) {
            return {};
        }
        if (out_fault_.armed()) {
            out_fault_.count();
            return {true, out_fault_.code};
        }
        out_fault_.count();
        const size_t queued_before = in_.size();
        assembly_.insert(assembly_.end(), bytes.begin(), bytes.end());
        cut_frames_locked(clock_());
        // A policy may answer with nothing, so the growth of in_, not the number of frames,
        // decides whether the listener is called.
        answered = in_.size() != queued_before;
    }
    if (answered) {
        notify();
    }
    return {true, static_cast<int>(bytes.size())};
}

// Consumes every complete frame at the front of assembly_ and whatever junk
// lies before or between them; keeps only a frame still arriving.
void device_model_t::cut_frames_locked(time_point_t now) {
    const uint8_t* const begin = assembly_.data();
    const uint8_t* const end = begin + assembly_.size();
    const uint8_t* p = begin;
    const size_t frames_before = frames_.size();
    while (p != end) {
        p = std::find(p, end, sync_1);
        if (end - p < 2) {
            break;  // nothing, or a lone first sync byte that may be completed
        }
        if (p[1] != sync_2) {
            // Moves on by one byte only, so that 1B 1B FD still yields the sync pair that starts
            // at its second byte.
            ++p;
            continue;
        }
        if (static_cast<size_t>(end - p) < header_size) {
            break;
        }
        const uint32_t length = length_at(p);
        if (length < smallest_length || length > largest_length) {
            ++p;
            continue;
        }
        // The length field counts payload and checksum: a length of 5 means 3 payload bytes and 13
        // bytes in all.
        const size_t total = size_t{length} + header_size;
        if (static_cast<size_t>(end - p) < total) {
            break;
        }
        frames_.push_back(decode(p, total, now));
        answer_locked(frames_.back());
        p += total;
    }
    assembly_.erase(assembly_.begin(), assembly_.begin() + (p - begin));
    if (frames_.size() != frames_before) {
        // Waiters get mutex_ only once out() lets go of it, and by then the answers to these
        // frames are queued.
        frame_arrived_.notify_all();
    }
}

void device_model_t::answer_locked(const received_frame_t& frame) {
    policy_t policy = default_policy_;
    if (!policies_.empty()) {
        policy = std::move(policies_.front());
        policies_.pop_front();
    }
    // A delay of 50 ms and a chunk with after at 10 ms make that chunk ready 60 ms after the
    // frame's arrival.
    const time_point_t ready = frame.arrival + policy.delay(frame);
    for (timed_chunk_t& chunk : policy.timed_answer(frame)) {
        queue_in_locked(std::move(chunk.bytes), ready + chunk.after);
    }
}

void device_model_t::queue_in_locked(bytes_t chunk, time_point_t ready) {
    in_.push_back(in_chunk_t{std::move(chunk), 0, ready});
}

transfer_result_t device_model_t::take_in(std::span<uint8_t> buffer) {
    std::lock_guard lock(mutex_);
    if (unplugged_) {
        return {true, err_no_device};
    }
    if (in_fault_.armed()) {
        in_fault_.count();
        return {true, in_fault_.code};
    }
    if (in_.empty() || in_.front().ready > clock_()) {
        return {};
    }
    // Reached only when a chunk is due, so attempts that stay pending do not use up skip.
    in_fault_.count();
    in_chunk_t& chunk = in_.front();
    // A 100-byte chunk read through a 64-byte buffer gives 64 bytes, then 36, and in_sent_ rises
    // only with the second transfer. An empty chunk finishes at once as a transfer of 0 bytes.
    const size_t count = std::min(buffer.size(), chunk.bytes.size() - chunk.taken);
    if (count != 0) {
        std::memcpy(buffer.data(), chunk.bytes.data() + chunk.taken, count);
    }
    chunk.taken += count;
    if (chunk.taken == chunk.bytes.size()) {
        ++in_sent_;
        in_.pop_front();
    }
    return {true, static_cast<int>(count)};
}

std::optional<time_point_t> device_model_t::next_in_ready() const {
    std::lock_guard lock(mutex_);
    if (in_.empty()) {
        return std::nullopt;
    }
    return in_.front().ready;
}

void device_model_t::set_listener(std::function<void()> listener) {
    auto shared = std::make_shared<const std::function<void()>>(std::move(listener));
    std::lock_guard lock(mutex_);
    listener_ = std::move(shared);
}

// The copied shared pointer keeps the function alive if set_listener() replaces it during the
// call. Calling it without the lock lets the listener call the model in turn.
void device_model_t::notify() {
    std::shared_ptr<const std::function<void()>> listener;
    {
        std::lock_guard lock(mutex_);
        listener = listener_;
    }
    if (listener != nullptr && *listener) {
        (*listener)();
    }
}

}  // namespace sim
