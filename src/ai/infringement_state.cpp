/*
 * Scores a car's driving offences and tells when the total crosses the wanted and the aggressive
 * limits. Each frame Update sorts by where the car is: a road is tracked and scored for speed and
 * oncoming lanes, a junction is scored for the sign or light at the end of the road just left, and
 * a road frame without offence lets the score sink. The junction scoring therefore depends on the
 * position, control and light state that earlier road frames stored. Collisions arrive apart from
 * this, through AddCollision. Both ways add to the same seven part scores, which GetScore sums and
 * caps.
 */
#include "ai/infringement_state.h"

#include "ai/ai_config.h"
#include "ai/ai_cop_manager.h"
#include "ai/ai_road_map.h"
#include "ai/ai_road_path.h"
#include "ai/ai_vehicle.h"
#include "ai/gs_ai.h"
#include "core/logger.h"
#include "game/vehicle/car_state.h"
#include "physics/vehicle/physics_vehicle.h"
#include "player_data/gs_player_data.h"

#include <algorithm>
#include <cmath>

namespace {

bool InfOnlineAccount() { return gpPlayerData && gpPlayerData->IsOnlineAccount(); }

// The current mission lets infringements of the event type count (-1: the scoring of the
// driving, collisions are their own type).
bool InfMissionAllows(int32_t eventType)
{
    // Only mode 5 consults the hook; the other modes get false here, so callers test the modes
    // they accept by themselves.
    if (AiCopMng::ModeId() != 5 || !gpAI)
        return false;
    const auto& allows = gpAI->copManager.hooks.missionAllowsInfringement;
    // A hook that is not set counts as a refusal.
    return allows && allows(eventType);
}

void InfPlayVoiceEvent(int32_t event)
{
    if (gpAI)
        gpAI->copManager.PlayVoiceEvent(event);
}

} // namespace

float InfringementState::WantedLimit() { return gAiConfig.InfLimit; }

// With no road yet the result is -1, which differs from the id of the first road tracked, so
// ScoreRoad treats that road as newly entered.
int32_t InfringementState::RoadId() const { return roadPosition.road ? int32_t(roadPosition.road->id) : -1; }

// Not a plain getter: a total above the cap is trimmed in the stored parts, first from
// witnessedScore, then from collisionScore. With a cap of 120 and parts of 10 witnessed, 50
// collision and 90 others, the excess is 30: witnessed falls to 0, collision to 30, and 120 is
// returned.
float InfringementState::GetScore()
{
    const float total =
        witnessedScore + speedingScore + stopScore + redLightScore + collisionScore + oncomingScore + yieldScore;
    // The cap lies one collision value above the aggressive limit, so a long spree cannot pile up
    // more than that to work off.
    const float cap = gAiConfig.InfAggressiveLimit + gAiConfig.InfCollisionValue;
    if (total <= cap)
        return total;
    const float excess = total - cap;
    if (witnessedScore >= excess) {
        witnessedScore -= excess;
    } else {
        const float rest = excess - witnessedScore;
        witnessedScore = 0.0f;
        collisionScore = std::max(0.0f, collisionScore - rest);
    }
    return cap;
}

// Update calls this on every frame in which scoring is ruled out, so it must bear repetition. The
// road position and lastUpdateTime are kept; later updates overwrite them.
void InfringementState::Reset()
{
    roadBlockHits = 0;
    roadBlockHitTime = policeTimeStamp = lastCollisionTime = 0.0f;
    lastOffenceTime = previousOffenceTime = loweringDeadline = searchExtension = 0.0f;
    witnessedScore = speedingScore = stopScore = redLightScore = collisionScore = 0.0f;
    oncomingScore = yieldScore = 0.0f;
    collisionCount = propCollisionCount = 0;
    controlJunction = -1;
    graceEnd = 0.0f;
    ClearSearch();
    chased = false;
    chasingCount = 0;
    wantedLevel = 0;
    policeFlag = false;
    underArrest = arrestFinished = false;
    for (Contact& contact : contacts)
        contact = Contact{};
}

void InfringementState::ClearSearch()
{
    searched = false;
    searchPosition = AiRoadPos::Empty();
    searchValue = 0;
}

