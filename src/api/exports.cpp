// SPDX-License-Identifier: MIT
// The seven exports. None lets an exception out. CreateDevice and
// DestroyDevice are serialised by the host; the only lock of their own
// keeps the device alive under SetData and GetData.
#include <condition_variable>
#include <memory>

#include "api/connection.h"
#include "api/process.h"
#include "lock_annotations.h"
#include "protocol/handler.h"
#include "protocol/request_queue.h"
#include "transfer/transfer.h"
#include "usb/device.h"
#include "velmo_usb.h"

namespace velmo {
namespace {

// The copies the last connection left unanswered: their answers may still
// come on the next one. Only CreateDevice and DestroyDevice touch it.
unanswered_copies_t left_unanswered;

// SetData and GetData run on host threads, which may be inside one while
// another calls DestroyDevice: each keeps the device alive while it runs,
// and the device is closed only once the last has ended.
class raw_transfers_t {
public:
    // The connection's device, counted in use until leave(); null without
    // a connection.
    idevice_t* enter() noexcept VELMO_EXCLUDES(mutex_) {
        const scoped_lock_t<mutex_t> hold(mutex_);
        idevice_t* device = connected_device();
        if (device != nullptr) {
            ++running_;
        }
        return device;
    }
    void leave() noexcept VELMO_EXCLUDES(mutex_) {
        {
            const scoped_lock_t<mutex_t> hold(mutex_);
            --running_;
        }
        ended_.notify_all();
    }
    // Empties the connection: no raw transfer starts on it any more.
    void unpublish() noexcept VELMO_EXCLUDES(mutex_) {
        const scoped_lock_t<mutex_t> hold(mutex_);
        set_connection(nullptr, nullptr);
    }
    // Ends the raw transfers still running on device, each within its own
    // time-out, and waits for them.
    void end_on(idevice_t& device) noexcept VELMO_EXCLUDES(mutex_) {
        device.end_transfers();
        unique_lock_t lock(mutex_);
        while (running_ != 0) {
            lock.wait(ended_);
        }
    }

private:
    mutex_t mutex_;
    std::condition_variable ended_;  // with mutex_, when running_ falls
    int running_ VELMO_GUARDED_BY(mutex_) = 0;
};

raw_transfers_t raw_transfers;

// Runs transfer(device) on the connection's device, kept alive meanwhile;
// ERR_NO_DEVICE without a connection.
template <class Transfer>
int32_t on_device(Transfer transfer) {
    idevice_t* device = raw_transfers.enter();
    if (device == nullptr) {
        return ERR_NO_DEVICE;
    }
    struct leave_t {
        ~leave_t() { raw_transfers.leave(); }
    } const leave;
    return transfer(*device);
}

// Takes back what CreateDevice published, ends the engine, then closes the
// device once no raw transfer runs on it.
void end_connection() noexcept {
    device_ptr_t device(connected_device());
    if (device == nullptr) {
        return;
    }
    std::unique_ptr<protocol_handler_t> engine(connected_engine());
    if (engine != nullptr) {
        engine->stop();
        left_unanswered = engine->unanswered();
        engine.reset();
    }
    // Emptied first, so the pointer never refers to a closed device.
    raw_transfers.unpublish();
    raw_transfers.end_on(*device);
    device.reset();
}

// What a new connection inherits: the copies the last one left unanswered,
// and, when the device was still sending as its drain gave up, a backlog of
// unknown size that stands from now.
unanswered_copies_t inherited_by(const idevice_t& device) noexcept {
    unanswered_copies_t inherited = left_unanswered;
    if (device.backlog_unknown()) {
        inherited.backlog_unknown = true;
        inherited.last_left = engine_clock().now();
    }
    return inherited;
}

// Bytes a call can be made of: a length of 0 needs none; any other needs a
// buffer, and a negative one describes nothing. Tested after the connection,
// so that without one every export still answers ERR_NO_DEVICE.
bool usable(const void* bytes, int64_t length) noexcept {
    return length == 0 || (length > 0 && bytes != nullptr);
}

// No exception leaves an export. Nothing in the library throws by design
// (nothing is allocated after CreateDevice but timer entries, which never
// throw), but the standard library reports a lock or thread it cannot have
// as std::system_error: such a call ends with ERR_CANNOT_START.
template <class Body>
int32_t at_boundary(Body body) noexcept {
    try {
        return body();
    } catch (...) {
        return ERR_CANNOT_START;
    }
}

}  // namespace
}  // namespace velmo

