#pragma once
// The challenge editor (mode 6, "GMEditor") and the instant-challenge set-up (mode 8, "ICE"):
// one world mode that shows the island through the GPS map camera, lets the player lay a
// route of check points on the roads and hands the finished challenge to the mission mode.
// Which of the two runs is decided by the instant-challenge meeting's pending flag, not by
// the mode id. Parts that would involve other human players report themselves and go on as
// the host would.

#include "core/matrix44.h"
#include "game/freeride/mng_bookmark.h"
#include "game/gm_world.h"
#include "game/instant_challenge/mng_gme.h"
#include "game/map/mng_map_viewer.h"
#include "game/scenaric/game_mode_description.h"
#include "render/camera/camera_gme.h"
#include "render/mng_cam_gps.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CameraGPS;
class Entity;
class EntityCheckPoint;
class FlashPlayer;
struct ScenaricBank;

// What the editor keeps across modes: the try-out drive's result, the validated and modified
// flags and where the player stood when the editor was entered.
struct ChallengeEditorContext {
    uint8_t validated = 0;
    uint8_t modified = 0;
    Vec4 returnPosition{0, 0, 0, 1};
    // The serialised challenge of a try-out drive that has just ended (empty: none).
    std::vector<uint8_t> testBuffer;
    // Milliseconds for a time challenge, millimetres per second for a speed challenge.
    int32_t testResult = 0;
    ScenaricBank* templateBank = nullptr;
};
extern ChallengeEditorContext gChallengeEditor;

// The menu state saved before a try-out drive and restored after it, the current challenge's
// file name and the free-ride position the editor returns to.
struct ChallengeEditorGlobals {
    char fileName[9] = {};
    char menu[32] = {};
    char zoomLevel[32] = {};
    int32_t step = 0;
    Matrix44 freeRidePosition;
};
extern ChallengeEditorGlobals gChallengeEditorGlobals;

// A test seam: the services the mode reaches beyond its own members (tests answer their own).
struct InstantChallengeTestSeam {
    std::function<int32_t()> money;
    std::function<void(int32_t)> setMoney;
    std::function<void(uint32_t counter, int32_t value)> addStatistic;
    std::function<void(int32_t kind)> requestSave;
    std::function<void(int32_t mode)> requestMode;
    std::function<bool(const Vec4& position)> areaLoaded;
    // Places the player car for the next mode.
    std::function<void(const Matrix44& transform)> placePlayer;
    // Takes a point off the route for good (null: the mode only forgets it).
    std::function<void(EntityCheckPoint* point)> destroyPoint;
    // A database text of a string table (null: the database service's).
    std::function<const char*(int32_t table, uint64_t id)> databaseText;
    // A live copy of a template (null: the mode's actor manager clones it).
    std::function<Entity*(const Entity* templateEntity)> spawn;
    // Whether the player's current car meets the description's vehicle restriction, no
    // current car passing (null: the garage's current car against the description).
    std::function<bool()> currentCarFits;
    // A message popup with a text (null: the flash service's popup).
    std::function<void(const char* text)> messagePopup;
    // The world point under the map cursor (null: the map's picking at the cursor).
    std::function<Vec4()> cursorGround;
    // A world point on the map screen in [0, 1] (null: the current camera's projection).
    std::function<bool(const Vec4& point, float* x, float* y)> project;
};

// A world point on the map screen: x and y in [0, 1] (y down), false off the screen.
bool ProjectToMapScreen(const Vec4& point, float* x, float* y, float* depth);

// One record of the route table: the point's road position and its frame on the road.
struct RoutePoint {
    uint8_t used = 0;
    TracRoadCheckpoint road;
    Matrix44 frame;
};

class GMInstantChallenge : public GameModeWorld {
public:
    static constexpr uint32_t kWorldFlags = 5;
    static constexpr uint32_t kFadeFlags = 33;
    static constexpr uint32_t kBackColour = 0xFFDEBCA0u;
    static constexpr uint32_t kBackColourDefault = 0xFF000000u;
    static constexpr int32_t kRouteRecords = 101;
    static constexpr size_t kTextSize = 64;
    static constexpr size_t kDescriptionTextSize = 190;
    static constexpr uint32_t kStatisticStakes = 39;
    static constexpr uint64_t kSavingText = 58435810;
    static constexpr uint64_t kCarRefusedText = 63155810;

