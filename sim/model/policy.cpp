// How the device answers one request frame.
#include <utility>

#include "sim/model/device_model.h"

namespace sim {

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

policy_t policy_t::with_command(uint16_t command) const {
    policy_t policy = *this;
    policy.command_ = command;
    return policy;
}

policy_t policy_t::after(std::chrono::milliseconds delay) const {
    policy_t policy = *this;
    policy.delay_ = delay;
    return policy;
}

std::vector<bytes_t> policy_t::answer(const received_frame_t& request) const {
    switch (kind_) {
        case kind_t::raw:
            return chunks_;
        case kind_t::reply:
            return reply_(request);
        case kind_t::response:
        case kind_t::bad_checksum:
            break;
    }
    bytes_t frame = make_response(command_.value_or(request.command), status_, data_);
    if (kind_ == kind_t::bad_checksum) {
        frame.back() ^= 0xFF;
    }
    return {std::move(frame)};
}

}  // namespace sim
