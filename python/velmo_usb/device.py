# SPDX-License-Identifier: MIT
"""The connection to the device: requests, their answers, and the threads
that carry them.

The library calls back on its own receive thread. The package does as
little as it can there (it copies the frame and hands it on) and never
runs code of yours on it: futures are settled, and progress and error
callbacks called, on a thread of the package's own, the dispatcher, one
event after the other in the order the library reported them.
"""

from __future__ import annotations

import atexit
import ctypes
import os
import queue
import threading
from collections import deque
from concurrent.futures import Future
from concurrent.futures import TimeoutError as FutureTimeout
from dataclasses import dataclass
from typing import Any, Callable, Deque, List, Optional, Tuple, Union

from . import _hex, _library, _selection
from .errors import (
    AlreadyOpenError,
    ClosedError,
    DeviceGoneError,
    DroppedError,
    FirmwareInvalidError,
    RejectedError,
    UsbError,
    VelmoError,
    VelmoTimeoutError,
    code_named,
    error_for,
)

#: progress(acknowledged_blocks, total_blocks), called on the dispatcher.
Progress = Callable[[int, int], None]
#: on_error(error), for transfer failures the library outlives (a write that
#: timed out, say); called on the dispatcher.
ErrorHandler = Callable[[VelmoError], None]

_IMAGE_FIRST_BLOCK = 0x00D1
_FIRMWARE_FIRST_BLOCK = 0x00C1
_REJECTED = code_named("ERR_RESPONSE_REJECTED")
# After these the device cannot come back on this connection.
_FATAL = tuple(code_named(name) for name in ("ENODEV", "ERR_NO_DEVICE", "ERR_DEVICE_NOT_OPEN"))


@dataclass(frozen=True)
class Answer:
    """A positive answer of the device, read as the header lays out the
    answer frame: the command word, the status byte (bit 0 set: the device
    accepted the request) and the data behind the status."""

    command: int
    status: int
    accepted: bool
    data: bytes

    @classmethod
    def from_frame(cls, command: int, frame: bytes) -> "Answer":
        # Status at offset 8, data from 9 up to the two checksum bytes.
        status = frame[8] if len(frame) > 8 else 0
        data = frame[9:-2] if len(frame) >= 11 else b""
        return cls(command, status, bool(status & 1), bytes(data))


@dataclass
class _Pending:
    """One request (or one whole train) in the library's queue, in order."""

    seq: int
    command: int
    future: "Future[Any]"
    blocks: int = 0  # 0: a command; else the blocks of a train
    acknowledged: int = 0
    progress: Optional[Progress] = None


def _settle(future: "Future[Any]", result: Any = None, error: Optional[BaseException] = None) -> None:
    if future.done():
        return
    if error is not None:
        future.set_exception(error)
    else:
        future.set_result(result)


_STOP = ("stop",)
_connection_lock = threading.Lock()
_live: Optional["Device"] = None


def open_device(on_error: Optional[ErrorHandler] = None, selection: Optional[str] = None) -> "Device":
    """velmo_usb.open(): see there."""
    global _live
    library = _library.load()
    with _connection_lock:
        if _live is not None:
            raise AlreadyOpenError(
                message="a connection is already open in this process (the library holds one): close it first"
            )
        device = Device(library, on_error)
        with _selection.selected(selection):
            device._start()
        _live = device
    return device


def _released(device: "Device") -> None:
    global _live
    with _connection_lock:
        if _live is device:
            _live = None


@atexit.register
def _close_at_exit() -> None:
    device = _live
    if device is not None:
        device.close()