    enum Kind : int32_t { kKindNone = -1, kKindTimeAttack = 0, kKindSpeed = 1, kKindDriving = 2, kKindRace = 3 };

    GMInstantChallenge();
    ~GMInstantChallenge() override;

    bool Init(EngineInstance* instance) override;
    void Start() override;
    void Update(float delta, float time) override;
    void Stop() override;
    void Release() override;
    bool OnFlashMessage(uint32_t message, FlashPlayer* movie) override;
    void OnStreamEvent() override;
    void DrawDebugMenu(float delta) override;

    // The kinds table: lookups ignore case; false for a name without a row.
    static bool KindByName(const char* name, int32_t* kind);
    static const char* KindName(int32_t kind);
    // Kind 0 is always solo; otherwise "club..." and "mult..." (case counts) choose the mode.
    static int32_t PlayerModeFor(int32_t kind, const char* type);
    // A speed result in mm/s as the target in hundredths of km/h, truncated.
    static int32_t SpeedTarget(int32_t result);
    // What an instant challenge takes from the player: the stake, at most the money, never
    // below nothing.
    static int32_t TakenStake(int32_t money, int32_t stake);
    // A typed text into a 64-byte field: at most 63 characters and a terminator.
    static void CopyInputText(char (&out)[kTextSize], const char* text);

    // Whether the set-up of an instant challenge runs (else the editor).
    bool IsInstantChallenge() const;
    bool IsLocalHost() const;
    GameModeDescription& GetDescription() { return description; }
    bool ResetMenu();
    void NewChallenge();
    bool BeginSave();
    // The map on a world position (a bookmark chosen in the editor): the cursor onto its screen
    // point in the first view, the view's centre onto it with the cursor in the middle in the
    // other two.
    void FocusMapOn(const Vec4& position);
    void StartTestRun();
    // Puts the player car at the transform, then requests the mode once its area is loaded.
    void LeaveTo(int32_t mode, const Matrix44& transform);
    // The check points of the route, numbered from 1, into the route table; points numbered
    // outside the table stay out of it.
    void RebuildRoute();
    void RefreshChallengeState();

    // Check-point editing. Hover flags: 1 the cursor is on a road, 2 on a point, 4 the snap
    // near a point, 8 on a traced route segment.
    static constexpr uint32_t kHoverRoad = 1, kHoverPoint = 2, kHoverNearPoint = 4, kHoverSegment = 8;
    static constexpr int32_t kMaxRoutePoints = 49;
    static constexpr int32_t kMaxSpeedPoints = 9;
    static constexpr float kInstantMinKm = 1.607f, kInstantMaxKm = 5.347f;
    static constexpr uint64_t kLengthTooShortText = 53476810;
    static constexpr uint64_t kLengthTooLongText = 56466810;

    // Whether the point's negated forward axis and the direction are a quarter turn or more
    // apart in the ground plane.
    static bool IsFacingAway(const Matrix44& point, const Vec4& direction);
    // Half a turn about the point's own up axis.
    static void FlipPoint(Matrix44& point);
    // 5 units along the start's forward axis, 1 higher, facing the other way.
    static Matrix44 CarStartFor(const Matrix44& start);
    // The marker sprite of a point: "p_start", "p_finish", "p_radar_%02d", "p_check_%02d".
    const char* PointSpriteName(const EntityCheckPoint& point, char (&out)[16]) const;
    EntityCheckPoint* FindPoint(int32_t number) const;
    EntityCheckPoint* FindStartPoint() const { return FindPoint(1); }
    // Adds a point already placed at the cursor as the next one of the route.
    void AddPoint(EntityCheckPoint* point);
    void InsertPoint(int32_t segment, EntityCheckPoint* point);
    void DeletePoint(EntityCheckPoint* point);
    void EraseAllPoints();
    void OrientStart(EntityCheckPoint* second);
    void ChooseNextTemplate();
    bool CanPlaceAtCursor(bool strict) const;
    bool SpotQuery(uint32_t message, FlashPlayer* sender);
    void PlaceInstantFinish(EntityCheckPoint* candidate);
    // Unless the challenge is a speed one, its last point becomes the finish.
    void FinaliseLastPoint();
    // "edch": the challenge list's selected file parsed into the description and the points.
    bool LoadSelectedChallenge();
    // "delc": the selected row's file deleted from the save context.
    void DeleteSelectedChallenge();
    // The file name the challenge is saved under.
    const char* SaveFileName() const;
    // The update's save: a requested save finalises the last point and writes the file; a
    // running one ends once the file service holds no queued write.
    void SaveStep();

