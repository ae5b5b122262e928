#pragma once
// The scenario service: the island's scenario banks, loaded in their order at installation,
// and the resolvers that find entities, render files, paths, sounds, volumes, samples and
// animation data by key across the registered banks (then the world bank, which retail leaves
// unregistered); the format version of the bank being read (ScenaricFormatVersion()); the
// three pool banks the streamed spots borrow; the world and sector spot tables; the game
// description in use; the local player's car; and the roadside whoosh.

#include "core/vec4.h"
#include "game/scenaric/game_mode_description.h"
#include "game/scenaric/game_parameter.h"
#include "game/scenaric/local_player.h"
#include "game/scenaric/scenaric_tutorial.h"
#include "player_data/saved_driver.h"
#include "world/scenario_draw_hooks.h"
#include "game_system.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AnimSet;
class AudioClient;
class AudioDispatcherPlaybackSoundInstance;
class AudioSampleData;
class BankFileSource;
class EngineInstance;
class Entity;
class Driver;
class EntityDriver;
class Render2DB;
class Render2DM;
class Render3DD;
class Render3DG;
struct ScenaricAvatarBank;
struct ScenaricBank;
struct SpotTables;

class CarState;
class EntityAnmSet;
class GSAvatar;
class EntityAvatarPassenger;
class EntityPassengerGoodies;
class MngActor;
class PhysicsVehicle;


class GSScenaric : public GameSystem {
public:
    static constexpr uint32_t kSpotBanks = 3;

    // Publishes itself in gpScenaric when no scenario service is published.
    GSScenaric();
    ~GSScenaric() override;

    const char* GetName() const override { return "Service : Scenaric"; }
    // Loads the island's scenario banks in their order; a bank that fails stays empty.
    bool Init(EngineInstance* engineInstance) override;
    void Release() override;
    // Hands the camera speed (-1 without a player car, audio or active camera) to the world
    // streaming, which adds the roadside whoosh emitters and updates their volume.
    void Update(float time, float delta) override;
    // A stop (before a return to the login mode) forgets the local player's car.
    void OnStop() override;
    // The service's own start (no world-streaming refresh, unlike the base): the player's
    // driver is taken from the avatar bank, without a reference of its own.
    void OnStart() override;

