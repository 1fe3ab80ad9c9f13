// SPDX-License-Identifier: MIT
#include "device.h"

#include <array>
#include <chrono>

#include "wire.h"

namespace soak {
namespace {

using namespace std::chrono_literals;
using sim::policy_t;
using sim::timed_chunk_t;
using std::chrono::milliseconds;

constexpr uint64_t purpose_answer = 1;

// Per mille of copies that get each answer class; the rest is answered
// promptly and positively. Classes that stall the link for a timer period
// or more are rarer, so that a run still makes many requests.
constexpr std::array<unsigned, answer_fault_count> weights = {
    40,  // delay
    12,  // late
    15,  // silent
    40,  // reject
    30,  // bad_crc
    2,   // reject_thrice
    60,  // split
    40,  // coalesce
    40,  // junk
    30,  // false_sync
    15,  // aligned
    3,   // stray_sync
    12,  // large
    10,  // spurious
    10,  // twice
};

// Every answer the host takes as a rejection counts against the three a
// request may have; the soak spends at most two on a request by chance.
constexpr uint32_t rejection_budget = 2;

// Classes that a device applies to every copy of a request: one that
// always answers it so (a command whose answer is always 16 KiB long), so
// a retransmission cannot get round the fault.
bool sticks(fault_t fault) { return fault == fault_t::reject_thrice || fault == fault_t::aligned; }

bool rejects(fault_t fault) {
    return fault == fault_t::reject || fault == fault_t::bad_crc || fault == fault_t::false_sync ||
           fault == fault_t::spurious || fault == fault_t::twice;
}

// Whether a whole positive answer is among what the device sends: behind a
// false frame or a damaged copy there is one, and behind a false sync pair
// too (a host that gives up the false frame and searches behind its sync
// pair finds it).
bool answers_whole(fault_t fault) {
    return fault != fault_t::silent && fault != fault_t::reject && fault != fault_t::bad_crc &&
           fault != fault_t::reject_thrice;
}

milliseconds ms(std::mt19937_64& rng, int low, int high) { return milliseconds(draw(rng, low, high)); }

// Status bytes with bit 0 set, and clear.
uint8_t positive_status(std::mt19937_64& rng) {
    return static_cast<uint8_t>(draw<unsigned>(rng, 0, 127) * 2 + 1);
}
uint8_t negative_status(std::mt19937_64& rng) {
    return static_cast<uint8_t>(draw<unsigned>(rng, 0, 127) * 2);
}

// The answer to request through the model's token-echoing policies.
sim::bytes_t answer_of(const policy_t& policy, const sim::received_frame_t& request) {
    return policy.with_token().answer(request).front();
}

sim::bytes_t positive(std::mt19937_64& rng, const sim::received_frame_t& request, size_t padding) {
    return answer_of(policy_t::positive(junk(rng, padding), positive_status(rng)), request);
}

// A positive answer of exactly total bytes.
sim::bytes_t positive_of_size(std::mt19937_64& rng, const sim::received_frame_t& request, size_t total) {
    constexpr size_t overhead = 10 + 1 + sim::token_size;  // frame, status, token
    return positive(rng, request, total - overhead);
}

// A large answer, never a multiple of 16384 bytes long.
sim::bytes_t large_answer(std::mt19937_64& rng, const sim::received_frame_t& request) {
    size_t total = draw<size_t>(rng, 16 * 1024, 200 * 1024);
    if (total % urb_size == 0) {
        ++total;
    }
    return positive_of_size(rng, request, total);
}

// pieces spread from start to end, in order.
std::vector<timed_chunk_t> spread(std::vector<sim::bytes_t> pieces, milliseconds start, milliseconds end) {
    std::vector<timed_chunk_t> chunks;
    const auto span = end - start;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const auto at = pieces.size() == 1
                            ? start
                            : start + span * static_cast<int>(i) / static_cast<int>(pieces.size() - 1);
        chunks.push_back({std::move(pieces[i]), at});
    }
    return chunks;
}

}  // namespace

soak_device_t::soak_device_t(uint64_t seed, const fault_set_t& faults, fault_counts_t& counts)
    : seed_(seed), faults_(faults), counts_(counts) {}

