// The audio service: pools, reverb insertion, clients and handles, the volume rule, mix
// states, slow motion, ducking, the radio rule, the saved settings and the debug page.
#include "audio_service_fixture.h"

#include "audio/implementation/ka_audio_reverb.h"
#include "audio/implementation/ka_audio_spatializer.h"
#include "core/ka_store.h"
#include "flash/flash_entity.h"

#include <imgui.h>

#include <string>

namespace {

// Each loop asks for one entry more than its pool holds: 10 mixers for 9 places, 21 clients for 20
// and 17 presets for 16. The surplus entry is dropped with a warning and the earlier ones stay as
// they were.
TEST_F(AudioServiceTest, FullPoolsDropTheRequestWithAWarning)
{
    for (int i = 0; i < 10; ++i)
        AddMixer(("M" + std::to_string(i)).c_str(), "Output", 1.0f);
    for (int i = 0; i < 21; ++i)
        AddClient(("C" + std::to_string(i)).c_str(), "Output");
    for (int i = 0; i < 17; ++i)
        audio->AddMixPreset("P" + std::to_string(i), {"C0"});
    EXPECT_EQ(audio->GetMixers().size(), 9u);
    EXPECT_EQ(audio->GetClientConfigs().size(), 20u);
    EXPECT_EQ(audio->GetPresets().size(), 16u);
    EXPECT_TRUE(Logged("Mixer pool is full; 'M9' dropped"));
    EXPECT_TRUE(Logged("Client config pool is full; 'C20' dropped"));
    EXPECT_TRUE(Logged("Mix preset pool is full; 'P16' dropped"));
    // A client's bit is its position in the config list, so C4 gives 1 << 4 = 16. A preset gives
    // the combined bits of its clients: P3 lists just C0, hence 1. An unknown name gives 0.
    EXPECT_EQ(audio->GetClientMask("P3"), 1u);
    EXPECT_EQ(audio->GetClientMask("C4"), 16u);
    EXPECT_EQ(audio->GetClientMask("Nobody"), 0u);
    // A mixer's parent is resolved when it is added; "Output" and unknown names are the top.
    AudioMixerConfig* m0 = audio->FindMixer("M0");
    ASSERT_NE(m0, nullptr);
    EXPECT_EQ(m0->parent, nullptr);
    EXPECT_EQ(audio->FindMixer("Output"), nullptr);
}

// Follows the parent links as reverbs are added, then sends a sound through the finished chain. A
// reverb takes its input through its own buffer, so whatever feeds it is parented to GetBuffer()
// and not to the reverb itself.
TEST_F(AudioServiceTest, ReverbsAreInsertedInSeriesAboveTheSpatialMixer)
{
    audio->AddReverb("Hall", "Output");
    EXPECT_TRUE(Logged("Reverb 'Hall' inserted between 'Spatial Pipeline Output' and 'Spatial Pipelines Mixer'"));
    kaAudioReverb* hall = audio->GetReverb(0);
    ASSERT_NE(hall, nullptr);
    EXPECT_EQ(hall->GetParent(), audio->GetSpatialOutput());
    EXPECT_EQ(audio->GetSpatialMixer()->GetParent(), &hall->GetBuffer());
    EXPECT_NE(hall->GetState(4), nullptr);

    // Echo names Hall as its output, so the signal now runs from the spatial mixer through Echo,
    // then Hall, to the spatial output. The newcomer takes over the spatial mixer, which moves
    // from Hall's buffer to Echo's.
    audio->AddReverb("Echo", "Hall");
    EXPECT_TRUE(Logged("Reverb 'Echo' inserted between 'Hall' and 'Spatial Pipelines Mixer'"));
    kaAudioReverb* echo = audio->GetReverb(1);
    ASSERT_NE(echo, nullptr);
    EXPECT_EQ(echo->GetParent(), &hall->GetBuffer());
    EXPECT_EQ(audio->GetSpatialMixer()->GetParent(), &echo->GetBuffer());

    audio->AddReverb("Third", "Output");
    EXPECT_TRUE(Logged("Reverb pool is full; 'Third' dropped"));
    // The pool is already full here, yet the warning is about the output name: an unknown output
    // is reported even when there is no room left.
    audio->AddReverb("Lost", "Nowhere");
    EXPECT_TRUE(Logged("Reverb 'Lost' routes to unknown output 'Nowhere'"));

    audio->SetVehicleReverbModule("Echo");
    // An unknown module name leaves the ambiance reverb null and is logged.
    audio->SetAmbianceReverbModule("Missing");
    EXPECT_EQ(audio->GetVehicleReverb(), echo);
    EXPECT_EQ(audio->GetAmbianceReverb(), nullptr);
    EXPECT_TRUE(Logged("Unknown ambiance reverb module 'Missing'"));

    // The spatial mix still reaches the output through both reverbs (no taps yet: dry only):
    // straight ahead gives 0.7071 on the front speakers, which the stereo adapter halves.
    AddClient("World", "Spatial");
    audio->SetClientMuteMask(1);
    AudioClient* world = audio->AcquireClient("World");
    auto sample = ConstantSample(8000);
    AudioDispatcherPlaybackSoundInstance* instance = world->NewSoundInstance();
    instance->SetSample(sample.get());
    instance->SetPosition(0.0f, 0.0f, 1.0f, false);
    instance->SetLoopCount(-1);
    instance->Play(0.0f);
    MixBlocks(30); // the client's volume has settled
    const std::vector<float> out = MixFrames(16);
    // In numbers: 8000 / 32768 is 0.2441, times 0.7071 is 0.1726, and half of that is about 0.0863
    // on each side.
    EXPECT_NEAR(out[0], 0.5f * 0.70710677f * 8000.0f / 32768.0f, 1e-4f);
    EXPECT_NEAR(out[1], out[0], 1e-6f);
    audio->ReleaseClient(world);
}

TEST_F(AudioServiceTest, ClientVolumeFollowsPauseMixersAndDucking)
{
    AddMixer("Half", "Output", 0.5f);
    AddMixer("Muted", "Half", 1.0f, true, true);
    // Both the low volume and the mute would show in the result if a mixer that is off still
    // counted.
    AddMixer("Off", "Output", 0.1f, false, true);
    AddClient("One", "Output");
    AddClient("Halved", "Output", 1.0f, 0, 1.0f, "Half");
    AddClient("Quiet", "Output", 1.0f, 0, 1.0f, "Muted");
    AddClient("Unmixed", "Output", 1.0f, 0, 1.0f, "Off");
    AudioClient* one = audio->AcquireClient("One");
    AudioClient* halved = audio->AcquireClient("Halved");
    AudioClient* quiet = audio->AcquireClient("Quiet");
    AudioClient* unmixed = audio->AcquireClient("Unmixed");
    ASSERT_TRUE(one && halved && quiet && unmixed);
    EXPECT_FALSE(one->IsSpatial());

    // The four configs hold bits 0 to 3 in the order they were added. A set bit lets the client
    // play and a clear bit pauses it.
    audio->SetClientMuteMask(0xF);
    MixBlocks(40);
    EXPECT_NEAR(one->GetSmoothedVolume(), 1.0f, 1e-4f);
    EXPECT_NEAR(halved->GetSmoothedVolume(), 0.5f, 1e-4f);
    EXPECT_NEAR(quiet->GetSmoothedVolume(), 0.005f, 1e-4f); // 0.5, and 1% for the muted mixer
    EXPECT_NEAR(unmixed->GetSmoothedVolume(), 1.0f, 1e-4f); // a mixer that is off counts for nothing

    // Paused: product 1 settles at 1% and stays audible, product 0.5 falls below and mutes.
    audio->SetClientMuteMask(0);
    MixBlocks(60);
    EXPECT_NEAR(one->GetSmoothedVolume(), 0.01f, 1e-5f);
    EXPECT_FALSE(one->GetRoot()->muted);
    // Here the target is 0.5 * 0.01 = 0.005, under the 0.01 limit at which the client's root is
    // muted.
    EXPECT_LT(halved->GetSmoothedVolume(), 0.01f);
    EXPECT_TRUE(halved->GetRoot()->muted);
    audio->SetClientMuteMask(0xF);
    MixBlocks(1);
    // One block is enough to lift the mute; the root does not wait for the volume to settle again.
    EXPECT_FALSE(halved->GetRoot()->muted);
    for (AudioClient* c : {one, halved, quiet, unmixed})
        audio->ReleaseClient(c);
}

// There is room for 20 clients but only 19 handles, and a handle is what counts repeated
// acquisitions. The first client takes one handle with a count of 2, C1 to C18 take the other 18,
// and C19 is left without one.
TEST_F(AudioServiceTest, ClientsAreSharedByNameAndTheTwentiethStillPlays)
{
    for (int i = 0; i < 20; ++i)
        AddClient(("C" + std::to_string(i)).c_str(), i % 2 ? "Output" : "Spatial");
    AudioClient* first = audio->AcquireClient("C0");
    EXPECT_EQ(audio->AcquireClient("C0"), first);
    EXPECT_EQ(audio->GetHandles().size(), 1u);
    EXPECT_EQ(audio->GetHandles()[0].count, 2);
    EXPECT_EQ(audio->AcquireClient("Nobody"), nullptr);
    EXPECT_TRUE(Logged("No audio client config named 'Nobody'!"));

    std::vector<AudioClient*> all{first};
    for (int i = 1; i < 20; ++i)
        all.push_back(audio->AcquireClient(("C" + std::to_string(i)).c_str()));
    EXPECT_TRUE(Logged("Out of audio client handlers (19)!"));
    AudioClient* last = all.back();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->GetRoot()->GetParent(), gKaAudio.GetRoot()); // C19 is direct and in the graph
    // Without a handle it is shared, never built twice.
    EXPECT_EQ(audio->AcquireClient("C19"), last);
    // Acquiring C19 again finds the existing client by name, so the number of clients stays at 20.
    EXPECT_EQ(audio->GetClients().size(), 20u);