    // Resolvers: the registered banks in order, then the world bank, which retail leaves
    // unregistered (a find there is warned about). Key 0 finds nothing.
    Entity* ResolveEntity(uint64_t key) const;
    Render2DB* ResolveBitmap(uint64_t key) const;
    Render2DM* ResolveMaterial(uint64_t key) const;
    Render3DD* ResolveScene(uint64_t key) const;
    Render3DG* ResolveGeometry(uint64_t key) const;
    const uint8_t* ResolveSample(uint64_t key, uint32_t* size) const;
    void* ResolvePath(uint64_t key) const;
    void* ResolveSound(uint64_t key) const;
    Entity* ResolveVolume(uint64_t key) const;
    // These three search the preferred bank first when one is given; the key is two u32
    // halves, low first (null: none).
    AnimSet* ResolveAnimState(const ScenaricBank* preferred, const uint32_t* key) const;
    const uint8_t* ResolveClip(const ScenaricBank* preferred, const uint32_t* key) const;
    const uint8_t* ResolveSkeleton(const ScenaricBank* preferred, const uint32_t* key) const;
    // The pedestrian template ("PTDR"): the first of the registered banks, then the world
    // bank's; null when none has one.
    Entity* FindPedestrianTemplate() const;
    // Seats the driver in the car (it drives it from now on), the passenger beside it, the
    // goodies passenger; false without either, and for a car whose brand is the database's
    // placeholder (bikes excepted). Unseating fails only without either.
    bool SeatDriver(CarState* car, EntityDriver* driver);
    bool SeatPassenger(CarState* car, EntityAvatarPassenger* passenger);
    bool UnseatPassenger(CarState* car, EntityAvatarPassenger* passenger);
    bool SeatGoodiesPassenger(CarState* car, EntityPassengerGoodies* passenger);
    bool UnseatGoodiesPassenger(CarState* car, EntityPassengerGoodies* passenger);
    // The descriptions of an instant challenge and of a test run made of the live entities.
    void BuildInstantChallengeDescription(const MngActor* actors);
    void BuildTestDescription(const MngActor* actors);
    void ReleaseEditorImage();
    void ReleaseTestImage();
    void ReleaseInstantChallengeImage();
    // The n-th extra challenge ("CVOY", "HIHI", "SHOG", "TRAN") of the extra-challenge bank.
    Entity* GetExtraChallenge(int32_t n) const;
    // Counts the extra-challenge bank's challenges and numbers each by its place among them.
    void NumberExtraChallenges();
    // The career's hooks the service answers: a rented car's time and spot are kept here (its
    // end clears them), and the finished tutorial is marked in the career's achievements.
    void InstallCareerHooks();
    // Those of the type whose player record has bit 12 set (no career keeps them yet: 0).
    int32_t CountExtraChallengesFlagged(uint32_t typeCode) const;
    // Navigation targets shared by index (a marker with an empty name is unused).
    struct MapMarker {
        float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
        const char* name = "";
    };
    static constexpr uint32_t kMapMarkers = 6;
    // Hands every named marker (numbered from 0 in marker order) to the setter.
    using MarkerSetter = void (*)(void* target, int32_t index, const MapMarker& marker);
    void PushMapMarkers(void* target, MarkerSetter setter) const;
    void ClearMapMarkers();
    // The HUD's marker setter, filled by the HUD while it exists.
    void* hudMarkerTarget = nullptr;
    MarkerSetter hudMarkerSetter = nullptr;
    // A cinematic to play when the mode of that id starts.
    void SetPendingRequest(const char* folder, const char* bankName, const char* cinematicName, int32_t gameModeId,
                           const uint8_t* spot);
    // Plays the next of the two demo movies through the video bumper, then the login.
    void PlayNextDemoMovie();
    // The scenario's steps once the world of a scene mode is ready.
    void OnWorldReady();
    // The configured start position, else the island's default one.
    Vec4 GetDefaultStartPosition() const;
    // A mode's own start position in place of the configured one (the spawns read it).
    static void SetStartPosition(const Vec4& position);
    ScenaricTutorial& GetTutorial() { return tutorial; }
    // The streamed spots' banks whose placement lists a visible cell add their roots to the
    // main scene.
    void Draw(float delta) override;
    // The first pool bank that is empty; null when all are loading or ready.
    ScenaricBank* FindFreePoolBank();
    // Appends the bank to the registered ones unless it is there (or null).
    void RegisterBank(ScenaricBank* bank);
    // Deactivates, releases and unloads the bank and takes it out of the registered ones.
    void UnloadBank(ScenaricBank* bank);
    // The avatar service's face modifier set: the first entity of "scenarics/Avatars/
    // facemodifset", loaded on first call and kept until released (null when the bank is
    // missing or its first entity is no animation table).
    const EntityAnmSet* LoadFaceModifiers();
    void ReleaseFaceModifiers();
    // The avatar service's low-detail pose: "scenarics/Avatars/lod_bod_anim" is loaded for the
    // time of the call and the animation of its "LOD_pose" animation table (its entry 1) is
    // handed to the avatar service; nothing when the bank, the entity or the entry is missing.
    void LoadLodPose(GSAvatar& avatar);
    // Loads a bank from disk (never the boot data) without registering its entities directly;
    // registered unless it is the world bank.
    bool LoadBank(const char* folder, const char* name, ScenaricBank* bank);
    // The world actors and life set, loaded when the level is set up and activated with no
    // actor list; unloaded by the world.
    void LoadWorldActors();
    void UnloadWorldActors();
    ScenaricBank& GetSpotBank(uint32_t n);
    // Number of elements of a type code in the extra-challenge bank's main array.
    int32_t CountEntitiesOfType(uint32_t typeCode) const;
    // The n-th entity of that type among the extra challenges (null past the last).
    Entity* NthEntityOfType(uint32_t typeCode, int32_t n) const;
    SpotTables& GetSpotTables() { return *spotTables; }
    // Attaches the world spot table: the first spot table entry of the level's spot bank
    // (nothing without the world's streaming manager).
    void AttachWorldSpotTable();

    // The roadside whoosh: whether an object's 8-character name begins with a prefix of
    // list 0 (trees) or 1 (roadside props); an emitter per object (64 at most, each owner
    // once) and the volume by the camera speed in m/s (-1: every emitter leaves).
    static bool IsWooshPropName(const char* name, uint32_t list);
    bool AddWooshEmitter(const Vec4& position, const void* owner);
    bool RemoveWooshEmitter(const void* owner);
    void UpdateWoosh(float speed);
    float WooshVolume(float speed) const;
    uint32_t CountWooshEmitters() const;
    void InstallWoosh();
    void ReleaseWoosh();

