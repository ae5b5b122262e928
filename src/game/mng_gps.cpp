/*
 * Turns the scenario's destination markers into a route, a drawn track, a distance, an arrow and
 * voice prompts. Update drives it: a changed destination is handled at once, otherwise the car's
 * road position is read about twice a second and either starts a new search through SetRoute or is
 * measured against the existing route. SetRoute ends in BuildTrack, whose sampled points DrawTrack
 * later trims to the car's position. DrawTrack can in turn raise rerouteRequested, which a later
 * Update answers. GetRouteDirection reads the same route under the mutex and needs Init to have
 * run.
 */
#include "game/mng_gps.h"

#include "ai/ai_bot_manager.h"
#include "ai/ai_road_map.h"
#include "ai/ai_road_lookup.h"
#include "ai/ai_road_path.h"
#include "ai/game_session_offline.h"
#include "ai/gs_ai.h"
#include "flash/audio/flash_sounds.h"
#include "flash/flash_player.h"
#include "game/game_object.h"
#include "game/mechanism/race_results.h"
#include "game/mng_hud.h"
#include "game/overlay_draw_list.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state.h"
#include "krv_instance.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int32_t kGpsMissionMode = 5;
// With room for 400 points, one sample per 20 units lets the stored track cover at most about 8000
// units.
constexpr float kGpsStep = 20.0f;
// Takes metres to thousandths of a mile: 1609 m gives about 1000, so the same thresholds and
// rounding serve both units.
constexpr float kGpsMile = 0.621504f;

// The destination last announced by prompt 16, shared by every GPS of the process.
struct GpsAnnounced {
    bool set = false;
    AiVec4 position{};
};
// Kept outside the class so that a newly created GPS does not speak the prompt again for a
// destination already announced.
GpsAnnounced gGpsAnnounced;

// Compares w as well, because Update uses this to tell whether a marker has changed rather than to
// measure a way.
float GpsDistanceSquared(const AiVec4& a, const AiVec4& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z, dw = a.w - b.w;
    return dx * dx + dy * dy + dz * dz + dw * dw;
}

// Leaves w out: this one measures a real distance, tested against the squared arrival radius.
float GpsDistanceSquared3(const AiVec4& a, const AiVec4& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

FlashPlayer* GpsMovie()
{
    const GpsTestSeam& h = GetGpsTestSeam();
    if (h.hudMovie)
        return h.hudMovie();
    return gpHud ? gpHud->GetHudMovie() : nullptr;
}

// Without an engine instance the result is -1, which Update treats like any mode other than the
// mission mode.
int32_t GpsModeId()
{
    const GpsTestSeam& h = GetGpsTestSeam();
    if (h.modeId)
        return h.modeId();
    return gpEngineInstance ? gpEngineInstance->GetActiveGameMode() : -1;
}

bool GpsImperial()
{
    const GpsTestSeam& h = GetGpsTestSeam();
    if (h.imperial)
        return h.imperial();
    // The HUD's unit: its hook, else the player's own setting.
    return GetHudSourceHooks().imperial ? GetHudSourceHooks().imperial() : MechanismImperialUnits();
}

bool GpsCar(GameRoadLocation* location, AiVec4* position)
{
    const GpsTestSeam& h = GetGpsTestSeam();
    if (h.car)
        return h.car(location, position);
    const CarState* car = gpHud ? gpHud->car : nullptr;
    if (!car)
        return false;
    *location = car->location;
    *position = car->GetPosition();
    return true;
}

bool GpsMarker(int32_t index, AiVec4* position, const char** name)
{
    const GpsTestSeam& h = GetGpsTestSeam();
    if (h.marker)
        return h.marker(index, position, name);
    // The default source writes position and name only when it succeeds, so Update can try several
    // markers in turn and keep its own starting values if none is set.
    if (!gpScenaric || index < 0 || index >= int32_t(GSScenaric::kMapMarkers))
        return false;
    const GSScenaric::MapMarker& m = gpScenaric->mapMarkers[index];
    if (!m.name || !m.name[0])
        return false;
    *position = {m.x, m.y, m.z, m.w};
    *name = m.name;
    return true;
}

int32_t GpsPlayerCount(bool mission)
{
    const GpsTestSeam& h = GetGpsTestSeam();
    if (h.playerCount)
        return h.playerCount(mission);
    // The added one is the player, whom neither the opponent count nor the bot count includes.
    if (mission)
        return GetRaceOpponentCount() + 1;
    return (gpAI ? AiPoolBotCount(gpAI->pool) : 0) + 1;
}

AiRoadMap* GpsRoadMap() { return gpAI ? &gpAI->roadMap : nullptr; }

// The road of a route span and its direction.
AiRoadPos GpsSpanStart(const AiRouteSpan& s) { return AiUnpackRoutePoint(s.start); }
AiRoadPos GpsSpanEnd(const AiRouteSpan& s) { return AiUnpackRoutePoint(s.end); }

float GpsPathFraction(const AiRoadPos& p)
{
    if (!p.road)
        return 0.0f;
    const AiRoadPath* path = AiGetRoadPath(p.road);
    return path ? path->FractionFromPos(p) : 0.0f;
}

// The point projected onto the road (direction along the road's own way).
bool GpsProject(AiRoad* road, const AiVec4& point, AiRoadPos* out)
{
    if (!road || !road->detail)
        return false;
    const AiFrame query = AiFrame::IdentityAt(point);
    AiFrame frame;
    return AiProjectOntoRoadDirect(query, out, &frame, false, road);
}

float GpsRoadLength(const AiRoad* road) { return road ? float(road->length) : 0.0f; }

// Degrees folded into 0..180.
float GpsFold(float a)
{
    // Gives the smaller angle between two headings whatever the sign of their difference: 350
    // becomes 10, and -200 becomes 160.
    a = std::fmod(std::fabs(a), 360.0f);
    return a > 180.0f ? 360.0f - a : a;
}

} // namespace

