// SPDX-License-Identifier: MIT
#include "sim/model/replay.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {
namespace {

using answer_t = std::vector<timed_chunk_t>;
// A request's bytes as a key (GCC 12 warns wrongly on ordering vectors).
using key_t = std::string;

key_t key_of(const bytes_t& bytes) { return {bytes.begin(), bytes.end()}; }

// Every recorded answer of each request, by the request's bytes, in the order
// its copies arrived; and how many copies the replay has answered so far.
struct replay_book_t {
    std::map<key_t, std::vector<answer_t>> answers;
    std::mutex mutex;
    std::map<key_t, size_t> copies_seen;  // guarded by mutex

    answer_t next(const bytes_t& request) {
        const std::lock_guard lock(mutex);
        const key_t key = key_of(request);
        const size_t copy = copies_seen[key]++;
        const auto found = answers.find(key);
        if (found == answers.end() || copy >= found->second.size()) {
            return {};
        }
        return found->second[copy];
    }
};

std::shared_ptr<replay_book_t> read_book(std::span<const recorded_transfer_t> transfers) {
    auto book = std::make_shared<replay_book_t>();
    // The model itself cuts the OUT stream, so that the replay sees the same
    // request frames the simulated device will.
    device_model_t cutter;
    cutter.set_default_policy(policy_t::silence());
    answer_t* last_answer = nullptr;
    std::chrono::microseconds last_arrival{0};
    for (const recorded_transfer_t& transfer : transfers) {
        if (transfer.in) {
            if (last_answer != nullptr && !transfer.bytes.empty()) {
                const auto after =
                    std::chrono::duration_cast<std::chrono::milliseconds>(transfer.time - last_arrival);
                last_answer->push_back({transfer.bytes, std::max(after, std::chrono::milliseconds{0})});
            }
            continue;
        }
        const size_t before = cutter.frame_count();
        cutter.out(transfer.bytes);
        const std::vector<received_frame_t> frames = cutter.frames();
        for (size_t i = before; i < frames.size(); ++i) {
            std::vector<answer_t>& copies = book->answers[key_of(frames[i].bytes)];
            copies.emplace_back();
            last_answer = &copies.back();
            last_arrival = transfer.time;
        }
    }
    return book;
}

// The answer holds a response frame that a host takes as positive.
bool accepts(const answer_t& answer) {
    bytes_t stream;
    for (const timed_chunk_t& chunk : answer) {
        stream.insert(stream.end(), chunk.bytes.begin(), chunk.bytes.end());
    }
    constexpr size_t head = 8;  // sync pair, length, command
    for (size_t at = 0; at + head < stream.size(); ++at) {
        if (stream[at] != 0x1B || stream[at + 1] != 0xFD) {
            continue;
        }
        const uint8_t* p = stream.data() + at;
        const size_t total =
            (size_t{p[2]} | size_t{p[3]} << 8 | size_t{p[4]} << 16 | size_t{p[5]} << 24) + head;
        if (total <= head || total > stream.size() - at) {
            continue;
        }
        const auto stored = static_cast<uint16_t>(p[total - 2] | p[total - 1] << 8);
        if (crc16({p, total - 2}) == stored && (p[head] & 1U) != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

policy_t replay_policy(std::span<const recorded_transfer_t> transfers, accepted_fn_t accepted) {
    std::shared_ptr<replay_book_t> book = read_book(transfers);
    return policy_t::timed_reply([book, accepted = std::move(accepted)](const received_frame_t& request) {
        answer_t answer = book->next(request.bytes);
        if (accepted && accepts(answer)) {
            accepted(request);
        }
        return answer;
    });
}

}  // namespace sim