policy_t soak_device_t::policy() {
    return policy_t::timed_reply([this](const sim::received_frame_t& request) { return answer(request); });
}

soak_device_t::chunks_t soak_device_t::answer(const sim::received_frame_t& request) {
    const token_t token = sim::token_of(request.bytes);
    std::lock_guard lock(mutex_);
    const uint64_t arrival = ++arrivals_;
    ++figures_.frames;
    auto [found, first] = records_.try_emplace(token);
    device_record_t& record = found->second;
    if (first) {
        record.first_arrival = arrival;
        first_arrivals_.push_back(token);
        ++figures_.requests;
    }
    record.last_arrival = arrival;
    std::mt19937_64 rng = stream(seed_, purpose_answer ^ token, record.copies++);
    // A calm device still answers as it always answers a request.
    const std::optional<fault_t> fault = record.every_copy ? record.every_copy
                                         : calm_.load()    ? std::nullopt
                                                           : choose_locked(rng, record);
    chunks_t chunks;
    record.history.push_back(
        {std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - made_), fault});
    if (fault) {
        counts_.count(*fault);
        chunks = answer_with(*fault, rng, request, record);
    } else {
        ++record.positives;
        chunks.push_back({positive(rng, request, draw<size_t>(rng, 0, 16)), ms(rng, 0, 3)});
    }
    for (const timed_chunk_t& chunk : chunks) {
        ++figures_.answers;
        figures_.answer_bytes += chunk.bytes.size();
    }
    return chunks;
}

std::optional<fault_t> soak_device_t::choose_locked(std::mt19937_64& rng,
                                                    const device_record_t& record) const {
    unsigned pick = draw(rng, 0U, 999U);
    for (size_t i = 0; i < answer_fault_count; ++i) {
        const auto fault = static_cast<fault_t>(i);
        if (pick >= weights[i]) {
            pick -= weights[i];
            continue;
        }
        const bool allowed = faults_.has(fault) &&
                             !(rejects(fault) && record.rejections >= rejection_budget) &&
                             !(sticks(fault) && record.copies != 1);
        return allowed ? std::optional(fault) : std::nullopt;
    }
    return std::nullopt;
}

