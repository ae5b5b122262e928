#pragma once
// The scenario service, as far as the readers of scenario-bank records need it so far: the
// format version of the bank whose records are being read. Records read version-dependent
// fields through ScenaricFormatVersion().

#include <cstdint>

class PhysicsVehicle;

class GSScenaric {
public:
    // Version of the most recently parsed scenario-bank header (0 at start).
    uint32_t formatVersion = 0;
    // The player entity's vehicle (none without one), and the switch that keeps the world's
    // start matrix when a mode stops.
    PhysicsVehicle* playerVehicle = nullptr;
    bool keepStartMatrix = false;
};

inline GSScenaric* gpScenaric = nullptr;

// The format version of the scenario bank being read; 0 without the service.
inline uint32_t ScenaricFormatVersion()
{
    return gpScenaric ? gpScenaric->formatVersion : 0;
}
