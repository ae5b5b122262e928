/*
 * Builds the sound graph, fills fixed pools of mixers, client configurations, presets and reverbs,
 * and hands out shared clients by name. Init must succeed before reverbs or clients can be made,
 * and names resolve only against entries already added, so definitions must come in dependency
 * order. A configuration's index in its pool is its bit in the preset, mode and mix masks. Update
 * polls the mode, the replay and the radio and writes the outcome into the configurations' paused
 * and muted flags, the spatial mixer and each client's ducking volume.
 */
#include "audio/gs_audio.h"

#include "audio/audio_client.h"
#include "audio/implementation/audio_memory.h"
#include "audio/implementation/ka_audio.h"
#include "audio/implementation/ka_audio_reverb.h"
#include "audio/implementation/ka_audio_spatializer.h"
#include "core/ka_store.h"
#include "core/logger.h"
#include "core/mutex.h"
#include "replay_state.h"
#include "running_mode.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "render/camera/camera_views.h"
#include "system/ka_sys.h"

#include <cstring>

GSAudio* gpAudio = nullptr;

namespace {

// While either bit is set in the mode's fade flags, Update holds back the new mode's mix.
constexpr uint32_t kModeFadingIn = 0x2 | 0x8;

// Without a running mode the default state is returned, whose id of -1 makes Update keep the mode
// it last saw.
GSAudio::ModeState RunningModeState()
{
    GSAudio::ModeState state;
    if (gpRunningMode) {
        state.id = gpRunningMode->GetModeId();
        state.fadeFlags = gpRunningMode->GetFadeFlags();
    }
    return state;
}

// A name too long for the fixed-size field never matches, even if its beginning does.
bool SameAudioName(const char* a, const std::string& b)
{
    return b.size() < kAudioNameSize && std::strcmp(a, b.c_str()) == 0;
}

} // namespace

GSAudio::GSAudio()
{
    // Only one service may exist at a time: the constructor publishes it through gpAudio, and the
    // destructor clears that pointer only if it still refers to this object.
    ASSERT(gpAudio == nullptr);
    gpAudio = this;
    modeQuery = &RunningModeState;
}

GSAudio::~GSAudio()
{
    Release();
    if (gpAudio == this)
        gpAudio = nullptr;
}

bool GSAudio::Init(EngineInstance* engineInstance)
{
    instance = engineInstance;
    // AudioMemAlloc returns null until the arena has memory, so this comes before the engine
    // starts. If the engine fails, the arena is detached before its memory is freed, and false is
    // returned before any graph node is built.
    memory.reset(new uint8_t[kMemorySize]);
    memorySize = kMemorySize;
    AudioMemInit(memory.get(), memorySize);
    if (gKaAudio.Init() != kaAudio::kStatusOk) {
        gKaAudio.Shutdown();
        AudioMemInit(nullptr, 0);
        memory.reset();
        memorySize = 0;
        return false;
    }
    // Mixers point at their parent mixers and clients are built with the address of a
    // configuration, so these vectors must not reallocate. The Add methods refuse entries beyond
    // the reserved maximum, which keeps those addresses valid.
    mixers.reserve(kMaxMixers);
    clientConfigs.reserve(kMaxClientConfigs);
    handles.reserve(kMaxHandles);
    presets.reserve(kMaxPresets);

    spatialBuffer = std::make_unique<kaAudioBuffer>(5);
    spatialBuffer->SetDescription("Spatial Pipelines Buffer");
    spatialMixer = std::make_unique<kaAudioMixer>(5);
    spatialMixer->SetDescription("Spatial Pipelines Mixer");
    spatialOutput = std::make_unique<kaAudioBuffer>(5);
    spatialOutput->SetDescription("Spatial Pipeline Output");
    spatialAdapter = std::make_unique<kaAudioChannelAdapter>(5, gKaAudio.GetChannelCount());
    spatialAdapter->SetDescription("Spatial Pipelines Adapter");
    // AddInput takes the receiving node first. Sound therefore runs from the buffer through the
    // mixer, the output and the channel adapter into the engine's root.
    kaAudioObject::AddInput(spatialMixer.get(), spatialBuffer.get());
    kaAudioObject::AddInput(spatialOutput.get(), spatialMixer.get());
    kaAudioObject::AddInput(spatialAdapter.get(), spatialOutput.get());
    kaAudioObject::AddInput(gKaAudio.GetRoot(), spatialAdapter.get());

    for (auto& reverb : reverbs)
        reverb.reset();
    ambianceReverb = vehicleReverb = nullptr;
    // Losing the window's focus silences the output.
    gKaSys.Sinks().audioMute = [](bool muted) { gKaAudio.SetOutputMuted(muted); };
    installed = true;
    return true;
}

