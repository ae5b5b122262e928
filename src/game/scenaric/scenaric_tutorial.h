#pragma once
// The scripted first-play tutorial and the extra-challenge cinematics pack as the scenario
// service holds them. Their steps come with the tutorial; until then the tutorial never runs,
// blocks no spot and takes no event, and the pack loads nothing. The driver IK offsets are
// game/scenaric/ik_offset_db.

#include "game/scenaric/ik_offset_db.h"

#include <cstdint>

class SpotTable;
struct ScenaricBank;

class ScenaricTutorial {
public:
    bool IsRunning() const { return false; }
    // Back to the tutorial's first step.
    void Reset() {}
    bool IsSpotBlocked(const uint8_t*) const { return false; }
    // Its spots are found again in the world table.
    void ResolveSpots(const SpotTable&) {}
    void Update(float) {}
    void OnHomeEntered() {}
    void OnDealerEntered() {}
    void OnChallengeEntered() {}
    void OnRealtorEntered() {}
    // The player confirmed the avatar in the dressing step.
    void OnAvatarConfirmed() {}
    // The intro has ended: the tutorial moves to its next step, which asks for its mode.
    void OnIntroDone() {}
};

struct ExtraChallengeCinematics {
    int32_t state = 0;
    int32_t kind = 0;
    void LoadIntro() {}
    void Release() {}
};
