// The passenger avatars: the talk accumulator and the least used voice, the shopping girl's
// comments, the voice banks by type and their sample slots, the seat modes and the views in
// which a seated passenger is not drawn.
#include "audio/implementation/audio_sample_data.h"
#include "filesystem/file_settings.h"
#include "game/avatar/avatar_clothes.h"
#include "game/scenaric/entity/entity_avatar_passenger.h"
#include "game/vehicle/car_state.h"
#include "player_data/player_defaults.h"
#include "support/entity_record_writer_population.h"
#include "support/memory_bank_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

// The camera source is a plain function with no context argument, so the camera it hands out has
// to be a global.
AvatarViewCamera gPassengerTestCamera;

bool PassengerTestCameraSource(AvatarViewCamera* out)
{
    *out = gPassengerTestCamera;
    // The result repeats the camera's own valid flag, so a default camera counts as none unless
    // its flag is set.
    return out->valid;
}

// A camera with the view flags, put in place for the scope.
struct PassengerCameraScope {
    explicit PassengerCameraScope(uint32_t viewFlags)
    {
        // Starting from a fresh camera keeps the flags of an earlier scope out of this one.
        gPassengerTestCamera = AvatarViewCamera{};
        gPassengerTestCamera.valid = true;
        gPassengerTestCamera.viewFlags = viewFlags;
        SetAvatarViewCameraSource(&PassengerTestCameraSource);
    }
    // Removing the source keeps later tests from seeing this camera.
    ~PassengerCameraScope() { SetAvatarViewCameraSource(nullptr); }
};

float gPassengerDraw = 0.0f;
// A draw with a chosen result. It still steps the seed just as PassengerDraw does, so code that
// goes on to use the seed sees it move as usual.
float PassengerFixedDraw(uint32_t& seed)
{
    seed = seed * 2147001325u + 715136305u;
    return gPassengerDraw;
}

} // namespace

TEST(PassengerVoices, TheAccumulatorSavesUpUntilADrawSpeaks)
{
    // A chance of 0.4 gives the threshold 1 - 0.4 = 0.6, and the draw is added to the accumulator
    // before the comparison: 0.3 + 0.2 = 0.5 stays silent.
    PassengerVoice voice("hh", "V_M_HitchHiker_%s_%03d.wav", 4);
    voice.accumulator = 0.3f;
    EXPECT_FALSE(voice.Speak(0.4f, 0.2f)) << "0.5 is not above 0.6";
    EXPECT_FLOAT_EQ(voice.accumulator, 0.8f);
    EXPECT_TRUE(voice.Speak(0.4f, 0.0f)) << "0.8 is above 0.6 for any draw";
    EXPECT_FLOAT_EQ(voice.accumulator, 0.0f);
    // Four equal counters leave the choice to the seed, so the test checks that one use was
    // counted and not which voice got it.
    EXPECT_EQ(voice.counters[0] + voice.counters[1] + voice.counters[2] + voice.counters[3], 1u);

    // Draws are the seed's next value over 2^32.
    uint32_t seed = 12345;
    const float r = PassengerDraw(seed);
    // The seed is passed by reference and holds the new value after the call. The unsigned product
    // wraps modulo 2^32, which is part of the sequence.
    EXPECT_EQ(seed, 12345u * 2147001325u + 715136305u);
    EXPECT_FLOAT_EQ(r, float(double(seed) / 4294967296.0));
}

TEST(PassengerVoices, TheLeastUsedVoiceNeverHasMoreUsesThanTheMinimum)
{
    // The starts cover a full tie, a tie of two, and a single least used voice in the middle and
    // at the front.
    const uint32_t starts[][4] = {{0, 0, 0, 0}, {3, 1, 1, 2}, {5, 5, 0, 5}, {2, 9, 9, 9}};
    for (const auto& start : starts)
        for (uint32_t seed0 : {0u, 1u, 12345u, 0xFFFFFFFFu}) {
            uint32_t counters[4];
            std::copy(start, start + 4, counters);
            uint32_t seed = seed0;
            // Twelve picks go past the point where the counters level out: {5, 5, 0, 5} needs five
            // picks of voice 2 before all are equal, and {2, 9, 9, 9} needs seven of voice 0.
            for (int pick = 0; pick < 12; ++pick) {
                // The minimum has to be taken before the pick, because the pick itself raises the
                // chosen counter.
                const uint32_t minimum = *std::min_element(counters, counters + 4);
                const int32_t k = PickLeastUsedVoice(counters, seed);
                ASSERT_GE(k, 0);
                ASSERT_LT(k, 4);
                // From {3, 1, 1, 2} the minimum is 1, so voice 1 or 2 must be picked and its
                // counter becomes 2. Picking voice 3 would give 3 and fail.
                EXPECT_EQ(counters[k], minimum + 1) << "seed " << seed0 << " pick " << pick;
            }
        }
}