using namespace velmo;

extern "C" {

VELMO_API int32_t VELMO_CALL CreateDevice(response_callback_t response_callback,
                                          error_callback_t error_callback) {
    return at_boundary([&]() -> int32_t {
        // Ending the connection waits for the receive thread, which runs the
        // callbacks: from there it could only deadlock.
        if (protocol_handler_t::on_callback_thread()) {
            return ERR_CANNOT_START;
        }
        end_connection();
        device_ptr_t device = make_velmo_device(transfer_observer());
        if (device == nullptr) {
            return ERR_CANNOT_START;
        }
        const int32_t opened = device->open();
        if (opened < 0) {
            return opened;
        }
        // Without memory for it, at_boundary answers ERR_CANNOT_START and the
        // device closes on the way out.
        std::unique_ptr<protocol_handler_t> engine = std::make_unique<protocol_handler_t>(
            *device, engine_parts_t{request_queue(), engine_clock(), frame_observer()}, response_callback,
            error_callback, inherited_by(*device));
        // From here the connection owns both; end_connection takes them back.
        protocol_handler_t* const started = engine.get();
        set_connection(device.release(), engine.release());
        if (!started->start()) {
            end_connection();
            return ERR_CANNOT_START;
        }
        return 0;
    });
}

VELMO_API void VELMO_CALL DestroyDevice(void) {
    if (protocol_handler_t::on_callback_thread()) {
        return;
    }
    end_connection();
}

VELMO_API int32_t VELMO_CALL SendCommand(int32_t command, const uint8_t* data, uint32_t length) {
    return at_boundary([&]() -> int32_t {
        if (connected_device() == nullptr) {
            return ERR_NO_DEVICE;
        }
        if (!usable(data, length)) {
            return ERR_INVALID_ARGUMENT;
        }
        if (length > max_payload_size) {
            return ERR_PAYLOAD_TOO_LARGE;
        }
        // Encoded straight into its slot, as a train's blocks are: no
        // record on the stack to copy in under the queue's mutex.
        const auto word = static_cast<uint16_t>(command & 0xFFFF);
        auto fill = [&](uint32_t, request_record_t& slot) noexcept {
            make_request(slot, word, data, length);
        };
        return request_queue().push_all(1, fill) ? 0 : ERR_QUEUE_FULL;
    });
}

VELMO_API int32_t VELMO_CALL SetImageFull(const uint8_t* image, uint32_t size) {
    return at_boundary([&]() -> int32_t {
        if (connected_device() == nullptr) {
            return ERR_NO_DEVICE;
        }
        if (!usable(image, size)) {
            return ERR_INVALID_ARGUMENT;
        }
        return queue_image(image, size, request_queue());
    });
}

VELMO_API int32_t VELMO_CALL SetFirmware(const char* text, uint32_t length) {
    return at_boundary([&]() -> int32_t {
        if (connected_device() == nullptr) {
            return ERR_NO_DEVICE;
        }
        if (!usable(text, length)) {
            return ERR_INVALID_ARGUMENT;
        }
        return upload_firmware(firmware_staging(), text, length, request_queue());
    });
}

VELMO_API int32_t VELMO_CALL SetData(const uint8_t* buffer, int32_t length) {
    return at_boundary([&]() -> int32_t {
        return on_device([&](idevice_t& device) {
            // A length of 0 still makes its zero-length transfer: the device
            // may take it as a mark.
            return usable(buffer, length) ? device.write(buffer, length) : ERR_INVALID_ARGUMENT;
        });
    });
}

VELMO_API int32_t VELMO_CALL GetData(uint8_t* buffer, int32_t length) {
    return at_boundary([&]() -> int32_t {
        return on_device([&](idevice_t& device) -> int32_t {
            if (!usable(buffer, length)) {
                return ERR_INVALID_ARGUMENT;
            }
            // A zero-length read has no room for whatever packet would end
            // it: it could only lose one, or wait out its 5000 ms.
            return length == 0 ? 0 : device.read(buffer, length);
        });
    });
}

}  // extern "C"