    // It plays.
    audio->SetClientMuteMask(1u << 19);
    auto sample = ConstantSample(16384);
    kaAudioStreamEntry voice;
    last->GetPipeline()->Connect(&voice);
    voice.SetSample(sample.get());
    voice.Play(0.0f);
    MixBlocks(20);
    const std::vector<float> out = MixFrames(8);
    // The output is interleaved stereo, so entries 4 and 5 are the left and right of the third
    // frame. A direct client is not panned: 16384 / 32768 arrives as 0.5 on both sides.
    EXPECT_NEAR(out[4], 0.5f, 0.01f);
    EXPECT_NEAR(out[5], 0.5f, 0.01f);
    // The voice and its sample are locals that end before TearDown destroys the service, so the
    // voice is taken out of the pipeline first.
    last->GetPipeline()->Disconnect(&voice);

    // Two acquisitions, two releases.
    audio->ReleaseClient(first);
    // The first release only lowers the count from 2 to 1. The second brings it to 0, which
    // removes both the client and its handle.
    EXPECT_EQ(audio->GetClients().size(), 20u);
    audio->ReleaseClient(first);
    EXPECT_EQ(audio->GetClients().size(), 19u);
    EXPECT_EQ(audio->GetHandles().size(), 18u);
}

// A new game mode first leaves its mix pending. The mix is applied by a later Update, once neither
// the fade flag nor a cinematic holds it back, and the test lifts these two conditions one at a
// time.
TEST_F(AudioServiceTest, GameModeMixesApplyAfterTheFadeInAndClearTheReverbs)
{
    AddClient("Menu", "Output");
    AddClient("Car", "Spatial");
    audio->AddMixPreset("MixDrive", {"Car", "Menu"});
    audio->SetGameModeMix("FREE RIDE", "MixDrive");
    audio->SetGameModeMix("MAP", "NoSuchPreset");
    audio->AddReverb("Hall", "Output");
    ReverbChannelState* state = audio->GetReverb(0)->GetState(0);
    // A leftover value in the reverb's line, which must read 0 through this same pointer once the
    // mix has been applied.
    state->line[3] = 5.0f;

    mode = {1, 0x8};
    audio->Update(0.0f, 0.016f);
    EXPECT_TRUE(audio->transitionPending);
    EXPECT_TRUE(audio->FindClientConfig("Car")->paused);
    mode.fadeFlags = 0;
    audio->SetCinematicQuery([] { return true; });
    audio->Update(0.0f, 0.016f);
    EXPECT_TRUE(audio->transitionPending);
    // A null query counts as no cinematic, so the next Update can apply the mix.
    audio->SetCinematicQuery(nullptr);
    audio->Update(0.0f, 0.016f);
    EXPECT_FALSE(audio->transitionPending);
    // Menu is bit 0 and Car is bit 1, so the preset that lists both gives 1 | 2 = 3, whatever
    // order it names them in.
    EXPECT_EQ(audio->GetMixState(), 3u);
    EXPECT_FALSE(audio->FindClientConfig("Car")->paused);
    EXPECT_TRUE(Logged("Audio mix state for game mode 1 is 0x00000003"));
    EXPECT_EQ(state->line[3], 0.0f);

    // A mode without a mix pauses everything.
    mode = {2, 0};
    // With no fade and no cinematic in the way, a single Update both notices the new mode and
    // applies its mix.
    audio->Update(0.0f, 0.016f);
    EXPECT_EQ(audio->GetMixState(), 0u);
    EXPECT_TRUE(audio->FindClientConfig("Menu")->paused);
}

