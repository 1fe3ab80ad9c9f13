/* SPDX-License-Identifier: MIT */
/*
 * velmo_usb: host-side driver for the velmo USB bulk device.
 *
 * The library holds at most one connection per process. A connection is the
 * open device together with a protocol engine that runs three threads of its
 * own: a transmit thread, a receive thread and a 20 ms timer thread.
 *
 * Threads and callbacks:
 *  - Both callbacks run on the library's receive thread, never on a thread
 *    that called one of these functions, never while the library holds a
 *    lock, and never after DestroyDevice() has returned.
 *  - A callback may call SendCommand(), SetImageFull(), SetFirmware(),
 *    SetData() and GetData(); the engine makes no transfer of its own until
 *    the callback returns. On ERR_RESPONSE_REJECTED the queue has been
 *    emptied before the error callback runs: a request queued from that
 *    callback, or after it, is sent. CreateDevice() and DestroyDevice()
 *    called from a callback do nothing (CreateDevice() returns
 *    ERR_CANNOT_START).
 *  - An exception thrown from a callback is caught and dropped on the
 *    receive thread (not on Windows: see below). No exception leaves any of
 *    these functions.
 *  - CreateDevice() and DestroyDevice() must not overlap any other call of
 *    this API, with one exception: DestroyDevice() may be called while
 *    other threads are inside SetData() or GetData() (see DestroyDevice()).
 *    Two SetFirmware() calls must not overlap each other. All other
 *    functions may be called from several threads at once.
 *  - SetData() and GetData() share the endpoints with the engine and block
 *    for their own transfer's time-out only (up to 5000 ms): while a GetData()
 *    read is under way the engine reads nothing, so protocol answers are
 *    delayed meanwhile, and a SetData() does not wait behind it.
 *  - Requests go out one at a time, in the order queued. A request may wait
 *    up to about 1.1 s before it is sent while answers to earlier copies are
 *    still due (a request that went out more than once, one whose write
 *    failed without telling whether it reached the device, or the last
 *    requests of the previous connection), longer while the device
 *    cannot be read, and while the device keeps sending (a long answer
 *    still arriving: up to about 10 s after the last copy left): an answer
 *    that came then would be taken for its own. The engine's rules are
 *    the table in src/protocol/accounting.h.
 *    The wire carries no sequence number, so a device that answers one
 *    request twice completes the next request with the second answer.
 *
 * Unloading: call DestroyDevice() before FreeLibrary() or dlclose(). While a
 * connection is open the library holds a reference on itself, so an unload
 * with a connection open does not unmap it: the connection goes on running
 * (and calling the callbacks, which must stay loaded too) until the library
 * is loaded again and DestroyDevice() is called, after which the last
 * unload unloads it.
 *
 * Results are signed 32-bit: 0 (or a byte count) on success, a negative code
 * on failure. Besides the codes below, libusb's own negative codes (for
 * example a time-out: -110 on Linux, -116 from libusb0.dll on Windows) pass
 * through SetData(), GetData() and the error callback unchanged.
 *
 * Linux over libusb 0.1.12 (Debian's libusb 0.1): libusb opens, configures,
 * claims and closes the device, but the library makes every bulk transfer
 * itself on the device's usbfs file, because 0.1.12 can take a transfer
 * that completed at its time-out for timed out, drop its bytes and then
 * wait for ever. A transfer whose URB fails then returns -19 (ENODEV) for a
 * device that is gone (the kernel's -ESHUTDOWN and the like included), -32
 * (EPIPE) for a stalled endpoint and -5 (EIO) for any other failure, so no
 * kernel status reaches the host as one of the library's own codes; a read
 * that times out returns the bytes it received by then (0.1.12 would drop
 * them). Over any other libusb 0.1 (libusb-compat over libusb-1.0, as most
 * other distributions ship it) libusb's own transfers are used, and their
 * codes pass unchanged. What a host sees differs there:
 * - a device that is gone gives -6 (ENXIO), from SetData(), GetData() and
 *   the error callback;
 * - an IN transfer that fails gives libusb-1.0's code for it: -5 (EIO),
 *   -32 (EPIPE) for a stall, -75 (EOVERFLOW) for a babble;
 * - an OUT transfer that the kernel refuses at once gives -5 (EIO);
 * - a GetData() longer than 16384 bytes is one transfer on an xHCI host
 *   controller; where the kernel does not say what its controller can,
 *   libusb-1.0 reads in 16384-byte pieces (see GetData()).
 *
 * Windows: a 32-bit DLL whose exports and callbacks are __stdcall, exported
 * under their plain names (GetProcAddress(module, "CreateDevice")). It
 * loads libusb0.dll when CreateDevice() is called, not when it is loaded
 * itself. While a connection is open it raises the system timer resolution
 * to 1 ms (timeBeginPeriod), because the engine waits in 1 ms steps that
 * the default resolution would stretch to about 15.6 ms each; DestroyDevice()
 * restores it. The DLL carries its own C++ runtime, so an exception thrown
 * from a callback (by a host built with any compiler) cannot be caught in
 * it and ends the process: a callback must not let one out.
 */
