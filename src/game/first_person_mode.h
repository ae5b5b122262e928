#pragma once
// Walking the interiors in first person: where the walk starts (a floor with room to move,
// tried from the camera, the collision hull and the interior's origin) and the size of the
// pulsing cursor in the screen centre. The scenes that own the walk (garage, living, interior)
// call it from their frames.

#include "core/vec4.h"
#include "game/first_person_pointer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Camera;
class CameraFirstPerson;
struct CharacterProbe;
class Entity;
class EntityCinematic;
class FlashPlayer;
class FlashSprite;
class GSPhysics;
class SceneCar;
class SceneInterior;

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

// The bodies (raw ids) of the scene's cars that are loaded (state 2) and whose index is at
// most 127, and their indices in the scene's list when asked.
void CollectSceneCarBodies(const SceneCar* cars, std::vector<uint32_t>& bodies, std::vector<int32_t>* indices = nullptr);
// Whether the walk's input is held: the running mode holds its input, the options menu is
// open, the game stands still, or the camera service says so (bit 1 of its flags).
bool FirstPersonInputBlocked();
// The car-data panel of a movie for the "/:cur_" statistics: the gauges' x scale and values
// under base + "/datas_base/", and the group's frame.
void UpdateCarDataGauges(FlashPlayer* movie, const std::string& base);
// The sprites along a movie path, one a segment: every sprite child of each but the last is
// shown only when it is the next along the path; `changed` keeps each child's visibility
// before. Restoring gives it back in reverse order and empties the list.
void ShowOnlyFlashBranch(FlashPlayer& player, const char* path, std::vector<std::pair<FlashSprite*, bool>>& changed);
void RestoreFlashBranch(std::vector<std::pair<FlashSprite*, bool>>& changed);

// First person inside an interior, owned by the scene that shows it.
class FirstPersonMode {
public:
    static constexpr uint64_t kCollisionUserValue = 7;
    static constexpr int32_t kBuiltState = 4;
    static constexpr float kHoverReach = 5.0f;

    FirstPersonMode();
    ~FirstPersonMode();
    FirstPersonMode(const FirstPersonMode&) = delete;
    FirstPersonMode& operator=(const FirstPersonMode&) = delete;

    // Builds the collision, hides the cinematic's avatars, finds the start and hands the
    // capsule to the camera; false when already active or without an interior or a camera
    // service.
    bool Enter(SceneInterior* interior, EntityCinematic* cinematic);
    void Leave();
    // One frame of input from the keyboard's TAB and the mouse's BUTTON_0.
    void UpdateInput(SceneInterior* interior, EntityCinematic* cinematic);
    // The frame's input as read: TAB toggles (entering only a built interior), a click picks
    // the hovered car for this frame; while blocked nothing happens.
    void ApplyInput(SceneInterior* interior, EntityCinematic* cinematic, bool tabPressed, bool clickPressed,
                    bool blocked, float realDt);
    // The car under the cursor: a ray of 5 from the camera along its look against the scene
    // cars' bodies.
    void UpdateHoveredCar(const SceneCar* cars);
    // The bodies (raw ids) the capsule may meet besides the interior.
    void SetWalkableBodies(const std::vector<uint32_t>& bodies);
    // Shows only the branch of the movie along the sprite path (one sprite a segment) and
    // shows the movie; restoring gives the sprites their visibility back in reverse order.
    void ShowOnlyMovieBranch(const char* movieName, const char* path);
    void RestoreMovieBranch();

    // The shop's walk in these terms: the carousel's built cars are the bodies met and the
    // cars picked, the frame runs the input, the movie bindings are the shown branch, the
    // current slot is the aimed car and the requested slot the car chosen this frame.
    static void CollectCarouselBodies(const SceneCar* cars, std::vector<uint32_t>& bodies)
    {
        CollectSceneCarBodies(cars, bodies);
    }
    void SetBodies(const std::vector<uint32_t>& bodies) { SetWalkableBodies(bodies); }
    void PickCar(const SceneCar* cars) { UpdateHoveredCar(cars); }
    void Update(SceneInterior* interior, EntityCinematic* scene) { UpdateInput(interior, scene); }
    void BindMovie(const char* movieName, const char* path) { ShowOnlyMovieBranch(movieName, path); }
    void DropMovieBindings() { RestoreMovieBranch(); }
    // The car-data gauges of the sprite (its "/:cur_" statistics) written again.
    static void RefreshSprite(FlashPlayer* movie, const char* path) { UpdateCarDataGauges(movie, path ? path : ""); }
    int32_t GetCurrentSlot() const { return hoveredCar; }
    int32_t GetRequestedSlot() const { return clickedCar; }

    bool IsActive() const { return active; }
    int32_t hoveredCar = -1;
    int32_t clickedCar = -1;
    const std::string& GetStartLabel() const { return startLabel; }
    const Vec4& GetEyePosition() const { return eye; }
    const Vec4& GetHullMin() const { return hullMin; }
    const Vec4& GetHullMax() const { return hullMax; }
    uint32_t GetHullTriangles() const { return hullTriangles; }
    CameraFirstPerson* GetCamera() const { return camera.get(); }
    FirstPersonPointer& GetPointer() { return pointer; }
    size_t GetHiddenAvatarCount() const { return hiddenAvatars.size(); }

private:
    bool BuildInteriorCollision(SceneInterior& interior);
    void HideAvatars(EntityCinematic* cinematic);

    std::unique_ptr<CameraFirstPerson> camera;
    Camera* previousCamera = nullptr;
    EntityCinematic* cinematic = nullptr;
    CharacterProbe* capsule = nullptr;
    const SceneInterior* builtInterior = nullptr;
    uint32_t collisionBody = 0xFFFFFFFFu;
    std::vector<uint32_t> walkableBodies;
    FirstPersonPointer pointer;
    std::vector<uint32_t> rayBodies;
    std::vector<int32_t> rayIndices;
    // The movie slot whose branch is shown (its flags), the sprites changed and their
    // visibility before.
    uint32_t* branchSlotPause = nullptr;
    std::vector<std::pair<FlashSprite*, bool>> changedSprites;
    std::vector<std::pair<Entity*, bool>> hiddenAvatars;
    Vec4 eye{0, 0, 0, 1};
    Vec4 hullMin{0, 0, 0, 1}, hullMax{0, 0, 0, 1};
    uint32_t hullTriangles = 0;
    std::string startLabel = "<none>";
    bool active = false;
    bool savedMoviesSuspended = false;
};