TEST_F(AudioServiceTest, ReplaySlowMotionSlowsTheSpatialMix)
{
    // The slowdown is given 200 updates of 0.016 s, or 3.2 s, to settle at 0.75. The way back to
    // 1.0 further down takes a single update.
    testsupport::SetReplaySpeed(ReplayController::kPlaying, 2, 1);
    for (int i = 0; i < 200; ++i)
        audio->Update(0.0f, 0.016f);
    EXPECT_NEAR(audio->GetSlowMotionFactor(), 0.75f, 1e-4f);
    EXPECT_NEAR(float(audio->GetSpatialMixer()->volume), 0.75f, 1e-4f);
    EXPECT_NEAR(float(audio->GetSpatialMixer()->pitch), 0.75f, 1e-4f);
    testsupport::SetReplaySpeed(ReplayController::kPlaying, 1, 4); // fast forward: normal
    audio->Update(0.0f, 0.016f);
    EXPECT_FLOAT_EQ(audio->GetSlowMotionFactor(), 1.0f);
}

// A lower priority number is more important: Speech at 0 ducks Music at 1 and Engine at 2. The
// level applied is the one set on the client that ducks, so both drop to Speech's 0.3, and Music's
// own 0.5 is not used.
TEST_F(AudioServiceTest, TheLoudestPriorityDucksTheLessImportantAndTheRadioMutesItsClients)
{
    AddClient("Speech", "Spatial", 1.0f, 0, 0.3f);
    AddClient("Engine", "Spatial", 1.0f, 2, 1.0f, "", true);
    AddClient("Music", "Output", 1.0f, 1, 0.5f);
    audio->SetClientMuteMask(7);
    AudioClient* speech = audio->AcquireClient("Speech");
    AudioClient* engine = audio->AcquireClient("Engine");
    AudioClient* music = audio->AcquireClient("Music");
    audio->Update(0.0f, 0.016f);
    EXPECT_FLOAT_EQ(engine->duckingVolume, 1.0f); // nobody audible yet

    auto sample = ConstantSample(1000);
    AudioDispatcherPlaybackSoundInstance* line = speech->NewSoundInstance();
    line->SetSample(sample.get());
    line->SetLoopCount(-1);
    line->Play(0.0f);
    // The audible count is brought up to date by the mixing, so a block has to be mixed before
    // Update can see that Speech is playing.
    MixBlocks(1);
    EXPECT_EQ(speech->GetAudibleCount(), 1);
    audio->Update(0.0f, 0.016f);
    EXPECT_FLOAT_EQ(speech->duckingVolume, 1.0f);
    EXPECT_FLOAT_EQ(music->duckingVolume, 0.3f);
    EXPECT_FLOAT_EQ(engine->duckingVolume, 0.3f);

    audio->SetRadioQuery([] { return true; });
    audio->Update(0.0f, 0.016f);
    EXPECT_TRUE(audio->IsRadioActive());
    // Engine was added with radioMute set and Music without it, so only Engine's config is muted.
    // The flag is worked out again on Update and clears once the query is gone.
    EXPECT_TRUE(audio->FindClientConfig("Engine")->muted);
    EXPECT_FALSE(audio->FindClientConfig("Music")->muted);
    audio->SetRadioQuery(nullptr);
    audio->Update(0.0f, 0.016f);
    EXPECT_FALSE(audio->FindClientConfig("Engine")->muted);

    // The instance lets go of the sample before the local sample is destroyed. The count drops
    // only with the next mixed block.
    line->ReleaseSample();
    MixBlocks(1); // the client reclaims the released instance
    EXPECT_EQ(speech->GetAudibleCount(), 0);
    for (AudioClient* c : {speech, engine, music})
        audio->ReleaseClient(c);
}

