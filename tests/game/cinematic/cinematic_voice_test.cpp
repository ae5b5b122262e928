// Cinematic voice lines: the names a challenge asks for, their lookup in the player's
// language and "US", and a line played through the voice client on SDL's disk driver.
#include "audio/gs_audio.h"
#include "core/logger.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_file.h"
#include "game/cinematic/cin_res_collection.h"
#include "game/cinematic/cinematic_voice_emitter.h"
#include "game/cinematic/mng_cinematics.h"
#include "game/avatar/gs_avatar.h"
#include "game/scenaric/entity/entity_avatar.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_avatar_bank.h"
#include "player_data/gs_player_data.h"
#include "filesystem/bank.h"
#include "game/mechanism/game_mechanism.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "player_data/player_defaults.h"
#include "support/scenario_bank_writer.h"
#include "support/audible_client.h"
#include "support/cinematic_writer.h"
#include "support/disk_audio.h"
#include "support/driver_avatar_bank.h"
#include "support/game_folder.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/wav_writer.h"
#include "support/test_deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Fills in both flags together with the tag and variant. A default-constructed challenge, as in
// the first row of the name table, is expected to leave a name unchanged.
CinematicVoiceChallenge VoiceChallenge(const char (&tag)[5], int32_t variant)
{
    CinematicVoiceChallenge c;
    c.active = true;
    c.hasType = true;
    c.tag = MechTag(tag);
    c.variant = variant;
    return c;
}

// A game folder whose voices are in "US" only, with the player's language "fr".
class CinematicVoiceFolder : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.Entered());
        savedLanguage = gPlayerLanguage.code;
        // No "fr" folder is written, so a line can load only through the fallback to "US".
        gPlayerLanguage.code = "fr";
        testsupport::WavSpec wav;
        wav.rate = 48000;
        wav.samples = testsupport::ToneSamples(48000, 1, 16384.0f, 48);
        const std::vector<uint8_t> image = testsupport::WriteWav(wav);
        dir.WriteFile("Sound/Voices/US/V_M_Test_001.wav", image.data(), image.size());
        ASSERT_TRUE(file.Init(nullptr));
    }
    void TearDown() override
    {
        file.Release();
        gPlayerLanguage.code = savedLanguage;
        // The challenge is global, so it goes back to its default here and cannot change the voice
        // names of a later test.
        gCinematicVoiceChallenge = {};
    }

    testsupport::GameFolder folder;
    // A reference into the folder above, which therefore has to be declared first.
    testsupport::TempDir& dir = folder.dir;
    std::string savedLanguage;
    GSFile file;
};

// A ten-second timeline without scenes whose one event key plays a line.
std::vector<uint8_t> VoiceTimeline(const char* event)
{
    testsupport::CinBlockSpec b;
    b.duration = 10.0f;
    b.refs = {{11, false, 0, true, event}};
    b.eventTracks.push_back(testsupport::CinTrack(0x73D8CCAE, 0, {0.0f}, {testsupport::CinEventKey(0, 10.0f)}));
    return testsupport::WriteCinematic(b);
}

} // namespace