    // Version of the most recently parsed scenario-bank header (0 at start).
    uint32_t formatVersion = 0;
    // The player entity's vehicle (none without one), and the switch that keeps the world's
    // start matrix when a mode stops.
    PhysicsVehicle* playerVehicle = nullptr;
    ScenaricTutorial tutorial;
    // The local player: its car state and last position.
    LocalPlayer localPlayer;
    // Set while the player is out in the open world (the avatars of the player's driver then
    // take the world's light probes); the world modes set it.
    bool inWorld = false;
    LocalPlayer& GetLocalPlayer() { return localPlayer; }
    // The career's driver record, handed over by the player data as it installs (it installs
    // before this service exists, so the record is kept by the class); null before that.
    static Driver* GetPlayerDriver() { return gpPlayerDriver; }
    static void SetPlayerDriver(Driver* driver) { gpPlayerDriver = driver; }
    IKOffsetDB ikOffsets;
    // The IK offset (4 floats) of a vehicle's named point (the point index of the named-points
    // table): a bike record's vector, else a car record's, found by the car id through its
    // alias. False without the service, such a record or for an index outside the table. The
    // service gives it to the vehicle points once the offsets load.
    static bool VehiclePointOffset(int32_t carId, int32_t pointIndex, float* out4);
    ExtraChallengeCinematics extraChallengeCinematics;
    bool keepStartMatrix = false;
    // The index of the current spot in the world spot table (-1: none).
    int32_t currentSpotIndex = -1;
    // The current spot's bank as the spot streaming loads it, "Level/<level>/Spots/<bank>"
    // (without the data root and ".bnk"); "" without a current spot or when its record names
    // no plain bank.
    std::string CurrentSpotBankPath();
    // Set at construction and by the map's teleport: spawn kind 4 keeps the stream start.
    uint8_t streamStartSet = 1;
    // Set by PlayNextDemoMovie until the living mode leaves home for free ride.
    uint8_t demoMoviePending = 0;
    uint32_t demoMovieIndex = 0;
    // Race and lobby state the game modes keep here.
    uint8_t driveInRace = 0;
    const uint8_t* driveInSpot = nullptr;
    int32_t driveInFee = 0;
    uint8_t lobbyTraining = 0;
    uint8_t instantChallengeActive = 0;
    Vec4 editorReturnPosition{0.0f, 0.0f, 0.0f, 0.0f};
    int32_t instantChallengeStake = 0;
    uint8_t lobbyClubRace = 0;
    uint8_t lobbyMapOpen = 0;
    // The GPS target the map sets and the guidance follows: its position, its label (empty:
    // no target), the spot record of the map entry it was set on (null: a picked road point)
    // and a second label.
    struct GpsTarget {
        Vec4 position{0.0f, 0.0f, 0.0f, 1.0f};
        char label[32] = {};
        const uint8_t* spot = nullptr;
        char secondLabel[32] = {};
        bool IsSet() const { return label[0] != 0; }
        void Clear()
        {
            label[0] = 0;
            spot = nullptr;
        }
    } gpsTarget;
    // Where the player was last seen, kept for the map opened after the login (a length below
    // 1: none).
    Vec4 rememberedPlayerPosition{0.0f, 0.0f, 0.0f, 0.0f};
    int32_t fromClub = 0;
    ScenaricBank* checkpointPack = nullptr;
    // The lobby's challenge bank, kept as the current one for the mission that follows it.
    std::unique_ptr<ScenaricBank> keptChallengeBank;
    // Serialised descriptions of the instant-challenge runner and editor.
    std::vector<uint8_t> editorImage, testImage, instantChallengeImage;
    struct PendingCinematic {
        bool flag = false;
        std::string folder, bankName, cinematicName;
        int32_t gameModeId = -1;
        const uint8_t* spot = nullptr;
    } pendingCinematic;
    Entity* currentExtraChallenge = nullptr;
    // The mission an extra challenge starts: its name, kind and code word.
    const char* extraMissionName = "";
    int32_t extraMissionKind = 0;
    uint32_t extraMissionCode = 0;
    // The roadside character of the running meeting (also while its challenge starts), and
    // whether a meeting runs.
    Entity* currentEncounter = nullptr;
    bool encounterActive = false;
    // Seconds of the running rental (-1: none) and the spot it started at.
    float rentalTimeLeft = -1.0f;
    const uint8_t* rentalStartSpot = nullptr;
    // Set when a message is added to the career's mailbox.
    uint8_t newMail = 0;
    // The spot marker 1 is to take once its placement is known.
    const uint8_t* markerSpot = nullptr;
    MapMarker mapMarkers[kMapMarkers];
    struct InstantChallengeSlot {
        uint32_t value = 0;
        int32_t opponent = -1;
        uint8_t out = 0, highlight = 0;
    } instantChallengeBlock[16];
    std::vector<ScenaricBank*> registeredBanks;
    std::unique_ptr<ScenaricBank> faceModifierBank;
    // The island's banks in load order (they point at the service's own unless a caller
    // re-points them), then the world actors and life set.
    ScenaricBank* worldBank = nullptr;
    ScenaricBank* cinematicsBank = nullptr;
    ScenaricBank* extraChallengeBank = nullptr;
    ScenaricBank* pedestrianBank = nullptr;
    ScenaricBank* aircraftBank = nullptr;
    ScenaricBank* boatBank = nullptr;
    ScenaricBank* worldAircraftBank = nullptr;
    ScenaricBank* worldBoatBank = nullptr;
    ScenaricBank* spotsBank = nullptr;
    ScenaricBank* worldActorsBank = nullptr;
    ScenaricBank* worldLifeSetBank = nullptr;
    // The banks the spot streaming borrows (noWorld).
    ScenaricBank* poolBanks = nullptr;
    int32_t extraChallengeCount = 0;
    // The avatar bank of drivers and passengers (the service's own, loaded at its install;
    // tests may put another in place).
    ScenaricAvatarBank* avatarBank = nullptr;

