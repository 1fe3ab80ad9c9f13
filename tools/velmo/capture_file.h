// SPDX-License-Identifier: MIT
// Captures as Wireshark reads them: a pcap file of link type 220, whose every
// record is one event of a USB transfer in the Linux usbmon layout (the
// kernel's 64-byte header, then the bytes captured). Written little-endian
// wherever the program runs; read in either byte order, and from pcapng.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bytes.h"

namespace velmo::tool {

inline constexpr uint32_t linktype_usb_linux_mmapped = 220;

// One usbmon event. A transfer is two of them with the same id: its
// submission ('S': the bytes of an OUT transfer) and its completion ('C':
// the bytes of an IN transfer, and the status).
struct usbmon_record_t {
    enum : uint8_t { control = 2, bulk = 3 };
    uint64_t id = 0;
    char type = 'S';
    uint8_t transfer_type = bulk;
    uint8_t endpoint = 0;  // 0x80 set for IN
    uint8_t device = 0;
    uint16_t bus = 0;
    bool has_setup = false;
    std::array<uint8_t, 8> setup{};
    int64_t seconds = 0;
    int32_t microseconds = 0;
    int32_t status = 0;   // 0, -EINPROGRESS at submission, or a negative code
    uint32_t length = 0;  // asked for (submission) or done (completion)
    bytes_t data;         // what was captured of the transfer's bytes

    bool in() const { return (endpoint & 0x80U) != 0; }
    // Microseconds since the epoch.
    int64_t time_us() const { return seconds * 1000000 + microseconds; }
};

// Writes records as they come; throws failure_t (cannot create) when the
// file cannot be created.
class capture_file_writer_t {
public:
    explicit capture_file_writer_t(const std::string& path);
    ~capture_file_writer_t();
    capture_file_writer_t(const capture_file_writer_t&) = delete;
    capture_file_writer_t& operator=(const capture_file_writer_t&) = delete;

    // false once the disk refused a write: the capture is then cut short.
    bool write(const usbmon_record_t& record) noexcept;
    void flush() noexcept;

private:
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

// Every whole usbmon record of a capture, in file order, and where the file
// was cut short if it was ("cut short inside record 26, at byte 5120 of
// 5150"; empty when it is whole).
struct capture_contents_t {
    std::vector<usbmon_record_t> records;
    std::string cut;
};
// A pcap file of link type 220, or a pcapng file (as Wireshark saves one)
// of its usbmon interfaces. Throws failure_t (no input, bad input) naming
// what is wrong with the file, other than being cut short.
capture_contents_t read_capture(const std::string& path);

}  // namespace velmo::tool
