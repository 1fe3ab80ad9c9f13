# SPDX-License-Identifier: MIT
"""The velmo_usb package against the simulated device, as a test rig uses it."""

from __future__ import annotations

import threading
from pathlib import Path
from typing import Any, Callable, List

import pytest

import scenarios
import velmo_usb
from velmo_usb import _codes

SAMPLE_FIRMWARE = Path(__file__).resolve().parents[2] / "examples" / "firmware.hex"
# Faults that leave every request answered in the end.
ANSWERED_IN_THE_END = "silence=400,reject=7,corrupt=97,junk=3"


@pytest.fixture
def device() -> Any:
    with velmo_usb.open() as opened:
        yield opened


def test_an_answer_carries_status_and_the_device_s_data(device: velmo_usb.Device) -> None:
    answer = device.send(0x42, b"\x01\x02\x03")
    assert answer == velmo_usb.Answer(command=0x42, status=0x01, accepted=True, data=b"\x01\x02\x03")


def test_answers_go_to_their_own_requests_in_queue_order(device: velmo_usb.Device) -> None:
    futures = [device.send_async(0x100 + i, bytes([i]) * (i + 1)) for i in range(40)]
    answers = [future.result(timeout=10) for future in futures]
    assert [(a.command, a.data) for a in answers] == [(0x100 + i, bytes([i]) * (i + 1)) for i in range(40)]


def test_a_second_open_is_refused_while_one_is_live(device: velmo_usb.Device) -> None:
    with pytest.raises(velmo_usb.AlreadyOpenError):
        velmo_usb.open()


def test_the_library_s_refusals_raise_its_codes(device: velmo_usb.Device) -> None:
    with pytest.raises(velmo_usb.PayloadTooLargeError) as too_large:
        device.send_async(0x42, bytes(1193))
    assert (too_large.value.code, too_large.value.name) == (-107, "ERR_PAYLOAD_TOO_LARGE")
    with pytest.raises(velmo_usb.FirmwareInvalidError):
        device.flash(":00000001FE\nnot a record\n")


@pytest.mark.parametrize("command", [0x10000, -1, 1 << 40])
def test_a_command_word_outside_16_bits_is_refused(device: velmo_usb.Device, command: int) -> None:
    with pytest.raises(ValueError, match="not a 16-bit command word"):
        device.send_async(command)


def test_a_train_with_nothing_to_send_is_refused(device: velmo_usb.Device) -> None:
    with pytest.raises(ValueError, match="nothing to send"):
        device.image(b"")
    with pytest.raises(velmo_usb.FirmwareInvalidError) as nothing:
        device.flash(":00000001FF\n")
    assert (nothing.value.line, nothing.value.reason) == (None, "no_data")


GOOD = ":0300300002337A1E\n"
END = ":00000001FF\n"


@pytest.mark.parametrize(
    "text, line, reason",
    [
        (GOOD + END + ":03003000AABBCC9C\n", 3, "data_after_end"),
        (GOOD + ":0300300002337B1D\n" + END, 2, "overlap"),
    ],
    ids=["data_after_the_end_record", "overlap_with_other_bytes"],
)
def test_firmware_the_library_would_load_but_others_read_apart_is_refused(
    device: velmo_usb.Device, text: str, line: int, reason: str
) -> None:
    with pytest.raises(velmo_usb.FirmwareInvalidError) as refused:
        device.flash(text)
    assert (refused.value.line, refused.value.reason, refused.value.name) == (line, reason, "ERR_FIRMWARE_INVALID")
    assert device.flash(text, as_loaded=True, timeout=30) == 1
    assert device.flash(GOOD + GOOD + END, timeout=30) == 1  # the same bytes twice agree


@pytest.mark.parametrize(
    "faults, error, hint",
    [
        ("denied", "SetConfigurationError", "(no write access? see the udev rules)"),
        ("busy", "ClaimInterfaceError", "(another program or a kernel driver holds it?)"),
    ],
)
def test_a_refused_open_names_its_usual_cause(
    with_faults: Callable[..., Any], faults: str, error: str, hint: str
) -> None:
    outcome = with_faults(faults, scenarios.refused_open)
    assert outcome["error"] == error
    assert hint in outcome["text"]


def test_a_time_out_is_a_velmo_error_and_a_timeout_error(with_faults: Callable[..., Any]) -> None:
    outcome = with_faults("silence=1", scenarios.unanswered, 0.3)
    assert outcome == {
        "error": "VelmoTimeoutError",
        "timeout_error": True,
        "text": "no answer to command 0x0042 within 0.3 s",
    }


