// SPDX-License-Identifier: MIT
#include "capture_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "exit_codes.h"

namespace velmo::tool {
namespace {

// Writes USB transfer events to a pcap file and reads them back from pcap or pcapng. The writer
// puts out the file header when constructed, then for an event a record header, the usbmon header
// and the data, with every number little-endian through put. read_capture loads the whole file,
// picks a parser by its first four bytes, and the parser walks the file through reader_t, which
// checks no bounds: lengths must be tested before a field is read. A file that ends midway keeps
// its earlier records and says so in cut, while a malformed one throws.
constexpr uint32_t pcap_magic_us = 0xA1B2C3D4;
constexpr uint32_t pcap_magic_ns = 0xA1B23C4D;
constexpr size_t file_header_size = 24;
constexpr size_t record_header_size = 16;
constexpr size_t usbmon_header_size = 64;
// Every byte of the largest transfer the library makes (one URB) fits.
constexpr uint32_t snap_length = 0x40000;

// Lowest byte first whatever the host's own order: value 0x0102 in size 2 gives 02 01. size may be
// at most 8, the width of value.
void put(bytes_t& out, uint64_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// The fields must stay at the offsets parse_record reads: id at 0, type at 8, seconds at 16,
// status at 28, setup at 40. The 16 zeros at the end fill bytes 48 to 63.
bytes_t usbmon_header(const usbmon_record_t& r) {
    bytes_t h;
    h.reserve(usbmon_header_size);
    put(h, r.id, 8);
    h.push_back(static_cast<uint8_t>(r.type));
    h.push_back(r.transfer_type);
    h.push_back(r.endpoint);
    h.push_back(r.device);
    put(h, r.bus, 2);
    // 0 says that the setup bytes count, '-' that they do not; the 8 bytes are written either way,
    // to keep the layout fixed.
    h.push_back(r.has_setup ? 0 : '-');
    // 0: bytes follow; otherwise why none do, as the kernel marks it.
    const bool no_bytes = r.data.empty();
    // The submission of an IN transfer has no bytes yet and gets '<'; the completion of an OUT
    // transfer, whose bytes went with its submission, gets '>'. An IN completion that received
    // nothing gets '='.
    const char no_data_tag = r.type == 'S' && r.in() ? '<' : r.type == 'C' && !r.in() ? '>' : '=';
    h.push_back(no_bytes ? static_cast<uint8_t>(no_data_tag) : 0);
    put(h, static_cast<uint64_t>(r.seconds), 8);
    put(h, static_cast<uint32_t>(r.microseconds), 4);
    put(h, static_cast<uint32_t>(r.status), 4);
    put(h, r.length, 4);
    // What follows in this file, which can differ from length: an IN submission asks for length
    // bytes but carries none.
    put(h, r.data.size(), 4);
    h.insert(h.end(), r.setup.begin(), r.setup.end());
    h.insert(h.end(), 16, 0);  // interval, start frame, transfer flags, descriptors
    return h;
}

// Reads fields of a file in its own byte order.
struct reader_t {
    const bytes_t& bytes;
    bool swapped;

    // The bytes 01 02 read as 0x0201, or as 0x0102 when swapped. The caller makes sure that at +
    // size lies within bytes.
    uint64_t get(size_t at, size_t size) const {
        uint64_t value = 0;
        for (size_t i = 0; i < size; ++i) {
            const size_t index = swapped ? at + size - 1 - i : at + i;
            value |= static_cast<uint64_t>(bytes[index]) << (8 * i);
        }
        return value;
    }
    uint32_t u32(size_t at) const { return static_cast<uint32_t>(get(at, 4)); }
};

// One event of captured bytes from at, behind a usbmon header of
// header_size bytes. Its times are the header's own, in microseconds
// whatever the file's resolution.
usbmon_record_t parse_record(const reader_t& in, size_t at, size_t captured, size_t header_size) {
    // The caller must have checked that captured is at least header_size and that all of it lies
    // within the file; otherwise the subtraction for available would wrap around.
    usbmon_record_t r;
    r.id = in.get(at, 8);
    r.type = static_cast<char>(in.bytes[at + 8]);
    r.transfer_type = in.bytes[at + 9];
    r.endpoint = in.bytes[at + 10];
    r.device = in.bytes[at + 11];
    r.bus = static_cast<uint16_t>(in.get(at + 12, 2));
    r.has_setup = in.bytes[at + 14] == 0;
    r.seconds = static_cast<int64_t>(in.get(at + 16, 8));
    r.microseconds = static_cast<int32_t>(in.u32(at + 24));
    r.status = static_cast<int32_t>(in.u32(at + 28));
    r.length = in.u32(at + 32);
    const uint32_t len_cap = in.u32(at + 36);
    std::memcpy(r.setup.data(), in.bytes.data() + at + 40, r.setup.size());
    const size_t available = captured - header_size;
    // The smaller of the two wins: a header may claim more bytes than were kept, and a packet may
    // end in padding that is not data.
    const size_t data_size = len_cap < available ? len_cap : available;
    const auto* data = in.bytes.data() + at + header_size;
    r.data.assign(data, data + data_size);
    return r;
}

}  // namespace

capture_file_writer_t::capture_file_writer_t(const std::string& path)
    : file_(std::fopen(path.c_str(), "wb")) {
    // A throw from here skips the destructor, so it does not meet a null file_.
    if (file_ == nullptr) {
        throw failure_t{exit_cannot_create, "--capture: cannot create " + path + ": " + std::strerror(errno)};
    }
    bytes_t header;
    put(header, pcap_magic_us, 4);
    put(header, 2, 2);  // version 2.4
    put(header, 4, 2);
    put(header, 0, 8);  // time zone, accuracy
    put(header, snap_length, 4);
    put(header, linktype_usb_linux_mmapped, 4);
    // A header that could not be written does not throw: it sets failed_, and every later write
    // returns false.
    failed_ = std::fwrite(header.data(), 1, header.size(), file_) != header.size();
}

capture_file_writer_t::~capture_file_writer_t() { std::fclose(file_); }

bool capture_file_writer_t::write(const usbmon_record_t& record) noexcept {
    // Once set, failed_ stays set, so nothing is appended behind a record that was written in
    // part.
    if (failed_) {
        return false;
    }
    // The buffers can throw while they grow, and an exception leaving a noexcept function would
    // end the program.
    try {
        bytes_t out;
        const bytes_t usbmon = usbmon_header(record);
        const size_t size = usbmon.size() + record.data.size();
        // The pcap record has room for the low 32 bits only; the usbmon header holds all 64, and
        // parse_record takes the time from there.
        put(out, static_cast<uint64_t>(record.seconds), 4);
        put(out, static_cast<uint32_t>(record.microseconds), 4);
        put(out, size, 4);
        put(out, size, 4);
        out.insert(out.end(), usbmon.begin(), usbmon.end());
        out.insert(out.end(), record.data.begin(), record.data.end());
        failed_ = std::fwrite(out.data(), 1, out.size(), file_) != out.size();
    } catch (...) {  // out of memory: the capture ends here
        failed_ = true;
    }
    return !failed_;
}

void capture_file_writer_t::flush() noexcept { std::fflush(file_); }

namespace {

using bad_t = std::function<failure_t(const std::string&)>;

// The usbmon header's size in a link type, 0 for any other.
size_t usbmon_header_of(uint32_t link) { return link == linktype_usb_linux_mmapped ? usbmon_header_size : 0; }

// Where a file cut short stops: the records before it are whole.
std::string cut_text(const char* what, size_t number, size_t at, size_t size) {
    // at is where the unfinished record or block starts, not where the file ends; number counts
    // from 1.
    return std::string("cut short inside ") + what + " " + std::to_string(number) + ", at byte " +
           std::to_string(at) + " of " + std::to_string(size);
}

void read_pcap(const bytes_t& bytes, const bad_t& bad, capture_contents_t& contents) {
    const reader_t little{bytes, false};
    const reader_t big{bytes, true};
    const uint32_t magic = little.u32(0);
    // read_capture has already found a pcap magic in one of the two orders, so what is not little
    // must be big. The nanosecond form needs no conversion, as the times come from the usbmon
    // header.
    const reader_t& in = magic == pcap_magic_us || magic == pcap_magic_ns ? little : big;
    const uint32_t link = in.u32(20);
    const size_t header_size = usbmon_header_of(link);
    if (header_size == 0) {
        throw bad("link type " + std::to_string(link) + ", not a Linux usbmon capture (220)");
    }
    size_t at = file_header_size;
    for (size_t number = 1; at < bytes.size(); ++number) {
        const size_t left = bytes.size() - at;
        // The first test must come first: with fewer than 16 bytes left the length field may lie
        // past the end, and the subtraction would wrap around.
        if (left < record_header_size || in.u32(at + 8) > left - record_header_size) {
            contents.cut = cut_text("record", number, at, bytes.size());
            return;
        }
        const size_t captured = in.u32(at + 8);
        at += record_header_size;
        // A record too short for a usbmon header is passed over but still counted, so the numbers
        // in cut_text fit the file.
        if (captured >= header_size) {
            contents.records.push_back(parse_record(in, at, captured, header_size));
        }
        at += captured;
    }
}

// pcapng, as Wireshark saves captures: sections, each with its byte order
// and interfaces; packets of usbmon interfaces are read, any other block is
// passed over.
void read_pcapng(const bytes_t& bytes, const bad_t& bad, capture_contents_t& contents) {
    constexpr uint32_t section_block = 0x0A0D0D0A;
    constexpr uint32_t interface_block = 1;
    constexpr uint32_t simple_packet_block = 3;
    constexpr uint32_t enhanced_packet_block = 6;
    constexpr uint32_t byte_order_magic = 0x1A2B3C4D;
    const reader_t little{bytes, false};
    const reader_t big{bytes, true};
    const reader_t* in = &little;
    std::vector<size_t> interfaces;  // usbmon header size of each, 0: not usbmon
    std::vector<usbmon_record_t>& records = contents.records;
    size_t at = 0;
    for (size_t number = 1; at < bytes.size(); ++number) {
        // 12 bytes are the least a block can have: its type and its length, given twice.
        if (at + 12 > bytes.size()) {
            contents.cut = cut_text("block", number, at, bytes.size());
            return;
        }
        const uint32_t type = little.u32(at);
        // This type has the same bytes forwards and backwards, so it is recognized before the
        // section's byte order is known. The byte order magic at offset 8 then settles how the
        // length is read.
        if (type == section_block) {
            in = little.u32(at + 8) == byte_order_magic ? &little : &big;
            // Interface numbers start again at 0 in each section.
            interfaces.clear();
        }
        const size_t length = in->u32(at + 4);
        // A length of 0 would keep the loop at the same place forever, and one that is no multiple
        // of 4 breaks the alignment of blocks.
        if (length < 12 || length % 4 != 0) {
            throw bad("pcapng block " + std::to_string(number) + " is malformed");
        }
        if (length > bytes.size() - at) {
            contents.cut = cut_text("block", number, at, bytes.size());
            return;
        }
        const size_t body = at + 8;
        if (type == interface_block && length >= 20) {
            // Other link types are entered too, as 0, because packets name their interface by its
            // position in this list.
            interfaces.push_back(usbmon_header_of(static_cast<uint32_t>(in->get(body, 2))));
        } else if (type == enhanced_packet_block && length >= 32) {
            const size_t interface = in->u32(body);
            const size_t captured = in->u32(body + 12);
            // A packet that names an interface not in the list gets 0 and is passed over.
            const size_t header_size = interface < interfaces.size() ? interfaces[interface] : 0;
            // 32 is the block without its packet: 8 bytes of type and length, 20 of packet fields,
            // 4 of closing length.
            if (captured > length - 32) {
                throw bad("a pcapng packet is cut short");
            }
            if (header_size != 0 && captured >= header_size) {
                records.push_back(parse_record(*in, body + 20, captured, header_size));
            }
        } else if (type == simple_packet_block && length >= 16 && !interfaces.empty() && interfaces[0] != 0) {
            // A simple packet names no interface, so it belongs to the first, and it does not
            // state its captured size. This count may include padding, which parse_record leaves
            // out by the header's own length.
            const size_t captured = length - 16;
            if (captured >= interfaces[0]) {
                records.push_back(parse_record(*in, body + 4, captured, interfaces[0]));
            }
        }
        at += length;
    }
    // Not reached by a file cut short, which returned above. A capture with usbmon interfaces
    // alone and no packets is valid and comes back empty.
    if (records.empty() && std::find(interfaces.begin(), interfaces.end(), 0) != interfaces.end()) {
        throw bad("no Linux usbmon interface (link type 220) in it");
    }
}

}  // namespace

constexpr uint64_t most_capture = 256U << 20;

capture_contents_t read_capture(const std::string& path) {
    const bytes_t bytes = read_file(path, most_capture, "the tool reads captures of up to 256 MiB");
    const bad_t bad = [&](const std::string& why) { return failure_t{exit_bad_input, path + ": " + why}; };
    // Makes the reads of the magic at 0 and the link type at 20 stay within the file.
    if (bytes.size() < file_header_size) {
        throw bad("too short for a capture");
    }
    const reader_t little{bytes, false};
    const reader_t big{bytes, true};
    capture_contents_t contents;
    // A little-endian file starts with D4 C3 B2 A1, which little reads as 0xA1B2C3D4; a big-endian
    // one starts with A1 B2 C3 D4 and matches on the second pass.
    for (const reader_t* in : {&little, &big}) {
        const uint32_t magic = in->u32(0);
        if (magic == pcap_magic_us || magic == pcap_magic_ns) {
            read_pcap(bytes, bad, contents);
            return contents;
        }
    }
    if (little.u32(0) == 0x0A0D0D0A) {
        read_pcapng(bytes, bad, contents);
        return contents;
    }
    throw bad("not a pcap or pcapng file");
}

}  // namespace velmo::tool
