#pragma once
// The lateral planner of the opponent navigation: over the next stretch of the racing line it
// predicts which lateral intervals of the road the other road users (the occupants of the
// road and junction buckets) will cover while the car drives each line segment, searches a
// lateral with enough free width over four braking distances and writes it into the line's
// points; it aims at a chase target or at the player to block, and reports a blocked
// corridor (a full stop when a police road block is in the way).

#include <cstddef>
#include <cstdint>
#include <vector>

class AiOptPath;
class AiOptPathTracker;
class AiVehNavOpponent;
class AiVehicle;
class GameObject;
class NavPathOpponent;
struct AiRoadPos;

// One edge of an occupied lateral interval.
struct AiLateralBand {
    static constexpr int32_t kStart = 1, kEnd = 2;
    float lateral = 0.0f;
    float fracFrom = 0.0f; // where along the road the occupant is expected
    float fracTo = 0.0f;
    float time = -1.0f; // time to contact (s): -1 not computed, 0 on the car's own segment
    int32_t kind = kStart;
};

// What the planner knows of one segment of the racing line: its road stretch, when the car
// gets there and the lateral bands occupied meanwhile, sorted by lateral in start/end pairs.
struct AiLateralEntry {
    static constexpr int32_t kNoRoad = -1;
    static constexpr float kNoPreference = -1024.0f;
    static constexpr size_t kReservedBands = 8;
    static constexpr size_t kMaxBands = 1632;
    // An entry holding more records than this takes no further band.
    static constexpr size_t kBandLimit = 1630;
    static constexpr size_t kMaxOccupants = 24;

    // Empties the entry (keeping the reserved room).
    void Clear();
    void Reserve();
    // Inserts the band [start, end] with its fraction range and time, merging it with the
    // bands it meets: a merged band keeps the smaller fracFrom and time and the larger fracTo.
    void AddBand(float start, float end, float fracFrom, float fracTo, float time);
    // Lists a moving occupant once; a full list takes no more.
    void AddOccupant(const GameObject* occupant);
    // Copies another entry without giving up this one's reserved room.
    void CopyFrom(const AiLateralEntry& other);

    int32_t roadId = kNoRoad;
    bool forward = true;
    float fracStart = -1.0f;
    float obstacleFrom = -1.0f;
    float obstacleTo = -1.0f;
    float fracEnd = -1.0f;
    float timeStart = 0.0f;
    float timeEnd = 0.0f;
    float preferredLateral = kNoPreference;
    std::vector<AiLateralBand> bands;
    std::vector<const GameObject*> occupants;
};

class AiLateralPlanner {
public:
    static constexpr int32_t kEntries = 32;

    // Where a corridor probe starts: a place, its road position, its lateral (raw and, when
    // set, optimised) and the car's speed.
    struct Probe {
        const AiRoadPos* roadPosition = nullptr;
        float lateral = 0.0f;
        float optimisedLateral = kNoLateral;
        float speed = 0.0f;
    };
    static constexpr float kNoLateral = -1024.0f;

    void Attach(AiVehNavOpponent* nav, AiVehicle* vehicle, AiOptPath* path, NavPathOpponent* navPath,
                AiOptPathTracker* tracking);
    void Reset();
    void Release();
    // Rebuilds the entries from the line and the occupants; true when an entry holds a band
    // or a preferred lateral in [-1, 1].
    bool CollectObstacles();
    // Probes the corridor over four braking distances and writes laterals into the line;
    // false when blocked (mustStop: a road block is among the blockers).
    bool CheckCorridor(bool& mustStop);

    // The steps, open to the tests.
    bool PrepareEntry(int32_t i, int32_t k0, int32_t k1);
    float TimeToPoint(int32_t k) const;
    bool OverlapsStretch(int32_t i, float from, float to, float speed, float length);
    bool IgnoreChaseTarget(const GameObject& occupant, AiLateralEntry* entry);
    void AddRoadRun(int32_t a);
    void AddRoadObstacles(int32_t k0, int32_t k1, int32_t i);
    void AddOwnRoadObstacles();
    void AddJunctionObstacles(int32_t junctionId, int32_t k);
    bool ProbeStretch(int32_t start, float distance, const Probe& probe, float* covered, int32_t* last,
                      bool* mustStop);
    bool IsLateralFree(int32_t i, const Probe& probe, int32_t next) const;
    bool ChooseLateral(const AiLateralEntry& merged, int32_t row, float current, float* out) const;
    static bool MergeEntries(AiLateralEntry& a, const AiLateralEntry& b);

    // The car's speed as the times use it: never below 1 mm/s, so that a car at a standstill
    // still gets finite times.
    float CarSpeed() const;
    // The width factor of the needed room: 3 on autopilot, else the steering security factor
    // times 4 for a held car or 2.
    float RoomFactor() const;
    // 3 on autopilot, 4 for a held car, else 2.
    float RoomMultiplier() const;
    bool OnAutopilot() const;

    AiVehNavOpponent* nav = nullptr;
    AiVehicle* vehicle = nullptr;
    AiOptPathTracker* tracking = nullptr;
    AiOptPath* path = nullptr;
    NavPathOpponent* navPath = nullptr;
    AiLateralEntry entries[kEntries];

private:
    void AddPredictedBand(int32_t i, const GameObject& occupant, float margin, float time);
    void AddBandToRoad(int32_t roadId, float start, float end);
    void AddBandToAll(float start, float end);
    bool IsOwnCar(const GameObject& occupant) const;
    bool CarOnRoad() const;
    bool BlocksPlayer(const GameObject& occupant, bool forward) const;
    float SpeedCap(int32_t k0, int32_t k1) const;

    AiLateralEntry merged_;
};
