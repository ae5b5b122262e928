// The ambiance: environments and presets from common.xmb, zones from the sector banks'
// resources, distances and fades, priorities, the interior factor and the ambiance reverb.
#include "audio_service_fixture.h"

#include "audio/gs_ambiance.h"
#include "audio/implementation/ka_audio_reverb.h"
#include "support/ambiance_writer.h"
#include "support/memory_bank_files.h"

#include <imgui.h>

#include <cmath>
#include <cstring>

namespace {

// Runs the ambiance against in-memory files and a listener the test moves. A test installs
// environments, registers zones, then calls Update, which works out distances, weights and the
// reverb from the listener and `context`.
class AmbianceTest : public AudioServiceTest {
protected:
    void SetUp() override
    {
        AudioServiceTest::SetUp();
        ambiance = std::make_unique<GSAmbiance>();
        ambiance->SetFileSources(&files, nullptr);
        // The query copies the fixture's `context` each time it is asked, so a test changes the
        // fields and sees the effect at its next Update.
        ambiance->SetContextQuery([this](AmbianceContext& c) { c = context; });
        SetListener(0.0f, 0.0f);
    }
    void TearDown() override
    {
        // The ambiance goes before the base class's teardown and before `resources`, while
        // everything it may refer to still exists.
        ambiance.reset();
        AudioServiceTest::TearDown();
    }

    void Install(const testsupport::AmbianceCommonSpec& spec)
    {
        files.files["Sound/Ambiance/common.xmb"] = testsupport::WriteAmbianceCommon(spec).bytes;
        // A failed assertion only leaves this helper, and the calling test goes on. Calling
        // Install again replaces the file before the next Init.
        ASSERT_TRUE(ambiance->Init(nullptr));
    }
    // Zones of one resource, kept alive as a sector bank keeps its entries.
    void Register(const std::vector<testsupport::AmbianceZoneSpec>& zones, const void* owner = nullptr)
    {
        // Each resource has its own heap allocation, so its bytes stay in place when the list
        // grows. The owner is only a tag, by which UnregisterEmitters later finds the zones.
        resources.push_back(std::make_unique<std::vector<uint8_t>>(testsupport::WriteAmbianceZones(zones)));
        ambiance->RegisterEmitters(resources.back()->data(), resources.back()->size(), owner ? owner : this);
    }
    void SetListener(float x, float z)
    {
        const float position[3] = {x, 5.0f, z};
        const float velocity[3] = {0.0f, 0.0f, 0.0f};
        const float forward[3] = {0.0f, 0.0f, 1.0f};
        const float up[3] = {0.0f, 1.0f, 0.0f};
        audio->SetListener(position, velocity, forward, up);
    }
    int32_t CountOf(const std::string& what) const
    {
        const std::string log = Log();
        int32_t n = 0;
        // The search resumes one character after each hit. The log accumulates over the whole
        // test, so counts include messages of earlier installs.
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            ++n;
        return n;
    }
    const AmbianceEnvironment& Env(size_t i) const { return ambiance->GetEnvironments()[i]; }

    // The class id is not the environment's index: zones name an environment by its position in
    // the spec, while IsClassAudible takes the class id.
    static testsupport::AmbianceEnvironmentSpec Environment(uint32_t classId, uint32_t rank = 0,
                                                            uint32_t preset = 0)
    {
        testsupport::AmbianceEnvironmentSpec e;
        e.typeName = "Class" + std::to_string(classId);
        e.classId = classId;
        e.rank = rank;
        e.reverbPresetIndex = preset;
        return e;
    }

    testsupport::MemoryBankFiles files;
    std::unique_ptr<GSAmbiance> ambiance;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> resources;
    AmbianceContext context;
};

} // namespace

TEST_F(AmbianceTest, WithoutItsFileTheServiceRunsDisabled)
{
    // A missing file is no failure to the caller: Init still succeeds, and the later calls must do
    // nothing while the volume stays at 1.
    ASSERT_TRUE(ambiance->Init(nullptr));
    EXPECT_TRUE(Logged("Ambiance disabled: could not load 'Sound/Ambiance/common.xmb'"));
    Register({testsupport::AmbianceSquare(0, 0, 0, 10)});
    ambiance->Update(0.0f, 0.016f);
    EXPECT_FALSE(ambiance->IsClassAudible(0));
    EXPECT_EQ(ambiance->GetAmbientVolume(), 1.0f);
    ambiance->Release();
    // A second Release must be harmless.
    ambiance->Release();
}

