// SPDX-License-Identifier: MIT
// A memory resource that a test can shut: from refuse() on every allocation
// throws std::bad_alloc, as an exhausted heap does; allow() opens it again.
// Thread-safe, so that it can stand behind an engine's threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory_resource>
#include <new>

namespace velmo {

class memory_budget_t final : public std::pmr::memory_resource {
public:
    void refuse() { open_.store(false); }
    void allow() { open_.store(true); }
    // Allocations turned down so far.
    int refused() const { return refused_.load(); }

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        if (!open_.load()) {
            ++refused_;
            throw std::bad_alloc();
        }
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
        std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }

    std::atomic<bool> open_{true};
    std::atomic<int> refused_{0};
};

}  // namespace velmo