def test_trains_report_progress_on_the_package_s_thread_not_the_library_s(device: velmo_usb.Device) -> None:
    seen: List[tuple[int, int, str]] = []

    def progress(done: int, total: int) -> None:
        seen.append((done, total, threading.current_thread().name))

    assert device.flash(SAMPLE_FIRMWARE, progress=progress, timeout=30) == 20
    assert [(done, total) for done, total, _ in seen] == [(i, 20) for i in range(1, 21)]
    assert {name for _, _, name in seen} == {"velmo_usb dispatcher"}
    assert device.image(bytes(5000), timeout=30) == 5


def test_done_callbacks_run_on_the_package_s_thread(device: velmo_usb.Device) -> None:
    ran = threading.Event()
    names: List[str] = []

    def note(_: Any) -> None:
        names.append(threading.current_thread().name)
        ran.set()

    future = device.send_async(0x42, b"x")
    future.result(timeout=10)
    # A callback added late runs at once, on this thread; one added in time
    # runs where the future was settled.
    late = device.send_async(0x43)
    late.add_done_callback(note)
    assert ran.wait(10)
    assert names[0] in ("velmo_usb dispatcher", threading.current_thread().name)


def test_a_callback_that_waits_for_an_answer_is_refused_not_hung(device: velmo_usb.Device) -> None:
    outcome: List[BaseException] = []

    def wait_inside(_: int, __: int) -> None:
        try:
            device.send(0x42, timeout=5)
        except velmo_usb.VelmoError as error:
            outcome.append(error)

    assert device.image(bytes(10), progress=wait_inside, timeout=10) == 1
    assert len(outcome) == 1 and "send_async" in str(outcome[0])


def test_raw_transfers_beside_the_protocol(device: velmo_usb.Device) -> None:
    assert device.set_data(bytes(32)) == 32
    assert device.get_data(0) == b""  # at once: a read of nothing makes no transfer


def test_requests_open_at_close_fail_closed() -> None:
    device = velmo_usb.open()
    device.close()
    with pytest.raises(velmo_usb.ClosedError):
        device.send_async(0x42)
    device.close()  # a second close does nothing
    velmo_usb.open().close()  # and the connection can be opened again


def test_every_code_of_the_header_has_its_exception() -> None:
    for code, (name, meaning) in _codes.RESULT_CODES.items():
        if name == "ERR_RESPONSE_REJECTED":
            continue  # reported by the error callback: RejectedError, with its request
        error = velmo_usb.error_for(code)
        assert type(error) is not velmo_usb.VelmoError, f"{name} has no class of its own"
        assert (error.code, error.name) == (code, name)
        assert meaning in str(error)
    assert velmo_usb.describe(-106) == ("ERR_QUEUE_FULL", "the request queue is full")
    # A device that went away, as libusb 0.1 and libusb-compat over libusb-1.0 say it.
    for gone in (-19, -6):
        assert isinstance(velmo_usb.error_for(gone), velmo_usb.DeviceGoneError)


# ---- with faults, each in an interpreter of its own ----


def test_a_rejected_block_raises_rejected_error_naming_it(with_faults: Callable[..., Any]) -> None:
    # The third request is refused every time: blocks 1 and 2 pass.
    outcome = with_faults("refuse=3", scenarios.rejected_train, 5000)
    assert outcome["train"] == {"error": "RejectedError", "code": -104, "name": "ERR_RESPONSE_REJECTED", "block": 3}
    assert outcome["behind"]["error"] == "DroppedError"


def test_a_rejected_command_raises_rejected_error(with_faults: Callable[..., Any]) -> None:
    outcome = with_faults("refuse=1", scenarios.rejected_command)
    assert outcome == {"error": "RejectedError", "code": -104, "name": "ERR_RESPONSE_REJECTED", "block": None}


def test_an_unplug_fails_what_waits_and_what_comes_after(with_faults: Callable[..., Any]) -> None:
    outcome = with_faults("unplug=2", scenarios.unplugged, 2)
    assert outcome["answered"] == [b"\x00", b"\x01"]
    assert outcome["gone"] == {"error": "DeviceGoneError", "code": -19, "name": "ENODEV", "block": None}
    assert outcome["after"]["error"] == "DeviceGoneError"
    assert outcome["heard"] == ["DeviceGoneError"]


def test_a_thousand_requests_from_four_threads_each_get_their_own_answer(with_faults: Callable[..., Any]) -> None:
    outcome = with_faults(ANSWERED_IN_THE_END, scenarios.many_threads, 4, 250)
    assert outcome == {"requests": 1000, "wrong": [], "stray": 0}
