// Sound emitters and sound densities: their records, the variation of volume and pitch, the
// bank WAV they resolve, the streamed channel's load through the sound slots (and the file
// names it refuses), and the play messages on a live voice client.
#include "audio/audio_sound_instance.h"
#include "audio/gs_audio.h"
#include "audio/implementation/audio_sample_data.h"
#include "filesystem/gs_file.h"
#include "filesystem/log_lines.h"
#include "game/cinematic/mng_cinematics.h"
#include "game/scenaric/entity/entity_sound_emitter.h"
#include "game/scenaric/entity/serialized_entities.h"
#include "game/scenaric/gs_scenaric.h"
#include "support/audible_client.h"
#include "support/disk_audio.h"
#include "support/entity_record_writer.h"
#include "support/game_folder.h"
#include "support/wav_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using testsupport::EntityRecordSpec;
using testsupport::EntityTypeCode;
using testsupport::SoundSettingsSpec;

namespace {

// Holds all that a sound entity needs to be read and used: the service that gives the version, the
// bytes the entity points into, and the entity. It is declared last and so destroyed first.
struct SoundRead {
    GSScenaric service;
    std::vector<uint8_t> bytes;
    std::unique_ptr<Entity> entity;
    // The array of 5 takes exactly four letters and their closing zero, so a code of another
    // length does not compile.
    SoundRead(const char (&code)[5], const std::vector<uint8_t>& payload, const char* name = "Sound01")
    {
        // Set before ReadEntityRecord runs, because the reader takes the version from the service.
        service.formatVersion = 24;
        EntityRecordSpec spec;
        spec.name = name;
        spec.typeCode = EntityTypeCode(code);
        bytes = testsupport::WriteEntityRecordWith(spec, payload, 24);
        entity.reset(ReadEntityRecord(bytes.data(), bytes.size()));
    }
    // Null if the record was refused or gave another type, so the one check covers both.
    EntitySoundEmitter* Emitter() const { return dynamic_cast<EntitySoundEmitter*>(entity.get()); }
    EntitySoundDensity* Density() const { return dynamic_cast<EntitySoundDensity*>(entity.get()); }
};

std::vector<uint8_t> SoundToneWav(int32_t frames)
{
    testsupport::WavSpec wav;
    wav.rate = 48000;
    wav.samples = testsupport::ToneSamples(frames, 1, 16384.0f, 48);
    return testsupport::WriteWav(wav);
}

// The bank WAV the tests' resolver hands out for key 0x5A5A.
std::vector<uint8_t> gSoundTestWav;
bool SoundTestResolver(const ScenaricBank*, uint64_t key, const uint8_t** data, uint32_t* size)
{
    // Any other key counts as missing, and so does the right key while no WAV has been prepared.
    // On success the caller gets a pointer into the global vector, not a copy, so the vector has
    // to stay unchanged while it is being read.
    if (key != 0x5A5A || gSoundTestWav.empty())
        return false;
    *data = gSoundTestWav.data();
    *size = uint32_t(gSoundTestWav.size());
    return true;
}

CinematicMessage SoundMessage(const char* text)
{
    CinematicMessage m;
    // The message only points at the text, which is why it is passed string literals that outlive
    // it.
    m.text = text;
    m.length = uint32_t(std::strlen(text));
    return m;
}

} // namespace

