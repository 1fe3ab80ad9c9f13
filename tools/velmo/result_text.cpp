/*
 * Turns a result code into a line for the user by looking it up in two fixed tables, first the
 * library's own codes, then the errno values of libusb. A code in neither table falls back to the
 * system's text for that errno, or to the bare number when it cannot be one.
 */
#include "result_text.h"

#include <cstring>

#include "velmo_usb.h"

namespace velmo::tool {
namespace {

struct named_code_t {
    int32_t code;
    const char* name;
    const char* sentence;
};

constexpr named_code_t library_codes[] = {
    {ERR_DEVICE_NOT_OPEN, "ERR_DEVICE_NOT_OPEN", "the device holds no open USB handle"},
    {ERR_DEVICE_NOT_FOUND, "ERR_DEVICE_NOT_FOUND", "no device 0483:f125 was found, or opening it failed"},
    {ERR_SET_CONFIGURATION, "ERR_SET_CONFIGURATION", "selecting configuration 1 failed"},
    {ERR_CLAIM_INTERFACE, "ERR_CLAIM_INTERFACE", "claiming interface 0 failed"},
    {ERR_RESPONSE_REJECTED, "ERR_RESPONSE_REJECTED",
     "the device answered a request negatively, or with a wrong checksum, three times"},
    {ERR_NO_DEVICE, "ERR_NO_DEVICE", "no connection is open"},
    {ERR_QUEUE_FULL, "ERR_QUEUE_FULL", "the request queue has no room for the request"},
    {ERR_PAYLOAD_TOO_LARGE, "ERR_PAYLOAD_TOO_LARGE", "a command payload may hold at most 1192 bytes"},
    {ERR_FIRMWARE_INVALID, "ERR_FIRMWARE_INVALID",
     "the firmware text is not valid Intel HEX for a 128 KiB image"},
    {ERR_CANNOT_START, "ERR_CANNOT_START", "the library could not start its engine (memory or a thread)"},
    {ERR_INVALID_ARGUMENT, "ERR_INVALID_ARGUMENT", "a pointer or length handed to the library is not valid"},
};

// libusb 0.1 on Linux hands on errno values, negated.
constexpr named_code_t libusb_codes[] = {
    {-110, "ETIMEDOUT", "the transfer timed out: the device did not take or send data in time"},
    {-19, "ENODEV", "the device is gone: it was unplugged or reset"},
    {-5, "EIO", "the transfer failed on the bus"},
    {-32, "EPIPE", "the endpoint stalled"},
    {-16, "EBUSY", "the interface is held by another program or a kernel driver"},
    {-1, "EPERM", "the device may not be used by this user"},
    {-13, "EACCES", "the device may not be used by this user"},
    {-9, "EBADF", "the device node could not be opened"},
    {-2, "ENOENT", "the device or endpoint does not exist"},
    {-75, "EOVERFLOW", "the device sent more data than was asked for"},
    {-71, "EPROTO", "a protocol error on the bus"},
};

// The library's table comes first, so its meaning wins should a number stand in both. The result
// points into a static table and stays valid; null means that neither knows the code.
const named_code_t* find(int32_t code) {
    for (const named_code_t& entry : library_codes) {
        if (entry.code == code) {
            return &entry;
        }
    }
    for (const named_code_t& entry : libusb_codes) {
        if (entry.code == code) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

// A known code gives name, number and sentence: -19 becomes "ENODEV (-19): the device is gone: it
// was unplugged or reset".
std::string result_text(int32_t code) {
    if (const named_code_t* entry = find(code)) {
        return std::string(entry->name) + " (" + std::to_string(code) + "): " + entry->sentence;
    }
    // Linux errno values lie within 1 to 4095, so only -1 to -4095 are negated and handed to
    // strerror: -12 asks for the text of errno 12. The lower bound also keeps the smallest
    // int32_t, which has no positive counterpart, from being negated.
    if (code < 0 && code > -4096) {
        return "error " + std::to_string(code) + ": " + std::strerror(static_cast<int>(-code));
    }
    // Reached by zero, positive codes and those from -4096 down, unless a table names them.
    return "result " + std::to_string(code);
}

}  // namespace velmo::tool
