# SPDX-License-Identifier: MIT
"""What the tests do against a device with faults, each in an interpreter
of its own (conftest.with_faults). Each returns plain values, which the
test judges."""

from __future__ import annotations

import threading
from typing import Any, Dict, List

import velmo_usb


def rejected_train(size: int) -> Dict[str, Any]:
    """An image, and a command queued behind it."""
    with velmo_usb.open() as device:
        train = device.image_async(bytes(size))
        behind = device.send_async(0x42, b"behind")
        return {"train": _outcome(train), "behind": _outcome(behind)}


def rejected_command() -> Dict[str, Any]:
    with velmo_usb.open() as device:
        return _outcome(device.send_async(0x42, b"\x01"))


def unplugged(answers_first: int) -> Dict[str, Any]:
    """Commands until the device is gone, then one more; what on_error heard."""
    heard: List[str] = []
    with velmo_usb.open(on_error=lambda error: heard.append(type(error).__name__)) as device:
        answered = [device.send(0x42, bytes([i]), timeout=5).data for i in range(answers_first)]
        gone = _outcome(device.send_async(0x42, b"late"))
        after = _outcome_of_call(lambda: device.send(0x42, b"after"))
        return {"answered": answered, "gone": gone, "after": after, "heard": heard}


def many_threads(threads: int, each: int) -> Dict[str, Any]:
    """threads threads queue each commands apiece, all at once; every
    answer's data against its own request's payload."""
    with velmo_usb.open() as device:
        start = threading.Barrier(threads)
        futures: Dict[bytes, Any] = {}
        lock = threading.Lock()

        def queue_some(thread: int) -> None:
            start.wait()
            for i in range(each):
                payload = f"{thread}:{i}".encode()
                future = device.send_async(0x42, payload)
                with lock:
                    futures[payload] = future

        workers = [threading.Thread(target=queue_some, args=(t,)) for t in range(threads)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        wrong = [p.decode() for p, f in futures.items() if f.result(timeout=60).data != p]
        return {"requests": len(futures), "wrong": wrong, "stray": device.stray_answers}


def unanswered(timeout: float) -> Dict[str, Any]:
    """A command the device never answers, waited for timeout seconds."""
    with velmo_usb.open() as device:
        try:
            device.send(0x42, b"\x01", timeout=timeout)
        except velmo_usb.VelmoError as error:
            return {"error": type(error).__name__, "timeout_error": isinstance(error, TimeoutError), "text": str(error)}
        return {"result": "answered"}


def refused_open() -> Dict[str, Any]:
    try:
        velmo_usb.open().close()
    except velmo_usb.VelmoError as error:
        return {"error": type(error).__name__, "text": str(error)}
    return {"result": "opened"}


def _outcome(future: Any) -> Dict[str, Any]:
    try:
        result = future.result(timeout=30)
    except velmo_usb.VelmoError as error:
        return _error(error)
    return {"result": result.data if isinstance(result, velmo_usb.Answer) else result}


def _outcome_of_call(call: Any) -> Dict[str, Any]:
    try:
        return {"result": call()}
    except velmo_usb.VelmoError as error:
        return _error(error)


def _error(error: velmo_usb.VelmoError) -> Dict[str, Any]:
    return {
        "error": type(error).__name__,
        "code": error.code,
        "name": error.name,
        "block": getattr(error, "block", None),
    }