// Moves the stored times back with a game clock that has jumped back, so that ages survive. If the
// clock goes from 500 to 20, back is 480, and an offence at 490 becomes one at 10: still 10
// seconds old. A new time field that is compared with the clock belongs in this list.
void InfringementState::ShiftTimes(float back)
{
    for (float* time : {&roadBlockHitTime, &policeTimeStamp, &lastCollisionTime, &lastOffenceTime,
                        &previousOffenceTime, &loweringDeadline, &roadPositionTime, &controlTime, &graceEnd})
        *time -= back;
    for (Contact& contact : contacts)
        contact.time -= back;
    // The settlement time belongs to the shared police manager. Its unset marker is recognised by
    // equality, so it must not be shifted.
    if (gpAI && gpAI->copManager.settlementTime != kUnsetTime)
        gpAI->copManager.settlementTime -= back;
}

// Each time the limit is crossed, the wait before lowering grows by one step, until Reset. With a
// step of 10 and a minimum of 30, crossing at 100 sets the deadline to 130, and crossing again at
// 200 sets it to 240.
void InfringementState::OnBecameWanted(float now)
{
    const float previous = searchExtension;
    searchExtension += gAiConfig.PoliceSearchMinTimeStep;
    loweringDeadline = previous + now + gAiConfig.PoliceSearchMinTime;
}

// Returns false and leaves the stored position as it was when no map is loaded or the location's
// id finds no road.
bool InfringementState::TrackRoad(const CarState* car, float now, bool* forward)
{
    const GameRoadLocation& location = car->location;
    AiRoadMap* map = AiLoadedRoadMap();
    AiRoad* road = map ? map->GetRoad(uint64_t(uint32_t(location.id))) : nullptr;
    if (!road)
        return false;
    // The sign of the movement along the road decides the direction; only a car with no such
    // movement falls back on the location's own direction.
    const bool ahead = location.alongRate > 0.0f ? true : location.alongRate < 0.0f ? false : location.Forward();
    if (forward)
        *forward = ahead;
    // The middle of the span the car covers, as a fraction counted from the road's start. It keeps
    // that sense even when the car drives toward the start.
    const float middle = 0.5f * (location.AlongFrom() + location.AlongTo());
    roadFraction = middle;
    AiRoadPos position = AiRoadPos::Empty();
    if (AiRoadPath* path = AiGetRoadPath(road)) {
        // The span's middle can lie beyond the road's ends, hence the clamp.
        path->PosFromFraction(std::clamp(middle, 0.0f, 1.0f), &position);
    } else {
        position.road = road;
        position.segment = position.piece = 0;
        position.t = middle;
    }
    position.road = road;
    // The position was built in the road's own direction, so it is turned only now, once complete.
    if (!ahead)
        position.Reverse();
    roadPosition = position;
    roadPositionTime = now;
    return true;
}

