/*
 * Flies aircraft round closed paths and lets a cinematic take one over on the track. Spawn builds
 * a shared path per route and places aircraft along it, and each aircraft builds its own variant
 * with some points shifted at random. Progress u covers the loop from 0 to 1; speed and length
 * come from the shared path, position and pitch from the aircraft's own. A frame updates the
 * actors, then the aircraft, then the landing sounds, which depend on the counters the aircraft
 * have just changed. Release must detach cinematics from aircraft before destroying them.
 */
#include "world/gs_aircraft.h"

#include "audio/audio_client.h"
#include "audio/audio_sound_instance.h"
#include "audio/gs_ambiance.h"
#include "audio/gs_audio.h"
#include "core/logger.h"
#include "game/cinematic/cin_res_collection.h"
#include "game/cinematic/mng_cinematics.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/entity/entity_population.h"
#include "render/camera/camera_views.h"
#include "render/render_manager_access.h"
#include "world/gs_world_streaming.h"
#include "world/path_curve.h"
#include "world/population_map_view.h"
#include "world/population_models.h"
#include "world/world_scenario_hooks.h"

#include <algorithm>
#include <cassert>
#include <cmath>

GSAircraft* gpAircraft = nullptr;

namespace {

// Gives a zero vector for a zero input, so coinciding path points produce no division by zero.
Vec4 FlightNormalised(const Vec4& v)
{
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return l > 0.0f ? Vec4{v.x / l, v.y / l, v.z / l, 0.0f} : Vec4{0, 0, 0, 0};
}

Vec4 FlightScaled(const Vec4& v, float k)
{
    return Vec4{v.x * k, v.y * k, v.z * k, v.w * k};
}

Vec4 FlightCross(const Vec4& a, const Vec4& b)
{
    return Vec4{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

// Without a random source this is 0.5, so FlightRandomHalf gives 0 and path points stay where they
// are.
float FlightRandomFloat()
{
    return gWorldScenarioHooks.randomFloat ? gWorldScenarioHooks.randomFloat() : 0.5f;
}

float FlightRandomHalf()
{
    return FlightRandomFloat() - 0.5f;
}

float FlightFraction(float u)
{
    return u - std::floor(u);
}

// The ambiance's volume factor of ambient sounds (lowered in a closed car's interior view).
float FlightAmbientVolume()
{
    return gpAmbiance ? gpAmbiance->GetAmbientVolume() : 1.0f;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// AircraftPath

void AircraftPath::Build(const AircraftPathDesc& desc, bool randomise)
{
    count = 0;
    trackEnd = trigger = resume = -1;
    length = 0.0f;
    speedCurve.Clear();
    pitchCurve.Clear();
    // The track runs from point 0 to the first plain point after it; trackEnd stays -1 if there is
    // none.
    if (desc.points.size() >= 2)
        for (size_t i = 1; i < desc.points.size(); ++i)
            if (desc.points[i].kind == AircraftPathPoint::kPlain) {
                trackEnd = int32_t(i);
                break;
            }
    bool reported = false;
    for (size_t i = 0; i < desc.points.size(); ++i) {
        const AircraftPathPoint& point = desc.points[i];
        if (count >= kMaxPathPoints) {
            if (!reported)
                LOG_ERROR("NumPathPoints < kMaxPathPoints\n");
            reported = true;
            continue;
        }
        Vec4 p = point.matrix.row[3];
        if (point.kind == AircraftPathPoint::kTrigger)
            trigger = int32_t(i);
        else if (point.kind == AircraftPathPoint::kResume)
            resume = int32_t(i);
        else if (point.kind == AircraftPathPoint::kRandom && randomise) {
            // Each offset is between -0.5 and 0.5 of a matrix row, so a row 200 units long moves
            // the point by up to 100 either way.
            const float t = FlightRandomHalf(), o = FlightRandomHalf(), m = FlightRandomHalf();
            const Matrix44& b = point.matrix;
            p = Vec4{p.x + t * b.row[0].x + o * b.row[1].x + m * b.row[2].x,
                     p.y + t * b.row[0].y + o * b.row[1].y + m * b.row[2].y,
                     p.z + t * b.row[0].z + o * b.row[1].z + m * b.row[2].z, p.w};
        }
        points[count++] = p;
    }
    const uint32_t n = count;
    if (n == 0)
        return;
    // Each point becomes the start of a cubic segment, and the last one leads back to point 0. A
    // segment normally takes over the previous segment's end tangent, so the path does not kink
    // there; an end tangent follows the line between the points on either side. The first segment
    // and the one ending at trackEnd are straight, and the last ends in the first's direction to
    // close the loop.
    Vec4 endTangent{};
    for (uint32_t i = 0; i < n; ++i) {
        const Vec4& a = points[i];
        const Vec4& b = points[(i + 1) % n];
        Vec4 start, end;
        if (i == 0) {
            start = end = FlightNormalised(points[1 % n] - points[0]);
        } else {
            start = endTangent;
            end = FlightNormalised(points[(i + 2) % n] - points[i]);
        }
        if (trackEnd >= 1 && i + 1 == uint32_t(trackEnd))
            start = end = FlightNormalised(points[trackEnd] - points[trackEnd - 1]);
        if (i + 1 == n)
            end = FlightNormalised(points[1 % n] - points[0]);
        endTangent = end;
        const Vec4 d = b - a;
        const float r = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) / 3.0f;
        segments[i][0] = a;
        segments[i][1] = a + FlightScaled(start, r);
        segments[i][2] = b - FlightScaled(end, r);
        segments[i][3] = b;
        PathCurve curve{{segments[i][0], segments[i][1], segments[i][2], segments[i][3]}};
        segmentLengths[i] = curve.ApproxLength(0.1f);
        length += segmentLengths[i];
    }
    float sum = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        // u is the share of the whole length before a point: segments of 100, 200 and 100 give 0,
        // 0.25 and 0.75. The extra entry u[n] = 1 closes the last segment for Evaluate.
        u[i] = length > 0.0f ? sum / length : 0.0f;
        sum += segmentLengths[i];
    }
    u[n] = 1.0f;

    // Pitch keys are 0 on the track and 3000 units before the loop ends, then about -0.35 radians
    // at 1500 and 500 units before it; negative pitch raises the nose. A length of 10000 puts
    // these keys at 0.7, 0.85 and 0.95.
    for (int32_t j = 0; j < trackEnd; ++j)
        pitchCurve.AddKey(u[j], 0.0f);
    if (length > 0.0f) {
        pitchCurve.AddKey(1.0f - 3000.0f / length, 0.0f);
        pitchCurve.AddKey(1.0f - 1500.0f / length, -0.3490906f);
        pitchCurve.AddKey(1.0f - 500.0f / length, -0.3490906f);
    }
    pitchCurve.AddKey(1.0f, 0.0f);
    // Both ends of the loop get the mean speed, so the wrap from 1 to 0 brings no jump in the
    // target: speeds of 60 and 100 give 80.
    const float mean = (desc.speedA + desc.speedB) * 0.5f;
    speedCurve.AddKey(0.0f, mean);
    for (int32_t i = 1; i < trackEnd; ++i)
        speedCurve.AddKey(u[i], desc.speedA);
    speedCurve.AddKey(trackEnd >= 0 ? u[trackEnd] : -1.0f, desc.speedB);
    speedCurve.AddKey(1.0f, mean);
}

void AircraftPath::Evaluate(float at, Vec4* position, Vec4* tangent) const
{
    *position = Vec4{0, 0, 0, 1};
    *tangent = Vec4{0, 0, 1, 0};
    if (count == 0)
        return;
    // Finds the segment holding `at`: with u of 0, 0.25 and 0.75, a value of 0.5 falls in segment
    // 1 at t = 0.5. The search stops at the last segment, whose end is the extra entry.
    uint32_t i = 0;
    while (i + 1 < count && at > u[i + 1])
        ++i;
    // Two points at one u leave an interval of no length: its start, not a division by zero.
    const float span = u[i + 1] - u[i];
    const float t = span != 0.0f ? (at - u[i]) / span : 0.0f;
    PathCurve curve{{segments[i][0], segments[i][1], segments[i][2], segments[i][3]}};
    *position = curve.PointAt(t);
    position->w = 1.0f;
    *tangent = PathCurve::UnitTangent(segments[i], t);
    tangent->w = 0.0f;
}

// ---------------------------------------------------------------------------------------------
// Aircraft

void ApplyLandingSoundRule(AircraftPathGroup& group)
{
    EntityCinematic* cinematic = group.cinematic;
    if (!cinematic || !cinematic->IsPlaying())
        return;
    // While an aircraft is counted the landing falls silent after three quarters: a 40-second
    // cinematic is muted past 30 seconds. With none counted the sound comes back.
    if (group.counter >= 1) {
        if (cinematic->duration > 0.0f && cinematic->currentTime / cinematic->duration > 0.75f)
            cinematic->SetSoundMuted(true);
    } else {
        cinematic->SetSoundMuted(false);
    }
}

Aircraft::~Aircraft()
{
    // The sound comes from the service's audio client, so GSAircraft::Release destroys the
    // aircraft before it releases that client.
    if (sound) {
        sound->Stop(0.0f);
        sound->ReleaseSample();
    }
}

bool Aircraft::OnCinematicEvent(int32_t event, EntityCinematic* /*cinematic*/)
{
    // Clearing the flag gives the aircraft back to Update, which moves u and the entity again from
    // the next call.
    if (event == kEventStopped)
        state = uint8_t(state & ~kDrivenByCinematic);
    return true;
}

void Aircraft::Update(float dt, const AircraftPath& group, const Vec4& camera, AircraftPathGroup* owner)
{
    const float l = group.GetLength();
    if (l <= 0.0f)
        return;
    const bool driven = (state & kDrivenByCinematic) != 0;
    const float target = group.GetSpeedCurve().Evaluate(u);
    // Speed closes on the curve's target by at most 8 units per second each second; at dt = 0.05
    // that is 0.4 a frame.
    speed += std::clamp(target - speed, -8.0f * dt, 8.0f * dt);
    if (!driven) {
        u += speed * dt / l;
        if (u > 1.0f)
            u = FlightFraction(u);
    }
    float ahead = 0.0f;
    if (!driven) {
        // The place the aircraft would reach in one second at this speed, used below to see the
        // coming turn.
        ahead = u + speed / l;
        if (ahead > 1.0f)
            ahead = FlightFraction(ahead);
    }

    Vec4 position, f;
    path.Evaluate(u, &position, &f);
    Vec4 r = FlightCross(Vec4{0, 1, 0, 0}, f);
    Vec4 up = FlightCross(f, r);
    if (!onTrack) {
        float bankTarget = 0.0f;
        const Vec4 d = position - camera;
        // Beyond 3000 units from the camera the second path evaluation is skipped and the wings
        // level out.
        if (d.x * d.x + d.y * d.y + d.z * d.z <= 9000000.0f) {
            Vec4 p2, f2;
            path.Evaluate(ahead, &p2, &f2);
            const Vec4 a = FlightNormalised(Vec4{f.x, 0, f.z, 0});
            const Vec4 b = FlightNormalised(Vec4{f2.x, 0, f2.z, 0});
            // The bank follows the change of heading over the next second: times 30, clamped,
            // times 0.4, so 1/60 radian asks for 0.2 and 1/30 or more for the full 0.4. A turn
            // towards r gives a negative bank, which lowers that side.
            float turn = std::acos(std::clamp(a.x * b.x + a.z * b.z, -1.0f, 1.0f));
            if (f2.x * f.z - f.x * f2.z < 0.0f)
                turn = -turn;
            bankTarget = std::clamp(-turn * 30.0f, -1.0f, 1.0f) * 0.4f;
        }
        if (u > 1.0f - 500.0f / l)
            bankTarget = 0.0f;
        if (owner)
            UpdateApproach(*owner);
        // At 0.1 radian per second a full bank of 0.4 takes four seconds to build up.
        bank += std::clamp(bankTarget - bank, -0.1f * dt, 0.1f * dt);
        const float c = std::cos(bank), s = std::sin(bank);
        const Vec4 r2 = FlightScaled(r, c) + FlightScaled(up, s);
        up = FlightScaled(up, c) - FlightScaled(r, s);
        r = r2;
    }
    const float p = path.GetPitchCurve().Evaluate(u);
    const Vec4 up2 = FlightScaled(up, std::cos(p)) + FlightScaled(f, std::sin(p));
    const Vec4 f2 = FlightScaled(f, std::cos(p)) - FlightScaled(up, std::sin(p));
    world.row[0] = r;
    world.row[1] = up2;
    world.row[2] = f2;
    world.row[3] = position;
    // While driven, the cinematic moves the entity, so writing the path's transform would fight
    // it.
    if (entity && !driven)
        entity->SetTransform(world, true);
    UpdateSound();

    const int32_t end = path.GetTrackEnd();
    const float trackEndU = end >= 0 ? group.GetU(uint32_t(end)) : -1.0f;
    // A u of -1, left when the path has no resume point, does not count as on the track.
    const bool nowOnTrack = end >= 0 && u >= 0.0f && u <= trackEndU;
    // UpdateSound has already run, so the new sample is taken up in the next frame, when onTrack
    // holds the new value.
    if (nowOnTrack != onTrack)
        state |= kSelectSample;
    onTrack = nowOnTrack;
    if (onTrack)
        state |= kBeenOnTrack;
    if (owner)
        UpdateCinematicTrigger(*owner, trackEndU);
    if (onTrack && entity)
        CinResCollection::SnapActorToGround(*entity, false, false);
}

void Aircraft::UpdateApproach(AircraftPathGroup& owner)
{
    const float l = owner.path.GetLength();
    EntityCinematic* cinematic = owner.cinematic;
    // Only the last 1000 units count as approach; before them the checked flag is cleared, so the
    // next lap can be tested again.
    if (u <= 1.0f - 1000.0f / l || !cinematic) {
        state = uint8_t(state & ~kApproachChecked);
        return;
    }
    // An aircraft that would reach the track while the landing still plays waits its turn:
    // the cinematic's sounds are muted near its end while any is counted.
    if (speed > 0.0f && !(state & kApproachChecked) && owner.pathEntity && cinematic->IsPlaying() &&
        cinematic->duration - cinematic->currentTime > ((1.0f - u) * l - owner.desc.spacingMin) / speed) {
        // With 800 units to go, spacingMin 200 and speed 60, 10 seconds remain, so a landing with
        // more than that left to play counts this aircraft. The checked flag keeps it from being
        // counted again in the same approach.
        ++owner.counter;
        state |= kApproachChecked | kCounted;
    }
}

void Aircraft::UpdateCinematicTrigger(AircraftPathGroup& owner, float trackEndU)
{
    const int32_t trigger = path.GetTrigger();
    if (trigger < 0)
        return;
    const float triggerU = path.GetU(uint32_t(trigger));
    if (triggerU < 0.0f)
        return;
    EntityCinematic* cinematic = owner.cinematic;
    if (onTrack && u >= triggerU) {
        if (gpMngCinematics && gpMngCinematics->IsEnabled() && cinematic && !cinematic->IsPlaying() &&
            !(state & (kCinematicHandled | kDrivenByCinematic))) {
            cinematic->listener = this;
            cinematic->drivenEntity = entity;
            // The cinematic plays in the aircraft's frame: its matrix, relative to the origin.
            Matrix44 root = world;
            root.row[3] = world.row[3] - WorldOrigin();
            root.row[3].w = 1.0f;
            cinematic->SetRootPlacement(root);
            // Set before Play, so a stop reported at any time after it finds the flag to clear.
            state |= kDrivenByCinematic;
            cinematic->Play();
            const int32_t resume = path.GetResume();
            // u does not advance while driven, so the aircraft waits at the resume point and goes
            // on from there afterwards.
            u = resume >= 0 ? path.GetU(uint32_t(resume)) : -1.0f;
        }
        // Set even when the cinematic could not start, for example because it is already playing,
        // so an aircraft gets one chance per pass along the track.
        state |= kCinematicHandled;
    } else if (u > trackEndU) {
        state = uint8_t(state & ~kCinematicHandled);
        if (cinematic && (state & (kBeenOnTrack | kCounted)) == (kBeenOnTrack | kCounted) &&
            (!owner.pathEntity || owner.path.GetLength() > owner.desc.spacingMin)) {
            state = uint8_t(state & ~(kCinematicHandled | kBeenOnTrack));
            --owner.counter;
        }
    }
}

void Aircraft::UpdateSound()
{
    if (!sound || !entity)
        return;
    Vec4 at = entity->Position();
    // The cinematic places the entity relative to the world origin, so the origin is added to get
    // the absolute position.
    if (state & kDrivenByCinematic)
        at = at + WorldOrigin();
    sound->SetPosition(at.x, at.y, at.z, false);
    sound->SetVolume(FlightAmbientVolume());
    if (state & kSelectSample) {
        sound->SetSample(onTrack ? trackSample : airborneSample);
        sound->SetClipDistances(50.0f, onTrack ? 470.0f : 2000.0f);
        state = uint8_t(state & ~kSelectSample);
    }
    if (sound->GetState() != kaAudioStreamEntry::kPlaying)
        sound->Play(0.1f);
}

// ---------------------------------------------------------------------------------------------
// The service

GSAircraft::GSAircraft()
{
    assert(gpAircraft == nullptr && "gpAircraft == nullptr");
    gpAircraft = this;
}

GSAircraft::~GSAircraft()
{
    groups.clear();
    if (actors && gWorldScenarioHooks.deleteCraftActors)
        gWorldScenarioHooks.deleteCraftActors(actors);
    actors = nullptr;
    if (gpAircraft == this)
        gpAircraft = nullptr;
}

bool GSAircraft::Init(EngineInstance* engineInstance)
{
    GameSystem::Init(engineInstance);
    groups.clear();
    drawSwitch = 1;
    // Without the client the aircraft fly silent, since SpawnAlong then creates no sound.
    client = gpAudio && gpAudio->FindClientConfig("ClientAircraft") ? gpAudio->AcquireClient("ClientAircraft") : nullptr;
    if (!actors && gWorldScenarioHooks.newCraftActors)
        actors = gWorldScenarioHooks.newCraftActors();
    if (actors && gWorldScenarioHooks.startCraftActors)
        gWorldScenarioHooks.startCraftActors(actors, engineInstance);
    return true;
}

void GSAircraft::Update(float time, float delta)
{
    if (actors && gWorldScenarioHooks.updateCraftActors)
        gWorldScenarioHooks.updateCraftActors(actors, delta, time);
    const Vec4 camera = CurrentCameraViews() ? CurrentCameraViews()->mainCamera.world.row[3] : Vec4{};
    for (auto& group : groups)
        for (auto& aircraft : group->aircraft)
            aircraft->Update(delta, group->path, camera, group.get());
    for (auto& group : groups)
        ApplyLandingSoundRule(*group);
    if (follow)
        if (const Aircraft* aircraft = focusIndex >= 0 ? Find(uint32_t(focusIndex)) : nullptr)
            FocusCamera(*aircraft);
}

void GSAircraft::Draw(float /*delta*/)
{
    if (drawSwitch && actors && gWorldScenarioHooks.drawCraftActors)
        gWorldScenarioHooks.drawCraftActors(actors, GetManagerScene(kSceneNear));
}

void GSAircraft::Release()
{
    for (auto& group : groups) {
        for (auto& aircraft : group->aircraft) {
            // The cinematic would otherwise keep a pointer to a destroyed aircraft and report
            // events to it.
            if (group->cinematic && group->cinematic->listener == aircraft.get())
                group->cinematic->listener = nullptr;
            if (group->cinematic && aircraft->entity && group->cinematic->drivenEntity == aircraft->entity)
                group->cinematic->drivenEntity = nullptr;
        }
        group->aircraft.clear();
    }
    groups.clear();
    if (client && gpAudio)
        gpAudio->ReleaseClient(client);
    client = nullptr;
    if (actors && gWorldScenarioHooks.releaseCraftActors)
        gWorldScenarioHooks.releaseCraftActors(actors);
    for (uint32_t g = 0; g < kModelGroups; ++g)
        modelCounts[g] = 0;
    spawned = 0;
}

void GSAircraft::Spawn()
{
    AircraftPopulation population;
    if (spawned || !gWorldScenarioHooks.aircraftPopulation || !gWorldScenarioHooks.aircraftPopulation(&population))
        return;
    // Set only after a population was delivered, so Spawn can be called again until there is one;
    // Release resets it.
    spawned = 1;
    CollectPopulationModels(population.models, models, modelCounts);
    const uint32_t counted = uint32_t(population.routes.size());
    for (AircraftRoute& route : population.routes) {
        // Routes outside 3 to 24 listed points or past kMaxGroups are dropped, though the log
        // still counts them.
        if (groups.size() >= kMaxGroups || route.listedPoints < 3 || route.listedPoints > 24)
            continue;
        auto group = std::make_unique<Group>();
        group->pathEntity = route.entity;
        group->cinematic = route.cinematic;
        group->trackSample = route.trackSample;
        group->airborneSample = route.airborneSample;
        group->desc = std::move(route.desc);
        group->path.Build(group->desc, false);
        groups.push_back(std::move(group));
    }
    uint32_t made = 0;
    for (auto& group : groups) {
        SpawnAlong(*group);
        made += uint32_t(group->aircraft.size());
    }
    LOG_DEBUG("Spawned %d aircraft(s) on %d of %d path(s); aircraft models per group: %d/%d\n", int(made),
              int(groups.size()), int(counted), int(modelCounts[0]), int(modelCounts[1]));
}

void GSAircraft::SpawnAlong(Group& group)
{
    const float l = group.path.GetLength();
    const AircraftPathDesc& desc = group.desc;
    const float spread = desc.spacingMax - desc.spacingMin;
    // Gaps lie between spacingMin and spacingMax, and the end of the loop keeps spacingMin free.
    // With 1000 and 3000, a length of 10000 and random values of 0.5, aircraft stand at 2000,
    // 4000, 6000 and 8000; 10000 fails the test against 9000.
    float d = FlightRandomFloat() * spread + desc.spacingMin;
    while (group.aircraft.size() < kMaxPerGroup && l - desc.spacingMin > d) {
        EntityAircraft* model = PickPopulationModel(models, modelCounts, desc.modelGroup, FlightRandomFloat);
        if (!model)
            break;
        // A model that fails to spawn leaves its place empty.
        if (EntityAircraft* entity = actors && gWorldScenarioHooks.spawnAircraft
                                         ? gWorldScenarioHooks.spawnAircraft(actors, model)
                                         : nullptr) {
            auto aircraft = std::make_unique<Aircraft>();
            aircraft->u = l > 0.0f ? d / l : 0.0f;
            aircraft->entity = entity;
            if (client)
                aircraft->sound = client->NewSoundInstance();
            if (group.pathEntity) {
                aircraft->trackSample = group.trackSample;
                aircraft->airborneSample = group.airborneSample;
            }
            if (aircraft->sound) {
                aircraft->sound->SetLoopCount(-1);
                aircraft->sound->SetVolume(FlightAmbientVolume());
                aircraft->sound->SetRefractionFactor(0.7f);
                aircraft->UpdateSound();
            }
            aircraft->path.Build(desc, true);
            aircraft->speed = aircraft->path.GetSpeedCurve().Evaluate(aircraft->u);
            group.aircraft.push_back(std::move(aircraft));
        }
        d = d + FlightRandomFloat() * spread + desc.spacingMin;
    }
}

void GSAircraft::SetMapView(bool on)
{
    mapView = on;
    std::vector<RenderInstance*> instances;
    if (actors && gWorldScenarioHooks.aircraftInstances)
        gWorldScenarioHooks.aircraftInstances(actors, &instances);
    for (RenderInstance* instance : instances) {
        PinModelDetailForMap(instance, on);
        SetModelMapShader(instance, on);
    }
}

Aircraft* GSAircraft::Find(uint32_t index) const
{
    for (const auto& group : groups) {
        if (index < group->aircraft.size())
            return group->aircraft[index].get();
        // The index runs on across groups: with groups of 3 and 2, index 4 becomes 1 in the second
        // group.
        index -= uint32_t(group->aircraft.size());
    }
    return nullptr;
}

void GSAircraft::FocusCamera(const Aircraft& aircraft) const
{
    if (CurrentCameraViews())
        CurrentCameraViews()->PlaceBehind(aircraft.world.row[3], focusDistance);
}
