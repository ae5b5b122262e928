// The roadside whoosh of the scenario service: a looping sample on every roadside object the
// world streaming finds near the listener, louder the faster the camera moves.
#include "game/scenaric/gs_scenaric.h"

#include "audio/audio_client.h"
#include "audio/audio_sound_instance.h"
#include "audio/gs_audio.h"
#include "audio/implementation/audio_sample_data.h"
#include "core/logger.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_boot_datas.h"
#include "filesystem/gs_file.h"
#include "game/scenaric/scenario_settings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The test is case-sensitive and starts at the first character: "V_PALM_01" matches "V_PAL", while
// "v_palm_01" and "OLD_V_PAL" do not.
constexpr const char* kWooshPrefixesTrees[] = {"EL_",   "V_ARBU", "RS_",   "V_CAS",  "V_EUCAL", "V_FIC",  "V_FIR",
                                               "V_PAL", "V_PAP",  "V_PLUM", "V_SAMA", "V_SCH",   "V_THES", "V_YOUK"};
constexpr const char* kWooshPrefixesProps[] = {"EL_",    "RS_",    "SS_PWOR", "SF_TRAV",
                                               "ST_STI", "SF_LBOX", "SF_FIR", "SF_DBIN"};

bool WooshEnabled()
{
    return gScenaricSettings.wooshEnabled;
}

void WooshSilence(GSScenaric::WooshSlot& slot)
{
    // A slot can have an owner and no voice, because AddWooshEmitter claims the slot even when it
    // gets no sound. The owner is therefore cleared outside this test.
    if (slot.voice) {
        slot.voice->Stop(0.0f);
        slot.voice->ReleaseSample();
        slot.voice = nullptr;
    }
    slot.owner = nullptr;
}

} // namespace

// List 0 is tested against the tree prefixes and list 1 against the prop prefixes; a higher list
// or a null name matches nothing. "EL_" and "RS_" stand in both tables, so such names match either
// way.
bool GSScenaric::IsWooshPropName(const char* name, uint32_t list)
{
    if (!name || list > 1)
        return false;
    auto matches = [name](const char* prefix) { return std::strncmp(name, prefix, std::strlen(prefix)) == 0; };
    return list == 0 ? std::any_of(std::begin(kWooshPrefixesTrees), std::end(kWooshPrefixesTrees), matches)
                     : std::any_of(std::begin(kWooshPrefixesProps), std::end(kWooshPrefixesProps), matches);
}

void GSScenaric::InstallWoosh()
{
    wooshDataOwned = false;
    if (!WooshEnabled())
        return;
    // Both speeds are compared with speed * 3.6 in WooshVolume, so they are in km/h when the
    // caller passes metres per second.
    wooshMinSpeed = 80.0f;
    wooshMaxSpeed = 184.0f;
    wooshNearDistance = 1.76f;
    wooshFarDistance = 12.0f;
    wooshRefraction = 0.75f;
    wooshDoppler = 1.6f;
    const std::string path = GetFileServiceSettings().ResourceRoot() + "scenarics/woosh.wav";
    uint8_t* data = nullptr;
    uint32_t size = 0;
    // A boot hit leaves wooshDataOwned false, so ReleaseWoosh will not free bytes that belong to
    // the boot data.
    auto fromBoot = [&] { return gpBootDatas && gpBootDatas->Find(path.c_str(), &data, &size) && data; };
    auto fromDisk = [&] {
        BankFileSource* files = ScenaricBankFileSource();
        void* loaded = nullptr;
        if (!files || !files->LoadFile(path.c_str(), &loaded, &size) || !loaded) {
            std::free(loaded);
            return false;
        }
        data = static_cast<uint8_t*>(loaded);
        wooshDataOwned = true;
        return true;
    };
    // The setting decides only which source is asked first; the other one is still tried when the
    // first has nothing.
    if (GetFileServiceSettings().searchInBootFirst) {
        if (!fromBoot())
            fromDisk();
    } else if (!fromDisk()) {
        fromBoot();
    }
    wooshData = data;
    if (data && size) {
        // The sample is kept only when it loads, so a non-null wooshSample means a playable one to
        // AddWooshEmitter.
        auto sample = std::make_unique<AudioSampleData>();
        if (sample->LoadFromMemory(data, size))
            wooshSample = std::move(sample);
    }
    if (gpAudio)
        wooshClient = gpAudio->AcquireClient("ClientWoosh");
    if (!wooshSample || !wooshClient)
        LOG_WARN("Woosh disabled: sample %s, client %s ('%s')\n", wooshSample ? "OK" : "MISSING",
                 wooshClient ? "OK" : "MISSING", path.c_str());
}