#ifndef VELMO_USB_H
#define VELMO_USB_H

#include <stddef.h>
#include <stdint.h>

/* The version of this header; the library's SONAME carries the major. */
#define VELMO_USB_VERSION_MAJOR 0
#define VELMO_USB_VERSION_MINOR 1
#define VELMO_USB_VERSION_PATCH 0
/* For comparisons: VELMO_USB_VERSION >= VELMO_USB_MAKE_VERSION(0, 1, 0). */
#define VELMO_USB_MAKE_VERSION(major, minor, patch) ((major)*10000 + (minor)*100 + (patch))
#define VELMO_USB_VERSION \
    VELMO_USB_MAKE_VERSION(VELMO_USB_VERSION_MAJOR, VELMO_USB_VERSION_MINOR, VELMO_USB_VERSION_PATCH)

#if defined(_WIN32) && !defined(_WIN64)
#define VELMO_CALL __stdcall
#else
#define VELMO_CALL
#endif

#if defined(_WIN32)
#if defined(VELMO_BUILDING_LIBRARY)
#define VELMO_API __declspec(dllexport)
#elif defined(VELMO_STATIC_CORE)
#define VELMO_API
#else
#define VELMO_API __declspec(dllimport)
#endif
#else
#define VELMO_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The helpers below are static inline: a host compiles them into itself,
   and the library exports nothing for them. C89 has no inline keyword. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define VELMO_INLINE static inline
#elif defined(__GNUC__)
#define VELMO_INLINE static __inline__
#elif defined(_MSC_VER)
#define VELMO_INLINE static __inline
#else
#define VELMO_INLINE static
#endif
#if defined(__cplusplus) && __cplusplus >= 201103L
#define VELMO_NULL nullptr
#else
#define VELMO_NULL NULL
#endif

enum {
    /** The device object holds no open USB handle. */
    ERR_DEVICE_NOT_OPEN = -100,
    /** No device 0483:F125 was found, or opening it failed; on Windows also
        when libusb0.dll, or one of its functions, cannot be loaded. */
    ERR_DEVICE_NOT_FOUND = -101,
    /** Selecting configuration 1 failed. Usually the user may not write to
        the device node: the udev rules (`velmo udev-rules`) give that. */
    ERR_SET_CONFIGURATION = -102,
    /** Claiming interface 0 failed. Usually another program, or a kernel
        driver, holds the interface. */
    ERR_CLAIM_INTERFACE = -103,
    /** A request was answered negatively, or with a wrong checksum, three times. */
    ERR_RESPONSE_REJECTED = -104,
    /** No connection is open. */
    ERR_NO_DEVICE = -105,
    /** The request queue has no room for the request (or the whole train). */
    ERR_QUEUE_FULL = -106,
    /** A command payload is longer than 1192 bytes. */
    ERR_PAYLOAD_TOO_LARGE = -107,
    /** The firmware text is not valid Intel HEX for a 128 KiB image. */
    ERR_FIRMWARE_INVALID = -108,
    /** The engine could not be started: memory or a thread could not be
        had, or the call came from inside a callback. Also any call
        for which the system refused a lock or a thread. */
    ERR_CANNOT_START = -109,
    /* -110 is left free: it is the time-out of libusb 0.1 on Linux, which
       SetData() and GetData() pass on. */
    /** An argument no request or transfer can be made of: a negative
        length, or a null pointer with a length other than 0. Nothing is
        sent or queued. */
    ERR_INVALID_ARGUMENT = -111
};

