#pragma once
// Clocks and local time.

#include <cstddef>
#include <cstdint>

namespace platform {

// Monotonic millisecond tick count (the system's tick count).
uint32_t TickCountMs();

// Monotonic nanoseconds since an arbitrary origin.
uint64_t MonotonicNs();

// High-resolution performance counter and its frequency (counts per second).
uint64_t PerformanceCounter();
uint64_t PerformanceFrequency();

// Formats the local date and time with strftime into buffer; false when the
// local time cannot be obtained (buffer is then left empty).
bool FormatLocalTime(char* buffer, size_t size, const char* format);

// Sleeps for the given nanoseconds; 0 yields the rest of the time slice.
void SleepNs(uint64_t ns);

} // namespace platform
