/*
 * Turns zone polygons and a table of environments into looping background sound and reverb
 * settings, once per frame. Loading fills the presets, then the environments that point into them;
 * sector resources afterwards fill a fixed pool of emitters that point into both the environments
 * and the resource bytes. Each update measures the pool against the listener, collects the near
 * zones per environment, picks a dominant environment, and derives volumes, ear gains and reverb
 * from it. These raw pointers make order matter: tables must be built before zones register, and
 * zones must be dropped before their bytes or the tables go.
 */
#include "audio/gs_ambiance.h"

#include "audio/audio_sound_instance.h"
#include "audio/gs_audio.h"
#include "audio/implementation/ka_audio.h"
#include "audio/implementation/ka_audio_reverb.h"
#include "config/gs_config.h"
#include "core/ka_xmb.h"
#include "core/logger.h"
#include "database/gs_database.h"
#include "filesystem/gs_boot_datas.h"
#include "filesystem/gs_file.h"
#include "render/camera/camera_views.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

GSAmbiance* gpAmbiance = nullptr;

namespace {

// Copies the bytes because a record may sit at an address not aligned for a direct 32-bit load.
// The value takes the host's byte order, so it matches little-endian data on a little-endian
// machine.
uint32_t AmbianceLe32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

float AmbianceFloat(const uint8_t* p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

AmbiancePlayerCarSource gAmbiancePlayerCarSource = nullptr;

// The camera and the player's car as the game has them. The player's car is the world
// mode's; the car state's tunnel and interior flags and the car display's openings arrive
// with those records and read as closed and unset until then.
void ReadGameAmbianceContext(AmbianceContext& c)
{
    // Resets every field first, so anything not filled below keeps its closed or false default
    // instead of last frame's value.
    c = AmbianceContext{};
    if (CurrentCameraViews() && CurrentCameraViews()->activeCamera) {
        c.gpsView = CurrentCameraViews()->IsGpsActive();
        c.interiorView = (CurrentCameraViews()->activeCameraFlags & CameraViews::kFlagCockpit) != 0;
    }
    AmbiancePlayerCar car;
    if (!gAmbiancePlayerCarSource || !gAmbiancePlayerCarSource(car))
        return;
    c.hasPlayerCar = true;
    const uint8_t* row = gpDatabase ? gpDatabase->FindCar(uint32_t(car.carId)) : nullptr;
    // A car missing from the database, or no database at all, counts as an ordinary car and not as
    // the placeholder.
    c.placeholderCar = row && gpDatabase->IsCarNamePlaceholder(row);
    c.carDisplay = car.carDisplay;
}

} // namespace

void SetAmbiancePlayerCarSource(AmbiancePlayerCarSource source)
{
    gAmbiancePlayerCarSource = source;
}

AmbiancePlayerCarSource GetAmbiancePlayerCarSource()
{
    return gAmbiancePlayerCarSource;
}

// ---- environments ---------------------------------------------------------------------------

AmbianceEnvironment::AmbianceEnvironment() = default;
// The destructor and moves are defined here because the header only forward-declares
// SoundEmitterDescription, and unique_ptr needs the complete type to delete it.
AmbianceEnvironment::~AmbianceEnvironment() = default;
AmbianceEnvironment::AmbianceEnvironment(AmbianceEnvironment&&) noexcept = default;
AmbianceEnvironment& AmbianceEnvironment::operator=(AmbianceEnvironment&&) noexcept = default;

// Sums a hyperbola and a straight line, the line chosen so that the total reaches zero at
// fadeStop. With start 10, stop 110 and attenuation 0.5, m is 10, e is 20 and a is 20/120/100;
// distance 60 gives 20/70 - 50/600, about 0.20. Nothing is clamped: the value passes 1 nearer than
// fadeStart and turns negative past fadeStop. A range or attenuation that would divide by zero
// must be caught by insideOnly.
float AmbianceEnvironment::Gain(float x) const
{
    if (insideOnly)
        return x > 0.0f ? 0.0f : 1.0f;
    const float n = fadeStart, f = fadeStop, k = attenuation;
    const float m = (1.0f / (1.0f - k) - 1.0f) * n;
    const float e = n + m;
    const float a = e / (f + m) / (f - n);
    return e / (m + x) - (x - n) * a;
}

// ---- emitters -------------------------------------------------------------------------------

float AmbianceEmitter::PolygonDistance(float dx, float dz)
{
    // No points means distance 0, so a zone without a polygon counts as surrounding the listener
    // everywhere.
    const uint32_t n = pointCount;
    if (n == 0)
        return 0.0f;
    auto px = [this](uint32_t i) { return AmbianceFloat(points + size_t(i) * GSAmbiance::kPointSize); };
    auto pz = [this](uint32_t i) { return AmbianceFloat(points + size_t(i) * GSAmbiance::kPointSize + 8); };
    // Edges run from the last point to the first, then on in order.
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t a = i == 0 ? n - 1 : i - 1, b = i;
        const float ax = px(a), az = pz(a), bx = px(b), bz = pz(b);
        // The sign of the cross product tells the side of the edge, and zero or less is inside.
        // One failing edge is enough to be outside, so the polygon must be convex and wound so
        // that its interior gives negative values, as (-10,-10), (10,-10), (10,10), (-10,10) in x
        // and z does.
        if ((ax - bx) * (dz - az) + (dx - ax) * (bz - az) <= 0.0f)
            continue;
        // Outside this edge: the first edge the segment from the origin to the listener
        // crosses gives the nearest boundary point.
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t p = k == 0 ? n - 1 : k - 1, q = k;
            const float p0 = px(p), p1 = pz(p);
            const float ex = px(q) - p0, ez = pz(q) - p1;
            // Solves for t along the origin-to-listener segment and u along the edge. For that
            // same square and a listener at (20,0), the edge x = 10 gives det -400 and t = u =
            // 0.5, so the boundary point is (10,0) and the distance 10. Edges parallel to the
            // segment have a determinant near zero and are skipped before the division.
            const double det = double(ex) * dz - double(dx) * ez;
            if (std::fabs(det) < 1e-6)
                continue;
            const double t = (double(ex) * p1 - double(p0) * ez) / det;
            const double u = (double(dx) * p1 - double(dz) * p0) / det;
            // The small negative tolerance keeps a crossing exactly at a corner from being lost to
            // rounding on both edges that share it.
            if (t < -1e-9 || t > 1.0 || u < -1e-9 || u > 1.0)
                continue;
            nearest = Vec4{float(t * dx), 0.0f, float(t * dz), 0.0f};
            const float rx = dx - nearest.x, rz = dz - nearest.z;
            return std::sqrt(rx * rx + rz * rz);
        }
        return 0.0f;
    }
    return 0.0f;
}