// The values are changed between saving and loading, so they can only match again if they came
// back from the store. The second half releases the service while a client is still in use.
TEST_F(AudioServiceTest, SettingsRoundTripAndUninstallGivesEverythingBack)
{
    AddMixer("A", "Output", 0.25f);
    AddMixer("B", "A", 0.75f, true, true);
    audio->outputSpeakers = 2;
    kaStore store;
    store.begin_write(1);
    audio->SaveSettings(store);
    audio->FindMixer("A")->volume = 1.0f;
    audio->FindMixer("B")->mute = false;
    audio->outputSpeakers = 5;
    ASSERT_EQ(store.begin_read(1), 0);
    audio->LoadSettings(store);
    EXPECT_EQ(audio->outputSpeakers, 2);
    EXPECT_FLOAT_EQ(audio->FindMixer("A")->volume, 0.25f);
    EXPECT_TRUE(audio->FindMixer("B")->mute);

    AddClient("World", "Spatial");
    AudioClient* world = audio->AcquireClient("World");
    // Neither the client nor this instance is handed back: Release has to reclaim both for the
    // memory total to reach 0.
    ASSERT_NE(world->NewSoundInstance(), nullptr);
    audio->Release();
    EXPECT_FALSE(gKaAudio.IsInitialised());
    EXPECT_EQ(AudioMemGetStats().total, 0u);
    // The config was known before, but after Release no client can be acquired. TearDown still
    // destroys the service object afterwards.
    EXPECT_EQ(audio->AcquireClient("World"), nullptr);
}

