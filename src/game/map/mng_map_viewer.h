#pragma once
// The map viewer: owns the centre of the top-down map and moves it by the scroll actions, the
// mouse at the screen edges, dragging with a glide, and animated moves, clamped to the island
// per zoom level. The map mode keeps it open; the lobby opens and closes it over its own
// screen with fades.

#include "core/vec4.h"
#include "game_system.h"

#include <cstdint>
#include <functional>

class Camera;
class CameraGPS;
class MngSpots;
class FlashPlayer;

// What one scroll step reads of the input: the mouse (normalized, y down), its button pressed
// this frame or held, the four scroll actions (0..1), and whether a movie of level 1 runs
// unpaused (the editor's cursor is not built: it is never active).
struct MapScrollInput {
    float mouse[2] = {0.5f, 0.5f};
    bool pressed = false;
    bool held = false;
    float right = 0.0f, left = 0.0f, up = 0.0f, down = 0.0f;
    bool levelOneRunning = true;
};
// Reads the flash cursor and the MAP_ actions of the first player configuration.
MapScrollInput ReadMapScrollInput();
// The value (0..1) of an action of the first player configuration, 0 without it.
float MapActionValue(const char* name);

struct MapScrollController {
    float minSpeed = 500.0f;
    float maxSpeed = 2000.0f;
    uint8_t scrollingOn = 1;
    uint8_t scrolled = 0;
    uint8_t edgeArmed = 0;
    Vec4* centre = nullptr;
    // Pan limits (min x, min z, max x, max z) of levels 2 and 3, of level 4 and of level 5.
    float rectangle[4] = {3072.0f, 3072.0f, 64512.0f, 52224.0f};
    float rectangle4[4] = {-616.0f, 384.0f, 68200.0f, 54912.0f};
    float rectangle5[4] = {384.0f, 384.0f, 67200.0f, 54912.0f};
    // The map cursor's request to scroll at an edge, consumed each step.
    float edgeAxes[2] = {};
    Vec4 moveStart{}, moveTarget{}, moveVelocity{};
    float moveElapsed = -1.0f;
    float moveDuration = 0.0f;
    Vec4 grabPoint{};
    float dragVelocity[2] = {};

    bool IsMoving() const { return moveElapsed >= 0.0f; }
};

class MngMapViewer : public Manager {
public:
    enum State : int32_t {
        kClosed = 0,
        kOpen = 1,
        kClosingWaitWorld = 2,
        kClosingFade = 3,
        kOpeningFade = 4,
        kOpened = 5,
    };
    static constexpr float kFadeSeconds = 0.5f;
    static constexpr uint32_t kMaskIntra = 0x1FFDEA;
    static constexpr uint32_t kMaskInter = 0x1FF9EA;
    static constexpr uint32_t kMaskLobby = 0x1FF5EA;

    explicit MngMapViewer(int32_t initialState = kClosed);
    ~MngMapViewer() override;
    MngMapViewer(const MngMapViewer&) = delete;
    MngMapViewer& operator=(const MngMapViewer&) = delete;

    const char* GetName() const override { return "MngMapViewer"; }
    void Update(float delta, float time) override;
    void Stop() override;
    void Release() override;

    // The zoom factor of a map level: 1 gives 0 (no scrolling), 3 gives 2, 5 gives 0.1, else 1.
    static float ZoomFactor(int32_t level);
    // The scroll speed of an action value: 0 below 0.3, else from the minimum to the maximum.
    float ActionSpeed(float value) const;

    // An animated move of the centre to the target over the duration.
    void MoveTo(const Vec4& target, float duration);
    // The lobby's binding of the viewer to an entry's spot and its movie.
    void Bind(const uint8_t* entrySpot, const Vec4* entryPosition, FlashPlayer* movie);
    // Movie messages: true when the code is the viewer's (the host mode then adds its own).
    bool OnFlashMessage(uint32_t code);

    // One scroll step for the map camera's state (level, whether it changes level and from
    // which, and its transition progress).
    void ScrollStep(float dt, const MapScrollInput& input, int32_t level, bool changing, int32_t fromLevel,
                    float progress);
    // The ground reference under a screen point for dragging (only differences count); false
    // without a current game camera or for a ray along the ground.
    bool GroundReference(float u, float v, Vec4* out) const;

    // The open and close sequences the fades end with.
    void RunOpenSequence();
    // The streaming manager's spot-bank switches (nothing without one).
    static void SetSpotBankStreaming(bool on);
    void RunCloseSequence();
    void RestoreFilters();

    int32_t state = kClosed;
    FlashPlayer* hostMovie = nullptr;
    const uint8_t* entry = nullptr;
    Vec4 entryPosition{0, 0, 0, 1};
    const uint8_t* secondEntry = nullptr;
    Vec4 centre{0, 0, 0, 1};
    uint8_t moveRequested = 0;
    Vec4 moveTarget{0, 0, 0, 1};
    uint8_t filtersSaved = 0;
    uint8_t savedFilter = 0;
    uint32_t savedMask = 0;
    uint8_t copyCentreToSpots = 1;
    uint8_t interactionOff = 0;
    MapScrollController scroll;
    // The map camera the viewer drives (the camera service's view 3 by default).
    CameraGPS* camera = nullptr;
    // The camera that was current when the viewer opened, current again when it closes.
    Camera* savedCamera = nullptr;
    // The spot manager the viewer switches (the running one by default).
    MngSpots* spots = nullptr;
    // The lobby's start of a challenge entry the viewer closes over (filled by the lobby,
    // which owns the viewer there; empty elsewhere).
    std::function<bool()> startChallengeEntry;

private:
    bool grabValid = false;
    CameraGPS* MapCamera() const;
    MngSpots* Spots() const;
    // The spot list filtered anew after the map filter changed.
    void RefilterSpots() const;
    // Sun flare, tall grass and the power lines, off while the map lies over the world.
    static void ShowWorldOverlays(bool on);
    void SetMapQuit(int32_t value) const;
    void ClampCentre(const float rect[4]);
};

// The viewer that lives (null when none), and its scroll controller.
extern MngMapViewer* gpMapViewer;
extern MapScrollController* gpMapScrollController;
// The position the car-state service streams at while a viewer is open: the move target while
// a move was requested, else the centre. False when no viewer is open.
bool MapViewerStreamPosition(Vec4* out);