GpsTestSeam& GetGpsTestSeam()
{
    static GpsTestSeam hooks;
    return hooks;
}

const char* GpsDirectionLabel(int32_t code)
{
    // The order must follow the GpsDirection codes, since the code is used directly as the index;
    // a code outside the range falls back to the empty label.
    static const char* const kLabels[] = {"up", "rightup", "right", "rightdown", "down",
                                          "leftdown", "left", "leftup", "empty"};
    return code >= 0 && code <= kGpsEmpty ? kLabels[code] : "empty";
}

// Both headings are seen from the junction, so going straight on gives an angle near 180, smaller
// angles lie to the right and larger ones to the left. The other roads matter only near the sector
// borders, where they decide which of two neighbouring arrows tells the roads apart.
int32_t ClassifyGpsTurn(float hi, float ho, const float* headings, int32_t count, float* angle)
{
    int32_t k = 0, roads44 = 0, roads89 = 0, roads224 = 0, roads269 = 0;
    for (int32_t j = 0; j < count; ++j) {
        const float hj = headings[j];
        float dj = hj - hi;
        if (dj < 0.0f)
            dj += 360.0f;
        // Counts the roads lying within 91 degrees of the leaving one, itself included when it is
        // in the list, so k <= 1 means that no other road could be confused with it.
        if (GpsFold(ho - hj) < 91.0f)
            ++k;
        // The four bands bracket the right and left sectors, measured from the arriving road; they
        // overlap by two degrees around 90 and 270.
        roads44 += dj > 44.0f && dj < 91.0f;
        roads89 += dj > 89.0f && dj < 136.0f;
        roads224 += dj > 224.0f && dj < 271.0f;
        roads269 += dj > 269.0f && dj < 316.0f;
    }
    float a = ho - hi;
    if (a < 0.0f)
        a += 360.0f;
    if (angle)
        *angle = a;
    if (a < 61.0f)
        return kGpsRightDown;
    if (a < 119.0f) {
        // A second road further round pushes this one off the plain arrow. With hi 10, ho 90 and
        // another road at 110, the angle is 80 and the other road's 100, so the code is
        // right-down. The 89 and 91 limits keep the leaving road from counting as its own rival.
        if (a < 89.0f && roads89 >= 1)
            return kGpsRightDown;
        if (a > 91.0f && roads44 >= 1)
            return kGpsRightUp;
        return kGpsRight;
    }
    // Just short of the straight sector, a road with no rival is shown as straight on: at 150
    // degrees the arrow is up when k is 1, and right-up when k is 2.
    if (a < 151.0f)
        return a > 149.0f && k <= 1 ? kGpsUp : kGpsRightUp;
    if (a < 209.0f)
        return kGpsUp;
    if (a < 241.0f)
        return a < 211.0f && k <= 1 ? kGpsUp : kGpsLeftUp;
    if (a < 299.0f) {
        if (a < 269.0f && roads269 >= 1)
            return kGpsLeftUp;
        if (a > 271.0f && roads224 >= 1)
            return kGpsLeftDown;
        return kGpsLeft;
    }
    return kGpsLeftDown;
}

