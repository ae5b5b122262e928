#pragma once
// The GPS of the driving HUD: it snaps the destination (and an optional second one) onto the
// road network, routes from the car, turns the route into the track the minimap draws in
// green, shows the remaining distance and the direction of the next turn in the HUD movie, and
// speaks the GPS voice prompts. The route is guarded by its own mutex: the car state asks for
// the route's direction on a road from the physics step.

#include "ai/ai_road_pos.h"
#include "ai/ai_route_request.h"
#include "core/mutex.h"
#include "game_system.h"

#include <cfloat>
#include <cstdint>

class FlashPlayer;
class OverlayDrawList;
struct GameRoadLocation;
struct Matrix44;

// A test seam: what the GPS reads of its neighbours; each hook may be null (the default stated).
struct GpsTestSeam {
    // The HUD movie (default: the current HUD's).
    FlashPlayer* (*hudMovie)() = nullptr;
    // Plays GPS voice prompt n; true when it plays (default: the flash service's GPS voice).
    bool (*playPrompt)(int32_t index) = nullptr;
    // The running mode's id (default: the engine instance's).
    int32_t (*modeId)() = nullptr;
    // The local player's car: its road location and world position; false without a car
    // (default: the HUD's car).
    bool (*car)(GameRoadLocation* location, AiVec4* position) = nullptr;
    // The imperial unit setting (default: the HUD's).
    bool (*imperial)() = nullptr;
    // Players shown: in a mission the race opponents plus one, else the AI pool's bots plus
    // one (default so).
    int32_t (*playerCount)(bool mission) = nullptr;
    // Map marker n of the scenario service: false when its name is empty (default: the
    // scenario service's markers).
    bool (*marker)(int32_t index, AiVec4* position, const char** name) = nullptr;
    // An extra challenge runs (default: the scenario service's current one).
    bool (*extraChallengeRunning)() = nullptr;
};
GpsTestSeam& GetGpsTestSeam();

// Direction codes of the next turn, and the labels of "arrow_gps".
enum GpsDirection : int32_t {
    kGpsUp = 0, kGpsRightUp, kGpsRight, kGpsRightDown, kGpsDown, kGpsLeftDown, kGpsLeft, kGpsLeftUp, kGpsEmpty
};
const char* GpsDirectionLabel(int32_t code);

// The turn from a road arriving at a junction with heading hi onto one leaving with heading ho
// (degrees as the junction gives them), among the junction's roads' headings: its code and the
// turn angle (ho - hi in 0..360).
int32_t ClassifyGpsTurn(float hi, float ho, const float* headings, int32_t count, float* angle);
// The distance shown: kilometres (or miles) rounded up to a tenth.
float GpsShownDistance(float metres, bool imperial);
// The distance prompt of a step from prev to cur (metres, or miles x 1000 when imperial: the
// thresholds are 3000, 2000, 1500, 1000, 500 of either): the prompt index, or -1.
int32_t GpsDistancePrompt(float previous, float current, bool imperial);

class MngGPS : public Manager {
public:
    static constexpr int32_t kTrackPoints = 400;
    static constexpr int32_t kRerouteSkip = 300;
    static constexpr int32_t kPromptWrongWay = 0;
    static constexpr int32_t kPromptArrival = 15;
    static constexpr int32_t kPromptNewDestination = 16;
    static constexpr uint32_t kTrackColour = 0xFF00FF00u;

    struct TrackPoint {
        float x = 0.0f, z = 0.0f;
        int32_t road = 0;
        float fraction = 0.0f;
    };

    MngGPS();
    ~MngGPS() override;
    const char* GetName() const override { return "GPS"; }
    void Update(float delta, float time) override;
    bool Init(EngineInstance* instance) override;
    void Start() override {}
    void Stop() override {}
    void Release() override;

    void SetPlayerCount(int32_t count, int32_t code);
    void PlayArrivalPrompt();
    bool GetRouteDirection(int32_t roadId, const AiVec4& position, AiVec4* direction);
    void DrawTrack(const Matrix44& matrix, OverlayDrawList* list);

    void SnapToRoad(const AiVec4& position, AiRoadPos* out);
    void SetRoute(const AiRoadPos& carPosition, uint32_t lane, bool option, bool second);
    void BuildTrack();
    float RouteLength(float fraction, bool addSecond) const;
    int32_t NextTurn(const GameRoadLocation& car, float fraction);
    // The turn from the end of one span onto the start of the next (8 on one road).
    int32_t ClassifySpanTurn(const AiRouteSpan& from, const AiRouteSpan& to, float* angle) const;

    // Kept across runs by the race mechanism (saved, cleared and put back).
    uint8_t displaySwitches[2] = {1, 1};

    Mutex mutex{Mutex::Deferred{}};
    bool mutexReady = false; // between Init and Release
    bool lastNoExtraChallenge = false, lastHasTarget = false;
    AiVec4 lastTarget{}, lastSecondTarget{};
    float carFraction = -1.0f;
    AiVec4 trackStart{}, trackEnd{};
    int32_t roadState = 0;
    float wrongWayTime = 0.0f;
    bool wrongWayAnnounced = false;
    float wrongWayTimer = 0.0f;
    AiRoadPos targetRoadPos{}, secondRoadPos{};
    int32_t followingCode = kGpsEmpty;
    float nextRoadLength = FLT_MAX;
    AiRouteRequest route, secondRoute;
    float updateTimer = 0.0f;
    TrackPoint trackPoints[kTrackPoints];
    int32_t trackPointCount = 0;
    // Set for the first route and whenever the destination is snapped anew.
    bool rerouteRequested = true;
    float lastDistance = 0.0f;
    float lastTurnDistance = 0.0f;
    bool nearTarget = false;
    int32_t shownPlayers = 0;
    // The count the race mechanism last gave, movie or not.
    int32_t participantCount = 0;
    // What the movie was last given (the tests read them).
    int32_t shownCode = kGpsEmpty;
    float shownDistance = 0.0f;
    const char* shownUnit = "km";
    float distance = 0.0f;

private:
    bool PlayPrompt(int32_t index);
};

// The HUD's GPS, null when none.
inline MngGPS* gpGPS = nullptr;
