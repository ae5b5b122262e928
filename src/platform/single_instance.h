#pragma once
// The lock that keeps a second copy of the game from running at the same time.

namespace platform {

enum class SingleInstanceResult {
    kAcquired,       // this process holds the lock now (or already held it)
    kAlreadyRunning, // another process holds it
    kUnavailable,    // the lock file could not be opened or locked: nobody can tell
};

// Takes an exclusive, non-blocking lock (flock) on the file "<name>.lock" in folder, or,
// when folder is nullptr, in XDG_RUNTIME_DIR (a per-user folder) or else in the temporary
// folder as "<name>-<uid>.lock". The lock lives until ReleaseSingleInstanceLock or the
// end of the process, whichever comes first; the operating system drops it even when the
// process crashes. Child processes do not inherit it. The file itself stays in place.
SingleInstanceResult AcquireSingleInstanceLock(const char* name = "Varossa", const char* folder = nullptr);

// Drops the lock taken by this process; nothing happens when it holds none.
void ReleaseSingleInstanceLock();

} // namespace platform