TEST(PassengerVoices, TheShoppingGirlCommentsAfterTenSecondsInView)
{
    EntityAvatarShoppingGirl girl;
    // The bank is marked ready and given its samples by hand, so no file is read.
    girl.voice.bank.state = PassengerVoiceBank::kReady;
    girl.voice.bank.samples[4].reset(new AudioSampleData());
    girl.voice.bank.samples[5].reset(new AudioSampleData());

    // Under 10 s nothing is drawn; out of view the timer stands still.
    gPassengerDraw = 0.9f;
    girl.UpdateComments(9.0f, true, &PassengerFixedDraw);
    // If time out of view counted, the timer would reach 14 s here and a comment would be drawn.
    girl.UpdateComments(5.0f, false, &PassengerFixedDraw);
    EXPECT_EQ(girl.commentIndex, -1);
    EXPECT_FLOAT_EQ(girl.commentTimer, 9.0f);

    // The first comment needs r >= 0.2.
    gPassengerDraw = 0.19f;
    // The timer reaches 9 + 1 = 10 s and a draw is made. Even a silent one moves the index from -1
    // to 0, restarts the timer and saves its 0.19 in the accumulator.
    girl.UpdateComments(1.0f, true, &PassengerFixedDraw);
    EXPECT_EQ(girl.commentIndex, 0);
    EXPECT_FALSE(girl.lastCommentSpoken);
    EXPECT_FLOAT_EQ(girl.voice.accumulator, 0.19f);
    EXPECT_EQ(girl.voice.channel.pendingSample, nullptr);
    EXPECT_FLOAT_EQ(girl.commentTimer, 0.0f);

    // After a silent one, r + accumulator >= 0.1 speaks: sample 4, then the index flips.
    gPassengerDraw = 0.0f;
    // The draw is 0, but the saved 0.19 passes the lower limit of 0.1. Speaking then empties the
    // accumulator.
    girl.UpdateComments(10.0f, true, &PassengerFixedDraw);
    EXPECT_TRUE(girl.lastCommentSpoken);
    EXPECT_EQ(girl.commentIndex, 1);
    EXPECT_FLOAT_EQ(girl.voice.accumulator, 0.0f);

    // Without a stream the pump dropped the queued line.
    EXPECT_EQ(girl.voice.channel.pendingSample, nullptr);

    // A fresh start with r = 0.2 speaks the first time.
    EntityAvatarShoppingGirl second;
    // A second girl is needed because the limit of 0.2 holds only for the first comment, and the
    // first girl is past hers. Speaking at once takes the index from -1 straight to 1.
    second.voice.bank.state = PassengerVoiceBank::kReady;
    second.voice.bank.samples[4].reset(new AudioSampleData());
    gPassengerDraw = 0.2f;
    second.UpdateComments(10.0f, true, &PassengerFixedDraw);
    EXPECT_TRUE(second.lastCommentSpoken);
    EXPECT_EQ(second.commentIndex, 1);
}