/*
 * Every code above with its name and one line saying what it means, for
 * messages and for bindings that want the names without a copy of their own:
 *   #define ROW(code, text) ...
 *   VELMO_RESULT_CODES(ROW)
 */
#define VELMO_RESULT_CODES(X)                                                                            \
    X(ERR_DEVICE_NOT_OPEN, "the device holds no open USB handle")                                        \
    X(ERR_DEVICE_NOT_FOUND, "no device 0483:f125 was found, or opening it failed")                       \
    X(ERR_SET_CONFIGURATION, "selecting configuration 1 failed (no write access? see the udev rules)")   \
    X(ERR_CLAIM_INTERFACE, "claiming interface 0 failed (another program or a kernel driver holds it?)") \
    X(ERR_RESPONSE_REJECTED, "a request was answered negatively, or with a wrong checksum, three times") \
    X(ERR_NO_DEVICE, "no connection is open")                                                            \
    X(ERR_QUEUE_FULL, "the request queue is full")                                                       \
    X(ERR_PAYLOAD_TOO_LARGE, "a command payload may hold at most 1192 bytes")                            \
    X(ERR_FIRMWARE_INVALID, "the firmware text is not valid Intel HEX for a 128 KiB image")              \
    X(ERR_CANNOT_START, "the library could not start its engine, or was called from a callback")         \
    X(ERR_INVALID_ARGUMENT, "a pointer or length handed to the library is not valid")

/* The time-out of a libusb 0.1 transfer: ETIMEDOUT, negated, on Linux;
   libusb0.dll's own code on Windows. */
#if defined(_WIN32)
#define VELMO_LIBUSB_TIMED_OUT (-116)
#else
#define VELMO_LIBUSB_TIMED_OUT (-110)
#endif

/*
 * The codes of libusb 0.1 that a host meets through SetData(), GetData()
 * and the error callback, with the errno name each stands for. All but the
 * time-out have the same value on Linux and on Windows.
 */
#define VELMO_LIBUSB_CODES(X)                                                      \
    X(VELMO_LIBUSB_TIMED_OUT, "ETIMEDOUT",                                         \
      "the transfer timed out: the device did not take or send data in time")      \
    X(-19, "ENODEV", "the device is gone: it was unplugged or reset")              \
    X(-6, "ENXIO", "the device is gone (libusb-compat's code for it)")             \
    X(-5, "EIO", "the transfer failed on the bus")                                 \
    X(-32, "EPIPE", "the endpoint stalled")                                        \
    X(-75, "EOVERFLOW", "the device sent more than the transfer could take")       \
    X(-16, "EBUSY", "the interface is held by another program or a kernel driver") \
    X(-1, "EPERM", "the device may not be used by this user (the udev rules?)")    \
    X(-13, "EACCES", "the device may not be used by this user (the udev rules?)")  \
    X(-9, "EBADF", "the device node could not be opened")                          \
    X(-2, "ENOENT", "the device or endpoint does not exist")

/** The name of a code of either table ("ERR_QUEUE_FULL", "ENODEV"); NULL
    for any other value. */
VELMO_INLINE const char* velmo_result_name(int32_t code) {
#define VELMO_RESULT_NAME_(name, text) \
    if (code == (name)) {              \
        return #name;                  \
    }
#define VELMO_LIBUSB_NAME_(value, name, text) \
    if (code == (value)) {                    \
        return name;                          \
    }
    VELMO_RESULT_CODES(VELMO_RESULT_NAME_)
    VELMO_LIBUSB_CODES(VELMO_LIBUSB_NAME_)
#undef VELMO_RESULT_NAME_
#undef VELMO_LIBUSB_NAME_
    return VELMO_NULL;
}

/** What a code of either table means ("the request queue is full"); NULL
    for any other value. */
VELMO_INLINE const char* velmo_result_text(int32_t code) {
#define VELMO_RESULT_TEXT_(name, text) \
    if (code == (name)) {              \
        return text;                   \
    }
#define VELMO_LIBUSB_TEXT_(value, name, text) \
    if (code == (value)) {                    \
        return text;                          \
    }
    VELMO_RESULT_CODES(VELMO_RESULT_TEXT_)
    VELMO_LIBUSB_CODES(VELMO_LIBUSB_TEXT_)
#undef VELMO_RESULT_TEXT_
#undef VELMO_LIBUSB_TEXT_
    return VELMO_NULL;
}

