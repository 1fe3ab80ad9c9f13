// SPDX-License-Identifier: MIT
// Decorator that makes every operation of a wrapped stream mutually
// exclusive. The mutex is not recursive: the wrapped stream must not call
// back into this decorator.
#pragma once

#include "io/stream.h"
#include "lock_annotations.h"

namespace velmo {

// Mutex: anything with lock() and unlock(); annotated as a capability
// (mutex_t) for the analysis to check the wrapped stream's use.
template <class Stream, class Mutex>
class io_lock_stream_t final : public io_stream_t {
public:
    // The wrapped stream is not owned and must outlive the decorator.
    explicit io_lock_stream_t(Stream* stream) noexcept : stream_(stream) {}

    uint32_t read(uint8_t* buffer, uint32_t length) override {
        const scoped_lock_t guard(mutex_);
        return stream_->read(buffer, length);
    }
    uint32_t write(const uint8_t* buffer, uint32_t length) override {
        const scoped_lock_t guard(mutex_);
        return stream_->write(buffer, length);
    }
    int32_t status() override {
        const scoped_lock_t guard(mutex_);
        return stream_->status();
    }
    ~io_lock_stream_t() override = default;

private:
    Stream* const stream_ VELMO_PT_GUARDED_BY(mutex_);
    // Held across each wrapped operation, so a lock that operation takes
    // would nest inside it (the engine's ring takes none).
    Mutex mutex_;
};

}  // namespace velmo