void GSAudio::Release()
{
    // Turns a second call into a no-op, such as the destructor's call after an explicit Release.
    if (!installed)
        return;
    installed = false;
    gKaSys.Sinks().audioMute = nullptr;
    // Clients go first, while the configurations they refer to and the graph nodes they were
    // attached to still exist.
    clients.clear();
    handles.clear();
    clientConfigs.clear();
    mixers.clear();
    presets.clear();
    ambianceReverb = vehicleReverb = nullptr;
    {
        MutexGuard guard(AudioMutex());
        for (auto& reverb : reverbs) {
            if (!reverb)
                continue;
            kaAudioObject::RemoveInput(reverb->GetParent(), reverb.get());
            reverb.reset();
        }
        // All four nodes are unlinked from their parents and inputs before the first of them is
        // destroyed, so none is freed while another still links to it.
        for (kaAudioObject* node : {static_cast<kaAudioObject*>(spatialBuffer.get()),
                                    static_cast<kaAudioObject*>(spatialMixer.get()),
                                    static_cast<kaAudioObject*>(spatialOutput.get()),
                                    static_cast<kaAudioObject*>(spatialAdapter.get())}) {
            kaAudioObject::RemoveInput(node->GetParent(), node);
            kaAudioObject::RemoveAllInputs(node);
        }
        spatialBuffer.reset();
        spatialMixer.reset();
        spatialOutput.reset();
        spatialAdapter.reset();
    }
    // The engine shuts down before the arena is emptied and its memory freed, since the blocks the
    // arena hands out lie inside that memory.
    gKaAudio.Shutdown();
    AudioMemInit(nullptr, 0);
    memory.reset();
    memorySize = 0;
}


// ---------------------------------------------------------------------------------------
// Audio.ini operations

void GSAudio::AddMixer(const MixerConfig& config)
{
    if (mixers.size() >= kMaxMixers) {
        LOG_WARN("Mixer pool is full; '%s' dropped\n", config.name.c_str());
        return;
    }
    AudioMixerConfig& m = mixers.emplace_back();
    CopyAudioName(m.name, config.name);
    // The parent is looked up among the mixers added so far, so it must be defined before its
    // children. "Output" or an unknown name gives null, which means no parent.
    m.parent = FindMixer(config.parentName.c_str());
    // The new entry is already in the pool when the lookup runs, so a mixer that names itself as
    // parent would find itself and form an endless chain.
    if (m.parent == &m)
        m.parent = nullptr;
    m.volume = config.volume;
    m.on = config.on;
    m.mute = config.mute;
}

void GSAudio::AddClientConfig(const ClientConfig& config)
{
    if (clientConfigs.size() >= kMaxClientConfigs) {
        LOG_WARN("Client config pool is full; '%s' dropped\n", config.name.c_str());
        return;
    }
    // The position in this vector becomes the client's mask bit, so the order of definitions
    // decides the masks. With at most 20 entries, each bit fits a 32-bit mask.
    AudioClientConfig& c = clientConfigs.emplace_back();
    CopyAudioName(c.name, config.name);
    CopyAudioName(c.mixerName, config.mixerName);
    CopyAudioName(c.output, config.outputName);
    c.volume = config.volume;
    c.pitch = 1.0f;
    c.priority = config.duckingPriority;
    c.duckFactor = config.duckingLevel;
    c.radioMuted = config.radioMute;
    // The client stays paused until SetClientMuteMask receives a mask that contains its bit.
    c.paused = true;
}