/*
 * The answer frame, as the response callback receives it (offsets in bytes
 * from its first sync byte; multi-byte fields low byte first):
 *
 *   0  sync pair 0x1B 0xFD
 *   2  length L, 32 bits: the bytes of command word, status and data
 *   6  command word, 16 bits
 *   8  status byte: bit 0 set means the device accepted the request
 *   9  data, L - 3 bytes
 *   L + 6  CRC-16 (CCITT-FALSE) over everything before it, 16 bits
 *
 * The whole frame is L + 8 bytes. The callback is handed only verified
 * frames whose status has bit 0 set; the helpers below read any frame of
 * the given size without looking outside it. A 10-byte frame (L = 2) has
 * no status of its own: the library, and these helpers, read the byte at
 * offset 8 as its status, which is the checksum's low byte; its data are
 * empty.
 */
enum {
    VELMO_FRAME_STATUS_OFFSET = 8,
    VELMO_FRAME_DATA_OFFSET = 9,
    VELMO_FRAME_CHECKSUM_SIZE = 2,
    /** A frame with a status byte and no data. */
    VELMO_FRAME_MIN_ANSWER_SIZE = 11,
    /** Command payloads: at most this many bytes per SendCommand(). */
    VELMO_MAX_PAYLOAD = 1192,
    /** Images and firmware go as trains of blocks of this size, the last
        one shorter or padded; one positive answer acknowledges each block. */
    VELMO_BLOCK_SIZE = 1024
};

/** The answer's status byte, the one at offset 8; 0 for a frame shorter
    than 9 bytes. */
VELMO_INLINE uint8_t velmo_answer_status(const uint8_t* frame, uint32_t size) {
    return size > VELMO_FRAME_STATUS_OFFSET ? frame[VELMO_FRAME_STATUS_OFFSET] : 0;
}

/** 1 when the status says the device accepted the request, else 0. */
VELMO_INLINE int velmo_answer_accepted(const uint8_t* frame, uint32_t size) {
    return (velmo_answer_status(frame, size) & 1u) != 0;
}

/** The answer's data, behind the status byte; valid as long as the frame. */
VELMO_INLINE const uint8_t* velmo_answer_data(const uint8_t* frame, uint32_t size) {
    return size >= VELMO_FRAME_MIN_ANSWER_SIZE ? frame + VELMO_FRAME_DATA_OFFSET : VELMO_NULL;
}

/** How many data bytes the answer carries: size - 11, or 0. */
VELMO_INLINE uint32_t velmo_answer_data_size(const uint8_t* frame, uint32_t size) {
    (void)frame;
    return size >= VELMO_FRAME_MIN_ANSWER_SIZE ? size - VELMO_FRAME_MIN_ANSWER_SIZE : 0;
}

/** The blocks, and so the positive answers, of an image of size bytes
    queued with SetImageFull(). */
VELMO_INLINE uint32_t velmo_image_blocks(uint32_t size) {
    return size / VELMO_BLOCK_SIZE + (size % VELMO_BLOCK_SIZE != 0 ? 1u : 0u);
}

/**
 * Called once for each request that completes: a frame that verified, had
 * bit 0 of its status byte set and began after the request's first copy left
 * is taken for its answer. Not called for other positive frames (a second
 * answer, one of an earlier connection's, one with no request queued).
 *
 * @param command The response frame's command word.
 * @param ok      Always 1.
 * @param frame   The whole response frame, from its first sync byte, laid
 *                out as "The answer frame" above says: read it with
 *                velmo_answer_status() and velmo_answer_data(). Valid only
 *                during the call; the library owns it.
 * @param size    The frame's size in bytes.
 */
typedef void(VELMO_CALL* response_callback_t)(uint16_t command, uint8_t ok, const uint8_t* frame,
                                              uint32_t size);

/**
 * Called when the engine's own device transfers fail (write time-outs
 * among them), once for each change of failure code in each direction, and
 * when a request was rejected three times. A device that goes silent is not
 * reported: its reads end at their time-out with nothing, which is no
 * failure, and the request is sent again every 500 ms.
 *
 * @param direction 1 for a failed device read, 0 for a failed device write
 *                  and for a rejected request.
 * @param code      The failure: a libusb code, ERR_NO_DEVICE,
 *                  ERR_DEVICE_NOT_OPEN or ERR_RESPONSE_REJECTED.
 */