soak_device_t::chunks_t soak_device_t::answer_with(fault_t fault, std::mt19937_64& rng,
                                                   const sim::received_frame_t& request,
                                                   device_record_t& record) {
    const bool aligned_ok = faults_.has(fault_t::aligned);
    if (sticks(fault)) {
        record.every_copy = fault;
    }
    if (rejects(fault) || fault == fault_t::reject_thrice) {
        ++record.rejections;
    }
    if (answers_whole(fault)) {
        ++record.positives;
    }
    switch (fault) {
        case fault_t::delay:
            return {{positive(rng, request, 0), ms(rng, 20, 300)}};
        case fault_t::late:
            if (chance(rng, 0.7)) {
                return {{positive(rng, request, 0), ms(rng, 480, 700)}};
            }
            // A large answer whose pieces straddle the timer.
            return spread(cut(rng, large_answer(rng, request), draw<size_t>(rng, 3, 6), aligned_ok),
                          ms(rng, 350, 450), ms(rng, 520, 700));
        case fault_t::silent:
            return {};
        case fault_t::reject:
            return {{answer_of(policy_t::negative(negative_status(rng)), request), ms(rng, 0, 20)}};
        case fault_t::bad_crc:
            return {{answer_of(policy_t::bad_checksum(positive_status(rng)), request), ms(rng, 0, 20)}};
        case fault_t::reject_thrice:
            return {{answer_of(policy_t::negative(negative_status(rng)), request), ms(rng, 0, 10)}};
        case fault_t::split: {
            const sim::bytes_t whole = positive(rng, request, draw<size_t>(rng, 0, 40));
            const milliseconds start = ms(rng, 0, 10);
            return spread(cut(rng, whole, draw<size_t>(rng, 2, 4), false), start, start + ms(rng, 0, 90));
        }
        case fault_t::coalesce: {
            sim::bytes_t chunk = junk(rng, draw<size_t>(rng, 1, 40));
            const sim::bytes_t answer = positive(rng, request, 0);
            chunk.insert(chunk.end(), answer.begin(), answer.end());
            if (chance(rng, 0.5)) {
                const sim::bytes_t after = junk(rng, draw<size_t>(rng, 1, 20));
                chunk.insert(chunk.end(), after.begin(), after.end());
            }
            return {{std::move(chunk), ms(rng, 0, 20)}};
        }
        case fault_t::junk: {
            chunks_t chunks;
            for (size_t n = draw<size_t>(rng, 1, 3); n > 0; --n) {
                chunks.push_back({junk(rng, draw<size_t>(rng, 1, 64)), ms(rng, 0, 20)});
            }
            chunks.push_back({positive(rng, request, 0), chunks.back().after + ms(rng, 0, 10)});
            return chunks;
        }
        case fault_t::false_sync:
            return with_false_sync(rng, positive(rng, request, draw<size_t>(rng, 0, 16)), record);
        case fault_t::aligned:
            return {{positive_of_size(rng, request, urb_size * draw<size_t>(rng, 1, 2)), ms(rng, 0, 20)}};
        case fault_t::stray_sync: {
            const milliseconds at = ms(rng, 0, 20);
            return {{stray_sync(rng), at}, {positive(rng, request, 0), at + ms(rng, 0, 10)}};
        }
        case fault_t::large:
            return spread(cut(rng, large_answer(rng, request), draw<size_t>(rng, 2, 8), aligned_ok),
                          ms(rng, 0, 20), ms(rng, 20, 300));
        case fault_t::spurious: {
            // Junk that happens to hold a sync pair, a length and enough
            // bytes: its command word and status are junk too.
            const sim::bytes_t command = junk(rng, 2);
            const sim::bytes_t frame =
                damaged(rng, sim::make_frame(static_cast<uint16_t>(command[0] | command[1] << 8),
                                             junk(rng, draw<size_t>(rng, 1, 12))));
            const milliseconds at = ms(rng, 0, 20);
            return {{frame, at}, {positive(rng, request, 0), at + ms(rng, 1, 10)}};
        }
        case fault_t::twice: {
            // The same answer twice, the first copy damaged: its header is
            // that of a real answer.
            const sim::bytes_t answer = positive(rng, request, 0);
            const milliseconds at = ms(rng, 0, 20);
            return {{damaged(rng, answer), at}, {answer, at + ms(rng, 1, 10)}};
        }
        default:
            return {};
    }
}

// A sync pair and length in front of the answer, whose frame ends inside
// it: the host cuts one false frame (a rejection) out of the two and finds
// no sync pair in the rest. Without such a length, junk goes first instead.
soak_device_t::chunks_t soak_device_t::with_false_sync(std::mt19937_64& rng, const sim::bytes_t& answer,
                                                       device_record_t& record) {
    constexpr size_t head_size = 6;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const auto length = draw<uint32_t>(rng, 0, static_cast<uint32_t>(answer.size() + head_size - 8));
        sim::bytes_t whole = false_sync_head(length);
        whole.insert(whole.end(), answer.begin(), answer.end());
        const auto frame = std::span<const uint8_t>(whole).first(length + 8);
        const auto rest = std::span<const uint8_t>(whole).subspan(length + 8);
        if (would_pass(frame) || may_hold_sync(rest)) {
            continue;
        }
        const milliseconds at = ms(rng, 0, 20);
        if (chance(rng, 0.5)) {
            return {{std::move(whole), at}};
        }
        return {{false_sync_head(length), at}, {answer, at + ms(rng, 0, 5)}};
    }
    --record.rejections;
    return {{junk(rng, 8), 0ms}, {answer, 1ms}};
}

std::optional<device_record_t> soak_device_t::record(token_t token) const {
    std::lock_guard lock(mutex_);
    const auto found = records_.find(token);
    return found == records_.end() ? std::nullopt : std::optional(found->second);
}

bool soak_device_t::received(token_t token) const {
    std::lock_guard lock(mutex_);
    return records_.contains(token);
}

std::vector<token_t> soak_device_t::first_arrivals() const {
    std::lock_guard lock(mutex_);
    return first_arrivals_;
}

device_figures_t soak_device_t::figures() const {
    std::lock_guard lock(mutex_);
    return figures_;
}

}  // namespace soak
