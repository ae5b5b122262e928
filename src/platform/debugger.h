#pragma once
// Debugger facilities: the output channel a debugger shows, and the break.

namespace platform {

// True when a tracer (gdb, lldb, strace) is attached to this process. The answer is
// refreshed a few times per second, so asking is cheap.
bool IsDebuggerAttached();

// Writes text to the debugger channel. Here that is standard error, but only when a
// debugger is attached or verbose output was asked for, so the terminal is not flooded.
void DebuggerOutput(const char* text);

// Makes DebuggerOutput write to standard error even without a debugger (-verbose).
void SetDebuggerOutputForced(bool forced);
bool IsDebuggerOutputForced();

// Raises a breakpoint trap in the calling thread when a debugger is attached;
// without one it does nothing (a bare SIGTRAP would kill the process).
void DebuggerBreak();

} // namespace platform