class Device:
    """An open connection. Made by :func:`velmo_usb.open`; a context manager.

    All methods may be called from several threads at once, except that
    :meth:`close` ends every other call first, and two :meth:`flash` calls
    are taken one after the other. Answers are matched to requests in queue
    order, which the library keeps: requests go out one at a time, a train's
    blocks with nothing between them.
    """

    def __init__(self, library: ctypes.CDLL, on_error: Optional[ErrorHandler]) -> None:
        self._lib = library
        self._on_error = on_error
        self._lock = threading.Lock()  # guards everything below, and orders the library's queue
        self._idle = threading.Condition(self._lock)
        self._pending: Deque[_Pending] = deque()
        self._next_seq = 1
        self._raw_calls = 0  # SetData / GetData under way
        self._closing = False
        self._lost: Optional[VelmoError] = None
        self._flash_lock = threading.Lock()
        self._events: "queue.SimpleQueue[Tuple[Any, ...]]" = queue.SimpleQueue()
        self._dispatcher = threading.Thread(target=self._dispatch, name="velmo_usb dispatcher", daemon=True)
        # Kept alive for as long as the library may call them.
        self._callbacks = (
            _library.ResponseCallback(self._on_response),
            _library.ErrorCallback(self._on_library_error),
        )
        #: Answers that came with no request waiting for one (late copies).
        self.stray_answers = 0

    # ---- the library's receive thread: copy and hand on, nothing more ----

    def _on_response(self, command: int, ok: int, frame: Any, size: int) -> None:
        self._events.put(("answer", command, ctypes.string_at(frame, size)))

    def _on_library_error(self, direction: int, code: int) -> None:
        if code == _REJECTED:
            # The library emptied its queue before it called: the requests
            # queued so far are the ones it dropped, later ones are sent.
            with self._lock:
                dropped_up_to = self._next_seq - 1
            self._events.put(("rejected", dropped_up_to))
        else:
            self._events.put(("error", direction, code))

    # ---- opening and closing ----

    def _start(self) -> None:
        self._dispatcher.start()
        result = self._lib.CreateDevice(*self._callbacks)
        if result != 0:
            self._events.put(_STOP)
            self._dispatcher.join()
            raise error_for(result)

    def close(self) -> None:
        """Ends the connection (DestroyDevice). Requests still unanswered
        fail with ClosedError. Waits for raw transfers under way; does
        nothing the second time."""
        with self._lock:
            if self._closing:
                return
            self._closing = True
            while self._raw_calls:
                self._idle.wait()
        self._lib.DestroyDevice()  # no callback comes after it returns
        _released(self)
        self._events.put(_STOP)
        if threading.current_thread() is not self._dispatcher:
            self._dispatcher.join()

    def __enter__(self) -> "Device":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    # ---- requests ----

    def _usable_locked(self) -> None:
        if self._closing:
            raise ClosedError(message="the device is closed")
        if self._lost is not None:
            raise self._lost

    def _queue(
        self, call: Callable[[], int], command: int, blocks: int, progress: Optional[Progress], train: bool
    ) -> "Future[Any]":
        future: "Future[Any]" = Future()
        future.set_running_or_notify_cancel()  # settled by the device only
        with self._lock:
            self._usable_locked()
            result = call()
            if result != 0:
                raise error_for(result)
            if train and blocks == 0:
                future.set_result(0)  # a train of no blocks: nothing was queued
                return future
            self._pending.append(_Pending(self._next_seq, command, future, blocks, 0, progress))
            self._next_seq += 1
        return future

    def send_async(self, command: int, data: bytes = b"") -> "Future[Answer]":
        """Queues one command (SendCommand) and returns a Future of its
        Answer. Raises at once ValueError for a command word outside 0 to
        0xFFFF, and for what the library refuses (PayloadTooLargeError above
        1192 bytes, QueueFullError)."""
        if not 0 <= command <= 0xFFFF:
            raise ValueError(f"command {command} is not a 16-bit command word (0 to 0xffff)")
        payload = bytes(data)
        buffer = (ctypes.c_uint8 * len(payload)).from_buffer_copy(payload) if payload else None
        return self._queue(lambda: int(self._lib.SendCommand(command, buffer, len(payload))), command, 0, None, False)

    def send(self, command: int, data: bytes = b"", timeout: Optional[float] = 5.0) -> Answer:
        """Sends one command and returns its Answer. The library sends an
        unanswered request again every 500 ms without limit; timeout bounds
        the wait (VelmoTimeoutError, a TimeoutError too). A request that
        timed out stays queued: the answer that comes for it later is its
        own, never another's."""
        self._not_on_dispatcher()
        future = self.send_async(command, data)
        try:
            return future.result(timeout)
        except FutureTimeout:
            raise VelmoTimeoutError(f"no answer to command 0x{command:04x} within {timeout} s") from None

    def image_async(self, data: bytes, progress: Optional[Progress] = None) -> "Future[int]":
        """Queues a whole image (SetImageFull); the Future gives its block
        count once the device has acknowledged every block. Raises ValueError
        for an empty image: there is nothing to send."""
        image = bytes(data)
        if not image:
            raise ValueError("the image is empty: nothing to send")
        blocks = -(-len(image) // _hex.BLOCK_SIZE)
        buffer = (ctypes.c_uint8 * len(image)).from_buffer_copy(image) if image else None
        return self._queue(
            lambda: int(self._lib.SetImageFull(buffer, len(image))), _IMAGE_FIRST_BLOCK, blocks, progress, True
        )

    def image(self, data: bytes, progress: Optional[Progress] = None, timeout: Optional[float] = None) -> int:
        """Sends a whole image and returns its block count when every block
        has been acknowledged; progress(acknowledged, total) after each.
        Raises RejectedError naming the block when one is rejected."""
        return self._wait_train(self.image_async(data, progress), timeout)

    def flash_async(
        self,
        firmware: Union[str, bytes, "os.PathLike[str]"],
        progress: Optional[Progress] = None,
        as_loaded: bool = False,
    ) -> "Future[int]":
        """Queues Intel HEX firmware (SetFirmware): the text itself, or the
        path of a file that holds it. The text is judged first as `velmo
        hex-info` judges it: FirmwareInvalidError, with ``line`` and
        ``reason``, for data after the end-of-file record, records that
        overlap with other bytes, and a text with nothing to send; with
        as_loaded the first two are taken as the library takes them."""
        text = _firmware_text(firmware)
        blocks = _judged_blocks(text, as_loaded)
        with self._flash_lock:  # the library stages one firmware at a time
            return self._queue(
                lambda: int(self._lib.SetFirmware(text, len(text))), _FIRMWARE_FIRST_BLOCK, blocks, progress, True
            )

    def flash(
        self,
        firmware: Union[str, bytes, "os.PathLike[str]"],
        progress: Optional[Progress] = None,
        timeout: Optional[float] = None,
        as_loaded: bool = False,
    ) -> int:
        """Sends firmware and returns its block count when every block has
        been acknowledged. Raises FirmwareInvalidError for text refused (see
        flash_async; nothing is sent), RejectedError naming the block."""
        return self._wait_train(self.flash_async(firmware, progress, as_loaded), timeout)

    def _not_on_dispatcher(self) -> None:
        # The answer waited for would be settled by this very thread.
        if threading.current_thread() is self._dispatcher:
            raise VelmoError(
                message="a progress or done callback cannot wait for an answer: use send_async there"
            )

    def _wait_train(self, future: "Future[int]", timeout: Optional[float]) -> int:
        self._not_on_dispatcher()
        try:
            return future.result(timeout)
        except FutureTimeout:
            raise VelmoTimeoutError(f"the train was not acknowledged within {timeout} s") from None

    # ---- raw transfers, beside the protocol ----

    def _raw(self, call: Callable[[], int]) -> int:
        with self._lock:
            self._usable_locked()
            self._raw_calls += 1
        try:
            result = call()
        finally:
            with self._lock:
                self._raw_calls -= 1
                self._idle.notify_all()
        if result < 0:
            raise error_for(result)
        return result

    def set_data(self, data: bytes) -> int:
        """Raw bulk write (SetData); returns the bytes written. Blocks for up
        to 5 s per transfer."""
        payload = bytes(data)
        buffer = (ctypes.c_uint8 * len(payload)).from_buffer_copy(payload) if payload else None
        return self._raw(lambda: int(self._lib.SetData(buffer, len(payload))))

    def get_data(self, size: int) -> bytes:
        """Raw bulk read of up to size bytes (GetData). Blocks for up to 5 s;
        raises UsbError on a time-out. Bytes read here never reach the
        protocol engine."""
        buffer = (ctypes.c_uint8 * size)()
        count = self._raw(lambda: int(self._lib.GetData(buffer, size)))
        return bytes(buffer[:count])

    # ---- the dispatcher ----

    def _dispatch(self) -> None:
        while True:
            event = self._events.get()
            if event is _STOP:
                with self._lock:
                    left = list(self._pending)
                    self._pending.clear()
                for entry in left:
                    _settle(entry.future, error=ClosedError(message="the device was closed before the answer came"))
                return
            kind = event[0]
            if kind == "answer":
                self._answered(event[1], event[2])
            elif kind == "rejected":
                self._rejected(event[1])
            else:
                self._failed(event[1], event[2])

    def _answered(self, command: int, frame: bytes) -> None:
        with self._lock:
            if not self._pending:
                self.stray_answers += 1
                return
            head = self._pending[0]
            head.acknowledged += 1
            if head.blocks == 0 or head.acknowledged == head.blocks:
                self._pending.popleft()
        if head.blocks == 0:
            _settle(head.future, Answer.from_frame(command, frame))
            return
        if head.progress is not None and not head.future.done():
            try:
                head.progress(head.acknowledged, head.blocks)
            except Exception as error:  # the train goes on; its caller hears of it
                _settle(head.future, error=error)
        if head.acknowledged == head.blocks:
            _settle(head.future, head.blocks)

    def _rejected(self, dropped_up_to: int) -> None:
        with self._lock:
            victims: List[_Pending] = []
            while self._pending and self._pending[0].seq <= dropped_up_to:
                victims.append(self._pending.popleft())
        for index, entry in enumerate(victims):
            block = entry.acknowledged + 1 if entry.blocks else None
            error = RejectedError(entry.command, block) if index == 0 else DroppedError(entry.command, block)
            _settle(entry.future, error=error)

    def _failed(self, direction: int, code: int) -> None:
        error = error_for(code)
        if code not in _FATAL:
            if self._on_error is not None:
                self._on_error(error)
            return
        lost = error if isinstance(error, (DeviceGoneError, UsbError)) else DeviceGoneError(code)
        with self._lock:
            self._lost = lost
            victims = list(self._pending)
            self._pending.clear()
        for entry in victims:
            _settle(entry.future, error=lost)
        if self._on_error is not None:
            self._on_error(lost)


def _judged_blocks(text: bytes, as_loaded: bool) -> int:
    """The blocks of the train, once the text has been judged."""
    try:
        judged = _hex.judge(text.decode("ascii"))
    except (ValueError, IndexError):
        return 0  # the library's loader refuses the text
    doubt = None if as_loaded else judged.doubt
    if doubt is not None:
        raise FirmwareInvalidError(message=f"line {doubt.line}: {doubt.message}", line=doubt.line, reason=doubt.reason)
    if judged.blocks == 0:
        raise FirmwareInvalidError(
            message="nothing to send: no data record holds a byte other than 0xff", reason="no_data"
        )
    return judged.blocks


def _firmware_text(firmware: Union[str, bytes, "os.PathLike[str]"]) -> bytes:
    """The text itself (it begins with a record's colon), or a file's."""
    if isinstance(firmware, bytes):
        return firmware
    if isinstance(firmware, str) and firmware.lstrip().startswith(":"):
        return firmware.encode("ascii")
    with open(firmware, "rb") as file:
        return file.read()