void GSScenaric::ReleaseWoosh()
{
    if (!WooshEnabled())
        return;
    // The order matters: the voices hold a raw pointer to the sample, so they let go of it first,
    // then the sample goes, and the bytes it was loaded from go last.
    for (WooshSlot& slot : wooshSlots)
        WooshSilence(slot);
    wooshSample.reset();
    wooshClient = nullptr;
    if (wooshDataOwned)
        std::free(wooshData);
    wooshData = nullptr;
    wooshDataOwned = false;
}

// Returns true only when a slot was newly claimed. An owner already listed, a full table and a
// null owner all give false; null equals the owner of the first empty slot and so looks like a
// duplicate.
bool GSScenaric::AddWooshEmitter(const Vec4& position, const void* owner)
{
    if (!WooshEnabled())
        return false;
    WooshSlot* free = nullptr;
    for (WooshSlot& slot : wooshSlots) {
        if (slot.owner == owner)
            return false;
        // The first empty slot is only remembered here, since a later slot may still hold the same
        // owner.
        if (!slot.owner && !free)
            free = &slot;
    }
    if (!free)
        return false;
    // Claimed before the voice is made, so that a silent emitter is still counted, removed and
    // protected against a second add.
    free->owner = owner;
    if (wooshClient && wooshSample) {
        free->voice = wooshClient->NewSoundInstance();
        if (AudioDispatcherPlaybackSoundInstance* voice = free->voice) {
            voice->SetSample(wooshSample.get());
            voice->SetLoopCount(-1);
            voice->SetClipDistances(wooshNearDistance, wooshFarDistance);
            voice->SetPosition(position.x, position.y, position.z, false);
            voice->SetRefractionFactor(wooshRefraction);
            voice->SetDopplerFactor(wooshDoppler);
            // The voice starts mute, and the next UpdateWoosh gives it the volume for the current
            // speed.
            voice->SetVolume(0.0f);
            voice->Play(0.0f);
        }
    }
    return true;
}

bool GSScenaric::RemoveWooshEmitter(const void* owner)
{
    if (!WooshEnabled() || !owner)
        return false;
    for (WooshSlot& slot : wooshSlots)
        if (slot.owner == owner) {
            WooshSilence(slot);
            return true;
        }
    return false;
}

// Linear between the two speeds and clamped outside them. With 80 and 184, a speed of 40 is 144
// km/h and gives (144 - 80) / 104, about 0.62; 20 is 72 km/h and gives 0.
float GSScenaric::WooshVolume(float speed) const
{
    const float range = wooshMaxSpeed - wooshMinSpeed;
    // An empty or reversed range would divide by zero or turn the ramp round, so it means silence.
    if (range <= 0.0f)
        return 0.0f;
    return std::clamp((speed * 3.6f - wooshMinSpeed) / range, 0.0f, 1.0f);
}

void GSScenaric::UpdateWoosh(float speed)
{
    if (!WooshEnabled())
        return;
    // Exactly -1 is a command, not a speed: it stops the voices and also empties the slots, so the
    // emitters must be added again to be heard.
    if (speed == -1.0f) {
        for (WooshSlot& slot : wooshSlots)
            if (slot.owner)
                WooshSilence(slot);
        return;
    }
    const float volume = WooshVolume(speed);
    for (WooshSlot& slot : wooshSlots)
        if (slot.owner && slot.voice) {
            slot.voice->SetVolume(volume);
            // Sent again on each update, so a change to these members also reaches voices that are
            // already playing.
            slot.voice->SetClipDistances(wooshNearDistance, wooshFarDistance);
            slot.voice->SetRefractionFactor(wooshRefraction);
            slot.voice->SetDopplerFactor(wooshDoppler);
        }
    LOG_DEBUG("Speed:%f\nVolume:%f\nRefractionFactor:%f\nDopplerFactor:%f\n%02d woosh\n", double(speed * 3.6f),
              double(volume), double(wooshRefraction), double(wooshDoppler), int(CountWooshEmitters()));
}

uint32_t GSScenaric::CountWooshEmitters() const
{
    return uint32_t(std::count_if(std::begin(wooshSlots), std::end(wooshSlots),
                                  [](const WooshSlot& slot) { return slot.owner != nullptr; }));
}