TEST(CinematicVoiceName, ChallengesPickTheirSpeakers)
{
    // The expected names show three outcomes. The name stays whole without a challenge, without
    // the underscore form, or for some variants; the speaker part is replaced and the number kept,
    // as SHOG 2 turns V_F_Shop_007 into V_F_Shopping_Seductive_007; or only the number remains, as
    // for SHOG 6 and the unknown tag ABCD. CVOY 0 also changes the number, from 009 to 001.
    struct Case {
        const char* name;
        CinematicVoiceChallenge challenge;
        const char* expected;
    } cases[] = {
        {"V_M_Line_003", {}, "V_M_Line_003"},
        {"Plain", VoiceChallenge("SHOG", 3), "Plain"},
        {"V_F_Shop_007", VoiceChallenge("SHOG", 0), "V_F_Shop_007"},
        {"V_F_Shop_007", VoiceChallenge("SHOG", 6), "007"},
        {"V_F_Shop_007", VoiceChallenge("SHOG", 2), "V_F_Shopping_Seductive_007"},
        {"V_M_Hike_002", VoiceChallenge("HIHI", 1), "V_M_HitchHiker_Idiot_002"},
        {"V_M_Any_009", VoiceChallenge("CVOY", 0), "V_M_CarEscort_CarDealer_001"},
        {"V_M_CarEscort_CarRental_004", VoiceChallenge("TRAN", 1), "V_M_CarEscort_CarRental_004"},
        {"V_M_Any_009", VoiceChallenge("TRAN", 2), "V_M_Errands_Character3_009"},
        {"V_M_Any_009", VoiceChallenge("ABCD", 0), "009"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RewriteCinematicVoiceName(c.name, c.challenge), c.expected) << c.name;
}

TEST(CinematicVoiceName, ThePlayersAvatarLinesTakeItsGenderAndArrestsATake)
{
    struct Case {
        const char* name;
        bool female;
        const char* expected;
    } cases[] = {
        {"V_M_Avatar_Hello_001", true, "V_F_Avatar_Hello_001"},
        {"V_F_Avatar_Hello_001", false, "V_M_Avatar_Hello_001"},
        {"V_M_AvatarBye_002", true, "V_F_AvatarBye_002"},
        {"V_M_Cop_Avatar_001", true, "V_M_Cop_Avatar_001"}, // "Avatar" not after the second underscore
        {"V_M", true, "V_M"},
        {"Plain", true, "Plain"},
        {"V_M_Avatar_Arrest_1", true, "V_F_Avatar_Arrest_1"}, // no three characters to draw in
    };
    // One variable carries the random state through all the calls below. The start value is fixed,
    // so each run draws the same sequence.
    uint32_t random = 12345;
    for (const Case& c : cases)
        EXPECT_EQ(GenderCinematicVoiceName(c.name, c.female, random), c.expected) << c.name;
    // An arrest draws its take from 1 to 8: every one of them comes up, nothing else does.
    std::set<char> takes;
    // With 200 draws over eight takes, each take is expected about 25 times, so a missing one
    // points to the range and not to chance.
    for (int i = 0; i < 200; ++i) {
        const std::string drawn = GenderCinematicVoiceName("V_F_Avatar_Arrest_009", false, random);
        // The fixed part is 20 characters long, which leaves the drawn digit at index 20. The name
        // came in as V_F and the player is not female, so the prefix turns to V_M in the same
        // call.
        ASSERT_EQ(drawn.substr(0, 20), "V_M_Avatar_Arrest_00");
        takes.insert(drawn[20]);
    }
    EXPECT_EQ(takes, (std::set<char>{'1', '2', '3', '4', '5', '6', '7', '8'}));
}

TEST_F(CinematicVoiceFolder, ALineOfTheBoundAvatarIsLoadedInThePlayersGender)
{
    testsupport::WavSpec spec;
    // Silence is enough, since this test only looks at whether a sample was loaded.
    spec.samples.assign(480, 0);
    const std::vector<uint8_t> wav = testsupport::WriteWav(spec);
    // Only the woman's version of the line exists on disk, so a sample can be found only if the
    // name was changed from V_M to V_F before loading.
    dir.WriteFile("Sound/Voices/US/V_F_Avatar_Hi_001.wav", wav.data(), wav.size());
    testsupport::DriverAvatarBank driverBank;
    ScenaricAvatarBank& avatars = driverBank.avatars;
    GSScenaric scenaric;
    scenaric.avatarBank = &avatars;
    gpScenaric = &scenaric;
    GSAvatar service;
    GSPlayerData player;
    // The body decides the gender of the avatar's lines; with a woman, V_M_Avatar_Hi_001 becomes
    // V_F_Avatar_Hi_001.
    player.GetAvatarConfiguration().body = AvatarConfiguration::kBodyWoman;

    // The line is named for a man; without the avatar on stage it stays so.
    for (bool withAvatar : {true, false}) {
        testsupport::CinSceneSpec scene;
        testsupport::CinMediaSpec actor;
        actor.name = withAvatar ? "Avatar" : "Someone";
        scene.media = {actor};
        // The line stands only in the scene's references and no track is added to play it, yet one
        // voice is expected after Bind. Binding therefore collects and loads lines ahead of any
        // event.
        scene.refs = {{11, false, 0, true, "plvo:V_M_Avatar_Hi_001:1"}};
        testsupport::CinBlockSpec b;
        b.duration = 1.0f;
        b.scenes = {{1, 0}};
        b.refs = {{0, false, 0, true, "scene01"}};
        b.sceneSpecs = {&scene};
        const std::vector<uint8_t> block = testsupport::WriteCinematic(b);
        std::vector<uint8_t> image = testsupport::WriteCinSceneBank({{"scene01", testsupport::WriteCinScene(scene)}});
        BankData bank;
        ASSERT_EQ(bank.Parse(image.data(), uint32_t(image.size())), BankData::kOk);
        // The slot count comes from the block itself, and the vector starts zeroed. Block, table
        // and bank are declared before the collection so that they outlive it.
        std::vector<uintptr_t> table(CinResCollection::BindingTableSlots(block.data(), block.size()));
        CinResCollection collection;
        testsupport::StderrLog log;
        ASSERT_TRUE(collection.Bind(block.data(), block.size(), table.data(), table.size(), &bank));
        ASSERT_EQ(collection.GetVoiceCount(), 1);
        EXPECT_STREQ(collection.GetVoice(0).GetName(), withAvatar ? "V_F_Avatar_Hi_001" : "V_M_Avatar_Hi_001");
        // The pass without the avatar keeps the V_M name, which has no file, so the voice exists
        // but holds no sample.
        EXPECT_EQ(collection.GetVoice(0).HasSample(), withAvatar);
        collection.Reset();
    }
    // The global points at a local object, so it is cleared before that object goes out of scope.
    gpScenaric = nullptr;
}

TEST_F(CinematicVoiceFolder, ALineFallsBackToUSAndAPathLoadsNothing)
{
    CinematicVoiceEmitter voice;
    // The state is checked straight after this call without pumping the file service, so the load
    // has to finish inside Prepare.
    voice.Prepare("V_M_Test_001", 0.5f);
    EXPECT_EQ(voice.GetState(), CinematicVoiceEmitter::kPrepared);
    EXPECT_TRUE(voice.HasSample());
    EXPECT_FLOAT_EQ(voice.GetVolume(), 0.5f);
    voice.Release();
    voice.Release(); // a second release does nothing
    EXPECT_EQ(voice.GetState(), CinematicVoiceEmitter::kEmpty);

    // The first name would lead back to the existing file if it were simply joined to the language
    // folder, so these cases show that names with a slash or backslash are turned away. The last
    // is a plain name with no file.
    for (const char* name : {"../US/V_M_Test_001", "US/V_M_Test_001", "x\\V_M_Test_001", "V_M_Missing"}) {
        testsupport::StderrLog log;
        CinematicVoiceEmitter refused;
        refused.Prepare(name, 1.0f);
        // A failed Prepare leaves the emitter in kLoading, so the state alone does not tell a
        // failure from a load under way; HasSample does.
        EXPECT_EQ(refused.GetState(), CinematicVoiceEmitter::kLoading) << name;
        EXPECT_FALSE(refused.HasSample()) << name;
        EXPECT_NE(log.Stop().find(std::string("Missing cinematic voice '") + name + "'"), std::string::npos) << name;
    }
}

TEST_F(CinematicVoiceFolder, APlvoEventPlaysItsLineThroughTheVoiceClient)
{
    // Built outside the block below, because the cinematic is given a pointer to these bytes and
    // has to be gone before they are.
    const std::vector<uint8_t> block = VoiceTimeline("plvo:V_M_Test_001:1");
    LogResetForTests();
    ASSERT_TRUE(LogOpen((dir / "voice.log").c_str()));
    const std::string raw = dir / "mixed.raw";
    const testsupport::DiskAudioOutput diskOutput(raw);
    {
        GSAudio audio;
        ASSERT_TRUE(audio.Init(nullptr));
        testsupport::AddAudibleClient(audio, "ClientCinematicVoice", "Output");
        // Cinematic mode lets only the cinematic mix through.
        audio.AddMixPreset("MixCinematicDefault", {"ClientCinematicVoice"});
        GSCinematics service;
        ASSERT_TRUE(service.Init(nullptr));
        ASSERT_NE(service.GetVoiceClient(), nullptr);
        MngCinematics manager;
        manager.Init(nullptr);
        EntityCinematic cinematic;
        cinematic.name = "C_VOICE";
        // No bank is passed, as the timeline has no scenes to look up.
        cinematic.SetBlock(block.data(), block.size(), nullptr);
        ASSERT_TRUE(cinematic.Play());
        ASSERT_EQ(cinematic.GetCollection().GetVoiceCount(), 1);
        EXPECT_TRUE(cinematic.GetCollection().GetVoice(0).HasVoice());
        // Here the step only updates the cinematics; the line was loaded without a file pump. The
        // wait ends on enough data and a peak sum above 0.05, well before the ten-second timeline
        // needs to finish.
        testsupport::WaitForDiskAudio(
            raw, 4096u * 8u, [](const std::array<float, 2>& peak) { return peak[0] + peak[1] > 0.05f; },
            [&] { service.Update(0.0f, 0.01f); });
        // The timeline may still be running, so it is stopped while the voice client and the audio
        // service still exist; they are released after it, in reverse order of their Init.
        cinematic.Stop(false);
        service.Release();
        audio.Release();
    }
    LogResetForTests();
    const std::string bytes = dir.ReadFile("mixed.raw");
    // The same 32768 bytes as the wait asks for, checked again so that the peaks are not taken
    // from a nearly empty file.
    ASSERT_GE(bytes.size(), 4096u * 8u) << "the disk driver wrote too little";
    const std::array<float, 2> peak = testsupport::DiskAudioStereoPeaks(bytes);
    // The two peaks are added, so the line may come out on either side; its placement is not
    // tested here.
    EXPECT_GT(peak[0] + peak[1], 0.05f) << "the line is silent";
}