// ---- service --------------------------------------------------------------------------------

GSAmbiance::GSAmbiance() : contextQuery(ReadGameAmbianceContext)
{
    // The first instance becomes the global one; a later instance leaves it alone, and the
    // destructor clears the pointer only if it is its own.
    if (!gpAmbiance)
        gpAmbiance = this;
}

GSAmbiance::~GSAmbiance()
{
    Release();
    if (gpAmbiance == this)
        gpAmbiance = nullptr;
}

void GSAmbiance::SetFileSources(BankFileSource* fileSource, BankBootSource* bootSource)
{
    files = fileSource;
    boot = bootSource;
    // Set even when both sources are null, which keeps LoadFile from falling back to the global
    // file services.
    customSources = true;
}

bool GSAmbiance::Init(EngineInstance* engineInstance)
{
    instance = engineInstance;
    MutexGuard guard(mutex);
    reverb = gpAudio ? gpAudio->GetAmbianceReverb() : nullptr;
    // LoadFile ends in BuildTables, which locks the mutex already held here, so the mutex must
    // allow the same thread to lock it again.
    LoadFile();
    SetNeutralReverb();
    return true;
}

void GSAmbiance::LoadFile()
{
    if (!customSources) {
        files = gpFile;
        boot = gpBootDatas;
    }
    const std::string path = (gpConfig ? gpConfig->resPath : std::string()) + "Sound/Ambiance/common.xmb";
    const bool bootFirst = gpConfig && gpConfig->GetLoadFlag(kLoadSearchInBootFirst);
    auto fromBoot = [&] {
        uint8_t* data = nullptr;
        uint32_t size = 0;
        if (!boot || !boot->Find(path.c_str(), &data, &size) || !data)
            return false;
        // Boot data stays the property of its source, so imageOwned is false and Release won't
        // free it. The buffer from fromFiles is ours and is freed there.
        image = data;
        imageSize = size;
        imageOwned = false;
        return true;
    };
    auto fromFiles = [&] {
        void* data = nullptr;
        uint32_t size = 0;
        if (!files || !files->LoadFile(path.c_str(), &data, &size) || !data) {
            std::free(data);
            return false;
        }
        image = static_cast<uint8_t*>(data);
        imageSize = size;
        imageOwned = true;
        return true;
    };
    const bool found = bootFirst ? (fromBoot() || fromFiles()) : (fromFiles() || fromBoot());
    if (!found) {
        // A missing file is not an error for Init: the tables stay empty, Update returns at once
        // and the pool size of zero makes RegisterEmitters ignore zones.
        LOG_WARN("Ambiance disabled: could not load '%s'\n", path.c_str());
        return;
    }
    BuildTables(image, imageSize);
}

