#pragma once
// Walking the interiors in first person: where the walk starts (a floor with room to move,
// tried from the camera, the collision hull and the interior's origin) and the size of the
// pulsing cursor in the screen centre. The scenes that own the walk (garage, living, interior)
// call it from their frames.

#include "core/vec4.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Camera;
class CameraFirstPerson;
struct CharacterProbe;
class GSPhysics;

// A start point to try and what it is.
struct FirstPersonCandidate {
    Vec4 point;
    const char* label = "";
};
inline constexpr size_t kFirstPersonMaxCandidates = 16;

// The candidates in the order they are tried: "ahead of the camera" 3.0 and 1.5 along the
// horizontal view, "render camera" (a camera position counts when its squared length is above
// 1), then with a collision hull its centre and four "hull ring" points a quarter of its size
// away, then "interior origin" raised by 2.
std::vector<FirstPersonCandidate> BuildFirstPersonCandidates(const Vec4& cameraPosition, const Vec4& cameraTarget,
                                                             bool hasHull, const Vec4& hullMin, const Vec4& hullMax,
                                                             const Vec4& interiorOrigin);

// The walking capsule as the search moves it.
class FirstPersonWalker {
public:
    virtual ~FirstPersonWalker() = default;
    // The floor under the point (its height and normal); false when there is none.
    virtual bool FloorBelow(const Vec4& point, float& height, Vec4& normal) = 0;
    virtual void Place(const Vec4& position) = 0;
    virtual void Walk(const Vec4& velocity, float dt) = 0;
    virtual bool IsSupported() const = 0;
    virtual Vec4 Position() const = 0;
};

// The capsule of the physics service.
class PhysicsFirstPersonWalker : public FirstPersonWalker {
public:
    static constexpr float kRadius = 0.4f;
    static constexpr float kHeight = 1.0f;
    static constexpr float kMaxSlope = 0.87266463f;
    PhysicsFirstPersonWalker(GSPhysics& physics, CharacterProbe* probe) : physics(physics), probe(probe) {}
    bool FloorBelow(const Vec4& point, float& height, Vec4& normal) override;
    void Place(const Vec4& position) override;
    void Walk(const Vec4& velocity, float dt) override;
    bool IsSupported() const override;
    Vec4 Position() const override;

private:
    GSPhysics& physics;
    CharacterProbe* probe;
};

struct FirstPersonStart {
    Vec4 eye;
    std::string label;
};
// Tries the candidates in order: a floor no more than 6 below with a normal y above 0.7, a
// capsule that settles on it in 12 steps, scored by how far it walks 10 steps in each of four
// directions; a strictly better score wins, 1.2 or more ends the search. The default stays
// when none qualifies. Each rejection is logged.
FirstPersonStart SearchFirstPersonStart(FirstPersonWalker& walker, const std::vector<FirstPersonCandidate>& candidates,
                                        const FirstPersonStart& fallback);

// The cursor: its show amount follows hovering over 0.15 s, its pulse runs 1.5 turns a second
// while shown, and its size in pixels for a render height.
void StepFirstPersonPointer(float& show, float& phase, bool hovering, float dt);
float FirstPersonPointerSize(float show, float phase, float renderHeight);
inline constexpr unsigned kFirstPersonPointerAlpha = 160;
inline constexpr const char* kFirstPersonPointerFile = "ruvane_data/first_person_pointer.2db";

// What the walk reads of an interior scene: the triangles of its render instance (x, y, z
// triples in instance space), the instance's world position, the interior's origin and
// whether it is built (state 4).
struct FirstPersonInterior {
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    Vec4 worldPosition;
    Vec4 origin;
    int32_t state = 0;
};

// First person inside an interior, owned by the scene that shows it.
class FirstPersonMode {
public:
    static constexpr uint64_t kCollisionUserValue = 7;
    static constexpr int32_t kBuiltState = 4;

    FirstPersonMode();
    ~FirstPersonMode();
    FirstPersonMode(const FirstPersonMode&) = delete;
    FirstPersonMode& operator=(const FirstPersonMode&) = delete;

    // Builds the collision, finds the start and hands the capsule to the camera; false when
    // already active or without an interior or a camera service.
    bool Enter(const FirstPersonInterior* interior);
    void Leave();
    // One frame of input: TAB toggles (entering only a built interior), a click picks the
    // hovered car; while blocked nothing happens.
    void UpdateInput(const FirstPersonInterior* interior, bool tabPressed, bool clickPressed, bool blocked);
    // The bodies (raw ids) the capsule may meet besides the interior.
    void SetWalkableBodies(const std::vector<uint32_t>& bodies);

    bool IsActive() const { return active; }
    int32_t hoveredCar = -1;
    int32_t clickedCar = -1;
    const std::string& GetStartLabel() const { return startLabel; }
    const Vec4& GetEyePosition() const { return eye; }
    const Vec4& GetHullMin() const { return hullMin; }
    const Vec4& GetHullMax() const { return hullMax; }
    uint32_t GetHullTriangles() const { return hullTriangles; }
    CameraFirstPerson* GetCamera() const { return camera.get(); }

private:
    bool BuildInteriorCollision(const FirstPersonInterior& interior);

    std::unique_ptr<CameraFirstPerson> camera;
    Camera* previousCamera = nullptr;
    CharacterProbe* capsule = nullptr;
    const FirstPersonInterior* builtInterior = nullptr;
    uint32_t collisionBody = 0xFFFFFFFFu;
    std::vector<uint32_t> walkableBodies;
    Vec4 eye{0, 0, 0, 1};
    Vec4 hullMin{0, 0, 0, 1}, hullMax{0, 0, 0, 1};
    uint32_t hullTriangles = 0;
    std::string startLabel = "<none>";
    bool active = false;
};
