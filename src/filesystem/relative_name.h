#pragma once
// Names from data files (database rows, scenario records) that are joined to a data folder:
// one that is empty, starts at a root ("/" or "\\"), names a drive (":") or has a ".."
// component would leave the folder, and names nothing the game reads.

// True for a non-empty name with none of those.
bool IsRelativeNameInsideFolder(const char* name);
