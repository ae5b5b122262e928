#pragma once
// The boat service: the boats sailing their routes (see boat_path.h), and, as the ocean sees
// them, how many boats there are and each one's hull render instance (null for a boat without
// one). The ocean reflects no boats while the service is absent.

#include "game_system.h"

#include <cstdint>
#include <memory>
#include <vector>

class BoatPath;
class RenderInstance;

class GSBoat : public GameSystem {
public:
    GSBoat();
    ~GSBoat() override;

    const char* GetName() const override { return "Service : Boat"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float time, float delta) override;
    void Release() override;

    uint32_t GetBoatCount() const { return uint32_t(boats.size()); }
    RenderInstance* GetBoatInstance(uint32_t n) const { return n < boats.size() ? boats[n] : nullptr; }

    std::vector<RenderInstance*> boats;
    // The boats' own routes, sailed every update.
    std::vector<std::unique_ptr<BoatPath>> routes;
};

inline GSBoat* gpBoat = nullptr;