    // Placing from the template bank at the road under the cursor. The bank numbers its check
    // point templates by kind: a template's serialised number is its kind.
    static int32_t TemplateKind(const EntityCheckPoint& templatePoint);
    EntityCheckPoint* FindCheckPointTemplate(int32_t kind) const;
    // A clone of the template at the matrix (null: the cursor's road frame), marked as part of
    // the challenge and numbered after the last point; a start brings its car start.
    EntityCheckPoint* SpawnCheckPoint(const EntityCheckPoint* templatePoint, const Matrix44* matrix);
    EntityCheckPoint* PlaceAtCursor(const EntityCheckPoint* templatePoint, const Matrix44* matrix);
    void MovePointToCursor(EntityCheckPoint* point);
    EntityCheckPoint* ReplacePoint(EntityCheckPoint* point, int32_t kind);
    void OrientFromPrevious(EntityCheckPoint* point);
    // The traced path's ground direction at the start or the end of a route segment; false
    // when the segment is not traced.
    bool TracedDirection(int32_t segment, bool atStart, Vec4& out);
    // The nearest road to the cursor's ground point and the hover flags.
    void UpdateHover();
    // Moves a position off a road end without junction to `margin` from it (frame at the
    // road centre); false when it was not that close.
    static bool KeepAwayFromDeadEnd(AiRoadPos& position, float margin, Matrix44* frame);
    // The cursor's road position and frame from the nearest road to a point; false without one.
    bool SnapCursorTo(const Vec4& point, float* distanceSq);
    void UpdateLength();
    // The cursor's labels, the ghost and the "/deroul" label (every update, after the hover
    // test), and the cursor, ghost and point markers placed on the screen (each drawn frame).
    void UpdateCursorDisplay();
    // The map view: the map and preview viewports from the HUD movie ("mapb", "mapl"), the
    // cursor's edit zone ("zoed"), the whole challenge framed ("plca") and the zooms.
    void LayoutMapViewports();
    void SetEditZone();
    void FrameChallenge();
    void ZoomMapIn();
    void ZoomMapOut();
    // The map pan actions (left, right, up, down, in [0.3, 1]) and the cursor's pan keys move
    // the map camera's centre by its scroll factor along its heading; the map viewer's centre
    // follows it inside the zoom level's rectangle.
    void UpdateMapCamera(float dt, const float (&pan)[4]);
    static void ReadMapPanActions(float (&pan)[4]);
    // The first entity of the scenario service's banks whose name begins with "SPOT".
    static const Entity* FindDefaultStartEntity();
    void DrawCursorAndMarkers();
    uint8_t ghostVisible = 0;
    uint8_t ghostAllowed = 0;
    // The route table's record i as the route tracer reads it (null outside the table).
    TracRoadCheckpoint* RouteRecord(int32_t i) { return i >= 0 && i < kRouteRecords ? &route[i].road : nullptr; }
    bool HasRaceHud() const { return description.gmth.value != kKindSpeed; }
    MngTracRoadGME& GetTracer() { return tracer; }
    ScenaricBank& GetTemplateBank() { return *banks[1]; }
    EntityCheckPoint* GetCurrentTemplate() const { return currentTemplate; }
    EntityCheckPoint* GetMovingPoint() const { return movingPoint; }
    Entity* GetCarStartEntity() const { return carStartEntity; }
    // The cursor's road position and its frame (the ghost's place).
    AiRoadPos cursorRoad;
    Matrix44 cursorFrame;
    Vec4 cursorGroundPoint{0, 0, 0, 1};
    const Matrix44& GetCarStart() const { return carStart; }
    bool HasCarStart() const { return carStartPlaced != 0; }
    int32_t GetNextKind() const { return nextKind; }
    int32_t GetEditState() const { return editState; }
    uint32_t hoverFlags = 0;
    EntityCheckPoint* hovered = nullptr;
    int32_t routeSegment = -1;
    float routeLengthKm = 0.0f;
    uint8_t finishPlaced = 0;
    uint8_t finishMode = 0;