void GSAmbiance::BuildTables(const uint8_t* data, size_t size)
{
    MutexGuard guard(mutex);
    XmbNode root = XmbNode::OpenRoot(data, size);
    if (!client && gpAudio)
        client = gpAudio->AcquireClient("ClientEnvironment");

    XmbNode presetList = root.GetChild("ReverbPresets");
    const uint32_t presetCount = presetList.IsArray() ? presetList.GetArrayCount() : 0;
    // Sized once, before the environments take addresses of its elements. Growing this vector
    // later would leave those pointers dangling.
    presets.assign(presetCount, AmbianceReverbPreset{});
    for (uint32_t i = 0; i < presetCount; ++i) {
        XmbNode e = presetList.GetArrayElement(i);
        AmbianceReverbPreset& p = presets[i];
        p.name = e.GetChildString("Name", "");
        p.dryVolume = e.GetChildFloat("DryVolume", 0.0f);
        p.wetVolume = e.GetChildFloat("WetVolume", 0.0f);
        p.dryWetRatio = e.GetChildFloat("DryWetRatio", 0.0f);
        p.cutoff = float(int32_t(e.GetChildUInt("LowPassCutoffFrequency", 0)));
        XmbNode room = e.GetChild("Room");
        p.roomSize = room.GetChildFloat("Size", 0.0f);
        p.complexity = int32_t(room.GetChildUInt("Complexity", 0));
        p.diffusion = room.GetChildFloat("Diffusion", 0.0f);
        p.priority = int32_t(e.GetChildUInt("Priority", 0));
    }

    XmbNode list = root.GetChild("Environments");
    const uint32_t count = list.IsArray() ? list.GetArrayCount() : 0;
    // Zones name environments of the table they were registered against.
    for (AmbianceEmitter& e : emitters)
        e = AmbianceEmitter{};
    usedEmitters = 0;
    highest = nullptr;
    currentPreset = nullptr;
    environments.clear();
    environments.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        XmbNode e = list.GetArrayElement(i);
        AmbianceEnvironment& env = environments[i];
        env.typeName = e.GetChildString("TypeName", "Unknown");
        env.typeId = int32_t(e.GetChildUInt("TypeID", 0));
        env.classId = int32_t(e.GetChildUInt("ClassID", 0));
        env.rank = int32_t(e.GetChildUInt("PriorityRank", 0));
        env.priorityFactor = e.GetChildFloat("PriorityFactor", 1.0f);
        env.tunnel = e.GetChildBool("IsTunnel", false);
        env.sampleName = e.GetChildString("SampleName", "");
        env.fadeStart = e.GetChildFloat("FadeStart", 0.0f);
        env.fadeStop = e.GetChildFloat("FadeStop", 100.0f);
        env.attenuation = e.GetChildFloat("Attenuation", 0.0f);
        const int32_t presetIndex = int32_t(e.GetChildUInt("ReverbPresetIndex", 0));
        // An index outside the preset table gives a null preset, which ChooseAndFade has to allow
        // for.
        env.preset = presetIndex >= 0 && uint32_t(presetIndex) < presetCount ? &presets[size_t(presetIndex)] : nullptr;
        // The curve divides by the fade range and by 1 - attenuation.
        if (!(env.fadeStop > env.fadeStart) || !(env.attenuation < 1.0f)) {
            env.insideOnly = true;
            LOG_WARN("Ambiance environment '%s' has fade %g to %g with attenuation %g; heard only inside its zones\n",
                     env.typeName, double(env.fadeStart), double(env.fadeStop), double(env.attenuation));
        }
        env.description = SoundEmitterDescription::Create(e.GetChild("Resource"), client);
        if (env.description) {
            // The volume from the resource is kept apart because UpdateEnvironment overwrites the
            // description's volume each frame; scaling the current value instead would compound
            // from frame to frame.
            env.volume = env.description->GetVolume();
            env.description->SetDopplerFactor(0.0f);
            env.description->SetBasePosition(0.0f, 0.0f, 0.0f, 0.0f, true);
        }
    }
    poolSize = kEmitterPoolSize;
    LOG_INFO("Ambiance: %i environments, %i reverb presets%s\n", int32_t(count), int32_t(presetCount),
             client ? "" : " (no audio client)");
}