TEST_F(AmbianceTest, InstallReadsPresetsAndEnvironmentsAndGivesThemTheirSounds)
{
    testsupport::AmbianceCommonSpec spec;
    spec.presets = {testsupport::AmbianceReverbSpec{}, testsupport::AmbianceReverbSpec{}};
    spec.presets[1].name = "Tunnel";
    spec.presets[1].priority = 3;
    testsupport::AmbianceEnvironmentSpec town = Environment(1, 2, 1);
    town.channels = 2;
    town.volume = 0.5f;
    // The second environment asks for preset 9 of two, which must give a null preset and not a
    // read past the end.
    spec.environments = {town, Environment(2, 0, 9)};
    Install(spec);
    EXPECT_TRUE(Logged("Ambiance: 2 environments, 2 reverb presets (no audio client)"));
    EXPECT_EQ(Env(0).description, nullptr); // no "ClientEnvironment"
    EXPECT_EQ(Env(0).preset, &ambiance->GetPresets()[1]);
    EXPECT_EQ(Env(1).preset, nullptr); // index 9 names no preset
    EXPECT_STREQ(ambiance->GetPresets()[1].name, "Tunnel");
    EXPECT_EQ(ambiance->GetPresets()[1].priority, 3);
    ambiance->Release();

    // The client is added only now, so the first install shows environments without a description
    // and this second one shows them with it.
    AddClient("ClientEnvironment", "Spatial");
    audio->SetClientMuteMask(1);
    Install(spec);
    // The shorter text also matches the first install's message, hence two hits here but only one
    // with the suffix: the second install found its client.
    EXPECT_EQ(CountOf("Ambiance: 2 environments, 2 reverb presets"), 2);
    EXPECT_EQ(CountOf("(no audio client)"), 1);
    ASSERT_NE(Env(0).description, nullptr);
    EXPECT_FLOAT_EQ(Env(0).volume, 0.5f);

    // Inside the zone the description plays at full presence on both sides.
    Register({testsupport::AmbianceSquare(0, 0, 0, 10)});
    ambiance->Update(0.0f, 0.016f);
    const SoundEmitterDescription& d = *Env(0).description;
    EXPECT_TRUE(d.IsPlaying());
    EXPECT_FLOAT_EQ(d.GetVolume(), 0.5f);
    // The live parameters are read after a mixed block, so that the values set by Update have
    // reached the instance.
    MixBlocks(1);
    EXPECT_FLOAT_EQ(d.GetInstance(0)->GetLiveParams().position[0], -2.0f); // around the listener
    EXPECT_TRUE(d.GetInstance(0)->GetLiveParams().listenerRelative);
    EXPECT_EQ(d.GetInstance(0)->GetLiveParams().dopplerFactor, 0.0f);
    // Out of every zone it stops at once.
    ambiance->UnregisterEmitters(this);
    // Unregistering frees the emitter at once, but the sound is stopped only by the next Update,
    // so that must run before the check below.
    EXPECT_EQ(ambiance->GetUsedEmitters(), 0);
    ambiance->Update(0.0f, 0.016f);
    MixBlocks(1);
    EXPECT_FALSE(d.IsPlaying());
}

