#pragma once
// The navigation-path display of training races: the player's car's navigation path drawn
// as a translucent green ribbon on the road, with a short trail of the points it passed. A
// race that restarts empties the trail through the start operation.

#include "core/vec4.h"
#include "game_system.h"

#include <cstdint>
#include <memory>

class OverlayDrawList;
class Render2DM;
struct Material;

// A test seam: what the display reads of its neighbours; each hook may be null (the default stated).
struct NavPathDisplayTestSeam {
    // The player car's navigation path, from the point after its head, when the car's AI
    // vehicle follows it (path mode 1); the number of points (default: the local player's
    // car's AI vehicle's path while it drives by the opponent navigation).
    int32_t (*path)(Vec4* out, int32_t capacity) = nullptr;
    // The replay controller's state (default: the replay controller's).
    int32_t (*replayState)() = nullptr;
    // Whether the race is a training race (default: the scenario service's lobby flag).
    bool (*training)() = nullptr;
};
NavPathDisplayTestSeam& GetNavPathDisplayTestSeam();

class MngNavPathDisplay;
// The display of the running mission, null when none exists.
inline MngNavPathDisplay* gpMngNavPathDisplay = nullptr;

class MngNavPathDisplay : public Manager {
public:
    static constexpr int32_t kTrailEntries = 6;
    static constexpr int32_t kMaxPathPoints = 32;
    static constexpr uint32_t kColour = 0x5000ff00u;
    static constexpr uint64_t kMaterialHashcode = 0x73078865ca37336dull;
    static constexpr uint32_t kScene = 43;
    struct TrailEntry {
        Vec4 position;
        Vec4 direction;
    };

    MngNavPathDisplay();
    ~MngNavPathDisplay() override;
    const char* GetName() const override { return "NavPathDisplay"; }
    bool Init(EngineInstance* instance) override;
    void Update(float delta, float time) override;
    // Hides the path: the trail is emptied.
    void Start() override
    {
        trailCount = 0;
        trailHead = 0;
    }
    // The post-update phase: submits the ribbon.
    void Draw() override;
    void Stop() override {}
    void Release() override;

    // Adds a passed point with its direction: cut at an entry within 1 unit, replacing the
    // first entry it lies behind, else appended (the oldest overwritten at six).
    void AddTrail(const Vec4& position, const Vec4& direction);
    const TrailEntry& TrailAt(int32_t age) const { return trail[(trailHead - trailCount + 1 + age + 2 * kTrailEntries) % kTrailEntries]; }
    // Builds the ribbon over the path points (from the point after the head).
    void DrawRibbon(const Vec4* points, int32_t count, const Vec4& origin);
    OverlayDrawList* GetDrawList() const { return drawList.get(); }

    TrailEntry trail[kTrailEntries];
    int32_t trailCount = 0;
    int32_t trailHead = 0;
    bool ready = false;
    std::unique_ptr<OverlayDrawList> drawList;
    uint8_t* materialImage = nullptr;
    std::unique_ptr<Render2DM> materialFile;
    Material* material = nullptr;
};
