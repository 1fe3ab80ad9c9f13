// SPDX-License-Identifier: MIT
// Owning handles for the GObject references and GErrors the adapter holds.
#pragma once

#include <glib-object.h>

#include <string>
#include <utility>

namespace sim::usbfs {

// One reference to a GObject, given back on destruction.
template <typename T>
class gobject_ref_t {
public:
    gobject_ref_t() = default;
    // Takes over a reference the caller already owns.
    static gobject_ref_t adopt(T* object) { return gobject_ref_t(object); }
    // Takes a reference of its own.
    static gobject_ref_t share(T* object) {
        return gobject_ref_t(object == nullptr ? nullptr : static_cast<T*>(g_object_ref(object)));
    }

    gobject_ref_t(const gobject_ref_t& other) : gobject_ref_t(share(other.object_)) {}
    gobject_ref_t(gobject_ref_t&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    gobject_ref_t& operator=(gobject_ref_t other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~gobject_ref_t() {
        if (object_ != nullptr) {
            g_object_unref(object_);
        }
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    explicit gobject_ref_t(T* object) : object_(object) {}

    T* object_ = nullptr;
};

// The error slot of a GLib call, freed on destruction.
class gerror_t {
public:
    gerror_t() = default;
    gerror_t(const gerror_t&) = delete;
    gerror_t& operator=(const gerror_t&) = delete;
    ~gerror_t() {
        if (error_ != nullptr) {
            g_error_free(error_);
        }
    }

    GError** out() { return &error_; }
    std::string message() const { return error_ == nullptr ? std::string() : error_->message; }

private:
    GError* error_ = nullptr;
};

}  // namespace sim::usbfs