TEST_F(AmbianceTest, WithoutAFadeAnEnvironmentIsHeardOnlyInsideItsPolygonsEdgesIncluded)
{
    testsupport::AmbianceCommonSpec spec;
    spec.environments = {Environment(3)}; // fade start 0, attenuation 0
    Install(spec);
    Register({testsupport::AmbianceSquare(0, 100.0f, 50.0f, 10.0f)});
    // The square spans x 90 to 110 and z 40 to 60, and an edge or corner counts as inside with
    // distance 0. From (140, 90) the nearest point is the corner (110, 60), 30 m off on both axes:
    // sqrt(900 + 900) = 42.4264.
    const struct {
        float x, z;
        float distance;
        bool audible;
    } cases[] = {
        {100.0f, 50.0f, 0.0f, true},  {109.0f, 41.0f, 0.0f, true}, {110.0f, 50.0f, 0.0f, true},
        {110.0f, 60.0f, 0.0f, true},  {120.0f, 50.0f, 10.0f, false}, {100.0f, 20.0f, 20.0f, false},
        {140.0f, 90.0f, 42.4264f, false},
    };
    for (const auto& c : cases) {
        SetListener(c.x, c.z);
        ambiance->Update(0.0f, 0.016f);
        EXPECT_NEAR(ambiance->GetEmitter(0).distance, c.distance, 1e-3f) << c.x << "," << c.z;
        EXPECT_EQ(ambiance->IsClassAudible(3), c.audible) << c.x << "," << c.z;
        EXPECT_EQ(Env(0).weight, c.audible ? 1.0f : 0.0f);
    }
    // Beyond the fade stop the zone is out of range; a fade from 0 at 10 m reaches 0.5 at 5 m.
    SetListener(300.0f, 50.0f);
    // At x = 300 the listener is 190 m from the edge at x = 110, past the default fade stop of
    // 100.
    ambiance->Update(0.0f, 0.016f);
    EXPECT_FALSE(Env(0).active);
    AmbianceEnvironment fade;
    fade.fadeStart = 10.0f;
    fade.fadeStop = 30.0f;
    EXPECT_FLOAT_EQ(fade.Gain(10.0f), 1.0f);
    EXPECT_NEAR(fade.Gain(30.0f), 0.0f, 1e-6f);
    fade.attenuation = 0.5f; // m = n: 20 / (10 + x) - (x - 10) x 20 / 40 / 20
    // At 20 m this is 0.6667 - 0.25 = 0.4167. The same formula gives 1 at 10 m and 0.5 - 0.5 = 0
    // at 30 m, so the subtracted line is what brings the curve to zero at the fade stop.
    EXPECT_NEAR(fade.Gain(20.0f), 20.0f / 30.0f - 10.0f * 20.0f / 40.0f / 20.0f, 1e-6f);
}

TEST_F(AmbianceTest, UnusableFadesAreHeardOnlyInsideAndWarnedAtInstall)
{
    testsupport::AmbianceCommonSpec spec;
    spec.environments = {Environment(0), Environment(1), Environment(2)};
    // A fade of no length: start and stop coincide, leaving no range to divide by.
    spec.environments[0].fadeStart = spec.environments[0].fadeStop = 20.0f;
    spec.environments[1].fadeStart = 5.0f;
    spec.environments[1].attenuation = 1.0f;
    spec.environments[2].fadeStart = 5.0f;
    spec.environments[2].fadeStop = 50.0f;
    spec.environments[2].attenuation = 2.0f;
    Install(spec);
    EXPECT_TRUE(Logged("Ambiance environment 'Class0' has fade 20 to 20 with attenuation 0; heard only inside its zones"));
    // Only the start was set for this environment; the 100 is the spec's default stop.
    EXPECT_TRUE(Logged("'Class1' has fade 5 to 100 with attenuation 1"));
    EXPECT_TRUE(Logged("'Class2' has fade 5 to 50 with attenuation 2"));
    for (uint32_t e = 0; e < 3; ++e)
        Register({testsupport::AmbianceSquare(e, 0.0f, 0.0f, 10.0f)});
    // At x = 15 the listener is 5 m outside the squares, exactly at the fade start of environments
    // 1 and 2, where a usable fade would still give 1. The expected 0 shows that the fade is
    // ignored altogether.
    for (float x : {0.0f, 15.0f}) {
        SetListener(x, 0.0f);
        ambiance->Update(0.0f, 0.016f);
        for (size_t e = 0; e < 3; ++e) {
            EXPECT_TRUE(std::isfinite(Env(e).weight)) << e;
            EXPECT_EQ(Env(e).weight, x == 0.0f ? 1.0f : 0.0f) << e;
        }
    }
}