void GSAudio::AddMixPreset(const std::string& name, const std::vector<std::string>& members)
{
    if (presets.size() >= kMaxPresets) {
        LOG_WARN("Mix preset pool is full; '%s' dropped\n", name.c_str());
        return;
    }
    // A member may be an earlier preset, which adds its whole mask, or a client, which adds one
    // bit; a preset wins when both share a name. For example, a preset with mask 0x5 and the
    // client at index 3 give 0x5 | 0x8 = 0xd. Unknown members add nothing. Masks are copied, so
    // the result doesn't follow later changes to a member.
    uint32_t mask = 0;
    for (const std::string& member : members) {
        bool found = false;
        for (const AudioMixPreset& p : presets)
            if (SameAudioName(p.name, member)) {
                mask |= p.mask;
                found = true;
                break;
            }
        if (found)
            continue;
        for (size_t i = 0; i < clientConfigs.size(); ++i)
            if (SameAudioName(clientConfigs[i].name, member)) {
                mask |= 1u << i;
                break;
            }
    }
    AudioMixPreset& preset = presets.emplace_back();
    CopyAudioName(preset.name, name);
    preset.mask = mask;
}

void GSAudio::SetGameModeMix(const std::string& mode, const std::string& preset)
{
    if (mode.empty() || preset.empty())
        return;
    int32_t id = -1;
    for (int32_t i = 0; i < kGameModeCount && id < 0; ++i)
        if (mode == GetGameModeName(i))
            id = i;
    if (id < 0) {
        LOG_WARN("Unknown game mode '%s' in SetGameModeMix\n", mode.c_str());
        return;
    }
    // Copies the preset's mask, so the preset must already exist; an unknown one leaves the mode's
    // mask as it was. A mode that was never given a mix has mask 0, which pauses every client once
    // it is applied.
    for (const AudioMixPreset& p : presets)
        if (SameAudioName(p.name, preset)) {
            modeMasks[id] = p.mask;
            return;
        }
}

void GSAudio::AddReverb(const std::string& name, const std::string& output)
{
    if (!installed)
        return;
    kaAudioObject* outputNode = nullptr;
    // The root's name stands for the end of the spatial chain, so the reverb goes in front of
    // spatialOutput and ahead of the channel adapter. Any other name must belong to a reverb
    // already added, whose buffer then receives the new one.
    if (output == gKaAudio.GetRoot()->GetDescription()) {
        outputNode = spatialOutput.get();
    } else {
        for (auto& reverb : reverbs)
            if (reverb && output == reverb->GetDescription())
                outputNode = &reverb->GetBuffer();
    }
    if (!outputNode) {
        LOG_WARN("Reverb '%s' routes to unknown output '%s'\n", name.c_str(), output.c_str());
        return;
    }
    // Climbs from the spatial mixer to the node that feeds outputNode directly, because that is
    // the link to cut. For the first reverb, routed to the root, this is the mixer itself: mixer
    // to output becomes mixer to reverb buffer, with the reverb feeding the output.
    kaAudioObject* found = spatialMixer.get();
    while (found && found->GetParent() != outputNode)
        found = found->GetParent();
    if (!found) {
        LOG_WARN("Reverb '%s': '%s' is not above the spatial mixer\n", name.c_str(), output.c_str());
        return;
    }
    int32_t slot = -1;
    for (int32_t i = 0; i < kMaxReverbs && slot < 0; ++i)
        if (!reverbs[i])
            slot = i;
    if (slot < 0) {
        LOG_WARN("Reverb pool is full; '%s' dropped\n", name.c_str());
        return;
    }
    auto reverb = std::make_unique<kaAudioReverb>(5, name.c_str());
    {
        // The link is cut and rejoined under one lock, so code that takes the audio mutex never
        // finds the spatial mixer cut off from the output.
        MutexGuard guard(AudioMutex());
        kaAudioObject::RemoveInput(outputNode, found);
        kaAudioObject::AddInput(outputNode, reverb.get());
        kaAudioObject::AddInput(&reverb->GetBuffer(), found);
    }
    LOG_INFO("Reverb '%s' inserted between '%s' and '%s'\n", reverb->GetDescription(),
             outputNode == spatialOutput.get() ? spatialOutput->GetDescription() : output.c_str(),
             found->GetDescription());
    reverbs[slot] = std::move(reverb);
}