TEST(PassengerVoices, VoiceTypesPickTheirBankAndItsWavesFillTheSlots)
{
    // The language is global and part of the bank's path, so it is saved here and put back at the
    // end.
    const std::string savedLanguage = gPlayerLanguage.code;
    gPlayerLanguage.code = "US";
    testsupport::MemoryBankFiles files;
    const std::string root = GetFileServiceSettings().ResourceRoot();
    // The wave number less 2 is the slot: 002 goes to slot 0 and 007 to slot 5, while 009 would
    // lie past the slots checked below. The hurry wave shares number 002 but is of another type.
    files.files[root + "Sound/Voices/US/sg_standard.bnk"] = testsupport::WriteVoiceBank(
        {"V_F_Shopping_standard_002.wav", "v_f_shopping_STANDARD_007.wav", "V_F_Shopping_standard_009.wav",
         "V_F_Shopping_hurry_002.wav"});

    EntityAvatarShoppingGirl girl;
    girl.voice.bank.files = &files;
    // Any value other than -1 will do; it makes the reset by SetVoiceType visible.
    girl.commentIndex = 1;
    girl.SetVoiceType(7);
    EXPECT_STREQ(girl.voice.bank.typeName, "standard") << "an index out of range is 0";
    EXPECT_EQ(girl.commentIndex, -1);
    EXPECT_EQ(girl.voice.bank.PathFor("standard"), root + "Sound/Voices/US/sg_standard.bnk");
    ASSERT_EQ(files.PendingCount(), 1u);
    EXPECT_EQ(girl.voice.bank.state, PassengerVoiceBank::kLoading);
    girl.SetVoiceType(2);
    EXPECT_EQ(files.PendingCount(), 1u) << "loading: nothing more";
    // The reads wait in the fake file service until this call, which is what lets the loading
    // state be seen above.
    files.CompleteAll();
    ASSERT_TRUE(girl.voice.bank.IsReady());
    EXPECT_NE(girl.voice.bank.Sample(0), nullptr);
    EXPECT_STREQ(girl.voice.bank.SampleName(0), "V_F_Shopping_standard_002.wav");
    EXPECT_NE(girl.voice.bank.Sample(5), nullptr) << "names match ignoring case";
    // Slot 1 would need wave 003, which the bank lacks, so it stays empty and the load still
    // succeeds.
    EXPECT_EQ(girl.voice.bank.Sample(1), nullptr);
    for (int32_t j = 0; j < 6; ++j)
        EXPECT_EQ(std::strstr(girl.voice.bank.SampleName(j), "hurry"), nullptr);

    // Without an audio service the channel has no stream and the pump drops the line.
    girl.voice.Queue(0);
    // Queue only stores the line; it is Pump that takes it out, so the pointer is checked on both
    // sides of the call.
    EXPECT_NE(girl.voice.channel.pendingSample, nullptr);
    girl.voice.channel.Pump();
    EXPECT_EQ(girl.voice.channel.pendingSample, nullptr);
    EXPECT_FALSE(girl.voice.channel.playing);

    // A refused read goes back to idle.
    EntityAvatarHitchHiker hiker;
    hiker.voice.bank.files = &files;
    files.acceptAsync = false;
    hiker.SetVoiceType(1);
    EXPECT_EQ(hiker.voice.bank.state, PassengerVoiceBank::kIdle);
    // The type's name is set even though its read was refused.
    EXPECT_STREQ(hiker.voice.bank.typeName, "idiot");
    gPlayerLanguage.code = savedLanguage;
}

TEST(PassengerSeat, OnlyTheSeatedModesAnimateAndASeatedPassengerHidesInTheCloseView)
{
    CarState car;
    car.motion.acceleration = Vec4{0, 0, 1.0f, 0};
    EntityAvatarPassenger passenger;
    passenger.AttachToCar(&car);
    // The leaving mode comes last on purpose: the later switch to riding expects it back as the
    // previous mode.
    for (uint32_t mode : {EntityAvatarPassenger::kSeatNone, EntityAvatarPassenger::kSeatLeaving}) {
        passenger.SetSeatMode(mode);
        // The flag is set again in each pass to show that the update clears it even where it takes
        // no seated step.
        passenger.animationsDirty = true;
        passenger.UpdateSeatedAnimation(0.1f);
        EXPECT_FALSE(passenger.animationsDirty) << mode;
        EXPECT_FLOAT_EQ(passenger.lean, 0.5f) << "no seated step in mode " << mode;
        EXPECT_FLOAT_EQ(passenger.limits[0], EntityAvatar::defaultLimits[0]);
    }
    EXPECT_EQ(passenger.SetSeatMode(EntityAvatarPassenger::kSeatRiding), EntityAvatarPassenger::kSeatLeaving);
    EXPECT_FLOAT_EQ(passenger.limits[0], 20.0f);
    passenger.UpdateSeatedAnimation(0.1f);
    // The lean rests at 0.5 and moves by 2.5 * 0.1 = 0.25 in this step.
    EXPECT_FLOAT_EQ(passenger.lean, 0.75f) << "2.5 a second towards the car's acceleration";
    EXPECT_FLOAT_EQ(passenger.leanRecord.position, 1.75f * 0.4999975f);

    PooledAvatarEntry entry;
    passenger.renderObject = &entry;
    {
        PassengerCameraScope camera(0x10000);
        EXPECT_FALSE(passenger.IsShown());
        // Draw reports success for a hidden passenger, so its result does not tell whether
        // anything was drawn.
        EXPECT_TRUE(passenger.Draw(nullptr)) << "taken, not drawn";
    }
    {
        // The added bit 0x40000 overrules the hiding by 0x10000 and sends the passenger to the
        // close-up list.
        PassengerCameraScope camera(0x50000);
        EXPECT_TRUE(passenger.IsShown());
        EXPECT_EQ(passenger.GetDrawListId(), EntityAvatar::kListIntroCloseUp);
    }
    passenger.ResetSeat();
    {
        // The same view hid the passenger while riding, so the seat makes the difference and not
        // the camera.
        PassengerCameraScope camera(0x10000);
        EXPECT_TRUE(passenger.IsShown()) << "not seated";
    }
    // The entry is declared after the passenger and destroyed before it, so the pointer is cleared
    // first.
    passenger.renderObject = nullptr;
    passenger.AttachToCar(nullptr);
    EXPECT_EQ(passenger.carState, nullptr);
}
