// Decorator that makes every operation of a wrapped stream mutually
// exclusive. The mutex is not recursive: the wrapped stream must not call
// back into this decorator.
#pragma once

#include <mutex>

#include "io/stream.h"

namespace velmo {

template <class Stream, class Mutex>
class io_lock_stream_t final : public io_stream_t {
public:
    // The wrapped stream is not owned and must outlive the decorator.
    explicit io_lock_stream_t(Stream* stream) noexcept : stream_(stream) {}

    uint32_t read(uint8_t* buffer, uint32_t length) override {
        std::lock_guard<Mutex> guard(mutex_);
        return stream_->read(buffer, length);
    }
    uint32_t write(const uint8_t* buffer, uint32_t length) override {
        std::lock_guard<Mutex> guard(mutex_);
        return stream_->write(buffer, length);
    }
    int32_t status() override {
        std::lock_guard<Mutex> guard(mutex_);
        return stream_->status();
    }
    ~io_lock_stream_t() override = default;

private:
    Stream* const stream_;
    Mutex mutex_;
};

}  // namespace velmo