kaAudioReverb* GSAudio::GetReverb(int32_t slot) const
{
    return slot >= 0 && slot < kMaxReverbs ? reverbs[slot].get() : nullptr;
}

void GSAudio::SetAmbianceReverbModule(const std::string& name)
{
    // Cleared first, so an unknown or empty name leaves no ambiance reverb instead of the former
    // one. The pointer doesn't own its target; the reverbs array does.
    ambianceReverb = nullptr;
    for (auto& reverb : reverbs)
        if (reverb && !name.empty() && name == reverb->GetDescription())
            ambianceReverb = reverb.get();
    if (!ambianceReverb)
        LOG_WARN("Unknown ambiance reverb module '%s'\n", name.c_str());
}

void GSAudio::SetVehicleReverbModule(const std::string& name)
{
    vehicleReverb = nullptr;
    for (auto& reverb : reverbs)
        if (reverb && !name.empty() && name == reverb->GetDescription())
            vehicleReverb = reverb.get();
    if (!vehicleReverb)
        LOG_WARN("Unknown vehicle reverb module '%s'\n", name.c_str());
}

// ---------------------------------------------------------------------------------------
// Clients

AudioMixerConfig* GSAudio::FindMixer(const char* name)
{
    // "Output" is the end of the mixer chain and not a mixer, so it gives null just as an unknown
    // name does; callers can't tell the two apart.
    if (!name || std::strcmp(name, "Output") == 0)
        return nullptr;
    for (AudioMixerConfig& m : mixers)
        if (std::strcmp(m.name, name) == 0)
            return &m;
    return nullptr;
}

AudioClientConfig* GSAudio::FindClientConfig(const char* name)
{
    if (!name)
        return nullptr;
    for (AudioClientConfig& c : clientConfigs)
        if (std::strcmp(c.name, name) == 0)
            return &c;
    return nullptr;
}

uint32_t GSAudio::GetClientMask(const char* name) const
{
    if (!name)
        return 0;
    // Presets are searched first, so a preset hides a client of the same name. An unknown name
    // gives 0.
    for (const AudioMixPreset& p : presets)
        if (std::strcmp(p.name, name) == 0)
            return p.mask;
    for (size_t i = 0; i < clientConfigs.size(); ++i)
        if (std::strcmp(clientConfigs[i].name, name) == 0)
            return 1u << i;
    return 0;
}

void GSAudio::AddClientHandle(AudioClient* client)
{
    // Another user of a listed client only raises its count and needs no new slot, so this works
    // even when the list is full.
    for (AudioClientHandle& h : handles)
        if (h.client == client) {
            ++h.count;
            return;
        }
    if (handles.size() >= kMaxHandles) {
        LOG_ERROR("Out of audio client handlers (%d)!\n", int(kMaxHandles));
        return;
    }
    handles.push_back({client, 1});
}

