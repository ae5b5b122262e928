#pragma once
// The world and environment managers of the scene and world modes that have no behaviour
// of their own yet: zones, panels, the world, the cloud plane, the sun flare, the impostors,
// the tall grass and the power lines. Their behaviour comes with the world environment.

#include "game_system.h"
#include "world/mng_clouds_plane.h"
#include "world/mng_sun_flare.h"

#include <cstdint>

class MngZone : public Manager {
public:
    const char* GetName() const override { return "MngZone"; }
};

class MngPanel : public Manager {
public:
    const char* GetName() const override { return "MngPanel"; }
};

class MngWorld : public Manager {
public:
    static constexpr uint32_t kFlagDraw = 1u << 8;

    const char* GetName() const override { return "MngWorld"; }
    uint32_t flags = kFlagDraw;
};

class MngImpostor : public Manager {
public:
    const char* GetName() const override { return "MngImpostor"; }
};

class MngImpostorSimple : public Manager {
public:
    const char* GetName() const override { return "MngImpostorSimple"; }
};

class MngTallGrass : public Manager {
public:
    const char* GetName() const override { return "MngTallGrass"; }
};

class MngElectricalNetwork : public Manager {
public:
    const char* GetName() const override { return "MngElectricalNetwork"; }
};