float GpsShownDistance(float metres, bool imperial)
{
    const float d = imperial ? metres * kGpsMile : metres;
    // Rounding up happens in hundreds of metres before scaling: 1234 m gives 12.34, then 13, then
    // 1.3 km. In miles the same distance gives 7.67, then 8, then 0.8.
    return std::ceil(0.01f * d) * 0.1f;
}

int32_t GpsDistancePrompt(float previous, float current, bool imperial)
{
    static const float kThresholds[5] = {3000.0f, 2000.0f, 1500.0f, 1000.0f, 500.0f};
    const int32_t base = imperial ? 14 : 9;
    for (int32_t i = 0; i < 5; ++i) {
        const float t = kThresholds[i];
        // Needs a downward crossing that ends close to the threshold, so a jump in the measured
        // distance stays silent. From 1010 to 990 the 1000 threshold matches and gives prompt 6,
        // or 11 in miles; from 1200 to 940 nothing is said.
        if (previous > t && current <= t && std::fabs(current - t) < 50.0f)
            return base - i;
    }
    return -1;
}

// The instance constructed last becomes the one reached through gpGPS.
MngGPS::MngGPS()
{
    targetRoadPos.forward = 1;
    targetRoadPos.t = 0.0f;
    secondRoadPos.forward = 1;
    gpGPS = this;
}

MngGPS::~MngGPS()
{
    // A newer GPS may have taken over the pointer, and must not lose it when an older one goes.
    if (gpGPS == this)
        gpGPS = nullptr;
    route.Clear();
    secondRoute.Clear();
    mutex.Destroy();
}

bool MngGPS::Init(EngineInstance*)
{
    mutex.Init("MngGPS");
    mutexReady = true;
    // Zero differs from any default count, which is at least one, so the first Update that finds a
    // movie fills in the players.
    shownPlayers = 0;
    return true;
}

void MngGPS::Release()
{
    // Cleared before the mutex goes, because GetRouteDirection and SetRoute use this flag to
    // decide whether they may lock it.
    mutexReady = false;
    mutex.Destroy();
}

bool MngGPS::PlayPrompt(int32_t index)
{
    const GpsTestSeam& h = GetGpsTestSeam();
    if (h.playPrompt)
        return h.playPrompt(index);
    return gpFlashSounds && gpFlashSounds->GetGPSVoice().Play(index);
}

void MngGPS::PlayArrivalPrompt() { PlayPrompt(kPromptArrival); }

void MngGPS::SetPlayerCount(int32_t count, int32_t)
{
    participantCount = count;
    FlashPlayer* movie = GpsMovie();
    if (!movie)
        return;
    // Recording the count here keeps Update from playing the label a second time as long as its
    // own count agrees.
    shownPlayers = count;
    movie->SetVariableInt("/:nb_FRplayers", count);
    movie->GotoLabel("in", "/HUD/minimap/gps_track/nb_players/in_out", false);
}

// Writes out only after a successful projection; when no road or path is found, the caller's
// previous position stays as it was.
void MngGPS::SnapToRoad(const AiVec4& position, AiRoadPos* out)
{
    AiRoadMap* map = GpsRoadMap();
    AiRoad* road = map ? map->FindNearestRoad(position, false) : nullptr;
    const AiRoadPath* path = road ? AiGetRoadPath(road) : nullptr;
    if (!path)
        return;
    AiRoadPos snapped;
    if (GpsProject(road, position, &snapped))
        *out = snapped;
}