// Draws the debug page in an ImGui context without a renderer and captures its text through
// ImGui's clipboard log, then searches that text for whole lines.
TEST_F(AudioServiceTest, TheDebugPageShowsTheMixReverbsMixersAndClients)
{
    AddMixer("Music", "Output", 0.5f);
    AddMixer("Radio", "Music", 1.0f, true, true);
    AddClient("Menu", "Output", 0.8f, 0, 1.0f, "Music");
    AddClient("Car", "Spatial");
    audio->AddMixPreset("MixDrive", {"Menu"});
    audio->SetGameModeMix("FREE RIDE", "MixDrive");
    audio->AddReverb("Hall", "Output");
    audio->SetVehicleReverbModule("Hall");
    ReverbChannelState* state = audio->GetReverb(0)->GetState(0);
    mode = {1, 0};
    audio->Update(0.0f, 0.016f);
    // Set after Update, because applying the mode's mix clears the reverbs and must not come
    // between these values and the page.
    state->dryVolume = 0.5f;
    state->wetVolume = 0.25f;
    state->dryWetRatio = 0.75f;
    // The page shows the cutoff as a share of the 48000 Hz rate: 0.25 becomes 12000 Hz. Likewise
    // the tap delay of 0.5 below is printed as 85.3 ms, which is 4096 frames.
    state->cutoff = 0.25f;
    state->tapCount = 2;
    state->taps[0].delay = 0.5f;
    AudioClient* menu = audio->AcquireClient("Menu");

    // Static so that the clipboard lambda can write to it without a capture; ImGui takes a plain
    // function pointer, and a capturing lambda does not convert to one.
    static std::string page;
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Keeps ImGui from reading or writing its settings file.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 2000);
    io.DeltaTime = 1.0f / 60.0f;
    io.SetClipboardTextFn = [](void*, const char* text) { page = text; };
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Fetching the pixels builds the font atlas, which must exist before NewFrame and which a
    // renderer would normally request.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    ImGui::NewFrame();
    ImGui::Begin("Audio");
    ImGui::LogToClipboard();
    audio->DrawDebug(0.016f);
    // Finishing the log is what passes the collected text to the clipboard function; until then
    // `page` is empty.
    ImGui::LogFinish();
    ImGui::End();
    ImGui::Render();
    ImGui::DestroyContext();
    audio->ReleaseClient(menu);

    // The number after a client's name is its position in the config list, since both clients have
    // priority 0. Menu's resolved volume is still 0.000 because no block was mixed after it was
    // acquired.
    for (const char* line : {"Game mode 1   mix state 0x00000001", "bRadioActive: 0",
                             "Hall (vehicle) -> Spatial Pipeline Output",
                             "  dry 0.500  wet 0.250  ratio 0.750  cutoff 12000 Hz", "  2 taps, first 85.3 ms",
                             "{ 0.50 } volume [x] on [ ] mute -> Output", "{ 1.00 } volume [x] on [x] mute -> Music",
                             // The acquired client shows its resolved volume, the other config a dash.
                             "| Menu | 0 | live | 0.800 | Music | 0.000 |", "| Car | 1 | paused | 1.000 | | - |"})
        EXPECT_NE(page.find(line), std::string::npos) << line << "\n" << page;
    EXPECT_EQ(page.find("(transition pending)"), std::string::npos);
    // The acquired client shows its resolved volume, the other config a dash.
    EXPECT_NE(page.find("-"), std::string::npos);
}

} // namespace