TEST_F(AmbianceTest, TheEmitterPoolAndTheInRangeListsAreBounded)
{
    testsupport::AmbianceCommonSpec spec;
    spec.environments = {Environment(0)};
    spec.environments[0].fadeStop = 1000.0f;
    spec.environments[0].fadeStart = 1.0f;
    Install(spec);
    std::vector<testsupport::AmbianceZoneSpec> zones;
    // The last square is centred at 100 + 30 x 16 = 580, well within the 1000 m fade stop, so all
    // 17 compete for the in-range list.
    for (int i = 0; i < 17; ++i)
        zones.push_back(testsupport::AmbianceSquare(0, 100.0f + 30.0f * float(i), 0.0f, 5.0f));
    Register(zones);
    ambiance->Update(0.0f, 0.016f);
    EXPECT_EQ(Env(0).inRangeCount, AmbianceEnvironment::kMaxInRange); // the 17th is ignored
    EXPECT_GT(Env(0).weight, 0.0f);

    // 17 + 112 = 129 zones, one more than the pool's 128 slots, so exactly one is refused and one
    // warning is logged.
    std::vector<testsupport::AmbianceZoneSpec> more(112, testsupport::AmbianceSquare(0, 0, 0, 1));
    // Only the address matters: it gives these zones an owner different from the fixture.
    char otherSector = 0;
    Register(more, &otherSector);
    EXPECT_EQ(ambiance->GetUsedEmitters(), GSAmbiance::kEmitterPoolSize);
    EXPECT_TRUE(Logged("Ambiance emitter pool full (128 slots)"));
    EXPECT_EQ(CountOf("Ambiance emitter pool full"), 1);
    ambiance->UnregisterEmitters(&otherSector);
    // Removing one owner's zones leaves the other's 17 untouched.
    EXPECT_EQ(ambiance->GetUsedEmitters(), 17);
}

TEST_F(AmbianceTest, ZoneRecordsAndPointsMustLieInsideTheirResource)
{
    testsupport::AmbianceCommonSpec spec;
    spec.environments = {Environment(0)};
    Install(spec);
    std::vector<uint8_t> zones = testsupport::WriteAmbianceZones(
        {testsupport::AmbianceSquare(0, 0, 0, 5), testsupport::AmbianceSquare(0, 50, 0, 5)});
    // Twice as many records as there are, and then a second zone claiming 1000 points.
    std::vector<uint8_t> counted = zones;
    const uint32_t four = 4;
    // The zone count lies at byte 32. Each square takes 96 bytes after a 48-byte header, so zone 2
    // would start at 48 + 2 x 96 = 240, the very end of the data. The two zones before it are
    // still registered.
    std::memcpy(counted.data() + 32, &four, 4);
    ambiance->RegisterEmitters(counted.data(), counted.size(), this);
    EXPECT_EQ(ambiance->GetUsedEmitters(), 2);
    EXPECT_TRUE(Logged("Ambiance zone 2 of 4 lies outside its 240-byte resource; the rest are ignored"));
    // Empties the pool so that the next count shows the second resource alone.
    ambiance->UnregisterEmitters(this);

    std::vector<uint8_t> pointed = zones;
    const uint32_t many = 1000;
    // The point count of zone 1, at 48 + 96 + 20 = 164. Its points would run far past the end, so
    // this zone is dropped while zone 0 stays.
    std::memcpy(pointed.data() + 48 + 96 + 20, &many, 4);
    ambiance->RegisterEmitters(pointed.data(), pointed.size(), this);
    EXPECT_EQ(ambiance->GetUsedEmitters(), 1);
    EXPECT_TRUE(Logged("Ambiance zone 1 of 2 lies outside"));
    // Without the tags, or too short for its header: nothing.
    std::vector<uint8_t> untagged = zones;
    untagged[16] = 'X';
    ambiance->RegisterEmitters(untagged.data(), untagged.size(), this);
    // 40 bytes do not even hold the 48-byte header.
    ambiance->RegisterEmitters(zones.data(), 40, this);
    ambiance->RegisterEmitters(nullptr, 0, this);
    // The one emitter left is zone 0 of the resource with the false point count; the three
    // rejected calls added nothing.
    EXPECT_EQ(ambiance->GetUsedEmitters(), 1);
}