TEST(EntitySound, RecordsHoldTheSoundFieldThenTheSettings)
{
    SoundSettingsSpec settings;
    settings.volume = 0.5f;
    settings.pitchVariation = 0.25f;
    settings.farDistance = 300.0f;
    // 7 rather than 1, to show that the loop field is read as a truth value.
    settings.loop = 7;
    const std::vector<uint8_t> without = testsupport::WriteSoundEmitterPayload(0, settings);
    const std::vector<uint8_t> with = testsupport::WriteSoundEmitterPayload(0x5A5A, settings);
    ASSERT_EQ(without.size(), 36u);
    // A sound key adds its 8 bytes in front of the settings. Without a key those bytes are absent,
    // not zero, so the settings start earlier and both layouts have to be read.
    ASSERT_EQ(with.size(), 44u);
    for (const auto* payload : {&without, &with}) {
        SoundRead read("SDEM", *payload);
        EntitySoundEmitter* emitter = read.Emitter();
        ASSERT_NE(emitter, nullptr);
        // The emitter does not report a type name of its own, so the cast above and not this name
        // tells it from other actors.
        EXPECT_STREQ(emitter->GetTypeName(), "Actor");
        EXPECT_FLOAT_EQ(emitter->volume, 0.5f);
        EXPECT_FLOAT_EQ(emitter->pitchVariation, 0.25f);
        EXPECT_FLOAT_EQ(emitter->farDistance, 300.0f);
        EXPECT_TRUE(emitter->loop);
        // Without a key in the record the pointer itself is null, so it has to be checked before
        // the slot is read.
        EXPECT_EQ(emitter->soundKey != nullptr, payload == &with);
        // One byte less than the payload is refused.
        std::vector<uint8_t> cut(payload->begin(), payload->end() - 1);
        EXPECT_EQ(SoundRead("SDEM", cut).entity, nullptr);
        // A copy takes the key slot and the settings.
        std::unique_ptr<Entity> copy(emitter->Clone());
        auto* copied = dynamic_cast<EntitySoundEmitter*>(copy.get());
        ASSERT_NE(copied, nullptr);
        // The copy shares the pointer into the same record bytes, so those must outlive it. Here
        // the copy is destroyed before the record at the end of each round.
        EXPECT_EQ(copied->soundKey, emitter->soundKey);
        EXPECT_FLOAT_EQ(copied->farDistance, 300.0f);
    }
    SoundRead density("SDEN", testsupport::WriteSoundDensityPayload("intro_l.wav", settings));
    ASSERT_NE(density.Density(), nullptr);
    EXPECT_STREQ(density.Density()->fileName, "intro_l.wav");
    EXPECT_FLOAT_EQ(density.Density()->volume, 0.5f);
}

TEST(EntitySound, VariationsStayWithinTheirBounds)
{
    EntitySoundEmitter emitter;
    // A fixed start makes the draws the same on every run, so the limits below cannot fail now and
    // then.
    emitter.randomState = 1;
    emitter.volume = 0.6f;
    // The variation is the full width of the range, half on each side: 0.6 - 0.1 = 0.5 up to 0.6 +
    // 0.1 = 0.7.
    emitter.volumeVariation = 0.2f;
    emitter.pitch = 1.2f;
    emitter.pitchVariation = 0.5f;
    // Both start outside the possible range, so the first draw replaces them.
    float lowestPitch = 10.0f, highestPitch = 0.0f;
    // Enough draws to come near both ends. The pitch has to go below 0.85 and above 1.7, which
    // shows that the range of 0.8 to 1.8 is really used and not just kept.
    for (int i = 0; i < 2000; ++i) {
        const float v = emitter.VariedVolume();
        EXPECT_GE(v, 0.5f - 1e-6f);
        EXPECT_LT(v, 0.7f + 1e-6f);
        const float p = emitter.VariedPitch();
        lowestPitch = std::min(lowestPitch, p);
        highestPitch = std::max(highestPitch, p);
    }
    // The lower half stays positive, above p / (1 + j); the upper half reaches p x (1 + j).
    EXPECT_GT(lowestPitch, 1.2f / 1.5f - 1e-4f);
    EXPECT_LT(lowestPitch, 0.85f);
    EXPECT_LE(highestPitch, 1.8f + 1e-4f);
    EXPECT_GT(highestPitch, 1.7f);
    // Without variation nothing is drawn.
    emitter.volumeVariation = emitter.pitchVariation = 0.0f;
    // The random state must be unchanged afterwards, so an emitter without variation does not
    // shift the sequence of later draws.
    const uint32_t state = emitter.randomState;
    EXPECT_FLOAT_EQ(emitter.VariedVolume(), 0.6f);
    EXPECT_FLOAT_EQ(emitter.VariedPitch(), 1.2f);
    EXPECT_EQ(emitter.randomState, state);
}

TEST(EntitySound, EmittersDecodeTheirBankWavOrSaySoAndPlayNothing)
{
    // The WAV is made before the resolver is installed, since the resolver answers nothing while
    // the vector is empty.
    gSoundTestWav = SoundToneWav(4800);
    gSoundEmitterWavResolver = SoundTestResolver;
    SoundRead found("SDEM", testsupport::WriteSoundEmitterPayload(0x5A5A, {}), "Driving_gauge");
    SoundRead missing("SDEM", testsupport::WriteSoundEmitterPayload(0x77, {}), "Lost");
    LogLines log;
    found.entity->ResolveReferences(nullptr, 0);
    missing.entity->ResolveReferences(nullptr, 0);
    ASSERT_NE(found.Emitter()->GetSample(), nullptr);
    // The number of decoded frames equals the number written, so the whole WAV arrived.
    EXPECT_EQ(found.Emitter()->GetSample()->frames, 4800);
    EXPECT_EQ(missing.Emitter()->GetSample(), nullptr);
    // The key is printed as 16 hex digits with leading zeros, and the entity's name comes from its
    // record.
    EXPECT_EQ(log.Count("SoundEmitter 'Lost': wav 0000000000000077 could not be resolved from the bank"), 1);
    EXPECT_EQ(log.Count("SoundEmitter 'Driving_gauge'"), 0);
    // Without the cinematics service there is no voice client: the messages are still taken.
    EXPECT_TRUE(found.entity->OnCinematicMessage(SoundMessage("play")));
    EXPECT_EQ(found.Emitter()->playback, nullptr);
    // An unknown text is not taken. The result therefore says whether the message was understood,
    // not whether a sound started.
    EXPECT_FALSE(found.entity->OnCinematicMessage(SoundMessage("ptxx")));
    // The resolver is a global, so it is cleared to keep later tests from being handed this WAV.
    gSoundEmitterWavResolver = nullptr;
}