void InfringementState::Update(CarState* car, float dt)
{
    const int32_t mode = AiCopMng::ModeId();
    // Scores do not outlast the supported modes: a frame in another mode, without a car or during
    // a tutorial step wipes everything.
    if (!car || (mode != 1 && mode != 2 && mode != 5 && mode != 9) || !AiCopMng::NoTutorialStep()) {
        Reset();
        return;
    }
    const float now = AiCopMng::Now();
    if (lastUpdateTime > now)
        ShiftTimes(lastUpdateTime - now);
    lastUpdateTime = now;
    // Both comparisons are taken before this frame's scoring, so the reactions below come on the
    // crossing only. With a limit of 100, going from 95 to 102 triggers them; the next frame
    // starts at 102 and does not.
    const bool belowLimit = GetScore() < gAiConfig.InfLimit;
    const bool aggressive = GetScore() >= gAiConfig.InfAggressiveLimit;
    // Frees the slots of old contacts, so that IsRepeatedContact finds room for new cars.
    for (Contact& contact : contacts)
        if (contact.car && now - contact.time > gAiConfig.InfGracePeriod)
            contact = Contact{};

    const uint8_t kind = car->location.Kind();
    // With this option the road is still tracked but driving is not scored; collisions still count
    // through AddCollision. Being off the road renews lastOffenceTime, which holds back the
    // lowering.
    if (gAiConfig.InfAllButCollision) {
        if (kind == kGameLocationRoad)
            TrackRoad(car, now, nullptr);
        else if (kind == kGameLocationOffRoad)
            lastOffenceTime = now;
        Lower(car);
        return;
    }
    if (kind == kGameLocationJunction) {
        ScoreJunction(car, now);
        return;
    }
    // Off the road the score neither rises nor sinks.
    if (kind != kGameLocationRoad)
        return;
    if (!ScoreRoad(car, dt)) {
        Lower(car);
        return;
    }
    lastOffenceTime = previousOffenceTime = now;
    // Governs only the voice events. OnBecameWanted runs in every supported mode.
    const bool allowed = mode == 1 || InfMissionAllows(-1);
    if (belowLimit && GetScore() >= gAiConfig.InfLimit) {
        if (!InfOnlineAccount() && allowed)
            InfPlayVoiceEvent(0);
        OnBecameWanted(now);
    }
    if (!aggressive && gpAI && gpAI->copManager.scoringOption && GetScore() >= gAiConfig.InfAggressiveLimit &&
        !InfOnlineAccount() && allowed)
        InfPlayVoiceEvent(5);
}

// True when an offence was scored on the road (the scores of this frame added).
bool InfringementState::ScoreRoad(CarState* car, float dt)
{
    const float now = AiCopMng::Now();
    controlJunction = -1;
    // Read before TrackRoad overwrites the position, to notice a new road or a turn.
    const int32_t previousRoad = RoadId();
    const bool previousForward = roadPosition.forward != 0;
    bool forward = true;
    if (!TrackRoad(car, now, &forward))
        return false;
    AiRoad* road = roadPosition.road;
    // Having obeyed the control at one road end says nothing about another. The zero time also
    // makes a yield check due as soon as the junction is reached.
    if (previousRoad != RoadId() || previousForward != forward) {
        controlSatisfied = false;
        controlTime = 0.0f;
    }
    const float length = float(road->length);
    const float rate = car->location.alongRate;
    // The control at the end the car is heading for.
    const uint8_t code = forward ? road->endControl : road->startControl;
    // Codes below 3 are the kind of control itself; from 3 on they are a light's index plus 3, so
    // code 5 means light 2.
    if (code < 3) {
        endControl = code;
        lightState = 4;
        if (code == kControlStop) {
            const float endT = forward ? 1.0f : 0.0f;
            // Fractions times the road length give distance and speed. On a road of length 200,
            // fraction 0.97 going forward is 0.03 * 200 = 6 from the end, and a rate of 0.01 is a
            // speed of 2.
            if (std::fabs(endT - roadFraction) * length < gAiConfig.InfAllowedDistToStop &&
                std::fabs(rate) * length <= gAiConfig.InfAllowedSpeedToStop) {
                controlSatisfied = true;
                controlTime = now;
            }
        }
    } else {
        endControl = kControlLight;
        float time = 0.0f;
        lightState = gpAI ? gpAI->GetTrafficLightState(code - 3, &time) : GSAI::kLightOff;
        // The time is renewed while the light lets cars pass, so at the junction it tells how long
        // ago that was last so. A light that is off neither satisfies the control nor counts as
        // red.
        if (lightState == GSAI::kLightAmber || lightState == GSAI::kLightGreen) {
            controlSatisfied = true;
            controlTime = now;
        }
    }

    const AiRoadSegment* first = road->FirstSegment();
    if (!first)
        return false;
    bool offence = false;
    if (gAiConfig.InfSpeedLimitEnabled && gpAI) {
        // An index outside the table falls back to entry 0.
        const int32_t index = first->speedLimitIndex < gpAI->roadMap.SpeedLimitCount() ? first->speedLimitIndex : 0;
        const float limit = gpAI->roadMap.SpeedLimit(index);
        const float speed = car->motion.speed;
        if (limit > 0.0f && speed > limit * gAiConfig.InfSpeedLimitTolerance) {
            // Grows with the ratio of speed to limit, scaled by the frame time. With factor 2,
            // limit 20, speed 30 and a step of 0.05 it adds 2 / 20 * 30 * 0.05 = 0.15.
            speedingScore += gAiConfig.InfSpeedLimitFactor / limit * speed * dt;
            offence = true;
        }
    }
    const AiLaneProfile* profile = first->laneProfile;
    if (!profile)
        return offence;
    if (gAiConfig.InfOncomingLaneEnabled) {
        const float a = gAiConfig.InfOncomingLaneFactor * gAiConfig.InfOncomingLaneValue * dt;
        // c becomes the highest edge of the backward lanes and f the lowest edge of the forward
        // lanes. Without lanes in a direction the start value stays, far outside the road, so a
        // one-way road driven the right way adds nothing.
        float c = -1024.0f, f = 1024.0f;
        for (int32_t n = 0; n < first->backwardLanes; ++n) {
            float left = 0.0f, right = 0.0f;
            profile->GetLaneBounds(n, false, &left, &right);
            c = std::max(c, std::max(left, right));
        }
        for (int32_t n = 0; n < first->forwardLanes; ++n) {
            float left = 0.0f, right = 0.0f;
            profile->GetLaneBounds(n, true, &left, &right);
            f = std::min(f, std::min(left, right));
        }
        // The two side extents may come in either order.
        const float lo = std::min(car->location.extent[2], car->location.extent[3]);
        const float hi = std::max(car->location.extent[2], car->location.extent[3]);
        const float m = 0.5f * (lo + hi);
        float added = 0.0f;
        // The share grows as the car's near edge, middle and far edge pass the boundary. Going
        // forward with c = 0, a car from -0.5 to 1.5 adds 0.33 a, from -1.5 to 0.5 adds 0.66 a,
        // and one wholly below 0 adds a. A standing car counts only when it reaches into both
        // directions' lanes.
        if (rate > 0.0f)
            added = lo >= c ? 0.0f : m >= c ? 0.33f * a : hi >= c ? 0.66f * a : a;
        else if (rate < 0.0f)
            added = f >= hi ? 0.0f : f >= m ? 0.33f * a : f >= lo ? 0.66f * a : a;
        else if (lo < c && f < hi)
            added = 0.33f * a;
        if (added > 0.0f) {
            oncomingScore += added;
            offence = true;
        }
    }
    return offence;
}

