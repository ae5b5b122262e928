#pragma once
// The cloth service: flags on poles and loose papers as small cloths of at most 8 x 8
// particles, moved by Verlet integration under gravity and wind, held by distance
// constraints, optionally pinned and kept above the ground, and drawn as triangle strips
// through one shared draw list. Owners take a slot, build their cloth in it and release it.

#include "core/vec4.h"
#include "game_system.h"

#include <cstdint>
#include <memory>

class Camera;
class DrawList;
struct Material;
struct Matrix44;
struct RenderSection;

// What the cloths ask of the streamed world and the weather; the world service fills it in.
// While a hook is unset a cloth finds no ground and no sector, and the ambient light is white.
struct ClothWorldHooks {
    // The ground height and normal under an absolute position; false without a resident
    // sector with a height map there, off its map or on a hole.
    bool (*groundAt)(const Vec4& position, float* height, Vec4* normal) = nullptr;
    // The streamed sector slot whose square holds an absolute position, loaded or not; null
    // outside every slot.
    const void* (*sectorAt)(const Vec4& position) = nullptr;
    // Whether the slot holds a loaded sector; then its ground texture (null without ground
    // data or texture) and its absolute corner (x, z).
    bool (*sectorGround)(const void* sector, RenderSection** texture, Vec4* corner) = nullptr;
    // The colour of a cloth lit by its sector (RGBA as the draw list stores it).
    uint32_t (*ambientLight)() = nullptr;
};
extern ClothWorldHooks gClothWorldHooks;

struct ClothParticle {
    Vec4 position; // relative to the anchor
    Vec4 previous;
    Vec4 force;
    Vec4 normalSum;
    Vec4 normal;
    float u = 0.0f, v = 0.0f;
    float damping = 0.0f;
    uint32_t flags = 0; // bit 0: pinned
    float restLength[8];
    int32_t neighbour[8];
};
static_assert(sizeof(ClothParticle) == 160, "a cloth particle is 160 bytes");

class ClothInstance {
public:
    static constexpr int32_t kMaxSide = 8;
    static constexpr uint32_t kPinned = 1u;
    static constexpr float kStep = 0.013333793f;
    enum State : int32_t { kFree = 0, kTaken = 1, kActive = 2 };

    void Create(int32_t columns, int32_t rows, float width, float height, const Matrix44& anchor, Material* material,
                int32_t neighbourCount);
    // Clears the list link (reported when a linked slot has no predecessor).
    void Unlink();
    // What an owner does to give its slot back: free it, then clear the link.
    void Release()
    {
        state = kFree;
        Unlink();
    }
    // One frame of dt: fixed steps while visible, then the bounds and the ground.
    void Update(float dt);
    ClothParticle& Particle(int32_t column, int32_t row) { return particles[row * columns + column]; }

    void* link[3] = {nullptr, nullptr, nullptr};
    int32_t state = kFree;
    uint8_t visible = 0;
    uint8_t groundCollision = 0;
    uint8_t sectorLit = 0;
    int32_t columns = 0, rows = 0;
    float width = 0.0f, height = 0.0f;
    ClothParticle* particles = nullptr;
    Material* material = nullptr;
    Vec4 anchor;
    Vec4 centre;
    float radius = 0.0f;
    float accumulated = 0.0f;
    int32_t iterations = 1;
    Vec4 wind;
    uint64_t reserved = 0;
    const void* boundSector = nullptr;
    int32_t stepsDone = 0; // steps of the last update (debug and tests)

private:
    void Integrate(float h);
    void SatisfyConstraints();
    void CollideGround();
};

class GSClothSystem : public GameSystem {
public:
    static constexpr int32_t kSlots = 20;
    static constexpr uint32_t kPoolBytes = 204800;
    static constexpr uint32_t kSlotBytes = 10240;

    GSClothSystem();
    ~GSClothSystem() override;

    const char* GetName() const override { return "Service : ClothSystem"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float time, float delta) override;
    void Draw(float delta) override;
    void Release() override;

    ClothInstance* AcquireSlot();
    ClothInstance& GetSlot(int32_t i) { return slots[i]; }
    DrawList* GetDrawList() const { return drawList.get(); }
    // The camera that decides what is in view; null: the main view's camera.
    void SetViewCamera(Camera* camera) { viewCamera = camera; }

private:
    void DrawSlot(ClothInstance& cloth, Camera* camera, const Vec4& origin);

    ClothInstance slots[kSlots];
    std::unique_ptr<ClothParticle[]> pool;
    std::unique_ptr<DrawList> drawList;
    Camera* viewCamera = nullptr;
};

extern GSClothSystem* gpClothSystem;