void GSAmbiance::SetNeutralReverb()
{
    // Cleared even when there is no reverb, so the next chosen preset counts as a change and has
    // its room values written again.
    currentPreset = nullptr;
    if (!reverb || !reverb->GetState(0))
        return;
    for (int32_t ch = 0; ch < reverb->GetInputChannels(); ++ch) {
        reverb->SetDryVolume(ch, 1.0f);
        reverb->SetWetVolume(ch, 0.0f);
        reverb->SetDryWetRatio(ch, 0.0f);
        reverb->SetLowPassCutoff(ch, 22000.0f);
        reverb->SetRoom(ch, 0.0f, 0, 0.0f);
    }
    reverb->Reset();
}

void GSAmbiance::RegisterEmitters(const uint8_t* resource, size_t size, const void* owner)
{
    MutexGuard guard(mutex);
    // A pool size of zero means the tables are not built or have been released, so there is
    // nothing to tie a zone to. The size test also guarantees that the count at offset 32 can be
    // read and that size - at starts out non-negative.
    if (!resource || poolSize == 0 || size < kFirstRecord || std::memcmp(resource, "ESDZ", 4) != 0 ||
        std::memcmp(resource + 16, "ZONE", 4) != 0)
        return;
    const uint32_t count = AmbianceLe32(resource + 32);
    size_t at = kFirstRecord;
    for (uint32_t r = 0; r < count; ++r) {
        if (usedEmitters >= poolSize) {
            LOG_WARN("Ambiance emitter pool full (%i slots)\n", poolSize);
            return;
        }
        // The record and its points must lie inside the resource.
        if (size - at < kRecordHeader) {
            LOG_WARN("Ambiance zone %u of %u lies outside its %zu-byte resource; the rest are ignored\n", r, count,
                     size);
            return;
        }
        const uint8_t* record = resource + at;
        const uint32_t points = AmbianceLe32(record + 20);
        // The product is taken in 64 bits because a large point count would wrap in 32: 0x10000001
        // points of 16 bytes would look like only 16 bytes. Passing this test also keeps the next
        // offset within size, so size - at can't underflow on the next turn.
        if (uint64_t(points) * kPointSize > size - at - kRecordHeader) {
            LOG_WARN("Ambiance zone %u of %u lies outside its %zu-byte resource; the rest are ignored\n", r, count,
                     size);
            return;
        }
        AmbianceEmitter* slot = nullptr;
        // A free slot is certain here, since the pool size equals the array length and
        // usedEmitters, checked above, counts the used slots.
        for (AmbianceEmitter& e : emitters)
            if (!e.used) {
                slot = &e;
                break;
            }
        const uint32_t env = AmbianceLe32(record);
        *slot = AmbianceEmitter{};
        slot->used = true;
        slot->owner = owner;
        // An unknown environment index still takes a slot, but with no environment it never enters
        // an in-range list.
        slot->environment = env < environments.size() ? &environments[env] : nullptr;
        slot->origin = Vec4{AmbianceFloat(record + 4), 0.0f, -AmbianceFloat(record + 8), AmbianceFloat(record + 16)};
        slot->pointCount = points;
        // The points are not copied, so the resource must stay in memory until UnregisterEmitters
        // is called for its owner.
        slot->points = points ? record + kRecordHeader : nullptr;
        slot->distance = 2.0f;
        ++usedEmitters;
        // Records follow each other without gaps: one with 4 points takes 32 + 4 * 16 = 96 bytes,
        // so a first record at 48 puts the second at 144.
        at += kRecordHeader + size_t(points) * kPointSize;
    }
}

