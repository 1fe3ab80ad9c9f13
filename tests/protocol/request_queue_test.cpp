// SPDX-License-Identifier: MIT
// The queue's ring of slots: empty, full at one slot short of its size,
// indices wrapping with the count right across, trains queued whole or not
// at all, and encoded without keeping others waiting. Each test gets a queue of its own on the heap (about 20
// MB), not the library's global one.
#include "protocol/request_queue.h"
#include "case_name.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmo {
namespace {

using case_names::PrintTo;

request_record_t tagged(uint16_t tag) {
    request_record_t record{};
    make_request(record, tag, nullptr, 0);
    return record;
}

class RequestQueueTest : public testing::Test {
protected:
    void push_tags(uint32_t count, uint32_t first_tag = 0) {
        for (uint32_t i = 0; i < count; ++i) {
            ASSERT_TRUE(queue_->push(tagged(static_cast<uint16_t>(first_tag + i))));
        }
    }
    void pop_count(uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            queue_->pop();
        }
    }

    std::unique_ptr<request_queue_t> queue_ = std::make_unique<request_queue_t>();
};

TEST_F(RequestQueueTest, FreshQueueIsEmpty) {
    EXPECT_EQ(queue_->count(), 0U);
    EXPECT_EQ(queue_->peek(), nullptr);
    queue_->pop();
    EXPECT_EQ(queue_->count(), 0U);
    EXPECT_EQ(queue_->peek(), nullptr);
}

TEST_F(RequestQueueTest, FullOneSlotShortOfItsSize) {
    push_tags(request_queue_t::max_queued);
    EXPECT_EQ(queue_->count(), 16383U);
    EXPECT_FALSE(queue_->push(tagged(0xFFFF)));
    EXPECT_EQ(queue_->count(), 16383U);
    ASSERT_NE(queue_->peek(), nullptr);
    EXPECT_EQ(queue_->peek()->command, 0);
    queue_->pop();
    EXPECT_TRUE(queue_->push(tagged(0xFFFF)));
    EXPECT_EQ(queue_->count(), 16383U);
}

TEST_F(RequestQueueTest, CountAndOrderHoldAcrossTheWrap) {
    // Head four slots before the end; six pushes take the tail to slot 2.
    push_tags(16380);
    pop_count(16380);
    ASSERT_EQ(queue_->count(), 0U);
    push_tags(6, 100);
    EXPECT_EQ(queue_->count(), 6U);
    for (uint16_t tag = 100; tag < 106; ++tag) {
        const request_record_t* head = queue_->peek();
        ASSERT_NE(head, nullptr);
        EXPECT_EQ(head->command, tag);
        queue_->pop();
        EXPECT_EQ(queue_->count(), static_cast<uint32_t>(105 - tag));
    }
    EXPECT_EQ(queue_->peek(), nullptr);
}

TEST_F(RequestQueueTest, PushAfterClearFillsSlotZero) {
    push_tags(1);
    const request_record_t* slot_zero = queue_->peek();
    push_tags(9);
    pop_count(4);
    queue_->clear();
    EXPECT_EQ(queue_->count(), 0U);
    EXPECT_EQ(queue_->peek(), nullptr);
    push_tags(1, 77);
    EXPECT_EQ(queue_->peek(), slot_zero);
    EXPECT_EQ(queue_->peek()->command, 77);
}

TEST_F(RequestQueueTest, PeekedRecordStaysWritableInPlace) {
    push_tags(2);
    queue_->peek()->timer_id = 42;
    queue_->peek()->retry_count = 2;
    EXPECT_EQ(queue_->peek()->timer_id, 42);
    EXPECT_EQ(queue_->peek()->retry_count, 2);
}

struct train_case_t {
    std::string name;
    uint32_t queued_before;
    uint32_t train;
    bool accepted;
};

const std::vector<train_case_t> train_cases = {
    {"IntoEmpty", 0, 5, true},
    {"ExactlyFills", 16380, 3, true},
    {"OneTooMany", 16380, 4, false},
    {"WholeQueue", 0, 16383, true},
    {"LargerThanTheQueue", 0, 16384, false},
    {"EmptyTrainOnFullQueue", 16383, 0, true},
};

class RequestTrainTest : public RequestQueueTest, public testing::WithParamInterface<train_case_t> {};

