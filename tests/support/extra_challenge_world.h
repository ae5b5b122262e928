/*
 * Stands in for the game behind the extra challenge code, with public fields as both its controls
 * and its log. A test sets the answers first, such as terms, route or road, runs the mission code,
 * then reads what was recorded. Car, passenger and goods calls share one list of event strings, so
 * their relative order can be checked, while other calls leave counters, lists or last values.
 */
#pragma once
// A game of its own for the mission's extra challenges: it keeps the description parameters,
// the money, the car swaps, the passenger and goods and the cinematics asked for, and answers
// the terms, route and road snap the test gives it. Installed for its lifetime.

#include "game/mission/mission_extra_challenge.h"
#include "game/scenaric/entity/entity_avatar.h"
#include "game/scenaric/entity/entity_avatar_passenger.h"
#include "game/scenaric/entity/entity_cinematic.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class ExtraChallengeWorld : public MissionExtraChallengeWorld {
public:
    // Registers this object as the current world. The destructor sets null rather than the earlier
    // world, so lifetimes must not overlap: the end of an inner one would also uninstall the
    // outer.
    ExtraChallengeWorld() { SetMissionExtraChallengeWorld(this); }
    ~ExtraChallengeWorld() override { SetMissionExtraChallengeWorld(nullptr); }

    bool Terms(const Entity*, ExtraChallengeTerms& out) override
    {
        // The terms are copied out even when the answer is false, so callers must go by the
        // result.
        out = terms;
        return termsKnown;
    }
    void SetParameter(uint32_t tag, float value) override { parameters[tag] = value; }
    void LoadOutroPack() override { ++outroPackLoads; }
    EntityCinematic* FindOutro(const char* name) override
    {
        // The name is recorded before the lookup, so failed requests show up too. The returned
        // pointer stays owned by the map.
        asked.push_back(name);
        const auto it = cinematics.find(name);
        return it == cinematics.end() ? nullptr : it->second.get();
    }
    bool ComputeRoute(const Entity*, Matrix44& start, Matrix44& finish, Matrix44& car) override
    {
        if (!route)
            return false;
        start = routeStart, finish = routeFinish, car = routeCar;
        return true;
    }
    void SetPlacement(Entity* entity, const Matrix44& m) override
    {
        if (entity)
            entity->world = m;
    }
    void SetPoliceDisabled(uint8_t value) override { policeDisabled = value; }
    CarState* PlayerCar() override { return playerCar; }
    // Only logs the call: PlayerCar() still returns the same pointer until the test changes it.
    void DespawnPlayerCar() override { events.push_back("despawn"); }
    void SpawnGarageCar(const Matrix44* at) override
    {
        events.push_back(at ? "spawn at" : "spawn");
        // Without a matrix the event is "spawn" and spawnedAt keeps its former value.
        if (at)
            spawnedAt = *at;
    }
    void SetTemporaryCar(int32_t carId, int32_t, int32_t, int32_t) override
    {
        events.push_back("temporary " + std::to_string(carId));
    }
    void ReleaseTemporaryCar() override { events.push_back("own car"); }
    void SetSlotUserData(CarState*, bool) override {}
    void ResetInfringement(CarState*) override {}
    EntityAvatarPassenger* AcquirePassenger(int32_t kind, const Entity*) override
    {
        // The kind is kept even when no passenger is available. A successful call hands out the
        // same member object every time, so changes made to it last across a release and a new
        // acquisition.
        acquiredKind = kind;
        return passengerAvailable ? &passenger : nullptr;
    }
    void ReleasePassenger(EntityAvatarPassenger*) override { events.push_back("passenger released"); }
    void SetPersona(EntityAvatarPassenger*, uint32_t, int32_t persona) override { personaSet = persona; }
    void ReactToPenalty(EntityAvatarPassenger*, uint32_t, float recent) override { reactions.push_back(recent); }
    void ResetVoice(EntityAvatarPassenger*) override {}
    bool IsSpeaking(const EntityAvatarPassenger*) override { return speaking; }
    void SeatPassenger(CarState*, EntityAvatarPassenger*) override { events.push_back("passenger seated"); }
    void UnseatPassenger(CarState*, EntityAvatarPassenger*) override { events.push_back("passenger out"); }
    // Succeeds every time and adds no event; the goods belong to this object and must not be
    // deleted.
    Entity* SpawnGoods(MngActor*, const Entity*) override { return &goods; }
    void DestroyGoods(MngActor*, Entity*) override { events.push_back("goods destroyed"); }
    void SeatGoods(CarState*, Entity*) override { events.push_back("goods seated"); }
    void UnseatGoods(CarState*, Entity*) override { events.push_back("goods out"); }
    void PayFee(int32_t fee) override
    {
        fees.push_back(fee);
        // Money stops at zero while the full fee is still listed: from 1000, a fee of 300 leaves
        // 700, and a further 900 leaves 0 with fees 300 and 900.
        money = money > fee ? money - fee : 0;
    }
    void SetStartFreeze(bool on) override
    {
        startFreeze = on;
        // Counts every call with false, even if the freeze was not on.
        if (!on)
            ++freezeReleases;
    }
    void AiMissionMode() override { ++missionModes; }
    void AiResume() override { ++resumes; }
    void AiReset(int32_t keepMask) override { resets.push_back(keepMask); }
    void ResetCameraView() override {}
    bool PlayerVehicleMatrix(Matrix44& out) override
    {
        if (!vehicle)
            return false;
        out = vehicleMatrix;
        return true;
    }
    bool NearestRoadFrame(const Vec4&, Matrix44&) override { return false; }
    Matrix44 GetWorldStart() override { return worldStart; }
    void SetWorldStart(const Matrix44& m) override { worldStart = m; }
    void PlacePlayerCar(const Matrix44& m) override
    {
        placed = true;
        placedAt = m;
    }
    bool SnapToRoad(Matrix44& m) override
    {
        // The test's road: the first lane lies 2 units right of the point.
        if (!road)
            return false;
        // The shift is along world x whatever way the matrix faces, and it adds up: x = 10 becomes
        // 12, then 14 on a second call.
        m.row[3].x += 2.0f;
        return true;
    }

    ExtraChallengeTerms terms;
    // False: the record's terms cannot be read (the program's own answer).
    bool termsKnown = true;
    std::map<uint32_t, float> parameters;
    int32_t outroPackLoads = 0;
    std::map<std::string, std::unique_ptr<EntityCinematic>> cinematics;
    std::vector<std::string> asked;
    bool route = false;
    Matrix44 routeStart, routeFinish, routeCar;
    // Starts at 1 so that a call passing 0 leaves a visible change.
    uint8_t policeDisabled = 1;
    CarState* playerCar = nullptr;
    std::vector<std::string> events;
    Matrix44 spawnedAt;
    // Stays at -1 until a passenger is asked for, as does personaSet until a persona is set.
    int32_t acquiredKind = -1;
    bool passengerAvailable = true;
    EntityAvatarPassenger passenger;
    int32_t personaSet = -1;
    std::vector<float> reactions;
    bool speaking = false;
    Entity goods;
    std::vector<int32_t> fees;
    int32_t money = 1000;
    bool startFreeze = false;
    int32_t freezeReleases = 0;
    int32_t missionModes = 0;
    int32_t resumes = 0;
    std::vector<int32_t> resets;
    // Independent of playerCar: a test that needs both the car and its matrix must set both.
    bool vehicle = false;
    Matrix44 vehicleMatrix;
    Matrix44 worldStart;
    // Tells a real placement from the initial value of placedAt.
    bool placed = false;
    Matrix44 placedAt;
    bool road = true;
};

} // namespace testsupport