void GSAmbiance::UnregisterEmitters(const void* owner)
{
    MutexGuard guard(mutex);
    for (AmbianceEmitter& e : emitters)
        if (e.used && e.owner == owner) {
            // The in-range lists outlive the update that filled them, so pointers to the slot are
            // taken out before it is cleared for reuse.
            for (AmbianceEnvironment& env : environments)
                for (int32_t i = 0; i < env.inRangeCount; ++i)
                    if (env.inRange[i] == &e) {
                        std::copy(env.inRange + i + 1, env.inRange + env.inRangeCount, env.inRange + i);
                        --env.inRangeCount;
                        // The tail has moved down by one, so the same index must be looked at
                        // again.
                        --i;
                    }
            e = AmbianceEmitter{};
            --usedEmitters;
        }
}

void GSAmbiance::MeasureEmitter(AmbianceEmitter& e, const AmbianceContext& context)
{
    const AmbianceEnvironment* env = e.environment;
    if (!env) {
        e.distance = 0.0f;
        return;
    }
    // FLT_MAX puts a tunnel zone beyond any fade stop unless the player's car is in a tunnel.
    if (env->tunnel && !(context.hasPlayerCar && context.playerInTunnel)) {
        e.distance = FLT_MAX;
        return;
    }
    // PolygonDistance writes the boundary point only when it finds a crossing, so last frame's
    // point must be cleared first.
    e.nearest = Vec4{};
    e.distance = e.PolygonDistance(listener.x - e.origin.x, listener.z - e.origin.z);
    e.centreGain = env->Gain(e.distance);
    if (env->description) {
        const float s = env->description->GetEmittersDistance();
        const float bx = e.origin.x + e.nearest.x, bz = e.origin.z + e.nearest.z;
        // Each ear sits s to one side of the listener along its right vector. With the listener at
        // x = 20, the boundary at x = 10, right along +x and s = 2, the left ear is 8 away and the
        // right 12, so the left is louder. The height term counts only when the right vector is
        // tilted.
        auto gainAt = [&](float side) {
            const float x = listener.x + side * s * listenerRight.x - bx;
            const float y = side * s * listenerRight.y;
            const float z = listener.z + side * s * listenerRight.z - bz;
            return env->Gain(std::sqrt(x * x + y * y + z * z));
        };
        e.leftGain = gainAt(-1.0f);
        e.rightGain = gainAt(1.0f);
    } else {
        e.leftGain = e.rightGain = e.centreGain;
    }
}

