// The queue's ring of slots: empty, full at one slot short of its size,
// indices wrapping with the count right across, trains queued whole or not
// at all. Each test gets a queue of its own on the heap (about 20 MB), not
// the library's global one.
#include "protocol/request_queue.h"
#include "case_name.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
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

    const bool accepted = queue_->push_all(c.train, [&](uint32_t index, request_record_t& slot) {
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
