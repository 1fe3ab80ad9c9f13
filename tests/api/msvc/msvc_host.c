/* SPDX-License-Identifier: MIT */
/* A host as an MSVC toolchain builds it: compiled for the MSVC ABI and
   linked against velmo_usb.lib, which maps the decorated names the compiler
   emits for the header's __stdcall declarations (_CreateDevice@8, ...) to
   the DLL's plain exports. No C runtime: its own entry point, and the few
   kernel32 functions it calls declared here. It sends one command to the
   device the stand-in libusb0.dll simulates and waits for the answer on
   the library's thread. The exit code says how far it got. */
#include "velmo_usb.h"

typedef void* handle_t;
__declspec(dllimport) handle_t
    __stdcall CreateEventA(void* attributes, int manual_reset, int initial_state, const char* name);
__declspec(dllimport) int __stdcall SetEvent(handle_t event);
__declspec(dllimport) unsigned long __stdcall WaitForSingleObject(handle_t handle, unsigned long ms);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

enum {
    answered = 0,
    create_failed = 1,
    send_failed = 2,
    no_answer = 3,
    wrong_answer = 4,
    still_open = 5,
    no_event = 6
};

static handle_t answer_event;
static volatile int answer = -1;

static void VELMO_CALL on_response(uint16_t command, uint8_t ok, const uint8_t* frame, uint32_t size) {
    answer = command == 0x0042 && ok == 1 && velmo_answer_accepted(frame, size) ? answered : wrong_answer;
    SetEvent(answer_event);
}

static void VELMO_CALL on_error(int32_t direction, int32_t code) {
    (void)direction;
    (void)code;
    answer = wrong_answer;
    SetEvent(answer_event);
}

static unsigned int run(void) {
    static const uint8_t payload[] = {1, 2, 3};
    answer_event = CreateEventA(0, 0, 0, 0);
    if (answer_event == 0) {
        return no_event;
    }
    if (CreateDevice(on_response, on_error) != 0) {
        return create_failed;
    }
    if (SendCommand(0x0042, payload, sizeof payload) != 0) {
        DestroyDevice();
        return send_failed;
    }
    const int waited = WaitForSingleObject(answer_event, 10000) == 0;
    DestroyDevice();
    if (SendCommand(0x0042, payload, sizeof payload) != ERR_NO_DEVICE) {
        return still_open;
    }
    return waited ? (unsigned int)answer : no_answer;
}

void __stdcall host_entry(void) { ExitProcess(run()); }
