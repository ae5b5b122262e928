#pragma once
// Birds: up to twelve birds kept alive in front of the camera, spawned in waves whose species
// follow the active ambiance zones, flown in straight lines above the terrain with bursts of
// flapping and gliding, dying once out of view, and drawn as small procedural meshes.

#include "core/vec4.h"
#include "world/details/gs_details.h"

#include <cstdint>
#include <memory>

class DrawList;
class Render2DB;
class Render2DM;
struct Material;

class Birds : public KRVDetail {
public:
    static constexpr uint32_t kMaxBirds = 12;
    static constexpr uint32_t kGroups = 5;
    static constexpr uint32_t kKinds = 5;
    static constexpr uint32_t kVerticesPerBird = 22;
    static constexpr uint32_t kIndicesPerBird = 32;
    static constexpr float kMinDistance = 20.0f;
    static constexpr float kNearThreshold = 65.0f;
    static constexpr float kMaxDistance = 110.0f;
    static constexpr int32_t kSeagull = 2;

    struct Kind {
        const char* materialName;
        float wingLength, bodyHalfLength, bodyHalfHeight;
        float minHeight, maxHeight;
        float glideTime;
        int32_t beatsPerBurst;
        int32_t flockSize;
    };
    static const Kind kKindTable[kKinds];

    struct Bird {
        int32_t group = -1; // render group, -1 when not drawn
        int32_t previous = -1, next = -1;
        Vec4 position;
        Vec4 direction;
        float life = -1.0f;
        float speed = 0.0f;
        float wingAngle = 0.0f, wingSpeed = 0.0f;
        float glideTimer = 0.0f;
        int32_t beats = 0;
        float groundCheck = 0.0f;
        int32_t kind = -1;
    };
    struct Group {
        Material* material = nullptr;
        int32_t first = -1;
        uint32_t count = 0;
    };

    Birds();
    ~Birds() override;

    bool Load() override;
    void Update(float dt) override;
    void Draw() override;
    void Unload() override;

    // The flight of one frame (without the drawing).
    void Simulate(float dt);

    const Bird& GetBird(uint32_t n) const { return birds[n]; }
    Bird& EditBird(uint32_t n) { return birds[n]; }
    const Group& GetGroup(uint32_t n) const { return groups[n]; }
    uint32_t GetLiveCount() const { return liveCount; }
    DrawList* GetDrawList() const { return drawList.get(); }
    Material* GetKindMaterial(uint32_t kind) const { return kindMaterials[kind]; }
    // Links a living bird into the groups (tests place birds this way).
    void Link(uint32_t n);

private:
    void Unlink(uint32_t n);
    void Spawn(uint32_t n, int32_t leader, const int32_t* species, uint32_t entries);
    void WriteGroup(const Group& group, uint32_t colour);

    std::unique_ptr<Render2DB[]> bitmapFiles;
    std::unique_ptr<Render2DM> materialFile;
    std::unique_ptr<DrawList> drawList;
    Material* kindMaterials[kKinds] = {};
    Bird birds[kMaxBirds];
    Group groups[kGroups];
    uint32_t liveCount = 0;
    int32_t waveSize = 2;
    float spawnCountdown = 0.0f;
};
