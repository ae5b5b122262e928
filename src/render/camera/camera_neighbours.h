#pragma once
// What the cameras ask of services that come later, each answering as the absent service
// does until its owner sets it: the world manager's external-stream-position flag and the
// world's stream position, the running mode's input locks and the Flash movie's pause bits.

#include "core/vec4.h"

#include <cstdint>

struct CameraNeighbours {
    // The running mode's world manager flag: while set, the car-state step leaves the world
    // stream position to whoever set it. Null without a world manager.
    uint8_t* worldStreamFlag = nullptr;
    // The running mode's input is held (its exit, the in-game menu, the options menu, a
    // game speed of 0 aside).
    bool modeInputBlocked = false;
    // The Flash player's pause bits (0x400 stops its input while the steady-cam flies);
    // null without a Flash service.
    uint32_t* flashPauseBits = nullptr;
};
inline CameraNeighbours gCameraNeighbours;

// The world streams around this point (the stream target of the floating origin).
void CameraSetStreamPosition(const Vec4& point);
