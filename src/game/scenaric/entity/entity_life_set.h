#pragma once
// A life set ("LSET") brings a place to life with small ambient scenes: up to 10 groups of
// candidate cinematics, each with its placements, the day periods it may play in and a few
// flags. Made current by the life-set manager, it draws a number of scenes between its
// minimum and maximum, picks one candidate per group and starts a copy of each chosen
// cinematic at one of its placements, relative to its own transform.

#include "game/scenaric/entity/entity.h"

#include <cstdint>

class MngLifeSet;

class EntityLifeSet : public Entity {
public:
    static constexpr uint32_t kMaxGroups = 10;
    static constexpr uint32_t kMaxCandidates = 10;
    static constexpr uint32_t kMaxPlacements = 10;
    static constexpr uint32_t kMaxScenes = 10;
    static constexpr uint32_t kPlacementSize = 40;

    struct Candidate {
        uint8_t mandatory = 0;
        uint8_t randomStart = 0;
        uint8_t spareFlag = 0;
        uint32_t periodMask = 0;
        // Quaternion, position and 12 unread bytes each, in the record.
        const uint8_t* placements[kMaxPlacements] = {};
        uint32_t placementCount = 0;
        // The key slot in the record until resolved, then the cinematic template (or null).
        uint8_t* cinematicSlot = nullptr;
        const Entity* cinematic = nullptr;
        uint32_t spareValue = 2;
    };
    struct Group {
        Candidate candidates[kMaxCandidates];
        uint32_t candidateCount = 0;
    };

    ~EntityLifeSet() override;

    void ResolveReferences(ScenaricBank* bank, uint32_t count) override;
    void ReleaseSpawned() override;
    void Deactivate() override;
    void Update(void* context, float dt, double time) override;
    // Groups, candidates and placements beyond 10 are read past and dropped.
    void ReadSerialized(RecordCursor& cursor) override;
    void SetIntValue(const uint8_t* data, uint32_t size) override;
    void CopyTo(Entity& copy) const override;

    // Spawns scenes within the budget (the manager frees more when it can); answers how many
    // were added to the spawned scenes.
    int32_t SpawnScenes(MngLifeSet* manager, int32_t budget);
    // Where a scene of the candidate plays: the placement (none: -1) in this life set's frame,
    // the floating origin taken off.
    Matrix44 PlacementMatrix(const Candidate& candidate, int32_t placement) const;
    // Stops and destroys every spawned scene; answers how many there were.
    int32_t ReleaseScenes();

    uint8_t automatic = 0;
    uint8_t started = 0;
    int32_t minimumScenes = -1;
    int32_t maximumScenes = 0;
    Group groups[kMaxGroups];
    uint32_t groupCount = 0;
    uint32_t currentPeriod = 0;
    uint32_t spawnedCount = 0;
    Entity* spawned[kMaxScenes] = {};

private:
    bool SpawnCandidate(const Candidate& candidate);
};
