// SPDX-License-Identifier: MIT
// While a connection is open the library keeps itself loaded: a host that
// unloads it (FreeLibrary, dlclose) before DestroyDevice would otherwise
// unmap the code its engine threads are running. The reference is taken
// when a connection is published and given back when it is emptied, after
// the engine's threads have been joined; an unload with a connection open
// leaves the library loaded and its connection running, until a host that
// loaded it again ends that connection.
//
// Not from a static destructor at unload: that runs under the loader lock,
// where joining the engine's threads deadlocks.
#pragma once

namespace velmo {

// Takes the reference (hold) or gives it back (!hold); either does nothing
// when it is already so. Where the library is linked into a program, the
// reference is on that program and changes nothing. Only CreateDevice and
// DestroyDevice call it, which the host serialises.
void hold_own_module(bool hold) noexcept;

}  // namespace velmo