    // Tests give the mode its movie, map camera, points and services.
    void SetEditorMovie(FlashPlayer* movie) { editorMovie = movie; }
    void SetMapCamera(CameraGPS* camera) { mapCamera = camera; }
    MngWorld& GetWorldManager() { return world; }
    FlashPlayer* GetEditorMovie() const { return editorMovie; }
    std::vector<EntityCheckPoint*>& Points() { return points; }
    const RoutePoint& GetRoutePoint(int32_t n) const { return route[n]; }
    int32_t GetRouteCount() const { return routeCount; }
    int32_t GetRequestedMode() const { return requestedMode; }
    int32_t GetViewState() const { return viewState; }
    const Vec4& GetStartPosition() const { return startPosition; }
    const char* GetOwnName() const { return ownName; }
    const char* GetOwnDescription() const { return ownDescription; }
    MngMapViewer& GetViewer() { return viewer; }
    MngCursor& GetCursor() { return cursor; }
    MngPreview& GetPreview() { return preview; }
    FlashListGMEChallenges& GetChallengeList() { return challengeList; }
    FlashListGMEParameters& GetParameterList() { return parameterList; }
    InstantChallengeTestSeam hooks;
    uint8_t challengeValid = 0;
    uint8_t saveRequested = 0;
    uint8_t cursorActive = 0;
    uint8_t cursorShown = 1;
    uint8_t returnedFromTest = 0;
    uint8_t pauseOpen = 0;

private:
    void InitEditorScreen();
    const char* DatabaseText(int32_t table, uint64_t id) const;
    void RestoreFromTest();
    // The world manager's map view on and the player's car out of the physics world (its place
    // kept when the editor came from free ride).
    void ParkPlayerCar(int32_t previousMode);
    void ChooseStartPosition();
    bool HandleCopyText(FlashPlayer* sender);
    void DescribeKind(FlashPlayer* sender);
    void StartChallenge();
    // Requests the requested mode and ends this one.
    void Exit();

    void FeedEditorCamera();
    void ConfirmPoint();
    void RequestMove();
    void InsertAtCursor();
    void CancelFinish();
    void DestroyPoint(EntityCheckPoint* point);
    bool CurrentCarFits();
    // The name's or description's database string stepped; the text into "/:TxtInput".
    void StepDatabaseText(bool name, int32_t steps);
    void DestroyCarStart();
    void SetRoutePoint(int32_t i, const EntityCheckPoint& point);
    void MarkModified();
    // The check points and car start among the mode's live entities (a parsed file's).
    void CollectPoints();
    void StoreTestChallenge();
    void StoreInstantChallenge();

    GmeEditorInput cameraInput;
    CameraGME* editorCamera = nullptr;
    MngCursor cursor;
    MngPreview preview;
    MngGMEFlshI markers{this};
    MngTracRoadGME tracer{this};
    MngBookmark bookmark;
    MngCamGPS camGps;
    MngMapViewer viewer{MngMapViewer::kOpen};
    GameModeDescription description;
    FlashListGMEParameters parameterList{this};
    FlashListGMEChallenges challengeList{this};
    std::unique_ptr<ScenaricBank> banks[2];
    RoutePoint route[kRouteRecords];
    int32_t routeCount = 0;
    std::vector<EntityCheckPoint*> points;

    EngineInstance* engine = nullptr;
    FlashPlayer* editorMovie = nullptr;
    CameraGPS* mapCamera = nullptr;
    Vec4 startPosition{0, 0, 0, 1};
    int32_t viewState = 0;
    int32_t requestedMode = -1;
    Matrix44 leaveMatrix;
    uint8_t saveRunning = 0;
    uint8_t saveSucceeded = 0;
    EditorFileLoadRequest fileRequest;
    uint8_t showPreview = 0;
    uint8_t playersShown = 0;
    uint8_t host = 0;
    uint8_t bankLoaded = 0;
    char descriptionText[kDescriptionTextSize] = {};
    EntityCheckPoint* lastPoint = nullptr;
    EntityCheckPoint* movingPoint = nullptr;
    EntityCheckPoint* currentTemplate = nullptr;
    Entity* carStartEntity = nullptr;
    uint8_t moveRequested = 0;
    char movingSprite[16] = {};
    char deroulLabel[256] = {};
    Matrix44 carStart;
    uint8_t carStartPlaced = 0;
    int32_t nextKind = 0;
    int32_t editState = 0;
    char ownName[kTextSize] = "Vevidov Evovodoz";
    char ownDescription[kTextSize] = "OAHU";
};

extern GMInstantChallenge* gpInstantChallenge;
