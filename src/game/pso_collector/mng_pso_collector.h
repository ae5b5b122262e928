#pragma once
// The pipeline-state collector ("PSOCollector"): a free-ride manager that plays by itself so
// that the renderer meets every pipeline state before players drive. It cuts the road network
// into road sectors, jumps the player's car to the nearest one not yet visited, waits for the
// world to stream in, then looks around with every camera or lets the autopilot drive towards
// roads with unvisited sectors; every third stop brings the next car of the database with a
// random look. Progress (visited sectors, the car position) lives in "pso_collector.bin" in
// the save folder's "cache", so that a later run resumes.

#include "core/matrix44.h"
#include "game_system.h"

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

class AiRoadMap;
struct AiJunction;
struct AiRoad;
class CarState;

// Set by the "psocollect" option: free ride registers the collector.
extern bool gPsoCollectorEnabled;

struct PsoRoadInfo {
    float length = 0.0f;
    std::vector<uint64_t> sectorKeys;
};

struct PsoRoadSector {
    int32_t roadId = 0;
    int32_t segment = 0;
    int32_t piece = 0;
    Vec4 position;
};

enum PsoCrawlState : int32_t {
    kPsoWarmUp = 0,
    kPsoNextStop = 1,
    kPsoSettle = 2,
    kPsoDrive = 3,
    kPsoLookAround = 4,
    kPsoComplete = 5,
};

// The road-sector key of a world point (area x, area z, sector x, sector z, 16 bits each from
// the top); false off the grid.
bool PsoRoadSectorKey(const Vec4& position, uint64_t& key);

class MngPSOCollector : public Manager {
public:
    static constexpr const char* kFileName = "pso_collector.bin";
    static constexpr uint8_t kMagic[8] = {'R', 'V', 'P', 'C', 'O', 'L', 0x00, 0x01};

    MngPSOCollector();
    ~MngPSOCollector() override;

    const char* GetName() const override { return "PSOCollector"; }
    void Update(float delta, float time) override;
    bool Init(EngineInstance*) override { return true; }
    void Start() override;

    void Load();
    void Save() const;
    // The cut of the road network (once roads exist): every road's length and keys, and the
    // place where each road sector was first reached on a drivable road.
    void BuildRoadSectors(const AiRoadMap& map);
    int32_t UnvisitedCount(int32_t roadId) const;
    // The roads from junction S to the nearest road with unvisited sectors into `route`.
    bool FindRoute(const AiJunction* start);

    float elapsed = 0.0f;
    float nextProgressLog = 30.0f;
    float nextCameraChange = 20.0f;
    float nextSave = 120.0f;
    float distance = 0.0f;
    bool autopilotOn = false;
    float stateTime = 0.0f;
    Vec4 lastPosition;
    uint64_t psoCountAtStart = 0;
    uint64_t psoCountAtLastLog = 0;
    float distanceAtLastLog = 0.0f;
    std::map<int32_t, PsoRoadInfo> roads;
    std::map<uint64_t, PsoRoadSector> roadSectors;
    std::set<uint64_t> visited;
    int32_t lastRoadId = 0;
    std::vector<int32_t> route;
    int32_t state = kPsoWarmUp;
    float settleTime = 0.0f;
    float distanceAtStopStart = 0.0f;
    Vec4 stopStartPosition;
    uint32_t stops = 0;
    int32_t lookCount = 0;
    std::vector<int32_t> carIds;
    uint64_t carCursor = 0;
    std::mt19937 random;
    std::string appearanceText;
    int64_t lastFrameNs = 0;
    int64_t stopStartNs = 0;
    float settleSeconds = 0.0f;
    Matrix44 jumpTransform;
    float longestFrame = 0.0f;
    // Where the progress file lies; the save folder's "cache" unless set before the start.
    std::string progressPath;

private:
    void SetState(int32_t next);
    bool JumpToNearestSector(const Vec4& position);
    void SpawnNextCar(const Matrix44& transform);
    void ChooseAppearance(CarState& car, int32_t carId, int32_t rim);
    void SwitchAutopilot(bool on);
    void ChooseNextRoad();
    void Drive(const Vec4& position, int64_t now);
    void LogStopTiming(int64_t now) const;
    void LogProgress();
    void SaveAll() const;
    int32_t RandomInt(int32_t lo, int32_t hi);
};
