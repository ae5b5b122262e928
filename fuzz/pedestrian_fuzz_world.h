#pragma once
// What the pedestrian navigation targets run on: a streaming manager with one or two resident
// sectors side by side (the second a sector further east), a
// camera looking at them, and the AI pedestrian system (600 walkers' records), all built
// once. Each input starts the system as new: no mesh registered, an empty walk list, the
// first seed.

#include "ai/ai_pedestrians.h"
#include "core/logger.h"
#include "platform/debugger.h"
#include "render/camera/camera.h"
#include "world/sector.h"
#include "world/streaming_manager.h"

#include <cstdint>

struct PedestrianFuzzWorld {
    explicit PedestrianFuzzWorld(uint32_t resident) : sectors(resident)
    {
        for (uint32_t i = 0; i < sectors; ++i) {
            Sector& sector = streaming.GetSector(i);
            StreamingManager::WorldToCell(Vec4{100.0f + 768.0f * float(i), 0.0f, 100.0f, 1.0f}, &sector.cell);
            const Vec4 corner = StreamingManager::CellToWorld(sector.cell);
            sector.cornerX = int32_t(corner.x);
            sector.cornerZ = int32_t(corner.z);
            sector.state = Sector::kResident;
        }
        camera.SetFieldOfView(1.2f);
        camera.SetAspectRatio(1.0f);
        camera.LookAt(Vec4{384.0f, 2.0f, -50.0f, 1.0f}, Vec4{0.0f, 1.0f, 0.0f, 0.0f}, Vec4{384.0f, 0.0f, 384.0f, 1.0f});
        peds.streaming = &streaming;
    }

    // The one world of the process; the logs are silenced, since a refused mesh is logged.
    static PedestrianFuzzWorld& Get(uint32_t resident)
    {
        platform::SetDebuggerOutputForced(false);
        GetLogSettings().silent = true;
        static PedestrianFuzzWorld& world = *new PedestrianFuzzWorld(resident);
        return world;
    }

    const Sector* SectorAt(uint32_t i) { return &streaming.GetSector(i); }

    // The system as new, its walkers' pool allocated.
    void Begin()
    {
        peds.randomState = AiPedestrians::kSeed;
        peds.visibleCount = peds.shownCount = 0;
        for (AiPedestrian*& shown : peds.displayed)
            shown = nullptr;
        peds.AllocatePool();
    }

    // Every walker removed, the pool freed and every sector's mesh slot cleared.
    void End()
    {
        peds.RemovePedestrians(nullptr);
        peds.FreePool();
        for (uint32_t i = 0; i < sectors; ++i)
            peds.ClearNavSlot(peds.SlotOf(SectorAt(i)));
    }

    uint32_t sectors;
    StreamingManager streaming;
    Camera camera;
    AiPedestrians peds;
};