void MngGPS::SetRoute(const AiRoadPos& carPosition, uint32_t lane, bool option, bool second)
{
    // The lock spans both searches, since GetRouteDirection walks the span list that they rebuild.
    if (mutexReady)
        mutex.Lock();
    // The route runs from the car to the destination: its list begins with the car's road.
    route.SetStart(carPosition, lane);
    route.SetGoal(targetRoadPos);
    route.ignoreOneWay = option ? 1 : 0;
    route.ignoreClosed = 1;
    route.Search(false);
    lastNoExtraChallenge = option;
    if (second) {
        if (route.lastSpan) {
            // The search may arrive on the destination road against the direction in which the
            // marker was snapped. The stored position is turned to match, so that the second leg
            // starts the way the first one ends.
            const AiRoadPos last = GpsSpanEnd(*route.lastSpan);
            if (last.forward != targetRoadPos.forward)
                targetRoadPos.Reverse();
        }
        secondRoute.SetStart(targetRoadPos, 0);
        secondRoute.SetGoal(secondRoadPos);
        secondRoute.ignoreOneWay = option ? 1 : 0;
        secondRoute.ignoreClosed = 1;
        secondRoute.Search(false);
    } else {
        // An old second leg would otherwise still be sampled by BuildTrack and keep DrawTrack
        // drawing near the target.
        secondRoute.Clear();
    }
    if (mutexReady)
        mutex.Unlock();
    BuildTrack();
}

// Samples both legs into one array, the first leg first, so that DrawTrack can trim from the front
// and a full array loses the far end. A span of 50 units gives points at 0, 20 and 40: the next
// step is past its end, and the following span continues the line from its own start.
void MngGPS::BuildTrack()
{
    trackPointCount = 0;
    for (AiRouteRequest* r : {&route, &secondRoute}) {
        for (const AiRouteSpan* s = r->firstSpan; s && trackPointCount < kTrackPoints; s = s->next) {
            AiRoadPos cursor = GpsSpanStart(*s);
            const AiRoadPos end = GpsSpanEnd(*s);
            if (!cursor.road)
                continue;
            while (trackPointCount < kTrackPoints) {
                const AiVec4 p = cursor.GetOffsetPoint(0.0f, 0.0f);
                TrackPoint& t = trackPoints[trackPointCount++];
                t.x = p.x;
                t.z = p.z;
                t.road = int32_t(cursor.road->id);
                t.fraction = GpsPathFraction(cursor);
                if (!cursor.Advance(kGpsStep, true))
                    break;
                if (!cursor.IsBehind(end))
                    break;
            }
        }
    }
    // The pending request is answered once the new track stands; a later one comes from a moved
    // destination or from DrawTrack.
    rerouteRequested = false;
}

float MngGPS::RouteLength(float x, bool addSecond) const
{
    float length = 0.0f;
    if (route.firstSpan) {
        const AiRoadPos start = GpsSpanStart(*route.firstSpan);
        const float l = GpsRoadLength(start.road);
        const float f = GpsPathFraction(start);
        const bool forward = start.forward != 0;
        if (route.spanCount <= 1)
            length = std::fabs(x - f) * l;
        else
            length = float(route.length) - (forward ? f : 1.0f - f) * l + (forward ? x : 1.0f - x) * l;
    }
    if (addSecond)
        length += float(secondRoute.length);
    return length;
}

// Writes angle only when a turn is really classified, so a caller that reads it must give it a
// value beforehand.
int32_t MngGPS::ClassifySpanTurn(const AiRouteSpan& from, const AiRouteSpan& to, float* angle) const
{
    const AiRoadPos a = GpsSpanEnd(from), b = GpsSpanStart(to);
    if (!a.road || !b.road || a.road == b.road)
        return kGpsEmpty;
    // The junction is the one reached in the direction of travel: the road's end when driven
    // forward, its start when driven backward.
    const AiJunction* j = a.forward ? a.road->end : a.road->start;
    if (!j)
        return kGpsEmpty;
    float headings[32];
    const int32_t count = std::min<int32_t>(j->slotCount, 32);
    for (int32_t i = 0; i < count; ++i)
        headings[i] = j->GetRoadHeading(i);
    const float hi = j->GetRoadHeading(j->GetRoadIndex(a.road));
    const float ho = j->GetRoadHeading(j->GetRoadIndex(b.road));
    return ClassifyGpsTurn(hi, ho, headings, count, angle);
}

