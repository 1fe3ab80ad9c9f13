// SPDX-License-Identifier: MIT
// The one connection of the process: the open device and the engine that
// serves it. Both are set while a connection is open and empty otherwise;
// the device pointer is the only test of whether one is open.
#pragma once

namespace velmo {

class idevice_t;
class protocol_handler_t;

// Loaded with acquire ordering: a reader that sees a pointer sees the object
// it points to fully built. Only CreateDevice and DestroyDevice store them.
idevice_t* connected_device() noexcept;
protocol_handler_t* connected_engine() noexcept;

// Publishes (or, with nulls, empties) the connection. Only CreateDevice and
// DestroyDevice call it, and engine tests that stand in for them. It takes
// no ownership: the exports hand theirs over by publishing and take it back
// when they empty the connection.
void set_connection(idevice_t* device, protocol_handler_t* engine) noexcept;

}  // namespace velmo
