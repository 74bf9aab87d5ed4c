#pragma once

namespace platform {

// A moment on the capture's road, for the benchmarks that split it. The program the tests and
// benchmarks run writes "MILLISECONDS PID NAME" (the monotonic clock, which every process on
// the machine shares) to the file VANTELO_STAMPS names; the installed program does nothing.
void stamp(const char* name);

} // namespace platform