TEST_F(AmbianceTest, TheDominantEnvironmentLowersTheOthersAndChoosesTheReverb)
{
    audio->AddReverb("Hall", "Output");
    // The module is chosen before Install, because the install is what puts the reverb into its
    // neutral state, checked below.
    audio->SetAmbianceReverbModule("Hall");
    testsupport::AmbianceCommonSpec spec;
    spec.presets = {testsupport::AmbianceReverbSpec{}, testsupport::AmbianceReverbSpec{}};
    spec.presets[0].dryVolume = 0.2f;
    spec.presets[0].wetVolume = 0.8f;
    spec.presets[0].priority = 5;
    // Equal priorities leave the choice to the level times weight.
    spec.presets[1].priority = 5;
    // Environment 0 dominates (rank 0) and lowers rank 2 to 0.5 at full weight.
    spec.environments = {Environment(0, 0, 0), Environment(1, 2, 1), Environment(2, 2, 1)};
    spec.environments[0].priorityFactor = 0.5f;
    spec.environments[0].fadeStart = 1.0f;
    spec.environments[0].fadeStop = 41.0f;
    spec.environments[2].fadeStart = 1.0f;
    spec.environments[2].fadeStop = 41.0f;
    Install(spec);
    kaAudioReverb* reverb = audio->GetAmbianceReverb();
    ASSERT_NE(reverb->GetState(0), nullptr);
    EXPECT_EQ(reverb->GetState(0)->dryVolume, 1.0f); // neutral from install
    EXPECT_EQ(reverb->GetState(0)->wetVolume, 0.0f);

    Register({testsupport::AmbianceSquare(0, 0, 0, 10), testsupport::AmbianceSquare(1, 0, 0, 10),
              testsupport::AmbianceSquare(2, 29, 0, 10)});
    // The listener stands inside zones 0 and 1. Zone 2 covers x 19 to 39, so it is 19 m away and
    // heard only through its fade of 1 to 41 m.
    ambiance->Update(0.0f, 0.016f);
    EXPECT_EQ(ambiance->GetHighestPriority(), &Env(0));
    // Equal reverb priority: the first met keeps it (its level x weight, 1, is not exceeded).
    EXPECT_EQ(ambiance->GetCurrentPreset(), &ambiance->GetPresets()[0]);
    EXPECT_NEAR(reverb->GetState(0)->dryVolume, 0.2f, 1e-6f);
    EXPECT_NEAR(reverb->GetState(0)->wetVolume, 0.8f, 1e-6f);
    EXPECT_TRUE(ambiance->IsClassAudible(1));

    // Listener halfway out of environment 0: it still dominates, at a lower weight; the
    // reverb follows that weight.
    SetListener(20.0f, 0.0f); // 10 m out of zones 0 and 1, inside zone 2
    ambiance->Update(0.0f, 0.016f);
    // The weight is read back instead of written as a number, so the checks below hold for any
    // fade curve that gives a value between 0 and 1.
    const float w = Env(0).weight;
    EXPECT_GT(w, 0.0f);
    EXPECT_LT(w, 1.0f);
    EXPECT_EQ(Env(2).weight, 1.0f);
    EXPECT_EQ(ambiance->GetHighestPriority(), &Env(0));
    // Environment 2 (level 1 - 0.5 w) exceeds environment 0's level x weight (w) only when w < 2/3.
    const AmbianceReverbPreset* expected = (1.0f - 0.5f * w) * 1.0f > w ? &ambiance->GetPresets()[1]
                                                                          : &ambiance->GetPresets()[0];
    // For example, w = 0.5 gives 0.75 against 0.5 and so preset 1, while w = 0.8 gives 0.6 against
    // 0.8 and keeps preset 0. The dominant environment therefore need not supply the reverb.
    EXPECT_EQ(ambiance->GetCurrentPreset(), expected);
    EXPECT_FALSE(ambiance->IsClassAudible(1)); // its zone is out of its fade

    // No zone at all: neutral reverb.
    SetListener(500.0f, 500.0f);
    // This is beyond every fade stop, so no environment is left to offer a preset.
    ambiance->Update(0.0f, 0.016f);
    EXPECT_EQ(ambiance->GetCurrentPreset(), nullptr);
    EXPECT_EQ(reverb->GetState(0)->dryVolume, 1.0f);
}