TEST_P(RequestTrainTest, QueuedWholeOrNotAtAll) {
    const train_case_t& c = GetParam();
    push_tags(c.queued_before);
    std::vector<uint32_t> filled;
    std::vector<request_record_t*> slots;

    const bool accepted = queue_->push_all(c.train, [&](uint32_t index, request_record_t& slot) noexcept {
        filled.push_back(index);
        slots.push_back(&slot);
        make_request(slot, static_cast<uint16_t>(0x8000 + index), nullptr, 0);
    });

    ASSERT_EQ(accepted, c.accepted);
    if (!accepted) {
        EXPECT_TRUE(filled.empty());
        EXPECT_EQ(queue_->count(), c.queued_before);
        return;
    }
    EXPECT_EQ(queue_->count(), c.queued_before + c.train);
    ASSERT_EQ(filled.size(), c.train);
    pop_count(c.queued_before);
    for (uint32_t i = 0; i < c.train; ++i) {
        EXPECT_EQ(filled[i], i);
        if (i > 0 && slots[i] != slots[0] + i) {
            // Only a wrap back to slot 0 may break the run of slots.
            EXPECT_EQ(slots[i], slots[i - 1] - (request_queue_t::slot_count - 1)) << "train record " << i;
        }
        ASSERT_EQ(queue_->peek(), slots[i]);
        EXPECT_EQ(queue_->peek()->command, 0x8000 + i);
        queue_->pop();
    }
}

INSTANTIATE_TEST_SUITE_P(Trains, RequestTrainTest, testing::ValuesIn(train_cases), case_names::by_row);

// ---- While a train is being filled ----

// A train pushed on a thread of its own whose fill stops after the first
// record until the test lets it go: other threads act on the queue while
// it is being encoded.
class held_train_t {
public:
    held_train_t(request_queue_t& queue, uint32_t records)
        : thread_([this, &queue, records] {
              accepted_ = queue.push_all(records, [this](uint32_t index, request_record_t& slot) noexcept {
                  make_request(slot, static_cast<uint16_t>(0x8000 + index), nullptr, 0);
                  if (index == 0) {
                      std::unique_lock<std::mutex> lock(mutex_);
                      held_ = true;
                      changed_.notify_all();
                      changed_.wait(lock, [this] { return let_go_; });
                  }
              });
          }) {}
    ~held_train_t() { let_go(); }
    held_train_t(const held_train_t&) = delete;
    held_train_t& operator=(const held_train_t&) = delete;

    bool await_held() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return held_; });
    }
    // Finishes the train; whether the queue took it.
    bool let_go() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            let_go_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
        return accepted_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;  // with mutex_
    bool held_ = false;                // guarded by mutex_
    bool let_go_ = false;              // guarded by mutex_
    bool accepted_ = false;            // written by the thread, read after the join
    std::thread thread_;
};

struct meanwhile_case_t {
    std::string name;
    uint32_t popped_before;  // pushed and popped first, to move the head
    uint32_t queued_before;  // tagged 1, 2, ... and still queued
    uint32_t train;          // tagged 0x8000 + index; held while filled
    // What another thread does while the train is held; it must not wait.
    std::function<bool(request_queue_t&)> meanwhile;
    bool meanwhile_result;
    uint32_t count_meanwhile;           // what count() shows then
    uint32_t queued_left;               // of queued_before, once the train is in
    std::vector<uint16_t> behind_them;  // the tags after those, in order
};

bool push_tag_0100(request_queue_t& queue) { return queue.push(tagged(0x0100)); }

bool push_train_9000(request_queue_t& queue) {
    return queue.push_all(2, [](uint32_t index, request_record_t& slot) noexcept {
        make_request(slot, static_cast<uint16_t>(0x9000 + index), nullptr, 0);
    });
}

bool clear_queue(request_queue_t& queue) {
    queue.clear();
    return true;
}

bool peek_head(request_queue_t& queue) { return queue.peek() != nullptr; }

