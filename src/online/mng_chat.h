#pragma once
// The chat manager as the game modes post to it: one line of a sender and a kind. The
// manager comes with the online issue; until then the pointer stays null.

#include <cstdint>

class MngChat {
public:
    void AddLine(const char* message, const char* from, int32_t kind) {}
};

inline MngChat* gpMngChat = nullptr;
