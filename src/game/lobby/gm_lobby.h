#pragma once
// The lobby (game mode 23, "LOBBY"): between free ride and a challenge. The "CHALLENG" movie
// shows the challenge's rules, reward, distance, records, level and car needs while a preview
// camera flies the route, orbits or looks at the start or flies the checkpoints; the player's
// car waits at the spot and may be changed; the player then starts the challenge (the spot is
// entered again, which requests the mission) or leaves for free ride or the living hub.
// The online lobby's remains (player slots, host and spectator views) only report themselves.

#include "flash/flash_popup.h"
#include "game/gm_world.h"
#include "game/lobby/lobby_cameras.h"
#include "game/lobby/lobby_spot_host.h"
#include "game/map/map_screenshot.h"
#include "game/map/mng_map_viewer.h"
#include "game/mission/map_cursor.h"
#include "game/lobby/mng_lobby.h"
#include "game/mng_logo_display.h"
#include "game/mng_trac_road.h"
#include "game/scenaric/mng_spots.h"
#include "online/mng_chat.h"
#include "render/mng_cam_gps.h"
#include "game/scenaric/entity/entity_check_point.h"

#include <cstdint>
#include <functional>
#include <deque>
#include <memory>
#include <vector>

class CarState;
class FlashDrawTarget;
class FlashPlayer;
class FlashSprite;
struct FlashRenderState;
struct Material;
class GameModeDescription;
struct ScenaricBank;

// A test seam: what the lobby asks of the career, the database and the road network. An empty entry reads
// the service (or answers as the comment says). Tests fill their own.
struct LobbyTestSeam {
    // The stored cup for the challenge's spot key (-1: none) and its best value.
    std::function<int32_t(uint64_t key)> storedCup;
    std::function<float(uint64_t key)> storedRecord;
    // The description's eligibility: level too low, the current car fits, another garage car fits.
    std::function<void(bool& levelTooLow, bool& currentCarOk, bool& otherCarOk)> eligibility;
    // Whether the spot's road segment is undiscovered or its road not accessible.
    std::function<bool(uint32_t roadId, uint32_t segment)> roadClosed;
    // A database text (null: none).
    std::function<const char*(uint32_t table, uint64_t id)> text;
    // The car placement: the spawn transform at the spot's parking (false: none), and the
    // teleport of the local car to a transform (beyond 8000 from the origin it first leaves
    // the physics world: `leaveWorld`).
    std::function<bool(Matrix44& out)> spawnTransform;
    std::function<void(const Matrix44& transform, bool leaveWorld)> teleportCar;
    // The requested next mode (tests see it instead of the engine).
    std::function<void(int32_t mode)> requestMode;
    // The player's car of the current slot's car id, spawned instead of by the car-state pool
    // (null: none could be spawned).
    std::function<CarState*(uint32_t carId)> spawnCar;
    // Fills the challenge bank with its point templates instead of loading "pack_cp_virtual".
    std::function<void(ScenaricBank& bank)> loadChallengePack;
};
LobbyTestSeam& GetLobbyTestSeam();

class GMLobby : public GameModeWorldBase, public PopupCallback {
public:
    static constexpr const char* kMovie = "CHALLENG";
    static constexpr uint32_t kFadeFlags = 0x33;
    static constexpr int32_t kSolo = 0xC0C0;
    static constexpr int32_t kMulti = 0xC0C1;
    static constexpr int32_t kClub = 0xC0C2;
    static constexpr int32_t kSpotTypeError = 0xC0C3;
    static constexpr uint32_t kEventInit = 0xC0C0;
    static constexpr uint32_t kEventUpdate = 0xC0C1;
    static constexpr uint32_t kEventTerm = 0xC0C2;
    static constexpr int32_t kStateChallenge = 0;
    static constexpr int32_t kStatePlayersView = 1;
    static constexpr int32_t kStateSpectator = 2;
    // The route's point capacity (the road map's route points).
    static constexpr int32_t kRoutePoints = 64;

    GMLobby();
    ~GMLobby() override;

    bool Init(EngineInstance* instance) override;
    void Start() override;
    void Update(float delta, float time) override;
    // The post-update: the map's zoom level shown while the map lies open over the lobby.
    void Draw(float delta, float time) override;
    void Stop() override;
    void Release() override;
    bool OnFlashMessage(uint32_t message, FlashPlayer* movie) override;
    void OnPopupAnswer(int32_t answer, void* userData, int32_t type) override;