void InfringementState::ScoreJunction(CarState* car, float now)
{
    // Time since the control was last obeyed or charged.
    const float e = now - controlTime;
    const int32_t junction = car->location.id;
    bool redLight = false, stop = false;
    if (endControl == kControlLight) {
        if (controlSatisfied) {
            // The light let cars pass at some point on the road, but that is too long ago, so its
            // present state decides. This catches a driver who saw green, waited and went on red.
            if (e > gAiConfig.InfAllowedDurationOnControl && roadPosition.road && gpAI) {
                const uint8_t code = roadPosition.forward ? roadPosition.road->endControl : roadPosition.road->startControl;
                float time = 0.0f;
                if (code >= 3 && gpAI->GetTrafficLightState(code - 3, &time) == GSAI::kLightRed)
                    redLight = true;
            }
        } else if (lightState == GSAI::kLightRed) {
            redLight = true;
            // Together with controlTime below, this keeps the offence from being charged on every
            // frame in the junction. With an allowed duration of 5, one charged at 100 is not
            // charged at 103.
            controlSatisfied = true;
        }
    } else if (endControl == kControlStop) {
        if (!(controlSatisfied && e <= gAiConfig.InfAllowedDurationOnControl)) {
            stop = true;
            controlSatisfied = true;
        }
    } else if (endControl == kControlYield) {
        // CheckYield sets controlTime itself when it finds an offence, which spaces out the
        // checks.
        if (e > gAiConfig.InfAllowedDurationOnControl)
            CheckYield(car, junction);
    }
    if (redLight || stop) {
        if (gAiConfig.InfStopYieldEnabled) {
            if (redLight)
                redLightScore += gAiConfig.InfRedLightValue;
            else
                stopScore += gAiConfig.InfStopValue;
        }
        // Set even when the scoring of signs and lights is switched off; the switch governs only
        // the points.
        controlTime = now;
        controlJunction = junction;
    }
}