TEST_F(AmbianceTest, TheInteriorClassAndViewTakeOverInsideTheCar)
{
    testsupport::AmbianceCommonSpec spec;
    spec.environments = {Environment(1), Environment(7, 5), Environment(4)};
    spec.environments[2].tunnel = true;
    Install(spec);
    // Environment 1, of class 7, gets no zone: it can become audible only through the context.
    Register({testsupport::AmbianceSquare(0, 0, 0, 10), testsupport::AmbianceSquare(2, 0, 0, 10)});
    ambiance->Update(0.0f, 0.016f);
    EXPECT_EQ(ambiance->GetHighestPriority(), &Env(0));
    EXPECT_FALSE(ambiance->IsClassAudible(4)); // a tunnel needs the car's tunnel flag
    EXPECT_FALSE(ambiance->IsClassAudible(7));

    context.hasPlayerCar = true;
    context.playerInTunnel = true;
    context.playerInterior = true;
    ambiance->Update(0.0f, 0.016f);
    // The interior environment wins although its rank of 5 would lose to the rank 0 of environment
    // 0.
    EXPECT_EQ(ambiance->GetHighestPriority(), &Env(1));
    EXPECT_TRUE(ambiance->IsClassAudible(7));
    EXPECT_TRUE(ambiance->IsClassAudible(4));
    EXPECT_TRUE(ambiance->IsClassAudible(1)); // lowered by nothing: factor 1

    // Outside the interior view the factor is 1. In it, a closed car gives 0.1 and an opening of
    // 0.5 gives 0.4. With a placeholder car or no car display the result is 0.7 even at opening 0.
    const struct {
        bool interiorView, placeholder, carDisplay;
        float opening;
        float factor;
    } views[] = {
        {false, false, true, 0.0f, 1.0f}, {true, false, true, 0.0f, 0.1f}, {true, false, true, 0.5f, 0.4f},
        {true, true, true, 0.0f, 0.7f},   {true, false, false, 0.0f, 0.7f},
    };
    // The car, tunnel and interior flags set above stay on for every row; only these four fields
    // change.
    for (const auto& v : views) {
        context.interiorView = v.interiorView;
        context.placeholderCar = v.placeholder;
        context.carDisplay = v.carDisplay;
        context.opening = v.opening;
        ambiance->Update(0.0f, 0.016f);
        EXPECT_NEAR(ambiance->GetAmbientVolume(), v.factor, 1e-6f) << v.opening;
    }
    // The map's camera measures no zone.
    context = AmbianceContext{};
    // The listener still stands inside the zone of class 1, so the silence comes from this flag
    // and not from distance.
    context.gpsView = true;
    ambiance->Update(0.0f, 0.016f);
    EXPECT_FALSE(ambiance->IsClassAudible(1));
}

TEST_F(AmbianceTest, TheDebugPanelShowsTheEnvironmentsAndRegions)
{
    testsupport::AmbianceCommonSpec spec;
    // One environment has a zone around the listener and the other has none, so the panel is drawn
    // with both kinds.
    spec.environments = {Environment(1), Environment(8, 3)};
    Install(spec);
    Register({testsupport::AmbianceSquare(0, 0, 0, 10)});
    ambiance->Update(0.0f, 0.016f);
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr; // no layout file
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Fetching the pixels builds the font atlas, which NewFrame needs and a renderer backend would
    // otherwise have prepared.
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    // A window without a given size is measured in its first frame, so the drawn output is judged
    // after the second.
    for (int frame = 0; frame < 2; ++frame) {
        ImGuiIO& io = ImGui::GetIO();
        // With no platform backend the test must supply the display size and a positive time step
        // itself.
        io.DisplaySize = ImVec2(800, 600);
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::Begin("Ambiance");
        ambiance->DrawDebug(0.016f);
        ImGui::End();
        ImGui::Render();
    }
    // This proves only that something was drawn, not what. The draw data belongs to the context,
    // so it is read before the context is destroyed.
    EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
    ImGui::DestroyContext();
}