// Zones of one environment combine by maximum, not by sum, so overlapping zones don't make it
// louder. The ear maxima start at 0, which also cuts off negative gains from an ear past the fade
// stop.
void GSAmbiance::UpdateEnvironment(AmbianceEnvironment& env, float volume)
{
    env.weight = 0.0f;
    env.active = env.inRangeCount > 0;
    if (!env.active) {
        if (env.description)
            env.description->Stop(0.0f);
        return;
    }
    float left = 0.0f, right = 0.0f;
    for (int32_t i = 0; i < env.inRangeCount; ++i) {
        const AmbianceEmitter& e = *env.inRange[i];
        // Inside a zone everything is full. This replaces the emitter's stored gains, which at
        // distance 0 were measured towards the zone's origin and mean nothing here.
        if (e.distance == 0.0f) {
            env.weight = left = right = 1.0f;
            break;
        }
        env.weight = std::max(env.weight, e.centreGain);
        left = std::max(left, e.leftGain);
        right = std::max(right, e.rightGain);
    }
    if (!env.description)
        return;
    env.description->SetVolume(volume * env.volume);
    env.description->SetChannelGain(0, left);
    env.description->SetChannelGain(1, right);
    if (!env.description->IsPlaying())
        env.description->Play(0.0f);
}

void GSAmbiance::Update(float, float)
{
    MutexGuard guard(mutex);
    if (environments.empty())
        return;
    AmbianceContext context;
    if (contextQuery)
        contextQuery(context);
    {
        // The audio lock is taken while the service's own is held. Code that needs both must take
        // them in this order, or two threads can deadlock.
        MutexGuard audio(AudioMutex());
        listener = Vec4{gAudioListener.position[0], 0.0f, gAudioListener.position[2], 0.0f};
        listenerRight = Vec4{gAudioListener.right[0], gAudioListener.right[1], gAudioListener.right[2], 0.0f};
    }
    // The lists are rebuilt from empty on each update. In the map view they stay empty, so
    // environments drop out through the inactive path instead of holding their last state.
    for (AmbianceEnvironment& env : environments)
        env.inRangeCount = 0;
    if (!context.gpsView) {
        for (AmbianceEmitter& e : emitters) {
            if (!e.used)
                continue;
            MeasureEmitter(e, context);
            AmbianceEnvironment* env = e.environment;
            // When a list is full, further zones are dropped by slot order, not by distance.
            if (env && e.distance >= 0.0f && e.distance < env->fadeStop &&
                env->inRangeCount < AmbianceEnvironment::kMaxInRange)
                env->inRange[env->inRangeCount++] = &e;
        }
    }
    ChooseAndFade(context);
}

