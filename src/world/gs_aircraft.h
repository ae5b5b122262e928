#pragma once
// The aircraft: closed flight loops of cubic Bezier segments built from the scenario's path
// points, a speed curve and a pitch curve along the loop parameter, the aircraft spaced along
// each path, and each aircraft's flight (speed, position, bank and pitch) along its loop.

#include "core/matrix44.h"
#include "core/vec4.h"
#include "game_system.h"

#include <cstdint>
#include <memory>
#include <vector>

// A piecewise-linear function of the loop parameter: at most 10 keys in increasing u.
class KeyCurve {
public:
    static constexpr uint32_t kMaxKeys = 10;

    // Ignored when full or when a key of exactly that u exists.
    void AddKey(float u, float value);
    float Evaluate(float u) const;
    uint32_t GetKeyCount() const { return count; }
    void Clear() { count = 0; }

private:
    struct Key {
        float u, value;
    };
    Key keys[kMaxKeys] = {};
    uint32_t count = 0;
};

// A point of a path: its entity's matrix (box half-extents in the first three rows, the
// position in the fourth) and its kind.
struct AircraftPathPoint {
    static constexpr int32_t kPlain = 0;
    static constexpr int32_t kRandom = 1;
    static constexpr int32_t kTrigger = 2;
    static constexpr int32_t kResume = 3;
    Matrix44 matrix;
    int32_t kind = kPlain;
};

// A path as the scenario describes it.
struct AircraftPathDesc {
    std::vector<AircraftPathPoint> points;
    int32_t modelGroup = 0;
    float spacingMin = 0.0f, spacingMax = 0.0f;
    float speedA = 0.0f, speedB = 0.0f;
};

class AircraftPath {
public:
    static constexpr uint32_t kMaxPathPoints = 25;

    // Builds the loop; random points are drawn in their boxes when `randomise` is set.
    void Build(const AircraftPathDesc& desc, bool randomise);
    // Position and unit tangent at u.
    void Evaluate(float u, Vec4* position, Vec4* tangent) const;

    uint32_t GetPointCount() const { return count; }
    const Vec4& GetPoint(uint32_t i) const { return points[i]; }
    const Vec4* GetSegment(uint32_t i) const { return segments[i]; }
    float GetU(uint32_t i) const { return u[i]; }
    float GetLength() const { return length; }
    int32_t GetTrackEnd() const { return trackEnd; }
    int32_t GetTrigger() const { return trigger; }
    int32_t GetResume() const { return resume; }
    const KeyCurve& GetSpeedCurve() const { return speedCurve; }
    const KeyCurve& GetPitchCurve() const { return pitchCurve; }

private:
    Vec4 points[kMaxPathPoints];
    uint32_t count = 0;
    Vec4 segments[kMaxPathPoints][4];
    float segmentLengths[kMaxPathPoints] = {};
    float u[kMaxPathPoints + 1] = {};
    float length = 0.0f;
    int32_t trackEnd = -1, trigger = -1, resume = -1;
    KeyCurve speedCurve, pitchCurve;
};

// One aircraft flying its own copy of a group's path.
struct Aircraft {
    AircraftPath path;
    float u = 0.0f;
    float speed = 0.0f;
    float bank = 0.0f;
    bool onTrack = false;
    Matrix44 world;

    // One frame: the group path's length and speed curve drive it; the camera position decides
    // whether it banks.
    void Update(float dt, const AircraftPath& group, const Vec4& camera);
};

// Where aircraft are placed along a loop of length L: d = draw x (max - min) + min, then
// d += the same while fewer than 20 and L - min > d.
template <class Draw>
std::vector<float> AircraftSpacing(float length, float minimum, float maximum, Draw draw)
{
    std::vector<float> places;
    float d = draw() * (maximum - minimum) + minimum;
    while (places.size() < 20 && length - minimum > d) {
        places.push_back(d);
        d = d + draw() * (maximum - minimum) + minimum;
    }
    return places;
}

class GSAircraft : public GameSystem {
public:
    static constexpr uint32_t kMaxGroups = 10;
    static constexpr uint32_t kMaxPerGroup = 20;

    struct Group {
        AircraftPath path;
        AircraftPathDesc desc;
        std::vector<std::unique_ptr<Aircraft>> aircraft;
    };

    GSAircraft();
    ~GSAircraft() override;

    const char* GetName() const override { return "Service : Aircraft"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float time, float delta) override;
    void Release() override;

    // Builds the groups of the paths (3 to 24 points, at most 10) and spaces the aircraft
    // along them; runs once until the next release. The models of the two groups are counted.
    void Spawn(const std::vector<AircraftPathDesc>& paths, const uint32_t modelCounts[2]);
    bool IsSpawned() const { return spawned != 0; }
    uint32_t GetGroupCount() const { return uint32_t(groups.size()); }
    Group& GetGroup(uint32_t n) { return *groups[n]; }
    Aircraft* Find(uint32_t index) const;

private:
    std::vector<std::unique_ptr<Group>> groups;
    uint8_t spawned = 0;
};

extern GSAircraft* gpAircraft;
