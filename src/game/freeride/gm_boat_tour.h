#pragma once
// The boat tour (game mode 28, "BOATTOUR"): a boat follows a path across the sea while the
// steady camera rides along. Path, boat and camera anchor come from the system's own tour
// bank, "ruvane_data/boattour.bnk". The mode never ends by itself: the boat stops at the
// path's end and the player leaves by a mode request.

#include "core/matrix44.h"
#include "core/tcb_spline.h"
#include "game/gm_world.h"
#include "game/scenaric/scenaric_bank.h"

#include <cstdint>
#include <deque>
#include <vector>

class CameraSteadyCam;
class Entity;

// What the mode reads of a boat tour entity of the bank: its path (the last key's time is its
// end), its ready flag and tour value, the first entry of its boat list and that of its camera
// anchor list (the anchor's local matrix places the camera relative to the path frame).
struct BoatTourEntry {
    TcbSpline path;
    bool ready = true;
    int32_t tourValue = 0;
    Entity* boat = nullptr;
    bool boatReady = true;
    // A boat the bank already put in play; else the mode spawns a copy through its actors.
    bool boatLive = true;
    int32_t boatKind = 0;
    bool hasAnchor = false;
    Matrix44 anchor;
};

// The path frame at parameter t: row 2 the normalised negated tangent F (zero for a zero
// tangent), row 0 = up x F, row 1 = F x row 0, row 3 the position.
Matrix44 BoatTourFrame(const TcbSpline& path, float t);

// Where the steady camera stands for an anchor on a frame and the heading it looks along.
struct SteadyCameraAim {
    Vec4 position;
    float heading = 0.0f;
};
SteadyCameraAim ComputeSteadyCameraAim(const Matrix44& anchor, const Matrix44& frame);

class GMBoatTour : public GameModeWorldBase {
public:
    static constexpr const char* kBankSource = "ruvane_data/boattour";
    static constexpr uint32_t kFadeFlags = 39;
    static constexpr int32_t kSteadyCameraView = 12;
    static constexpr int32_t kChosenTour = 3;
    static constexpr float kDefaultSpeed = 50.0f;
    static constexpr float kFastBoatSpeed = 50.0f;
    static constexpr float kSlowBoatSpeed = 5.0f;

    GMBoatTour();
    ~GMBoatTour() override;

    bool Init(EngineInstance* instance) override;
    void Start() override;
    void Update(float delta, float time) override;
    void Stop() override;
    void Release() override;

    // The tours of the bank in its entity order (the bank loader fills them; tests too).
    std::vector<BoatTourEntry*>& GetTours() { return tours; }
    // The tour bank, and its boat tour entities taken as the tours (after its activation).
    ScenaricBank& GetBank() { return bank; }
    void TakeBankTours();
    // The fourth tour whose tour value is 0; null without one.
    BoatTourEntry* ChooseTour() const;
    // The camera the mode drives (the steady camera of view 12), for tests without the camera
    // service.
    void SetSteadyCamera(CameraSteadyCam* camera) { steadyCamera = camera; }

    BoatTourEntry* GetTour() const { return tour; }
    Entity* GetBoat() const { return boat; }
    float GetTravelled() const { return travelled; }
    float GetSpeed() const { return speed; }

private:
    ScenaricBank bank;
    void AimSteadyCamera(const Matrix44& frame, bool first);
    bool IsSteadyCameraActive() const;

    std::vector<BoatTourEntry*> tours;
    // The entries read from the bank's tours (a deque keeps them in place).
    std::deque<BoatTourEntry> bankTours;
    BoatTourEntry* tour = nullptr;
    float travelled = 0.0f;
    float speed = kDefaultSpeed;
    Entity* boat = nullptr;
    CameraSteadyCam* steadyCamera = nullptr;
};
