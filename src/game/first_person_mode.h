#pragma once
// Walking the interiors in first person: where the walk starts (a floor with room to move,
// tried from the camera, the collision hull and the interior's origin) and the size of the
// pulsing cursor in the screen centre. The scenes that own the walk (garage, living, interior)
// call it from their frames.

#include "core/vec4.h"

#include <string>
#include <vector>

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