// Besides returning the arrow code, this speaks the turn prompts and stores what Update shows
// while the car crosses the junction. It compares with lastTurnDistance from the previous call, so
// each path through it must leave that value up to date.
int32_t MngGPS::NextTurn(const GameRoadLocation& car, float x)
{
    if (!route.firstSpan)
        return kGpsEmpty;
    const AiRouteSpan& first = *route.firstSpan;
    const AiRoadPos start = GpsSpanStart(first);
    const float l = GpsRoadLength(start.road);
    // What is left of the road in the route's direction: on 400 units with x at 0.75 it is 100
    // going forward and 300 going backward.
    const float ahead = start.forward ? l * (1.0f - x) : l * x;
    if ((start.forward != 0) != car.Forward()) {
        lastTurnDistance = ahead;
        return wrongWayTime > 2.0f ? kGpsDown : kGpsEmpty;
    }
    if (route.spanCount >= 2 && first.next && ahead < 200.0f) {
        float a = 0.0f;
        const int32_t c = ClassifySpanTurn(first, *first.next, &a);
        if (c != kGpsEmpty || GpsSpanEnd(first).road != GpsSpanStart(*first.next).road) {
            // A prompt belongs to the refresh in which the remaining distance drops through 50 or
            // 200. For the far one the distance must still be above 150, so 210 to 190 speaks
            // while 210 to 140 does not. Angles from 119 to 241, the straight and slight turns,
            // stay silent.
            if (lastTurnDistance > 50.0f && ahead <= 50.0f && std::fabs(ahead - 50.0f) < 50.0f) {
                if (a < 119.0f)
                    PlayPrompt(2);
                else if (a > 241.0f)
                    PlayPrompt(4);
            } else if (lastTurnDistance > 200.0f && ahead <= 200.0f && std::fabs(ahead - 200.0f) < 50.0f) {
                if (a < 119.0f)
                    PlayPrompt(1);
                else if (a > 241.0f)
                    PlayPrompt(3);
            }
        }
        lastTurnDistance = ahead;
        // Reset first, so that a route without a third span leaves nothing for Update to show at
        // the junction.
        followingCode = kGpsEmpty;
        nextRoadLength = FLT_MAX;
        if (route.spanCount >= 3 && first.next->next) {
            nextRoadLength = GpsRoadLength(GpsSpanStart(*first.next).road);
            followingCode = ClassifySpanTurn(*first.next, *first.next->next, nullptr);
        }
        return c;
    }
    lastTurnDistance = ahead;
    return kGpsEmpty;
}