void InfringementState::AddCollision(int32_t eventType, CarState* other, CarState* own)
{
    const int32_t mode = AiCopMng::ModeId();
    const bool allowed = mode == 1 || mode == 2 || mode == 9 || InfMissionAllows(eventType);
    if (!allowed || !AiCopMng::NoTutorialStep())
        return;
    const AiVehicle* otherAi = other ? other->aiVehicle : nullptr;
    // Bumping into opponents and bots costs nothing.
    if (otherAi && (otherAi->kind == AiVehicle::kKindOpponent || otherAi->kind == AiVehicle::kKindBot))
        return;
    if (other && other->controlWords[1] != 0)
        return;
    const float now = AiCopMng::Now();
    // Must be read before the points are added, since the crossing is found by comparing before
    // and after.
    const bool belowLimit = GetScore() < gAiConfig.InfLimit;
    const bool aggressive = GetScore() >= gAiConfig.InfAggressiveLimit;
    lastCollisionTime = now;
    // Anything but a car counts a quarter: with a collision value of 40, a prop adds 10. A police
    // car then multiplies its value by the malus factor.
    float value = eventType == kCollisionCar ? gAiConfig.InfCollisionValue : 0.25f * gAiConfig.InfCollisionValue;
    if (otherAi && otherAi->behaviourType == AiVehicle::kBehaviourPolice)
        value *= gAiConfig.InfCopMalusFactor;
    if (otherAi && otherAi->kind == AiVehicle::kKindRoadBlock) {
        // At most 3 hits are kept; Lower takes them off again one by one.
        roadBlockHits = std::min(roadBlockHits + 1, 3);
        roadBlockHitTime = now;
    }
    if (eventType == kCollisionProp)
        ++propCollisionCount;
    else
        ++collisionCount;
    collisionScore += value;
    lastOffenceTime = previousOffenceTime = now;
    LOG_DEBUG("Collision offence %d: score %.1f, %d car(s) hit\n", int(eventType), double(GetScore()), int(collisionCount));
    // Collisions raise the radio in free ride, try-out drive and allowing missions.
    const bool radio = mode == 1 || mode == 9 || InfMissionAllows(eventType);
    if (belowLimit && GetScore() >= gAiConfig.InfLimit) {
        if (radio)
            InfPlayVoiceEvent(0);
        OnBecameWanted(now);
    }
    if (!aggressive && gpAI && gpAI->copManager.scoringOption && GetScore() >= gAiConfig.InfAggressiveLimit && radio)
        InfPlayVoiceEvent(5);
    (void)own;
}

bool InfringementState::IsRepeatedContact(const CarState* a, const CarState* b)
{
    const CarState* car = a ? a : b;
    const float now = AiCopMng::Now();
    for (Contact& contact : contacts)
        if (contact.car == car) {
            if (now - contact.time <= gAiConfig.InfCheckInterval)
                return true;
            contact.time = now;
            return false;
        }
    // With every slot taken the car is not recorded, and its touch still counts as new.
    for (Contact& contact : contacts)
        if (!contact.car) {
            contact.car = car;
            contact.time = now;
            break;
        }
    return false;
}

// Uses the times IsRepeatedContact recorded, with the same limit after which Update frees the
// slot.
bool InfringementState::IsInGracePeriod(const CarState* car) const
{
    const float now = AiCopMng::Now();
    for (const Contact& contact : contacts)
        if (contact.car && contact.car == car && now <= contact.time + gAiConfig.InfGracePeriod)
            return true;
    return false;
}