    // The description of the game in use.
    GameModeDescription currentDescription;
    // The two message texts the scenario shows during a run; the runs set them empty.
    const char* messageTexts[2] = {"", ""};
    void ClearMessageTexts() { messageTexts[0] = messageTexts[1] = ""; }

    // The scenario's shared random generator (aircraft, boats, dressing): x = x * 2147001325 +
    // 715136305 modulo 2^32, seeded with 12345; a value x / 2^32 in [0, 1), an integer in
    // [0, n) as (n * x) >> 32.
    uint32_t randomState = 12345;
    uint32_t NextRandom() { return randomState = randomState * 2147001325u + 715136305u; }
    float RandomFloat() { return float(NextRandom() >> 8) * (1.0f / 16777216.0f); }
    uint32_t RandomInt(uint32_t n) { return uint32_t((uint64_t(n) * NextRandom()) >> 32); }

    // The whoosh (its parameters zero until installed while whoosh is enabled).
    static constexpr uint32_t kWooshSlots = 64;
    struct WooshSlot {
        AudioDispatcherPlaybackSoundInstance* voice = nullptr;
        const void* owner = nullptr;
    };
    float wooshMinSpeed = 0.0f, wooshMaxSpeed = 0.0f, wooshNearDistance = 0.0f, wooshFarDistance = 0.0f;
    float wooshRefraction = 0.0f, wooshDoppler = 0.0f;
    uint8_t* wooshData = nullptr;
    bool wooshDataOwned = false;
    AudioClient* wooshClient = nullptr;
    WooshSlot wooshSlots[kWooshSlots];
    std::unique_ptr<AudioSampleData> wooshSample;

    // The demo-mode count PlayNextDemoMovie clears.
    uint32_t demoModeTimerCount = 0;

private:
    // Step 4 of the update: the camera speed to the world streaming's whoosh.
    void UpdateWhooshStreaming();
    static constexpr uint32_t kIslandBanks = 11;
    std::unique_ptr<ScenaricBank[]> ownBanks;
    std::unique_ptr<ScenaricAvatarBank> ownAvatarBank;
    std::unique_ptr<ScenaricBank[]> ownPoolBanks;
    std::unique_ptr<SpotTables> spotTables;
};

inline GSScenaric* gpScenaric = nullptr;

// The program's one scenario service, made before the world loads its level.
GSScenaric* StaticScenaric();

// The source of the service's file reads (the scenario banks' own, else the file service).
BankFileSource* ScenaricBankFileSource();

// Loads a scenario bank from the boot data or, when it is not there, from disk: path = data
// root + folder + "/" + name + ".bnk" (folder left out when null); registered with the
// service unless it is the world bank. A file bank is ready when the call returns.
void LoadScenaricBank(const char* folder, const char* name, ScenaricBank* bank, bool registerDirect);

// The format version of the scenario bank being read; 0 without the service.
inline uint32_t ScenaricFormatVersion()
{
    return gpScenaric ? gpScenaric->formatVersion : 0;
}
