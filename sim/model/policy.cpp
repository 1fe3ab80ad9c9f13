// SPDX-License-Identifier: MIT
// How the device answers one request frame.
#include <utility>

#include "sim/model/device_model.h"

namespace sim {

// Describes an answer as a value and works it out for a given request. The factories choose a
// kind_ and fill the fields that kind uses; the refining methods copy the policy, change one field
// of the copy and return it, so they can be chained and leave the original as it was.
// timed_answer() then turns policy and request into IN chunks. Command, status, data and token
// matter only to the two kinds that build a response frame, while the delay is asked for
// separately and applies to every kind.
policy_t policy_t::positive(bytes_t data, uint8_t status) {
    policy_t policy;
    policy.status_ = status;
    policy.data_ = std::move(data);
    return policy;
}

policy_t policy_t::negative(uint8_t status) {
    policy_t policy;
    policy.status_ = status;
    return policy;
}

policy_t policy_t::bad_checksum(uint8_t status) {
    policy_t policy;
    policy.kind_ = kind_t::bad_checksum;
    policy.status_ = status;
    return policy;
}

// An empty list of chunks puts nothing in the IN queue, unlike a list holding one empty chunk,
// which is a transfer of 0 bytes.
policy_t policy_t::silence() { return raw({}); }

policy_t policy_t::raw(std::vector<bytes_t> chunks) {
    policy_t policy;
    policy.kind_ = kind_t::raw;
    policy.chunks_ = std::move(chunks);
    return policy;
}

policy_t policy_t::reply(reply_fn_t reply) {
    policy_t policy;
    policy.kind_ = kind_t::reply;
    policy.reply_ = std::move(reply);
    return policy;
}

policy_t policy_t::timed_reply(timed_reply_fn_t reply) {
    policy_t policy;
    policy.kind_ = kind_t::timed_reply;
    policy.timed_reply_ = std::move(reply);
    return policy;
}

policy_t policy_t::with_command(uint16_t command) const {
    policy_t policy = *this;
    policy.command_ = command;
    return policy;
}

policy_t policy_t::with_token() const {
    policy_t policy = *this;
    policy.with_token_ = true;
    return policy;
}

policy_t policy_t::after(std::chrono::milliseconds delay) const {
    policy_t policy = *this;
    policy.delay_ = delay;
    return policy;
}

policy_t policy_t::after(delay_fn_t delay) const {
    policy_t policy = *this;
    policy.delay_fn_ = std::move(delay);
    return policy;
}

std::chrono::milliseconds policy_t::delay(const received_frame_t& request) const {
    // A delay function, where one is set, takes precedence over the fixed delay.
    return delay_fn_ ? delay_fn_(request) : delay_;
}

std::vector<bytes_t> policy_t::answer(const received_frame_t& request) const {
    std::vector<bytes_t> chunks;
    for (timed_chunk_t& chunk : timed_answer(request)) {
        chunks.push_back(std::move(chunk.bytes));
    }
    return chunks;
}

std::vector<timed_chunk_t> policy_t::timed_answer(const received_frame_t& request) const {
    // Takes the list by value, so the chunks of a raw policy are copied and the same policy can
    // answer again. Each chunk keeps the default after of 0 ms.
    const auto untimed = [](std::vector<bytes_t> chunks) {
        std::vector<timed_chunk_t> timed;
        for (bytes_t& chunk : chunks) {
            timed.push_back({std::move(chunk)});
        }
        return timed;
    };
    switch (kind_) {
        case kind_t::raw:
            return untimed(chunks_);
        case kind_t::reply:
            return untimed(reply_(request));
        case kind_t::timed_reply:
            return timed_reply_(request);
        case kind_t::response:
        case kind_t::bad_checksum:
            break;
    }
    bytes_t data;
    if (with_token_) {
        const token_t token = token_of(request.bytes);
        // Low byte first, as echoed_token() reads it. The token fills bytes 9 to 16 of the
        // finished frame, right behind the status, so it has to go in before data_.
        for (size_t i = 0; i < token_size; ++i) {
            data.push_back(static_cast<uint8_t>(token >> (8 * i)));
        }
    }
    data.insert(data.end(), data_.begin(), data_.end());
    bytes_t frame = make_response(command_.value_or(request.command), status_, data);
    if (kind_ == kind_t::bad_checksum) {
        // Flipping all bits of the last checksum byte makes it wrong whatever it was, and leaves
        // length, command and status intact, so the frame can still be cut out of the stream.
        frame.back() ^= 0xFF;
    }
    return untimed({std::move(frame)});
}

}  // namespace sim