    // Start with that movie (null: the lobby shows nothing, as without "CHALLENG").
    void StartWith(FlashPlayer* movie);
    bool OpenPlayersView();
    bool StateProcess(int32_t state, float delta, uint32_t event);
    bool ChangeState(int32_t state);
    void DescribeChallenge();
    void RefreshEligibility();
    void RefreshGameCount();
    void ShowRecords();
    void ChooseCamera(const uint8_t* spotRecord);
    void GoToClubSpot();
    void LeaveLobby();
    void PlaceLocalCar();
    void FreezeLocalCar();
    void ShowLocalCar(bool visible);
    // The player's car of the current garage slot, spawned when the local player has none;
    // false (and no car) when none could be spawned.
    bool LoadPlayerCar();
    // The pending spot's picture: asked of the screenshot bank once it is idle, taken when it
    // has loaded, the fallback when the load cannot start; the release drops the picture, its
    // render hook and both banks.
    void UpdateSpotPicture();
    void ReleaseSpotPicture();
    // The world manager's free-view flag: set while a lobby camera, not the player, owns the view.
    bool IsFreeView() const { return world.follow != 0; }
    // Reads 'gmth', 'gmpm' and the checkpoints from the description and the challenge's entities.
    void ReadDescription();
    // The challenge bank made current and, for an editor challenge (source 2 or 3), the point
    // templates loaded into it and the editor data read into the mode's actors.
    void LoadChallenge();
    // A checkpoint taken over by a new one of that kind from the challenge bank's template, with
    // its transform, index and state, shown; the old one is destroyed. Without a template (or
    // for a checkpoint the lobby holds itself) the kind changes in place. The checkpoint now.
    EntityCheckPoint* ReplaceCheckpoint(EntityCheckPoint* old, int32_t kind);
    ScenaricBank* GetChallengeBank() const { return challengeBank.get(); }

    const EntityCheckPoint* FindCheckpoint(int32_t index) const;
    EntityCheckPoint* FindCheckpoint(int32_t index)
    {
        return const_cast<EntityCheckPoint*>(static_cast<const GMLobby*>(this)->FindCheckpoint(index));
    }
    bool IsLoopChallenge() const;
    bool IsVehicleListOpen() const { return mngLobby.IsListOpen(); }
    bool IsSpectator() const { return spectator; }
    const uint8_t* GetSpot() const { return spot; }
    FlashPlayer* GetMovie() const { return challengeMovie; }
    LobbyCamera* GetCurrentCamera() const { return currentCamera; }
    int32_t GetState() const { return stateCurrent; }
    MngLobby& GetMngLobby() { return mngLobby; }
    int64_t Parameter(const char (&tag)[5]) const;

    int32_t stateCurrent = -1;
    const uint8_t* spot = nullptr;
    bool spectator = false;
    LobbyCamera* currentCamera = nullptr;
    LobbyCameraRoutePreview routePreview{this};
    LobbyCameraStartOrbit startOrbit{this};
    LobbyCameraCheckpointFlyby checkpointFlyby{this};
    FlashPlayer* challengeMovie = nullptr;
    MngLogoDisplay logoDisplay;
    MngLobby mngLobby;
    // The lobby's own spot manager, with no map owner behind it but the map screens' pictures.
    LobbySpotHost spotHost;
    MngSpots spots{&spotHost};
    // The map the player opens over the lobby ("maon") and closes again ("maof"), and its
    // cursor, which moves over it while it is open.
    MngMapViewer mapViewer;
    MapCursor mapCursor;
    // The challenge's route over the road network, for its distance (and the lobby map's ribbon).
    MngTracRoadMap tracRoad;
    MngCamGPS camGps;
    MngChat chat;
    int32_t gameType = 0;
    int32_t spotType = kSolo;
    int32_t lastCheckpoint = 0;
    const uint8_t* pendingPictureSpot = nullptr;
    // The challenge's screenshot drawn into "spotname/picture": the bank of the spot's
    // screenshot, the fallback pictures ("undf") and the picture shown (null: none).
    MapScreenshotBank spotPictureBank;
    SpotScreensBank spotScreensBank;
    Material* spotPicture = nullptr;
    bool spotPictureRequested = false;
    bool pictureHookRegistered = false;
    LobbyCameraPlayersView playersView{this};
    bool carPlacementPending = false;
    bool playersViewAreaLoaded = false;
    uint32_t lastPlacementPollMs = 0;
    uint32_t lastGameCountMs = 0;
    // The bank of the challenge's point templates ("pack_cp_virtual"), the scenario service's
    // current challenge bank while the lobby runs.
    std::unique_ptr<ScenaricBank> challengeBank;
    // The next mode the lobby asked for (-1: none; then the engine's).
    int32_t requestedMode = -1;
    // Checkpoints the lobby holds itself (a challenge built in memory) beside the 'CHPT'
    // entities of its actors; a deque keeps them in place.
    std::deque<EntityCheckPoint> checkpoints;
    // The description read by the lobby (null: the scenario service's current one).
    GameModeDescription* description = nullptr;
    // The checkpoints' nearest road points (one per checkpoint, by index - 1).
    Vec4 routePoints[kRoutePoints];
    bool routePointSet[kRoutePoints] = {};
    int32_t routePointCount = 0;

    // Every checkpoint of the challenge: the actors' 'CHPT' entities, then the lobby's own.
    template <typename F> void ForEachCheckpoint(F&& visit) const;

private:
    GameModeDescription& Description() const;
    const char* Text(uint32_t table, uint64_t id) const;
    void Request(int32_t mode);
    void ProjectRoute();
    void TakeSpotPicture(Material* loaded);
    static void DrawSpotPicture(FlashDrawTarget* context, float, FlashSprite*, void* user, FlashRenderState*,
                                const char*);
    // The actors' copies, then the challenge bank, unloaded and freed.
    void DropChallengeBank();
};
