#pragma once
// The route tracer: one road route per pair of consecutive checkpoints of a race (and the
// lap-closing one), their lengths for the race distance, and every frame a red ribbon over the
// part of the route the map camera sees, with fewer points the further the map is zoomed out.
// Where the checkpoints come from is the subclass's: the map screens take the spot manager's
// selected challenge, the instant-challenge editor its edited challenge.

#include "ai/ai_road_pos.h"
#include "ai/ai_route_request.h"
#include "core/vec4.h"
#include "game_system.h"
#include "world/gs_world_streaming.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class GameModeDescription;
class MngSpots;
class OverlayDrawList;
class DrawList;

// A checkpoint of a traced route: its road position and the t the nearest-road look-up found,
// which a position takes back before it is routed.
struct TracRoadCheckpoint {
    AiRoadPos position;
    float snappedT = 0.0f;
};

// A test seam: what the tracer reads of its neighbours; each hook may be null (the default stated).
struct TracRoadTestSeam {
    // The map camera's zoom level (default: the GPS camera's, 4 without one).
    int32_t (*mapZoom)() = nullptr;
    // Distance from the active camera to its target (default: the camera service's active
    // camera, 665 without one).
    float (*cameraDistance)() = nullptr;
    // The world point under a normalised screen point (default: the map's picking).
    Vec4 (*pickWorldPoint)(float u, float v) = nullptr;
    // The floating origin when the origin service follows one (default: none).
    bool (*floatingOrigin)(Vec4* origin) = nullptr;
    // The running mode's id (default: the engine instance's).
    int32_t (*modeId)() = nullptr;
    // Hands the ribbon to render scene 43 (default: the render service's scene).
    void (*submit)(DrawList* list) = nullptr;
    // The player's unit setting, 1 imperial (default: the player data's).
    int32_t (*unitSetting)() = nullptr;
    // A database text of string table 0 (default: the game database's).
    const char* (*databaseText)(uint64_t hashcode) = nullptr;
};
TracRoadTestSeam& GetTracRoadTestSeam();

class MngTracRoad;
// The tracer of the running mode, null when none.
inline MngTracRoad* gpMngTracRoad = nullptr;

class MngTracRoad : public Manager, public StreamingCallback {
public:
    static constexpr int32_t kSegments = 101;
    static constexpr int32_t kMaxPoints = 400;
    static constexpr uint32_t kMaxStrips = 550;
    static constexpr uint32_t kMaxVertices = 4500;
    static constexpr uint64_t kKilometreText = 6339587;
    static constexpr uint64_t kMileText = 6239587;

    MngTracRoad();
    ~MngTracRoad() override;
    const char* GetName() const override { return "TracRoad"; }
    void Update(float delta, float time) override;
    bool Init(EngineInstance* instance) override;
    void Start() override {}
    // The post-update phase: submits the ribbon.
    void Draw() override;
    void Stop() override {}
    void Release() override;

    // The checkpoints, from the subclass.
    virtual TracRoadCheckpoint* GetCheckpoint(int32_t index) = 0;
    virtual void SetCheckpointCount(int32_t count) = 0;
    virtual bool IsActive() = 0;
    virtual int32_t GetCheckpointCount() = 0;
    virtual bool IsLapRace() = 0;
    virtual int32_t GetLapStartCheckpoint() = 0;

    void OnOriginShift(const Vec4* delta, const Vec4* oldOrigin, const Vec4* newOrigin) override;

    void ComputeSegmentPaths(uint8_t option);
    void ComputeSegmentPath(int32_t index, uint8_t option);
    int32_t FindSegmentOfPosition(const AiRoadPos& position);
    void PrepareSegmentRoadPaths(int32_t index);
    // The segments a route of n checkpoints has room for: 0 to min(n - 2, 100), and the lap
    // segment n - 1 only while it is one of the 101.
    static int32_t LastOpenSegment(int32_t checkpoints) { return checkpoints - 2 < kSegments - 1 ? checkpoints - 2 : kSegments - 1; }
    static bool LapSegmentFits(int32_t checkpoints) { return checkpoints >= 1 && checkpoints <= kSegments; }

    OverlayDrawList* GetDrawList() const { return drawList.get(); }

    std::unique_ptr<OverlayDrawList> drawList;
    std::unique_ptr<Vec4[]> points;
    int32_t pointCount = 0;
    uint32_t stripCount = 0, vertexTotal = 0;
    AiRouteRequest segments[kSegments];
    float segmentLength[kSegments] = {};
    int32_t style = 3;
    float ribbonWidth = 20.0f, ribbonHeight = 5.0f;
    float viewMin[2] = {}, viewMax[2] = {};
    int32_t alpha = 255;

protected:
    void DrawSegment(int32_t index);
    void DrawRoadPiece(const AiRoadPos& a, const AiRoadPos& b);
    void DrawJunctionCurve(const AiRoadPos& b, const AiRoadPos& c);
    void AddWalkPoint(const AiRoadPos& p, const AiRoadPos& b);
    void DrawRibbon(int32_t count, const Vec4* startDirection, const Vec4* endDirection);
    AiRoadPos CheckpointPosition(int32_t index);
};

// The tracer of the map and lobby screens: the spot manager's selected challenge.
class MngTracRoadMap : public MngTracRoad {
public:
    static constexpr int32_t kLobbyMode = 23;
    static constexpr int32_t kMaxCheckpoints = 128;

    // What it reads of the map viewer and the spot manager (tests may fill it; null: the
    // spot filter and `spots`).
    struct Source {
        // Whether the lobby's map viewer exists and is in its plain state (default: the viewer
        // that lives, closed).
        bool (*lobbyMapPlain)() = nullptr;
        // The spot filter's menu has the challenges bit (default: the spot filter's).
        bool (*challengesShown)() = nullptr;
        // The selected item: a challenge whose file is loaded (with its sub-kind), or an
        // instant challenge (default: the spot manager's load state and current item).
        bool (*loadedChallenge)(int32_t* subKind) = nullptr;
        bool (*instantChallenge)() = nullptr;
        // The description (default: the spot manager's).
        GameModeDescription* (*description)() = nullptr;
    };

    TracRoadCheckpoint* GetCheckpoint(int32_t index) override;
    void SetCheckpointCount(int32_t count) override { checkpointCount = count; }
    bool IsActive() override;
    int32_t GetCheckpointCount() override { return IsActive() ? checkpointCount : 0; }
    bool IsLapRace() override;
    int32_t GetLapStartCheckpoint() override;

    int32_t checkpointCount = 0;
    MngSpots* spots = nullptr;
    Source source;
    TracRoadCheckpoint checkpoints[kMaxCheckpoints];
};

// The race distance in metres: the approach and the laps of a lap race, else the sum of the
// point-to-point segments, counted over the segments the tracer holds.
float ComputeRouteDistance(GameModeDescription* description, MngTracRoad* tracer);
// "%.1f %s": kilometres (or miles under the imperial setting) with the database's unit text.
void FormatDistance(float kilometres, char* out, size_t size);
