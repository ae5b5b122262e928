#pragma once
// The aircraft: closed flight loops of cubic Bezier segments built from the scenario's path
// points, a speed curve and a pitch curve along the loop parameter, the aircraft spaced along
// each path, and each aircraft's flight (speed, position, bank and pitch) along its loop.

#include "core/key_curve.h"
#include "core/matrix44.h"
#include "core/vec4.h"
#include "game/cinematic/cinematic_player.h"
#include "game_system.h"
#include "world/population_models.h"

#include <cstdint>
#include <memory>
#include <vector>

class AudioClient;
class AudioDispatcherPlaybackSoundInstance;
class AudioSampleData;
class EntityAircraft;
class EntityAircraftPath;
class EntityCinematic;
class MngActor;

// The curves of the loop parameter: at most 10 keys in increasing u.
using AircraftKeyCurve = KeyCurve<10>;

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
    const AircraftKeyCurve& GetSpeedCurve() const { return speedCurve; }
    const AircraftKeyCurve& GetPitchCurve() const { return pitchCurve; }

private:
    Vec4 points[kMaxPathPoints];
    uint32_t count = 0;
    Vec4 segments[kMaxPathPoints][4];
    float segmentLengths[kMaxPathPoints] = {};
    float u[kMaxPathPoints + 1] = {};
    float length = 0.0f;
    int32_t trackEnd = -1, trigger = -1, resume = -1;
    AircraftKeyCurve speedCurve, pitchCurve;
};

struct AircraftPathGroup;

// One aircraft flying its own copy of a group's path, driving its entity and its sound.
struct Aircraft : public CinematicPlayer {
    // State bits.
    static constexpr uint8_t kCinematicHandled = 0x01;
    static constexpr uint8_t kBeenOnTrack = 0x02;
    static constexpr uint8_t kApproachChecked = 0x04;
    static constexpr uint8_t kSelectSample = 0x08;
    static constexpr uint8_t kDrivenByCinematic = 0x10;
    static constexpr uint8_t kCounted = 0x20;

    Aircraft() = default;
    Aircraft(const Aircraft&) = delete;
    Aircraft& operator=(const Aircraft&) = delete;
    // Stops the sound at once and frees its instance.
    ~Aircraft() override;

    AircraftPath path;
    float u = 0.0f;
    float speed = 0.0f;
    float bank = 0.0f;
    bool onTrack = false;
    uint8_t state = kSelectSample;
    Matrix44 world;
    EntityAircraft* entity = nullptr;
    AudioDispatcherPlaybackSoundInstance* sound = nullptr;
    const AudioSampleData* airborneSample = nullptr;
    const AudioSampleData* trackSample = nullptr;

    // One frame: the group path's length and speed curve drive it; the camera position decides
    // whether it banks. With its group the frame also places the entity, updates the sound,
    // counts the approach of the group's landing cinematic, hands the aircraft to it at the
    // trigger point and keeps it on the ground along the track.
    void Update(float dt, const AircraftPath& group, const Vec4& camera, AircraftPathGroup* owner = nullptr);
    // The sound follows the entity; a change between track and air selects the other sample.
    void UpdateSound();
    // The cinematic's end (event 3) gives the aircraft back to its path.
    bool OnCinematicEvent(int32_t event, EntityCinematic* cinematic) override;

private:
    void UpdateApproach(AircraftPathGroup& owner);
    void UpdateCinematicTrigger(AircraftPathGroup& owner, float trackEndU);
};

// A path of the world aircraft bank: its entity, how many points it lists (with or without
// their point entity), its description, its landing cinematic and its engine samples (on the
// track and airborne).
struct AircraftRoute {
    const EntityAircraftPath* entity = nullptr;
    uint32_t listedPoints = 0;
    AircraftPathDesc desc;
    EntityCinematic* cinematic = nullptr;
    const AudioSampleData* trackSample = nullptr;
    const AudioSampleData* airborneSample = nullptr;
};

// What the scenario's banks hold for the aircraft: the aircraft pack's models and the world
// aircraft bank's paths, each in its bank's order.
struct AircraftPopulation {
    std::vector<PopulationModel<EntityAircraft>> models;
    std::vector<AircraftRoute> routes;
};

// The aircraft of one path: the path's own loop without random points (its length and speed
// curve drive every aircraft of the group), its landing cinematic and the number of aircraft
// approaching or inside the landing while it plays.
struct AircraftPathGroup {
    AircraftPath path;
    AircraftPathDesc desc;
    const EntityAircraftPath* pathEntity = nullptr;
    EntityCinematic* cinematic = nullptr;
    const AudioSampleData* trackSample = nullptr;
    const AudioSampleData* airborneSample = nullptr;
    int32_t counter = 0;
    std::vector<std::unique_ptr<Aircraft>> aircraft;
};

// While a group's landing cinematic plays: its sounds (and its clock) are held past three
// quarters of it while another aircraft is counted on its approach, and given back once none is.
void ApplyLandingSoundRule(AircraftPathGroup& group);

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

    static constexpr uint32_t kModelGroups = 2;
    static constexpr uint32_t kModelsPerGroup = 10;
    using Group = AircraftPathGroup;

    GSAircraft();
    ~GSAircraft() override;

    const char* GetName() const override { return "Service : Aircraft"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float time, float delta) override;
    void Draw(float delta) override;
    void Release() override;
    void DrawDebug(float delta) override;

    // Once until the next release, when the scenario service exists: the models of the two
    // groups from the aircraft pack bank, a group for each path of the world aircraft bank
    // (3 to 24 points, at most 10) and the aircraft spaced along each.
    void Spawn();
    bool IsSpawned() const { return spawned != 0; }
    // Entering the map screen pins the models' detail level and switches their map shader;
    // leaving gives both back.
    void SetMapView(bool on);
    bool IsMapView() const { return mapView; }
    uint32_t GetModelCount(uint32_t group) const { return group < kModelGroups ? modelCounts[group] : 0; }
    MngActor& GetActors() { return *actors; }
    AudioClient* GetAudioClient() const { return client; }
    uint32_t GetGroupCount() const { return uint32_t(groups.size()); }
    Group& GetGroup(uint32_t n) { return *groups[n]; }
    // The aircraft of a global index counted over the groups in order, or null.
    Aircraft* Find(uint32_t index) const;

    // The panel's "Draw aircrafts" switch.
    uint8_t drawSwitch = 1;

private:
    bool mapView = false;
    void SpawnAlong(Group& group);
    // Places the camera behind the aircraft at the focus distance.
    void FocusCamera(const Aircraft& aircraft) const;

    std::vector<std::unique_ptr<Group>> groups;
    // The live copies of the aircraft, made by the scenario service (null without one).
    MngActor* actors = nullptr;
    EntityAircraft* models[kModelGroups][kModelsPerGroup] = {};
    uint32_t modelCounts[kModelGroups] = {};
    AudioClient* client = nullptr;
    uint8_t spawned = 0;
    // The debug panel's camera focus.
    int32_t focusIndex = 0;
    float focusDistance = 60.0f;
    bool follow = false;
};

extern GSAircraft* gpAircraft;
