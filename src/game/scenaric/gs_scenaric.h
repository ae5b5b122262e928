#pragma once
// The scenario service, as far as its neighbours need it so far: the format version of the
// bank whose records are being read (records read version-dependent fields through
// ScenaricFormatVersion()), the registered scenario banks and the world bank whose template
// entities the sectors' actors are copied from, the three spot scenario banks, the spot
// tables the world's sectors attach theirs to, and the proximity sounds of the objects near
// the listener. Registered among the late services, it installs and releases nothing yet:
// its scenario banks, tutorial and avatar bank load with the rest of the service.

#include "core/vec4.h"
#include "game_system.h"

#include <cstdint>
#include <memory>
#include <vector>

class Entity;
class EntityDriver;
struct ScenaricAvatarBank;
struct ScenaricBank;
struct SpotTables;

class CarState;
class PhysicsVehicle;

// A row of the shop table: what the shop sells (kind) and, for services, which (sub-kind).
struct ScenaricShopRow {
    uint8_t kind = 0;
    uint8_t subKind = 0;
};

// The description of the game being played (its parameters by tag are not read yet).
struct GameModeDescription {
    int32_t gameType = 0;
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
    // Kinds of proximity-sound list: the instance layers 0 and 1, and entities.
    static constexpr uint32_t kSoundListKinds = 2;

    // Publishes itself in gpScenaric when no scenario service is published.
    GSScenaric();
    ~GSScenaric() override;

    const char* GetName() const override { return "Service : Scenaric"; }
    void Release() override {}
    // A stop (before a return to the login mode) forgets the local player's car.
    void OnStop() override;
    // The service's own start, which takes the player's driver from the avatar bank: nothing
    // while the service loads no avatar bank (and no world-streaming refresh, unlike the base).
    void OnStart() override {}

    // The template entity of a key: the registered banks in order, then the world bank.
    Entity* ResolveEntity(uint64_t key) const;
    // The path, sound and second-table entity of a key, searched the same way.
    void* ResolvePath(uint64_t key) const;
    void* ResolveSound(uint64_t key) const;
    void* ResolveSecondaryEntity(uint64_t key) const;
    // The skeleton and animation resources of a key: the bank's resource tables, then every
    // registered bank, then the world bank (the resource tables come with the bank loader).
    const void* ResolveSkeleton(const ScenaricBank* bank, uint64_t key) const;
    const void* ResolveAnimation(const ScenaricBank* bank, uint64_t key) const;
    // The pedestrian template ("PTDR"): the first of the registered banks, then the world
    // bank's; null when none has one.
    Entity* FindPedestrianTemplate() const;
    // Seats the driver in the car (it drives it from now on); false without either.
    bool SeatDriver(CarState* car, EntityDriver* driver);
    // The first spot scenario bank that is free or failed; null when all are in use.
    ScenaricBank* FindFreeSpotBank();
    // Appends the bank to the registered ones unless it is there.
    void RegisterBank(ScenaricBank* bank);
    // Takes the bank out of the registered ones and empties it.
    void UnloadBank(ScenaricBank* bank);
    ScenaricBank& GetSpotBank(uint32_t n);
    SpotTables& GetSpotTables() { return *spotTables; }

    // Proximity sounds: whether a model name is in the sound list of a list kind, the start of
    // a sound for an object at a position and the stop of every sound of an object.
    bool HasProximitySound(uint32_t listKind, uint64_t modelName) const;
    void StartProximitySound(const void* object, const Vec4& position);
    void StopProximitySounds(const void* object);
    // The service's own sound update with the value the proximity step handed back.
    void UpdateProximitySounds(int32_t value);
    uint32_t GetProximitySoundCount() const { return uint32_t(proximitySounds.size()); }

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
    // The spot table's records (the lit windows keep dark around them).
    std::vector<ScenarioSpotRecord> spotRecords;
    std::vector<ScenaricBank*> banks;
    ScenaricBank* worldBank = nullptr;
    // The avatar bank of drivers and passengers (none until the service loads one).
    ScenaricAvatarBank* avatarBank = nullptr;
    // The banks the service loads at its installation for the sky and the sea: the aircraft
    // and boat models ("aircrafts" and "boats" in "scenarics/Packs") and their paths
    // ("world_aircrafts" and "world_boats" in "scenarics"); null until loaded.
    ScenaricBank* aircraftPack = nullptr;
    ScenaricBank* worldAircraftPaths = nullptr;
    ScenaricBank* boatPack = nullptr;
    ScenaricBank* worldBoatPaths = nullptr;
    std::vector<uint64_t> soundModels[kSoundListKinds];

    // The shop table and the shop the player is in (-1 for none).
    std::vector<ScenaricShopRow> shops;
    int32_t currentShop = -1;
    // The current game description, null when none is set.
    const GameModeDescription* currentDescription = nullptr;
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

private:
    struct ProximitySound {
        const void* object = nullptr;
        Vec4 position;
    };
    std::vector<ProximitySound> proximitySounds;
    std::unique_ptr<ScenaricBank[]> spotBanks;
    std::unique_ptr<SpotTables> spotTables;
};

inline GSScenaric* gpScenaric = nullptr;

// The format version of the scenario bank being read; 0 without the service.
inline uint32_t ScenaricFormatVersion()
{
    return gpScenaric ? gpScenaric->formatVersion : 0;
}
