// SPDX-License-Identifier: MIT
// From usbmon events back to the device's bulk transfers: an OUT
// transfer's bytes are in its submission, an IN transfer's in its
// completion, and both are told apart from other devices' by bus and
// address.
#include <map>
#include <optional>
#include <utility>

#include "capture.h"

namespace velmo::tool {
namespace {

constexpr uint8_t endpoint_out = 0x03;
constexpr uint8_t endpoint_in = 0x81;
constexpr uint8_t device_descriptor_type = 0x01;
constexpr size_t ids_end = 12;  // idVendor and idProduct lie before it

using address_t = std::pair<uint16_t, uint8_t>;  // bus, device

bool ours(const usbmon_record_t& r) {
    return r.transfer_type == usbmon_record_t::bulk &&
           (r.endpoint == endpoint_out || r.endpoint == endpoint_in);
}

std::optional<address_t> find_device(const std::vector<usbmon_record_t>& records) {
    for (const usbmon_record_t& r : records) {
        const bytes_t& d = r.data;
        if (r.transfer_type == usbmon_record_t::control && r.type == 'C' && d.size() >= ids_end &&
            d[1] == device_descriptor_type && d[8] == 0x83 && d[9] == 0x04 && d[10] == 0x25 &&
            d[11] == 0xF1) {
            return address_t{r.bus, r.device};
        }
    }
    for (const usbmon_record_t& r : records) {
        if (ours(r)) {
            return address_t{r.bus, r.device};
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<captured_transfer_t> device_transfers(const std::vector<usbmon_record_t>& records) {
    std::vector<captured_transfer_t> transfers;
    const std::optional<address_t> device = find_device(records);
    if (!device) {
        return transfers;
    }
    // OUT submissions waiting for their completion, by id.
    std::map<uint64_t, const usbmon_record_t*> submitted;
    for (const usbmon_record_t& r : records) {
        if (!ours(r) || address_t{r.bus, r.device} != *device) {
            continue;
        }
        if (r.type == 'S') {
            if (!r.in()) {
                submitted[r.id] = &r;
            }
            continue;
        }
        captured_transfer_t transfer;
        transfer.in = r.in();
        transfer.time_us = r.time_us();
        transfer.status = r.status;
        if (r.in()) {
            transfer.bytes = r.data;
        } else if (const auto found = submitted.find(r.id); found != submitted.end()) {
            // What the completion says went out, of what was offered.
            const bytes_t& offered = found->second->data;
            const size_t sent = r.status < 0 ? 0 : std::min<size_t>(r.length, offered.size());
            transfer.bytes.assign(offered.begin(), offered.begin() + static_cast<std::ptrdiff_t>(sent));
            submitted.erase(found);
        }
        transfers.push_back(std::move(transfer));
    }
    return transfers;
}

}  // namespace velmo::tool