// Drives the global replay controller by its screen messages and reads the effect from the mix
// state. Menu is bit 0 and Car is bit 1, so the menu mix gives 1 and the pause mix gives 2.
TEST_F(AudioServiceTest, TheReplayScreenMutesByItsMixesAndAnEmptyReplayLeavesTheMixAlone)
{
    AddClient("Menu", "Output");
    AddClient("Car", "Spatial");
    audio->AddMixPreset("MixMenu", {"Menu"});
    audio->AddMixPreset("MixReplayPause", {"Car"});
    audio->SetClientMuteMask(3);
    // With nothing recorded, the message is not handled and the mask stays at 3.
    gReplayController.recordedFrames = 0;
    EXPECT_FALSE(gReplayController.OnMessage(FlashCode("quit")));
    EXPECT_EQ(audio->GetMixState(), 3u);
    gReplayController.recordedFrames = 10;
    gReplayController.OnMessage(FlashCode("quit"));
    EXPECT_EQ(audio->GetMixState(), 1u);
    // Pausing mutes by the pause mix; resuming has the mode's mix applied again.
    audio->transitionPending = false;
    gReplayController.OnMessage(FlashCode("play"));
    EXPECT_EQ(audio->GetMixState(), 2u);
    // The same message toggles, so this second one resumes. It only marks the mix as pending, and
    // a later Update would apply it.
    gReplayController.OnMessage(FlashCode("play"));
    EXPECT_TRUE(audio->transitionPending);
    // The controller is global and outlives the fixture, so its fields are put back for the tests
    // that follow.
    gReplayController.paused = false;
    gReplayController.recordedFrames = 0;
}
