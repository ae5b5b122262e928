#pragma once
// The scenario service: the island's scenario banks, loaded in their order at installation,
// and the resolvers that find entities, render files, paths, sounds, volumes, samples and
// animation data by key across the registered banks (then the world bank, which retail leaves
// unregistered); the format version of the bank being read (ScenaricFormatVersion()); the
// three pool banks the streamed spots borrow; the world and sector spot tables; the game
// description in use; the local player's car; and the roadside whoosh.

#include "core/vec4.h"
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
class EntityDriver;
class Render2DB;
class Render2DM;
class Render3DD;
class Render3DG;
struct ScenaricAvatarBank;
struct ScenaricBank;
struct SpotTables;

class CarState;
class PhysicsVehicle;

// The description of the game being played: its kind, name and tag (its parameters by tag
// are not read yet).
struct GameModeDescription {
    static constexpr uint32_t kNameSize = 268;
    uint32_t kind = 1;
    char name[kNameSize] = "onlineracetest";
    uint32_t tag = 0x04BA0BABu;
    // Keeps at most 267 characters.
    void SetName(const char* text);
};

// A record of the scenario's spot table as the lit windows read it: its position, kind byte
// and whether the record is present. The spot table itself comes with the scenario service.
struct ScenarioSpotRecord {
    float x = 0.0f, z = 0.0f;
    uint8_t kind = 0;
    bool present = true;
};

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
    // The service's own start, which takes the player's driver from the avatar bank: nothing
    // while the service loads no avatar bank (and no world-streaming refresh, unlike the base).
    void OnStart() override {}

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
    // Seats the driver in the car (it drives it from now on); false without either.
    bool SeatDriver(CarState* car, EntityDriver* driver);
    // The first pool bank that is empty; null when all are loading or ready.
    ScenaricBank* FindFreePoolBank();
    // Appends the bank to the registered ones unless it is there (or null).
    void RegisterBank(ScenaricBank* bank);
    // Deactivates, releases and unloads the bank and takes it out of the registered ones.
    void UnloadBank(ScenaricBank* bank);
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
    // The local player's car state (none without one).
    CarState* playerCarState = nullptr;
    // The local player as the service keeps it: binding a car state (null: none) makes it
    // the player's car.
    struct LocalPlayer {
        GSScenaric& service;
        void SetCarState(CarState* car) const { service.playerCarState = car; }
    };
    LocalPlayer GetLocalPlayer() { return LocalPlayer{*this}; }
    bool keepStartMatrix = false;
    // The index of the current spot in the world spot table (-1: none).
    int32_t currentSpotIndex = -1;
    // The spot table's records (the lit windows keep dark around them).
    std::vector<ScenarioSpotRecord> spotRecords;
    std::vector<ScenaricBank*> registeredBanks;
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
    // The avatar bank of drivers and passengers (none until the service loads one).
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

private:
    static constexpr uint32_t kIslandBanks = 11;
    std::unique_ptr<ScenaricBank[]> ownBanks;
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