const std::vector<meanwhile_case_t> meanwhile_cases = {
    {"PushGoesBehindIt", 0, 1, 3, push_tag_0100, true, 1, 1, {0x8000, 0x8001, 0x8002, 0x0100}},
    {"LaterTrainGoesBehindIt",
     0,
     1,
     3,
     push_train_9000,
     true,
     1,
     1,
     {0x8000, 0x8001, 0x8002, 0x9000, 0x9001}},
    {"HeadStaysInSight", 0, 1, 3, peek_head, true, 1, 1, {0x8000, 0x8001, 0x8002}},
    {"ClearDropsOnlyWhatWasShown", 0, 2, 3, clear_queue, true, 0, 0, {0x8000, 0x8001, 0x8002}},
    {"ClaimedSlotsAreTaken", 0, 16380, 3, push_tag_0100, false, 16380, 16380, {0x8000, 0x8001, 0x8002}},
    {"AcrossTheWrap", 16382, 0, 3, push_tag_0100, true, 0, 0, {0x8000, 0x8001, 0x8002, 0x0100}},
};

class TrainFillTest : public RequestQueueTest, public testing::WithParamInterface<meanwhile_case_t> {};

// The train is encoded outside the queue's mutex: no other thread waits for
// it, none sees any of it before all of it, and what others queue meanwhile
// goes behind it.
TEST_P(TrainFillTest, OthersGoOnAndSeeItWholeOrNotAtAll) {
    const meanwhile_case_t& c = GetParam();
    push_tags(c.popped_before);
    pop_count(c.popped_before);
    push_tags(c.queued_before, 1);
    held_train_t train(*queue_, c.train);
    ASSERT_TRUE(train.await_held());

    auto meanwhile = std::async(std::launch::async, [&] {
        const bool result = c.meanwhile(*queue_);
        return std::pair<bool, uint32_t>(result, queue_->count());
    });
    if (meanwhile.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "waited for the train being filled";
    }
    ASSERT_TRUE(train.let_go());
    const auto [result, count_meanwhile] = meanwhile.get();
    EXPECT_EQ(result, c.meanwhile_result);
    EXPECT_EQ(count_meanwhile, c.count_meanwhile);

    ASSERT_EQ(queue_->count(), c.queued_left + c.behind_them.size());
    for (uint32_t i = 0; i < c.queued_left; ++i) {
        EXPECT_EQ(queue_->peek()->command, i + 1);
        queue_->pop();
    }
    for (const uint16_t tag : c.behind_them) {
        EXPECT_EQ(queue_->peek()->command, tag);
        queue_->pop();
    }
    EXPECT_EQ(queue_->peek(), nullptr);
    // Nothing left claimed: the next push shows at once.
    push_tags(1, 0x0200);
    EXPECT_EQ(queue_->count(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Meanwhile, TrainFillTest, testing::ValuesIn(meanwhile_cases), case_names::by_row);

TEST(MakeRequestTest, CommandFrameWithoutPayload) {
    request_record_t record;
    std::memset(&record, 0xCC, sizeof record);
    ASSERT_TRUE(make_request(record, 0x0102, nullptr, 0));
    EXPECT_EQ(record.command, 0x0102);
    EXPECT_EQ(record.frame_length, 10U);
    const uint8_t expected[] = {0x1B, 0xFD, 0x02, 0x00, 0x00, 0x00, 0x02, 0x01, 0xB4, 0xE2};
    EXPECT_EQ(std::memcmp(record.frame, expected, sizeof expected), 0);
    EXPECT_EQ(record.retry_count, 0);
    // No timer carries id 0, so cancelling a never-sent head does nothing.
    EXPECT_EQ(record.timer_id, 0);
}

TEST(MakeRequestTest, LargestPayloadFillsTheFrameAreaExactly) {
    std::vector<uint8_t> payload(max_payload_size, 0x5C);
    request_record_t record{};
    record.frame_length = 0xDEAD;
    ASSERT_TRUE(make_request(record, 0x0044, payload.data(), max_payload_size));
    EXPECT_EQ(record.frame_length, 1202U);
    EXPECT_EQ(record.frame_length, sizeof record.frame);
    EXPECT_EQ(record.frame[8], 0x5C);
    EXPECT_EQ(record.frame[1199], 0x5C);
}

TEST(MakeRequestTest, OneByteMoreIsRefusedAndLeavesTheRecord) {
    std::vector<uint8_t> payload(max_payload_size + 1, 0x5C);
    request_record_t record;
    std::memset(&record, 0xCC, sizeof record);
    const request_record_t before = record;
    EXPECT_FALSE(make_request(record, 0x0044, payload.data(), max_payload_size + 1));
    EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
}

}  // namespace
}  // namespace velmo