namespace {

// A game folder with two cinematic channels, read by the file service.
class EntitySoundFolder : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here also skips the test's body, so no test runs on files that are not
        // there.
        ASSERT_TRUE(folder.Entered());
        const std::vector<uint8_t> wav = SoundToneWav(9600);
        dir.WriteFile("Sound/Cinematics/intro_l.wav", wav.data(), wav.size());
        dir.WriteFile("Sound/Cinematics/intro_r.wav", wav.data(), wav.size());
        ASSERT_TRUE(file.Init(nullptr));
    }
    void TearDown() override { file.Release(); }
    // Pumps the file service until the entity's load is over.
    static bool LoadDone(GSFile& file, const EntitySoundDensity& density)
    {
        // At most 2000 rounds of at least a millisecond each, so a load that never ends fails the
        // test after a few seconds instead of hanging it.
        for (int i = 0; i < 2000 && density.GetLoadState() == EntitySoundDensity::kLoading; ++i) {
            file.Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The done state is also reached by a refused file, so callers still have to check the
        // sample to know that a sound was loaded.
        return density.GetLoadState() == EntitySoundDensity::kDone;
    }

    testsupport::GameFolder folder;
    // Refers to a member of the folder above, so the folder has to stay declared before it.
    testsupport::TempDir& dir = folder.dir;
    GSFile file;
};

} // namespace

TEST_F(EntitySoundFolder, ChannelsLoadThroughTheSoundSlotsAndRefuseNamesOutsideTheFolder)
{
    GSCinematics service;
    ASSERT_TRUE(service.Init(nullptr));
    LogLines installed(true);
    SoundRead left("SDEN", testsupport::WriteSoundDensityPayload("intro_l.wav", {}), "Intro_L");
    left.entity->ResolveReferences(nullptr, 0);
    left.Density()->Load();
    // Nothing has pumped the file service yet, so the loading state can be checked without a race.
    // The slot has been taken by now and goes from 1 to 2 when the load is over.
    EXPECT_EQ(left.Density()->GetLoadState(), EntitySoundDensity::kLoading);
    EXPECT_EQ(service.GetSoundSlot(0).owner, left.entity.get());
    EXPECT_EQ(service.GetSoundSlot(0).state, 1);
    ASSERT_TRUE(LoadDone(file, *left.Density()));
    ASSERT_NE(left.Density()->GetSample(), nullptr);
    EXPECT_EQ(installed.Count("Cinematic sound 'Intro_L' installed (9600 frames at 48000Hz)"), 1);
    EXPECT_EQ(service.GetSoundSlot(0).state, 2);

    // A file name that would leave the folder reads nothing.
    for (const char* name : {"../x.wav", "sub/../../x.wav", "/etc/x.wav", "\\x.wav", "C:x.wav", "a\\..\\x.wav"}) {
        SoundRead refused("SDEN", testsupport::WriteSoundDensityPayload(name, {}), "Bad");
        LogLines log;
        refused.Density()->Load();
        // Refused within the Load call itself: the state is already done without a single pump,
        // there is no buffer, and the file service was never asked.
        EXPECT_EQ(refused.Density()->GetLoadState(), EntitySoundDensity::kDone) << name;
        EXPECT_EQ(refused.Density()->buffer, nullptr) << name;
        EXPECT_EQ(log.Count(std::string("EntitySoundDensity: can't install 'Sound/Cinematics/") + name + "'"), 1)
            << name;
        EXPECT_EQ(file.GetRequestCount(), 0u) << name;
    }
    // Two dots inside a name and a subfolder are both accepted. It is ".." as a whole part of the
    // path that is turned down, with either kind of slash.
    EXPECT_TRUE(EntitySoundDensity::IsSafeFileName("sub/intro..l.wav"));

    // The release gives the slot back.
    left.Density()->Release();
    // Giving slot 0 back matters for the next step too, which needs all sixteen slots free.
    EXPECT_EQ(left.Density()->GetSample(), nullptr);
    EXPECT_EQ(service.GetSoundSlot(0).owner, nullptr);
    EXPECT_EQ(left.Density()->GetLoadState(), EntitySoundDensity::kIdle);

    // Sixteen slots: the seventeenth channel asked at once stays idle.
    std::vector<std::unique_ptr<SoundRead>> channels;
    // The file service is not pumped inside this loop, so no load can finish and free its slot
    // before the seventeenth channel asks.
    for (int i = 0; i < 17; ++i) {
        channels.push_back(std::make_unique<SoundRead>(
            "SDEN", testsupport::WriteSoundDensityPayload(i % 2 ? "intro_r.wav" : "intro_l.wav", {})));
        channels.back()->entity->ResolveReferences(nullptr, 0);
        channels.back()->Density()->Load();
    }
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(channels[i]->Density()->GetLoadState(), EntitySoundDensity::kLoading) << i;
    EXPECT_EQ(channels[16]->Density()->GetLoadState(), EntitySoundDensity::kIdle);
    // An index of -1 means that no slot is held, so destroying this channel has none to give back.
    EXPECT_EQ(channels[16]->Density()->slotIndex, -1);
    // Destroyed while loading: the read is cancelled or waited for, nothing completes later.
    channels.clear();
    // Whatever is still under way is drained while the cinematics service exists, so that no late
    // completion finds it released.
    file.WaitAllRequests();
    file.Pump();
    service.Release();
}