typedef void(VELMO_CALL* error_callback_t)(int32_t direction, int32_t code);

/**
 * Open the connection: end one that is still open, find the device
 * (vendor 0x0483, product 0xF125), select configuration 1, claim interface 0,
 * read and drop what an earlier connection or process left in the device's
 * IN endpoint (read until a read brings nothing, for up to about 1 s) and
 * start the protocol engine. A device still sending after that second
 * leaves a backlog of unknown size: the first request then waits, as one
 * held behind unanswered copies does, until a read of the device has come
 * back quiet.
 *
 * The callbacks are stored for the life of the connection; either may be
 * NULL, in which case it is never called.
 *
 * Several devices: with the environment variable VELMO_USB_DEVICE unset or
 * empty, the first device found is opened, in bus-list then device-list
 * order, and no other is tried when it cannot be. Set, it names the one to
 * open (read at each call; the library's only configuration):
 *   "001/007"        bus and device as libusb names them, also
 *                    "/dev/bus/usb/001/007"; on Windows libusb0.dll's
 *                    names, e.g. "bus-0/\\.\libusb0-0001--0x0483-0xf125"
 *   "1-3.2"          the port path as the Linux kernel names it, which stays
 *                    the same across replugs into the same port
 *   "serial=TEXT"    the device's serial number string (each device with
 *                    one is opened for a moment to read it, in list order)
 * No device that matches, and a value in none of these forms, both give
 * ERR_DEVICE_NOT_FOUND. `velmo list` shows each device in these forms.
 *
 * @returns 0 on success, ERR_DEVICE_NOT_FOUND, ERR_SET_CONFIGURATION or
 *          ERR_CLAIM_INTERFACE when the device could not be opened, and
 *          ERR_CANNOT_START when the engine could not be started or the call
 *          came from inside a callback. On any failure no connection is open
 *          afterwards (except from inside a callback, where nothing changes).
 */
VELMO_API int32_t VELMO_CALL CreateDevice(response_callback_t response_callback,
                                          error_callback_t error_callback);

/**
 * End the connection, if one is open: drop every queued request (no callback
 * is made for them), stop the engine's threads, release interface 0 and close
 * the device. Returns once no callback can come any more. Does nothing when
 * no connection is open, or when called from inside a callback.
 *
 * SetData() and GetData() calls still running on other threads are ended
 * first and waited for: they return what they moved by then, or
 * ERR_NO_DEVICE. Over libusb 0.1.12 on Linux they end at once; libusb's own
 * transfers (Windows, libusb-compat) cannot be ended early, so there
 * DestroyDevice() waits for them, up to their 5000 ms time-out. An engine
 * write the device does not take (its OUT endpoint refusing data) also runs
 * to its 5000 ms, so DestroyDevice() can take up to about 5 s then.
 */
VELMO_API void VELMO_CALL DestroyDevice(void);

/**
 * Queue one command request. It is sent when every request queued before it
 * has been answered; the answer comes through the response callback.
 *
 * @param command Only the low 16 bits are used, as the command word.
 * @param data    The payload; not read when length is 0. Copied before the
 *                call returns.
 * @param length  Payload size in bytes, at most 1192.
 *
 * @returns 0 when queued, ERR_NO_DEVICE without a connection,
 *          ERR_PAYLOAD_TOO_LARGE for more than 1192 bytes, ERR_QUEUE_FULL
 *          when the queue holds 16383 requests already (counting the blocks
 *          of a train another thread is still queuing), ERR_INVALID_ARGUMENT
 *          when data is NULL and length is not 0.
 */
VELMO_API int32_t VELMO_CALL SendCommand(int32_t command, const uint8_t* data, uint32_t length);

