// The request that the run in progress stop, as the operator's interrupt
// makes it: one per process, set by the host's signal watch. The reads of a
// run see it through the host's own transports; the waits below them that
// no device answer can end (a write to a device that takes no bytes) look at
// it themselves, so that they never hold up the stop.
#pragma once

namespace vrdl {

// Sets the request; it stays set until cleared.
void request_stop();
// True once a stop was requested (and not cleared since).
bool stop_requested();
// Forgets the request: the start of a new run, or of a test.
void clear_stop_request();

}  // namespace vrdl