void MngGPS::Update(float delta, float)
{
    updateTimer += delta;
    const bool mission = GpsModeId() == kGpsMissionMode;
    FlashPlayer* movie = GpsMovie();
    const int32_t players = GpsPlayerCount(mission);
    // While there is no movie the shown count stays old, so the change is still passed on once a
    // movie appears.
    if (shownPlayers != players && movie) {
        const bool more = players > shownPlayers;
        shownPlayers = players;
        movie->SetVariableInt("/:nb_FRplayers", players);
        movie->GotoLabel(more ? "in" : "out", "/HUD/minimap/gps_track/nb_players/in_out", false);
    }
    // The destination.
    AiVec4 target{}, second{};
    const char* name = "";
    const char* secondName = "";
    bool hasTarget = false, hasSecond = false, noExtraChallenge = false;
    float r2 = 0.0f;
    if (mission) {
        hasTarget = GpsMarker(3, &target, &name);
        hasSecond = GpsMarker(4, &second, &secondName);
        const GpsTestSeam& h = GetGpsTestSeam();
        noExtraChallenge = h.extraChallengeRunning ? !h.extraChallengeRunning()
                                                   : !(gpScenaric && gpScenaric->currentExtraChallenge);
    } else {
        // The first marker found wins, with 2 preferred to 1 and 1 to 0.
        for (int32_t m : {2, 1, 0})
            if ((hasTarget = GpsMarker(m, &target, &name)))
                break;
        // The square of 60 units. In the mission mode r2 stays 0, so the car never counts as near
        // there and the route is kept right up to the target.
        r2 = 3600.0f;
    }
    const bool sameTarget = hasTarget == lastHasTarget && GpsDistanceSquared(target, lastTarget) < 0.001f &&
                            noExtraChallenge == lastNoExtraChallenge;
    lastHasTarget = hasTarget;
    if (hasTarget && !(gGpsAnnounced.set && GpsDistanceSquared(target, gGpsAnnounced.position) < 0.001f)) {
        // The destination is noted only if the prompt really played; otherwise the next Update
        // tries again.
        if (PlayPrompt(kPromptNewDestination)) {
            gGpsAnnounced.set = true;
            gGpsAnnounced.position = target;
        }
    }
    if (!sameTarget || updateTimer > 0.5f) {
        GameRoadLocation car;
        AiVec4 carPosition{};
        if (hasTarget && GpsCar(&car, &carPosition)) {
            // A position still without a road is snapped again at each refresh, even if the marker
            // has not moved.
            if (GpsDistanceSquared(target, lastTarget) >= 0.001f || !targetRoadPos.road) {
                SnapToRoad(target, &targetRoadPos);
                lastTarget = target;
                rerouteRequested = true;
            }
            if (hasSecond && (GpsDistanceSquared(second, lastSecondTarget) >= 0.001f || !secondRoadPos.road)) {
                SnapToRoad(second, &secondRoadPos);
                lastSecondTarget = second;
            }
            // While the target bears this name, the distance shown includes the second leg as
            // well.
            const bool isStart = std::strcmp(name, "start") == 0;
            int32_t code = kGpsEmpty;
            float shown = 0.0f;
            AiRoadMap* map = GpsRoadMap();
            AiRoad* carRoad = car.Kind() == kGameLocationRoad && map ? map->GetRoad(uint64_t(car.id)) : nullptr;
            if (carRoad) {
                roadState = 1;
                // The car covers a stretch of the road; its middle stands for the car, both along
                // the road and across it.
                carFraction = (car.extent[0] + car.extent[1]) * 0.5f;
                const float lateral = (car.extent[2] + car.extent[3]) * 0.5f;
                bool offRoute = false;
                if (sameTarget && route.firstSpan) {
                    const AiRoadPos f0 = GpsSpanStart(*route.firstSpan), f1 = GpsSpanEnd(*route.firstSpan);
                    if (f0.road == carRoad) {
                        const float a = GpsPathFraction(f0), b = GpsPathFraction(f1);
                        const float l = std::max(1.0f, GpsRoadLength(carRoad));
                        // Overshooting the span's end is tolerated for 40 units, falling behind
                        // its start not at all. On a road of 400 units with a span from 0.2 to
                        // 0.5, the car may reach 0.6 before a new search; the lower bound of 1 on
                        // l avoids a division by zero.
                        offRoute = f0.forward ? (carFraction < a || carFraction > b + 40.0f / l)
                                              : (carFraction > a || carFraction < b - 40.0f / l);
                    }
                }
                AiVec4 roadPoint{};
                if (const AiRoadPath* path = AiGetRoadPath(carRoad))
                    path->PointAtFraction(carFraction, 0.0f, &roadPoint);
                const bool near = r2 > GpsDistanceSquared3(roadPoint, target);
                nearTarget = near;
                if (offRoute || rerouteRequested) {
                    if (!near) {
                        AiRoadPos p;
                        if (const AiRoadPath* path = AiGetRoadPath(carRoad))
                            path->PosFromFraction(carFraction, &p);
                        // The search should begin in the direction the car is facing, which the
                        // position taken from the fraction need not have.
                        if (p.road && (p.forward != 0) != car.Forward())
                            p.Reverse();
                        SetRoute(p, lateral < 0.0f ? 1u : 2u, noExtraChallenge, hasSecond);
                    }
                } else if (!near) {
                    shown = RouteLength(carFraction, isStart);
                    code = NextTurn(car, carFraction);
                    const bool against = route.firstSpan && (GpsSpanStart(*route.firstSpan).forward != 0) != car.Forward();
                    if (against) {
                        if (wrongWayTime > 2.0f) {
                            // This runs once per refresh, hence the whole time since the last one
                            // is added. After 10 seconds the prompt plays, and wrongWayAnnounced
                            // holds it back until the car has faced the right way or left the
                            // road.
                            wrongWayTimer += updateTimer;
                            if (wrongWayTimer >= 10.0f && !wrongWayAnnounced) {
                                PlayPrompt(kPromptWrongWay);
                                wrongWayTimer = 0.0f;
                                wrongWayAnnounced = true;
                            }
                        }
                    } else {
                        wrongWayTime = 0.0f;
                        wrongWayAnnounced = false;
                    }
                }
                trackStart = trackEnd = roadPoint;
            } else {
                // On a junction the car has no road to measure from, so the arrow already shows
                // the turn after this one, provided the road between them is shorter than 200.
                code = car.Kind() == kGameLocationJunction && nextRoadLength < 200.0f ? followingCode : kGpsEmpty;
                wrongWayTime = 0.0f;
                wrongWayAnnounced = false;
                // Starts out full, so that back on a road the wrong-way prompt needs just the two
                // seconds of wrongWayTime and not ten more.
                wrongWayTimer = 10.0f;
                roadState = 0;
                const bool near = r2 > GpsDistanceSquared3(carPosition, target);
                nearTarget = near;
                trackStart = carPosition;
                if (!near) {
                    // Off the roads a new route is searched at each refresh from the nearest road,
                    // and trackEnd marks where it begins so that DrawTrack can join the car to it.
                    AiRoad* road = map ? map->FindNearestRoad(carPosition, false) : nullptr;
                    AiRoadPos p;
                    if (road && GpsProject(road, carPosition, &p)) {
                        carFraction = GpsPathFraction(p);
                        SetRoute(p, 0, noExtraChallenge, hasSecond);
                        trackEnd = p.GetOffsetPoint(0.0f, 0.0f);
                    }
                    shown = RouteLength(carFraction, isStart);
                    bool atRouteJunction = false;
                    if (route.firstSpan && car.Kind() == kGameLocationJunction) {
                        const AiRoadPos f0 = GpsSpanStart(*route.firstSpan);
                        const AiJunction* j = f0.road ? (f0.forward ? f0.road->end : f0.road->start) : nullptr;
                        atRouteJunction = j && int32_t(j->id) == car.id;
                    }
                    // On the junction at the end of the route's first road the car is still on the
                    // network; elsewhere the straight way to the road is added to the distance.
                    if (!atRouteJunction && road) {
                        const AiVec4 d = carPosition - trackEnd;
                        shown += std::sqrt(Dot3(d, d));
                    }
                }
                // Larger than any road, so the first reading on the next one counts as a crossing:
                // entering with 180 units left still gives the far turn prompt.
                lastTurnDistance = FLT_MAX;
            }
            distance = shown;
            const bool imperial = GpsImperial();
            shownDistance = GpsShownDistance(shown, imperial);
            shownUnit = imperial ? "mi." : "km";
            shownCode = code;
            const int32_t prompt =
                imperial ? GpsDistancePrompt(lastDistance * kGpsMile, shown * kGpsMile, true)
                         : GpsDistancePrompt(lastDistance, shown, false);
            if (prompt >= 0)
                PlayPrompt(prompt);
            // Stored in metres whatever the unit, so switching units between refreshes does not
            // look like a jump.
            lastDistance = shown;
            if (movie) {
                movie->SetVariableFormat("obj_Distance", "%.1f", double(shownDistance));
                movie->SetVariableString("gps_Unit", shownUnit);
                movie->ShowSprite("/HUD/minimap/gps_track", true);
                movie->GotoLabel("on", "/HUD/minimap/gps_track", false);
                movie->GotoLabel(name, "HUD/minimap/gps_track/objectif_gps", false);
                movie->ShowSprite("HUD/minimap/gps_track/arrow_gps", true);
                movie->GotoLabel(GpsDirectionLabel(code), "HUD/minimap/gps_track/arrow_gps", false);
            }
            updateTimer = 0.0f;
        } else {
            route.Clear();
            wrongWayTime = 0.0f;
            wrongWayAnnounced = false;
            wrongWayTimer = 10.0f;
            trackPointCount = 0;
            if (movie)
                movie->GotoLabel("off", "/HUD/minimap/gps_track", false);
        }
    }
    // Grows in each Update and is set back by refreshes that find the car facing along the route,
    // off the roads or without a target, so it tells how long the car has been going against it.
    wrongWayTime += delta;
}

