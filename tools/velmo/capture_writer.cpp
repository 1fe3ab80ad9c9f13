// SPDX-License-Identifier: MIT
// The transfer observer behind --capture: one usbmon submission and one
// completion per libusb call, written as they happen.
#include <chrono>
#include <mutex>

#include "api/process.h"
#include "capture.h"
#include "usb/transfer_observer.h"

namespace velmo::tool {

namespace {

constexpr int32_t in_progress = -115;  // -EINPROGRESS: a submission's status

// GET_DESCRIPTOR of the device and of configuration 0, as setup packets.
constexpr std::array<uint8_t, 8> get_device_descriptor = {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 18, 0x00};
constexpr uint8_t config_descriptor_type = 0x02;

}  // namespace

class capture_writer_t final : public itransfer_observer_t {
public:
    explicit capture_writer_t(const std::string& path) : file_(path), identity_(find_identity()) {
        write_identity();
    }

    void transfer_submitted(const usb_transfer_t& transfer) noexcept override {
        try {
            submitted(transfer);
        } catch (...) {  // out of memory: this record is lost, the transfer is not
        }
    }

    void transfer_completed(const usb_transfer_t& transfer, int32_t result) noexcept override {
        try {
            completed(transfer, result);
        } catch (...) {
        }
        const std::lock_guard lock(mutex_);
        file_.flush();
    }

private:
    void submitted(const usb_transfer_t& transfer) {
        usbmon_record_t record = bulk_record(transfer, 'S');
        record.status = in_progress;
        record.length = static_cast<uint32_t>(transfer.length);
        if (!record.in() && transfer.length > 0) {
            record.data.assign(transfer.buffer, transfer.buffer + transfer.length);
        }
        write(record);
    }

    // A failed transfer moved nothing that the library saw: the status is
    // libusb's code as the library got it (a time-out -110 on Linux, -116
    // from libusb0.dll), not the kernel's.
    void completed(const usb_transfer_t& transfer, int32_t result) {
        usbmon_record_t record = bulk_record(transfer, 'C');
        record.status = result < 0 ? result : 0;
        record.length = result < 0 ? 0 : static_cast<uint32_t>(result);
        if (record.in() && result > 0) {
            record.data.assign(transfer.buffer, transfer.buffer + result);
        }
        write(record);
    }

    usbmon_record_t bulk_record(const usb_transfer_t& transfer, char type) const {
        usbmon_record_t record;
        record.id = reinterpret_cast<uintptr_t>(&transfer);
        record.type = type;
        record.endpoint = transfer.endpoint;
        record.bus = identity_.bus;
        record.device = identity_.address;
        return record;
    }

    void write_identity() {
        const auto config_request = static_cast<uint8_t>(identity_.config_descriptor.size());
        const std::array<uint8_t, 8> get_config_descriptor = {
            0x80, 0x06, 0x00, config_descriptor_type, 0x00, 0x00, config_request, 0x00};
        write_control_in(1, get_device_descriptor, identity_.device_descriptor);
        write_control_in(2, get_config_descriptor, identity_.config_descriptor);
    }

    void write_control_in(uint64_t id, const std::array<uint8_t, 8>& setup, const bytes_t& answer) {
        usbmon_record_t record;
        record.id = id;
        record.transfer_type = usbmon_record_t::control;
        record.endpoint = 0x80;
        record.bus = identity_.bus;
        record.device = identity_.address;
        record.has_setup = true;
        record.setup = setup;
        record.status = in_progress;
        record.length = setup[6];
        write(record);
        record.type = 'C';
        record.has_setup = false;
        record.setup = {};
        record.status = 0;
        record.length = static_cast<uint32_t>(answer.size());
        record.data = answer;
        write(record);
    }

    // Stamped under the lock, so that the file's times never go back.
    void write(usbmon_record_t& record) noexcept {
        const std::lock_guard lock(mutex_);
        const auto since_epoch = std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
        record.seconds = since_epoch / 1000000;
        record.microseconds = static_cast<int32_t>(since_epoch % 1000000);
        file_.write(record);
    }

    std::mutex mutex_;
    capture_file_writer_t file_;  // guarded by mutex_
    const device_identity_t identity_;
};

capture_session_t::capture_session_t(const std::string& path) {
    if (path.empty()) {
        return;
    }
    writer_ = std::make_unique<capture_writer_t>(path);
    set_transfer_observer(writer_.get());
}

capture_session_t::~capture_session_t() {
    if (writer_ != nullptr) {
        set_transfer_observer(nullptr);
    }
}

}  // namespace velmo::tool