void InfringementState::Lower(CarState* car)
{
    const float now = AiCopMng::Now();
    if (chased) {
        // While the car is chased the quiet time starts over each frame, so lowering waits until
        // well after the chase.
        lastOffenceTime = now;
    } else if (now > loweringDeadline && now - previousOffenceTime > 0.1f && GetScore() > 0.0f &&
               gAiConfig.InfLoweringFactor != 0.0f && now - lastOffenceTime > gAiConfig.PoliceSearchMinTime) {
        // One step removes one witnessed offence and one collision together. Either part may go
        // below zero here; the clamp that follows must stay after it, or negative parts would hide
        // other offences in the sum.
        witnessedScore -= gAiConfig.WitnessedOffenceValue;
        collisionScore -= gAiConfig.InfCollisionValue;
        // Restarts the wait, so the next step needs another full PoliceSearchMinTime.
        lastOffenceTime = now;
    }
    for (float* score : {&witnessedScore, &speedingScore, &stopScore, &redLightScore, &collisionScore,
                         &oncomingScore, &yieldScore})
        *score = std::max(0.0f, *score);
    // One hit is forgiven per 30 seconds: three hits take about 90 seconds to clear.
    if (roadBlockHits > 0 && now - roadBlockHitTime > 30.0f) {
        --roadBlockHits;
        roadBlockHitTime = now;
    }
    // The physics vehicle keeps its own copy of the count, refreshed here.
    if (car && car->physicsVehicle)
        car->physicsVehicle->roadBlockHits = roadBlockHits;
}

// Looks for a car that should have been let through, first inside the junction, then on its other
// roads, and stops at the first one found.
bool InfringementState::CheckYield(CarState* car, int32_t junctionId)
{
    AiRoad* road = roadPosition.road;
    // The junction is the one at the end the car was driving toward on its last tracked road.
    AiJunction* junction = road ? (roadPosition.forward ? road->end : road->start) : nullptr;
    if (!car || !junction || !gpAI)
        return false;
    (void)junctionId;
    bool offence = false;
    const AiVec4 here = car->GetPosition();
    if (AiRoadBucket* bucket = gpAI->roadBuckets.GetJunctionBucket(int32_t(junction->id))) {
        for (GameObject* object = bucket->first; object && !offence; object = object->bucketLink) {
            // The kind test must come before the cast below, since the bucket can hold other
            // objects.
            if (object == car || object->GetKind() != 0)
                continue;
            const auto* other = static_cast<const CarState*>(object);
            // Cars that came from the same road have no right of way over this one.
            if (other->infringement.RoadId() == RoadId())
                continue;
            const AiVec4 v = other->GetVelocity();
            const AiVec4 p = other->GetPosition();
            // The vector from the other car to this one. A standing car gives a product of 0 and
            // so does not count.
            const float dx = here.x - p.x, dy = here.y - p.y, dz = here.z - p.z;
            // Pointing toward this car: an angle below a right angle.
            if (v.x * dx + v.y * dy + v.z * dz > 0.0f)
                offence = true;
        }
    }
    for (int32_t i = 0; i < junction->slotCount && !offence; ++i) {
        AiRoad* other = junction->Roads()[i];
        if (!other || other == road)
            continue;
        AiRoadBucket* bucket = gpAI->roadBuckets.GetRoadBucket(int32_t(other->id));
        // Tells which end of the other road meets the junction, and so which sign of the rate
        // means approaching.
        const bool atEnd = other->end == junction;
        for (GameObject* object = bucket ? bucket->first : nullptr; object && !offence; object = object->bucketLink) {
            if (object == car || object->location.Kind() != kGameLocationRoad)
                continue;
            const float rate = object->location.alongRate;
            if (rate == 0.0f || (rate > 0.0f) != atEnd)
                continue;
            // Remaining fraction over rate gives the time to the junction: at 0.9 with rate 0.05,
            // a road ending here leaves 0.1 / 0.05 = 2 seconds, an offence if the configured time
            // is 3. A zero rate was skipped above, so the division holds.
            const float middle = 0.5f * (object->location.AlongFrom() + object->location.AlongTo());
            const float endT = atEnd ? 1.0f : 0.0f;
            if (std::fabs(endT - middle) / std::fabs(rate) < gAiConfig.InfYieldObsTimeToJunc)
                offence = true;
        }
    }
    if (!offence)
        return false;
    if (gAiConfig.InfStopYieldEnabled)
        yieldScore += gAiConfig.InfYieldValue;
    // Starts the wait before the next check, even when no points are given.
    controlTime = AiCopMng::Now();
    controlJunction = int32_t(junction->id);
    return gAiConfig.InfStopYieldEnabled;
}
