#pragma once
// The AI service: its two configuration files, the bound roadmap and its loaded flag, the
// route node pool with the route and reach search contexts, the AI pool, the road buckets, the
// game object list and the racing-line optimiser pool, the level's road map converted from the
// level bank's retail streams, the police and bot switches and the bot manager, the traffic
// lights and the debug panel. The traffic population and the police build on this.

#include "ai/ai_bot_manager.h"
#include "ai/ai_cop_manager.h"
#include "ai/ai_path_optimizer.h"
#include "ai/ai_pedestrians.h"
#include "ai/ai_pool.h"
#include "ai/ai_road_buckets.h"
#include "ai/ai_road_map.h"
#include "ai/ai_road_path.h"
#include "ai/ai_route_search.h"
#include "ai/ai_sim_bubble.h"
#include "ai/ai_vehicle.h"
#include "ai/game_session_offline.h"
#include "game/game_object.h"
#include "game_system.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class AiRaceDescriptor;
struct AiGameEvent;
class Bank;
class FlashPlayer;
class CarState;
class RoadPhantomManager;

// The AI service. The program keeps one static object (StaticAI), registered as an existing
// service: the engine releases it but never deletes it. It exists before the world loads the
// level, so that it hears the level's road map even before its own installation.
class GSAI : public GameSystem {
public:
    static constexpr int32_t kSearchNodes = 3072;
    static constexpr int32_t kRouteNodes = 1024;
    static constexpr int32_t kLightOff = 0, kLightRed = 1, kLightAmber = 2, kLightGreen = 4;
    // Frame steps longer than this are cut to it.
    static constexpr float kMaxStep = 0.06f;

    // Publishes itself in gpAI when no AI service is published.
    GSAI();
    ~GSAI() override;

    const char* GetName() const override { return "Service : AI"; }
    // The configuration and the bot personalities, the vehicle pool, the road storage, the
    // culling state, the debug draw, the route requests, then the police, the bots, the
    // optimiser pool and the simulation bubble; the pedestrians last. Always succeeds; from
    // then on releasing the intro's resources clears the simulation switch (the templates'
    // streaming freeze), until the service's release.
    bool Init(EngineInstance* engineInstance) override;
    // The road storage: the route node pool and the road buckets (registered with the physics
    // service's road phantoms when given).
    void InstallRoadStorage(RoadPhantomManager* roadPhantoms);
    // The road storage, both search contexts bound to it and the optimiser pool.
    void Install(RoadPhantomManager* roadPhantoms = nullptr);
    // Release: the road buckets leave the road phantoms, the optimiser pool shuts down, and
    // a road map converted from a level bank is unbound and its images freed.
    void Release() override;
    // The frame step of the road network, only while a road map is loaded: objects located
    // and racing lines optimised, with the step cut to kMaxStep.
    void Update(float time, float delta) override;
    // The debug panel: traffic, bots and the pool's vehicles.
    void DrawDebug(float delta) override;
    // The debug overlay's lists for the frame.
    void Draw(float delta) override;
    // The race whose checkpoints the race-path controllers plan through: the mission mode's or
    // the debug race's; null when no race is set.
    AiRaceDescriptor* currentRace = nullptr;
    // Hands the event to the behaviour and the controller of every opponent (kind 3), then of
    // the first player tracker (kind 7).
    void BroadcastGameEvent(const AiGameEvent& event);
    // The race session of the run, with its 16 participants: the mission mode binds it to its
    // race, the world modes hand it to their mechanism.
    GameSessionOffline raceSession{this};
    // The vehicle the debug overlay follows (null: none).
    AiVehicle* debugVehicle = nullptr;
    // A stop freezes the traffic templates' streaming.
    void OnStop() override;
    // A start clears the AI: traffic spawning off, every AI vehicle removed and the traffic
    // templates' streaming frozen.
    void OnStart() override;
    // The level's world bank has arrived: unless a road map is loaded, its first roadmap
    // (resource type 12, subtype 0) and road details (type 12, subtype 1) are converted and
    // bound; the service keeps the converted images. Without either resource nothing happens;
    // a stream the converter refuses binds nothing ("Failed to upgrade the AI roadmap!").
    void OnLevelBankLoaded(Bank& levelBank);
    // Binds the converted roadmap and road details images (kept alive by the caller) and sets
    // the roadmap-loaded flag; false, with the flag clear and the map reset, when either is refused.
    bool BindRoadMap(void* roadMapImage, uint32_t roadMapSize, void* detailsImage, uint32_t detailsSize);
    // Forgets the map: road paths released, searches reset, flag cleared.
    void UnbindRoadMap();