AudioClient* GSAudio::AcquireClient(const char* name)
{
    if (!name || !installed)
        return nullptr;
    for (AudioClientHandle& h : handles)
        if (h.client->GetConfig() && std::strcmp(h.client->GetConfig()->name, name) == 0) {
            AddClientHandle(h.client);
            return h.client;
        }
    // A client that got no handle (the handles ran out) lives on until uninstall; it is
    // shared rather than built a second time.
    for (const auto& client : clients)
        if (client->GetConfig() && std::strcmp(client->GetConfig()->name, name) == 0)
            return client.get();
    AudioClientConfig* config = FindClientConfig(name);
    if (!config) {
        LOG_ERROR("No audio client config named '%s'!\n", name);
        return nullptr;
    }
    AudioMixerConfig* mixer = FindMixer(config->mixerName);
    // A client routed to "Output" feeds the root directly and bypasses the spatial mixer, so the
    // replay's slow-motion volume and pitch set there don't reach it. Any other output name leads
    // into the spatial buffer.
    const bool direct = std::strcmp(config->output, "Output") == 0;
    kaAudioObject* parent = direct ? gKaAudio.GetRoot() : static_cast<kaAudioObject*>(spatialBuffer.get());
    if (!parent) {
        LOG_ERROR("Audio graph is not built, can't create '%s'\n", name);
        return nullptr;
    }
    // The vector owns clients through unique_ptr, so pointers already handed out survive its
    // growth.
    clients.push_back(std::make_unique<AudioClient>(config, mixer, parent, !direct));
    AudioClient* client = clients.back().get();
    AddClientHandle(client);
    return client;
}

void GSAudio::ReleaseClient(AudioClient* client)
{
    for (size_t i = 0; i < handles.size(); ++i) {
        if (handles[i].client != client)
            continue;
        // Only the last user's release destroys the client, after which every copy of the pointer
        // is dead. The handle is erased first, so Update never meets a handle to a destroyed
        // client. A client without a handle is left alone.
        if (--handles[i].count > 0)
            return;
        handles.erase(handles.begin() + ptrdiff_t(i));
        for (size_t j = 0; j < clients.size(); ++j)
            if (clients[j].get() == client) {
                clients.erase(clients.begin() + ptrdiff_t(j));
                break;
            }
        return;
    }
}

void GSAudio::SetClientMuteMask(uint32_t mask)
{
    // A set bit lets the client play and a clear bit pauses it: mask 0x5 runs the clients at index
    // 0 and 2 and pauses the rest.
    for (size_t i = 0; i < clientConfigs.size(); ++i)
        clientConfigs[i].paused = (mask & (1u << i)) == 0;
    mixState = mask;
}

void GSAudio::SetListener(const float position[3], const float velocity[3], const float forward[3],
                          const float up[3])
{
    // Keeps readers that hold the audio mutex from seeing a listener with a new position but old
    // axes.
    MutexGuard guard(AudioMutex());
    AudioListener& l = gAudioListener;
    for (int i = 0; i < 3; ++i) {
        l.position[i] = position[i];
        l.velocity[i] = velocity[i];
        l.forward[i] = forward[i];
        l.up[i] = up[i];
    }
    const float* f = forward;
    const float* u = up;
    l.right[0] = f[1] * u[2] - f[2] * u[1];
    l.right[1] = f[2] * u[0] - f[0] * u[2];
    l.right[2] = f[0] * u[1] - f[1] * u[0];
}

void GSAudio::UpdateListenerFromCamera()
{
    if (!listenerFollowsCamera || !CurrentCameraViews() || !CurrentCameraViews()->activeCamera)
        return;
    const CameraGame& camera = *CurrentCameraViews()->activeCamera;
    MutexGuard guard(AudioMutex());
    AudioListener& l = gAudioListener;
    const float* rows[3] = {&camera.world.row[0].x, &camera.world.row[1].x, &camera.world.row[2].x};
    for (int i = 0; i < 3; ++i) {
        l.position[i] = (&camera.position.x)[i];
        l.velocity[i] = (&camera.velocity.x)[i];
        l.right[i] = rows[0][i];
        l.up[i] = rows[1][i];
        l.forward[i] = rows[2][i];
    }
}

void GSAudio::SaveSettings(kaStore& store) const
{
    store.push_int(uint32_t(outputSpeakers));
    store.push_int(uint32_t(kMaxMixers));
    for (const AudioMixerConfig& m : mixers) {
        store.push_float(m.volume);
        store.push_int(m.mute ? 1u : 0u);
    }
}