// Searches the first leg only, and leaves direction untouched when it returns false.
bool MngGPS::GetRouteDirection(int32_t roadId, const AiVec4& position, AiVec4* direction)
{
    // Before the GPS's init and after its release there is no route to read.
    if (!mutexReady)
        return false;
    mutex.Lock();
    bool found = false;
    for (const AiRouteSpan* s = route.firstSpan; s; s = s->next) {
        const AiRoadPos a = GpsSpanStart(*s);
        if (!a.road || int32_t(a.road->id) != roadId)
            continue;
        AiRoadPos p;
        if (!GpsProject(a.road, position, &p))
            continue;
        const AiRoadSegment* segment = p.Segment();
        if (!segment)
            continue;
        AiVec4 d = AiBezierDerivative(segment, p.piece, p.BezierParameter());
        const float l = std::sqrt(Dot3(d, d));
        if (l > 0.0f)
            d = d * (1.0f / l);
        // The derivative follows the road's own way, so a span driven backward needs it turned
        // round.
        if (!a.forward)
            d = -d;
        d.w = 0.0f;
        *direction = d;
        // The loop goes on after a match, so if the route uses the road twice the later span
        // decides.
        found = true;
    }
    mutex.Unlock();
    return found;
}

void MngGPS::DrawTrack(const Matrix44& matrix, OverlayDrawList* list)
{
    // Near the target the first leg is no longer worth drawing, but a second leg keeps the track
    // visible.
    if (!list || trackPointCount <= 0 || (nearTarget && !secondRoute.firstSpan))
        return;
    list->SetMatrix(matrix);
    list->SetMaterial(nullptr);
    list->SetColor(kTrackColour);
    if (roadState == 0 && list->Begin(OverlayDrawList::kLines, 2)) {
        list->Vertex(trackStart.x, trackStart.z, 0.0f);
        list->Vertex(trackEnd.x, trackEnd.z, 0.0f);
        list->End();
    }
    int32_t skip = 0;
    if (route.firstSpan) {
        const AiRoadPos first = GpsSpanStart(*route.firstSpan);
        const int32_t road = first.road ? int32_t(first.road->id) : 0;
        // Drops the points the car has already passed on the route's first road. Going forward
        // with points at 0.0, 0.1, 0.2 and 0.3 and the car at 0.25, three are skipped; the first
        // point on another road ends the search.
        while (skip < trackPointCount) {
            const TrackPoint& t = trackPoints[skip];
            if (t.road != road)
                break;
            if (first.forward ? t.fraction >= carFraction : t.fraction <= carFraction)
                break;
            ++skip;
        }
    }
    // The array holds 400 points at most, so on a long road the drawn line would run out ahead of
    // the car; a new search from its present position fills it again.
    if (skip > kRerouteSkip)
        rerouteRequested = true;
    const int32_t left = trackPointCount - skip;
    // A line strip needs two points, and the count announced here must match the vertices sent
    // below.
    if (left >= 2 && list->Begin(OverlayDrawList::kLineStrip, uint32_t(left))) {
        for (int32_t i = skip; i < trackPointCount; ++i)
            list->Vertex(trackPoints[i].x, trackPoints[i].z, 0.0f);
        list->End();
    }
}