TEST_F(EntitySoundFolder, PlayMessagesStartLoopAndStopTheVoice)
{
    const std::string raw = dir / "mixed.raw";
    const testsupport::DiskAudioOutput diskOutput(raw);
    GSAudio audio;
    ASSERT_TRUE(audio.Init(nullptr));
    // The voice client has to exist before the cinematics service starts, as the service is
    // expected to have it right after Init.
    testsupport::AddAudibleClient(audio, "ClientCinematicVoice", "Output");
    GSCinematics service;
    ASSERT_TRUE(service.Init(nullptr));
    ASSERT_NE(service.GetVoiceClient(), nullptr);
    // One second of sound, long enough for a voice that plays only once to be still running when
    // it is checked.
    gSoundTestWav = SoundToneWav(48000);
    gSoundEmitterWavResolver = SoundTestResolver;
    {
        // The inner block destroys the emitter, and with it any voice it holds, before the two
        // services are released.
        SoundSettingsSpec settings;
        settings.loop = 1;
        SoundRead read("SDEM", testsupport::WriteSoundEmitterPayload(0x5A5A, settings), "Horn");
        EntitySoundEmitter* emitter = read.Emitter();
        emitter->ResolveReferences(nullptr, 0);
        EXPECT_TRUE(emitter->OnCinematicMessage(SoundMessage("play")));
        ASSERT_NE(emitter->playback, nullptr);
        EXPECT_TRUE(emitter->IsPlaying());
        // A loop count of -1 repeats without end, and 0 plays the sound once.
        EXPECT_EQ(emitter->playback->GetLoopCount(), -1);
        EXPECT_TRUE(emitter->listenerRegistered);

        // Stopping keeps the voice and only marks it for a restart, so a later play message can
        // use it again.
        EXPECT_TRUE(emitter->OnCinematicMessage(SoundMessage("stop")));
        EXPECT_FALSE(emitter->IsPlaying());
        EXPECT_TRUE(emitter->restartPending);
        // "plon" on the looping emitter: loop cleared, the stopped voice restarted once.
        EXPECT_TRUE(emitter->OnCinematicMessage(SoundMessage("plon")));
        EXPECT_FALSE(emitter->loop);
        EXPECT_EQ(emitter->playback->GetLoopCount(), 0);
        EXPECT_TRUE(emitter->IsPlaying());
        EXPECT_FALSE(emitter->restartPending);
        // "pllo" while playing: loops again, without a restart of the playing voice.
        EXPECT_TRUE(emitter->OnCinematicMessage(SoundMessage("pllo")));
        // The new loop count is applied to the voice that is already playing.
        EXPECT_EQ(emitter->playback->GetLoopCount(), -1);
        EXPECT_TRUE(emitter->IsPlaying());
        // Drops the voice as well as the decoded sample, so a new ResolveReferences is needed
        // before the emitter has a sound again.
        emitter->Deactivate();
        EXPECT_EQ(emitter->playback, nullptr);
        EXPECT_EQ(emitter->GetSample(), nullptr);
    }
    gSoundEmitterWavResolver = nullptr;
    // Released in the reverse order of their start, because the service holds a voice client that
    // belongs to the audio system.
    service.Release();
    audio.Release();
}