/**
 * Queue a whole image as a train of 1024-byte block frames (command words
 * 0x00D1 first, 0x00D2 middle, 0x00D3 last or only). The train is queued
 * whole or not at all; no other request falls between its blocks. Other
 * threads do not wait while it is encoded: what they queue meanwhile goes
 * behind it.
 *
 * @param image Bytes of the image; copied before the call returns.
 * @param size  Size in bytes; 0 queues nothing.
 *
 * @returns 0 when queued (or size is 0), ERR_NO_DEVICE without a
 *          connection, ERR_QUEUE_FULL when the queue has no room for every
 *          block (always for images above 16383 blocks), ERR_INVALID_ARGUMENT
 *          when image is NULL and size is not 0.
 */
VELMO_API int32_t VELMO_CALL SetImageFull(const uint8_t* image, uint32_t size);

/**
 * Load Intel HEX text into a 128 KiB firmware image (unloaded bytes 0xFF)
 * and queue it from offset 0 up to its last 256-byte page holding data, as a
 * train of 1024-byte block frames (0x00C1 first or only, 0x00C2 middle,
 * 0x00C3 last). The train is queued whole or not at all.
 *
 * @param text   Intel HEX text, exactly length characters; no terminator.
 *               Padding after the last line feed (NUL, space, tab, CR, and
 *               0x1A, the DOS end of file that XMODEM also fills with) is
 *               ignored, however much (a whole zero- or space-padded buffer
 *               may be passed); anything else there must be one last
 *               record, which then needs no line feed.
 * @param length Characters in text.
 *
 * @returns 0 when queued, and 0 with nothing queued when the text holds no
 *          data (padding, an end-of-file record alone), ERR_NO_DEVICE
 *          without a connection, ERR_FIRMWARE_INVALID when a line is not a
 *          valid record (lines ending in CR alone included) or data lies
 *          beyond 128 KiB, ERR_QUEUE_FULL when the
 *          queue has no room for the whole train, ERR_INVALID_ARGUMENT when
 *          text is NULL and length is not 0. Nothing is queued on any
 *          failure.
 */
VELMO_API int32_t VELMO_CALL SetFirmware(const char* text, uint32_t length);

/**
 * Raw bulk write to endpoint 0x03, beside the protocol engine, with zero
 * bytes up to the next multiple of 32 sent as a second transfer, except
 * after a first transfer that timed out: the device did not read that
 * within 5000 ms, and the fill would only wait out another 5000 ms. Blocks for
 * up to 5000 ms per transfer. A length of 0 makes one zero-length transfer
 * (buffer may then be NULL).
 *
 * @returns the byte count of the first transfer, a negative libusb code,
 *          ERR_NO_DEVICE without a connection, or ERR_INVALID_ARGUMENT at
 *          once, with nothing sent, for a negative length or a NULL buffer
 *          with a length other than 0. Failures are not reported to the
 *          error callback.
 */
VELMO_API int32_t VELMO_CALL SetData(const uint8_t* buffer, int32_t length);

/**
 * Raw bulk read of up to length bytes from endpoint 0x81, beside the
 * protocol engine: bytes taken here never reach the engine, and the engine's
 * receive thread may take bytes meant for this call. Blocks for up to
 * 5000 ms.
 *
 * A length above 16384 meets a limitation of libusb 0.1, which reads in
 * 16384-byte pieces (libusb-compat on Linux) or 65536-byte pieces
 * (libusb0.dll on Windows) and asks for the next piece only when the last
 * one came back full: when the device's transfer ends exactly on such a
 * boundary (16384, 32768, ... bytes, but fewer than length), the call waits
 * for a piece that never comes until its time-out, and then returns the
 * bytes received (libusb-compat) or the time-out code with the bytes lost
 * (Windows, where each piece waits up to 5000 ms). Over libusb 0.1.12 the
 * library reads in one piece of length bytes. Reading at most 16384 bytes
 * per call avoids it everywhere; the engine does so. On Windows libusb0.dll
 * its time-out also aborts every transfer pending on the endpoint, which
 * then returns -116 too.
 *
 * @returns the number of bytes received, a negative libusb code (after the
 *          time-out -110 on Linux, -116 on Windows), ERR_NO_DEVICE without a
 *          connection, 0 at once with no transfer for a length of 0 (buffer
 *          may then be NULL), or ERR_INVALID_ARGUMENT at once for a negative
 *          length or a NULL buffer with a length other than 0.
 */
VELMO_API int32_t VELMO_CALL GetData(uint8_t* buffer, int32_t length);

#ifdef __cplusplus
}
#endif

#endif /* VELMO_USB_H */