void GSAudio::LoadSettings(kaStore& store)
{
    // Values must be popped in the order SaveSettings pushes them. Mixers are matched by index,
    // not by name, so they have to be defined, in the same order, before the settings are loaded.
    // The on switch isn't stored.
    outputSpeakers = int32_t(store.pop_uint());
    const uint32_t count = store.pop_uint();
    for (uint32_t i = 0; i < count && i < mixers.size(); ++i) {
        mixers[i].volume = store.pop_float();
        mixers[i].mute = store.pop_uint() != 0;
    }
}

// ---------------------------------------------------------------------------------------
// Per frame

void GSAudio::Update(float time, float delta)
{
    if (!installed)
        return;
    const ModeState mode = modeQuery ? modeQuery() : ModeState{};
    // A mode change silences every configuration at once and leaves the new mix pending. An id of
    // -1 isn't a change, so a gap between two modes keeps the current mix.
    if (mode.id != -1 && mode.id != currentMode) {
        for (AudioClientConfig& c : clientConfigs)
            c.paused = true;
        currentMode = mode.id;
        transitionPending = true;
    }
    // The new mix waits until the fade bits are clear and no cinematic runs; the id check also
    // guards the modeMasks index. Reverbs are reset at the same moment, before the new mode's
    // clients are heard through them.
    if (transitionPending && (mode.fadeFlags & kModeFadingIn) == 0 && IsValidGameModeId(currentMode) &&
        !(cinematicRunning && cinematicRunning())) {
        transitionPending = false;
        SetClientMuteMask(modeMasks[currentMode]);
        for (auto& reverb : reverbs)
            if (reverb)
                reverb->Reset();
        LOG_INFO("Audio mix state for game mode %d is 0x%08x\n", currentMode, mixState);
    }

    float factor = 1.0f;
    if (ActiveReplay().IsPlaying()) {
        // Each update moves the factor a tenth of the way towards the midpoint between the
        // playback speed and 1. At speed 0.5 the target is 0.75, so from 1.0 the factor goes to
        // 0.975 and then 0.9525. The step is per update, not per second. At full speed, or once
        // playback ends, it returns to 1 without smoothing.
        const float d = ActiveReplay().PlaybackSpeed();
        if (d < 1.0f)
            factor = 0.1f * ((d + 1.0f) * 0.5f) + 0.9f * slowMotionFactor;
    }
    spatialMixer->volume = factor;
    spatialMixer->pitch = factor;
    slowMotionFactor = factor;

    const AudioClient* ducker = nullptr;
    // Picks the audible client with the lowest priority number among those able to duck; on a tie
    // the earlier handle wins. A duck factor of 1 or more means the client never ducks others.
    for (const AudioClientHandle& h : handles) {
        const AudioClientConfig* c = h.client->GetConfig();
        if (!c || c->paused || c->muted || c->duckFactor >= 1.0f || h.client->GetAudibleCount() < 1)
            continue;
        if (!ducker || c->priority < ducker->GetConfig()->priority)
            ducker = h.client;
    }
    for (const auto& client : clients) {
        const AudioClientConfig* c = client->GetConfig();
        // Only clients with a higher priority number than the ducker are lowered. With a ducker of
        // priority 1 and factor 0.4, a client of priority 3 gets 0.4 and another of priority 1
        // keeps 1.0.
        const bool ducked = ducker && c && c != ducker->GetConfig() && c->priority > ducker->GetConfig()->priority;
        client->duckingVolume = ducked ? ducker->GetConfig()->duckFactor : 1.0f;
    }

    const bool radio = radioPlaying && radioPlaying();
    // Acting only on a change leaves the muted flags alone on all other frames.
    if (radio != radioActive)
        SetRadioActive(radio);
}

void GSAudio::SetRadioActive(bool on)
{
    radioActive = on;
    for (AudioClientConfig& c : clientConfigs)
        if (c.radioMuted)
            c.muted = on;
}