void GSAmbiance::ChooseAndFade(const AmbianceContext& context)
{
    highest = nullptr;
    // 101 lets the first active environment with a preset priority of 100 or less become the
    // choice.
    int32_t bestPriority = 101;
    float bestLevel = 1.0f;
    AmbianceEnvironment* chosen = nullptr;
    if (context.hasPlayerCar && context.playerInterior) {
        for (AmbianceEnvironment& env : environments)
            if (env.classId == AmbianceEnvironment::kInteriorClass) {
                highest = chosen = &env;
                bestPriority = env.rank;
                // With this level no environment of equal preset priority can take the reverb from
                // the interior one; only a lower number can.
                bestLevel = FLT_MAX;
                break;
            }
    }
    if (!highest)
        for (AmbianceEnvironment& env : environments)
            if (env.inRangeCount > 0 && (!highest || env.rank < highest->rank))
                highest = &env;

    float v = 1.0f;
    if (context.interiorView && context.hasPlayerCar) {
        v = interiorOpen - interiorBase;
        if (context.placeholderCar) {
            v = interiorOpen;
        } else if (context.carDisplay) {
            const float angles = (std::fabs(context.openingAngles[0]) + std::fabs(context.openingAngles[1])) * 0.5f;
            // Moves from interiorBase to interiorOpen with the larger of the opening and the mean
            // of the two angle magnitudes. With 0.1 and 0.7, an opening of 0.5 gives 0.6 * 0.5 +
            // 0.1 = 0.4. The placeholder car and cars without a full display use 0.7 throughout.
            v = (interiorOpen - interiorBase) * std::max(context.opening, angles) + interiorBase;
        } else {
            v = interiorOpen;
        }
    }
    interiorVolume = v;

    int32_t rank = 100;
    float lowering = 1.0f;
    // The dominant environment is handled before the loop because the lowering of the others
    // depends on its weight for this frame.
    if (highest) {
        if (highest->classId == AmbianceEnvironment::kInteriorClass)
            highest->weight = 1.0f;
        else
            UpdateEnvironment(*highest, v);
        rank = highest->rank;
        // Fades the lowering in with the dominant weight: a priority factor of 0.4 at weight 0.5
        // gives 1 - 0.6 * 0.5 = 0.7 for the environments of higher rank number. Those of equal
        // rank keep their level.
        lowering = 1.0f - (1.0f - highest->priorityFactor) * highest->weight;
    }
    for (AmbianceEnvironment& env : environments) {
        float level = v;
        if (&env != highest && rank < env.rank)
            level *= lowering;
        if (&env != highest)
            UpdateEnvironment(env, level);
        if (!env.active)
            continue;
        // This is the preset's priority, a separate scale from the environment's rank, so the
        // reverb may follow another environment than the dominant one. Without a preset it counts
        // as 0.
        const int32_t o = env.preset ? env.preset->priority : 0;
        if (o == bestPriority && level * env.weight > bestLevel)
            chosen = &env;
        if (o < bestPriority) {
            chosen = &env;
            bestPriority = o;
            bestLevel = level * env.weight;
        }
    }
    if (!chosen) {
        SetNeutralReverb();
        return;
    }
    const bool states = reverb && reverb->GetState(0);
    // Room, cutoff and ratio are written only when the preset changes, while the volumes below
    // follow the weight every frame.
    if (chosen->preset != currentPreset) {
        currentPreset = chosen->preset;
        if (states && currentPreset)
            for (int32_t ch = 0; ch < reverb->GetInputChannels(); ++ch) {
                reverb->SetDryWetRatio(ch, currentPreset->dryWetRatio);
                reverb->SetLowPassCutoff(ch, currentPreset->cutoff);
                reverb->SetRoom(ch, currentPreset->roomSize, currentPreset->complexity, currentPreset->diffusion);
            }
    }
    if (states && currentPreset) {
        const float w = chosen->weight;
        for (int32_t ch = 0; ch < reverb->GetInputChannels(); ++ch) {
            // Blends from the neutral state (dry 1, wet 0) to the preset by weight. At weight
            // 0.25, a dry volume of 0.6 gives 0.15 + 1 - 0.25 = 0.9 and a wet volume of 0.8 gives
            // 0.2.
            reverb->SetDryVolume(ch, w * currentPreset->dryVolume + 1.0f - w);
            reverb->SetWetVolume(ch, w * currentPreset->wetVolume);
        }
    }
}

// Expects the caller to hold the mutex. It repeats the rank lowering of ChooseAndFade on the
// weights of the last update, but leaves out the interior view volume, so a closed car doesn't
// make a class inaudible.
bool GSAmbiance::ClassAudibleLocked(int32_t classId) const
{
    int32_t rank = 100;
    float lowering = 1.0f;
    if (highest) {
        rank = highest->rank;
        lowering = 1.0f - (1.0f - highest->priorityFactor) * highest->weight;
    }
    for (const AmbianceEnvironment& env : environments) {
        if (env.classId != classId)
            continue;
        const float level = rank < env.rank ? env.weight * lowering : env.weight;
        if (level > 0.0f)
            return true;
    }
    return false;
}

bool GSAmbiance::IsClassAudible(int32_t classId)
{
    MutexGuard guard(mutex);
    return ClassAudibleLocked(classId);
}

void GSAmbiance::Release()
{
    MutexGuard guard(mutex);
    highest = nullptr;
    currentPreset = nullptr;
    reverb = nullptr;
    // Emitters go before the environments they point to, and the tables built from the image go
    // before the image itself is freed.
    for (AmbianceEmitter& e : emitters)
        e = AmbianceEmitter{};
    usedEmitters = 0;
    // Makes later RegisterEmitters calls return without effect until BuildTables runs again.
    poolSize = 0;
    environments.clear();
    presets.clear();
    client = nullptr;
    if (imageOwned)
        std::free(image);
    image = nullptr;
    imageSize = 0;
    imageOwned = false;
    interiorBase = 0.1f;
    interiorOpen = 0.7f;
    // The mutex stays: sector loading may still unregister its zones after the release.
}