    AiRoadMap roadMap;
    uint8_t roadMapLoaded = 0;
    AiRouteNodePool routeNodePool;
    AiRouteSearchContext routeSearch;
    AiReachSearchContext reachSearch;
    AiPool pool;
    AiRoadBuckets roadBuckets;
    GameObjectList gameObjects;
    AiPathOptimizerPool pathOptimizerPool;
    AiSimBubble bubble;
    // The walkers of the resident sectors' navigation meshes: their walk list lives from the
    // install to the release.
    AiPedestrians pedestrians;
    // The game time of the last frame step (seconds).
    float gameTime = 0.0f;
    // The service's generator state (AiRandomInt): the pool's choices and the drivers' drawn
    // personality factors.
    uint32_t randomState = 12345;

    // The police: the switch game modes and missions set (the update turns it into the
    // manager's enabled flag), and the pursuit manager.
    uint8_t copsDisabled = 1;
    AiCopMng copManager;
    // The bots' switch, as the police's; the manager's enabled flag follows it each frame.
    uint8_t botsDisabled = 1;
    AiBotManager botManager;
    // The debug panel's "Force bots enabled".
    bool forceBotsEnabled = false;
    // Set by the replay player while it plays back: the AI stands still.
    uint8_t replaySuspended = 0;
    // A density of 0 or less disables the police (manager off, police cars and road blocks
    // removed); any density is stored as the pool's police density, marked as set, with the
    // manager's scoring and road-block options.
    void SetCopDensity(float density, bool scoringOption, bool roadBlocksAllowed);
    // Traffic and police may spawn again, traffic is no longer paused and the templates
    // stream; with a position the simulation bubble moves there, at rest.
    void ResumeAI(const AiVec4* position = nullptr);
    // Opponents leave physics at the next cull while paused; each opponent with a car has
    // its locomotion's physics off, its control flag 0x10 cleared, its hold count lowered and
    // its sounds paused, and all of that undone on resuming.
    void PauseOpponents(bool paused);
    // 0 without a bound road map and details or for an index out of the map's lights, else
    // 1 red, 2 amber, 4 green at the game time (written to *time). Lights come in groups of
    // 2, 3, 4 ... phases of 20 s each, the last 5 s of a green phase amber.
    int32_t GetTrafficLightState(int32_t index, float* time) const;
    // The police's hold on a movie's travel command, which the flash manager asks first.
    static bool GuardMovieCommand(uint32_t code, FlashPlayer* movie);
    // The install's two files: AIConfig.xml over the AI record (then FORCECARMODEL) and
    // AIBotPers.xml over the personality table, each skipped silently when it cannot be read.
    void LoadConfig();
    void LoadBotPersonalities();
    // The AI kept for a game mode: traffic spawning off; keep mask 0 removes every vehicle,
    // else the groups whose bits are clear go (1 opponents, 2 parked cars, 4 police, 8 bots)
    // and traffic always does. Without police or bots kept, traffic stays paused. Either way
    // the traffic templates' streaming is frozen. Returns the pool.
    static constexpr int32_t kKeepOpponents = 1;
    static constexpr int32_t kKeepParked = 2;
    static constexpr int32_t kKeepCops = 4;
    static constexpr int32_t kKeepBots = 8;
    AiPool& ResetAI(bool releaseTemplates, int32_t keepMask);
    // For every vehicle of the pool with a car: held, its car's control flag 0x10 is cleared,
    // its hold count lowered and its engine sound resumed; released, the flag is set, the
    // count raised and the sound paused.
    void SetVehiclesHeld(bool held);
    uint8_t holdFlag = 0;
    uint8_t trafficPaused = 0;

private:
    // The road map images converted from the level bank (null for a map bound by a caller).
    std::unique_ptr<uint8_t[]> ownedRoadMap_;
    std::unique_ptr<uint8_t[]> ownedDetails_;
};

struct AiConfig;
// The forced car models (FORCECARMODEL) over the traffic zones: with any model named, every
// zone frequency goes to 0, then each zone entry of a car a name finds (brand "TRAFFIC", the
// name without its last character as the model, that character as the version) to 1.
using AiTrafficVehicleFinder = std::function<int64_t(const char* brand, const char* model, const char* version)>;
void AiApplyForcedCarModels(AiConfig& config, const std::vector<std::string>& models,
                            const AiTrafficVehicleFinder& find);

// The AI service; null before it exists.
extern GSAI* gpAI;

// The program's AI service object, built on the first call.
GSAI* StaticAI();

// The bound map when the AI service exists and its roadmap is loaded, else null.
inline AiRoadMap* AiLoadedRoadMap() { return gpAI && gpAI->roadMapLoaded ? &gpAI->roadMap : nullptr; }
