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

}  // namespace

policy_t replay_policy(std::span<const recorded_transfer_t> transfers) {
    std::shared_ptr<replay_book_t> book = read_book(transfers);
    return policy_t::timed_reply(
        [book](const received_frame_t& request) { return book->next(request.bytes); });
}

}  // namespace sim
