#include "ai/gs_ai.h"
#include "filesystem/bank.h"
#include "flash/flash_managers.h"
#include "game/avatar/showcase_managers.h"
#include "game/cinematic/cin_res_collection.h"
#include "game/cinematic/cinematic_music_emitter.h"
#include "game/cinematic/cinematic_player.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "render/camera/camera.h"
#include "render/camera/gs_camera.h"
#include "render/postfx/gs_postfx.h"
#include "support/scenario_bank_writer.h"
#include "support/camera_db_writer.h"
#include "support/camera_service_scope.h"
#include "support/cin_bound_block.h"
#include "support/cinematic_writer.h"
#include "game/scenaric/entity/entity.h"
#include "support/keyframe_car.h"
#include "game/vehicle/car_state.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "audio/gs_audio.h"
#include "audio/implementation/ka_audio.h"
#include "support/log_capture.h"
#include "render/mng_shadow.h"
#include "world/mng_world.h"
#include "core/logger.h"

#include "support/fake_vehicle_display.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace testsupport;
using namespace cinformat;

namespace {

constexpr uint32_t kCamId = 7;

// Event REFS of the top-level block (index 0 names the scene).
enum : int32_t { kRefScene = 0, kRef321g, kRefUnknown, kRefAvm2, kRefNegative };

struct TimelineSpec {
    CinSceneSpec scene;
    CinBlockSpec block;
};

// One scene with a camera moving along x from 0 to 10 over the scene's ten seconds, an
// actor "Prop" with one message, and a block of two five-second shots (the first fading in
// and out) and four event keys.
TimelineSpec MakeTimeline()
{
    TimelineSpec t;
    CinMediaSpec camera;
    camera.type = kMediaCamera;
    camera.id = kCamId;
    camera.tracks.push_back(CinTrack(kTrackPosition, 1, {0.0f, 10.0f}, {CinVec3Key(0, 0, 0), CinVec3Key(10, 0, 0)}));
    camera.tracks.push_back(CinTrack(kTrackRotation, 0, {0.0f}, {CinQuatKey(0, 0, 0, 1)}));
    camera.tracks.push_back(CinTrack(kTrackFov, 0, {0.0f}, {CinFloatKey(50.0f)}));
    CinMediaSpec prop;
    prop.name = "Prop";
    prop.tracks.push_back(CinTrack(kTrackPosition, 1, {0.0f}, {CinVec3Key(1, 2, 3)}));
    prop.tracks.push_back(CinTrack(kTrackEvent, 0, {1.0f}, {CinEventKey(0, 2.0f)}));
    t.scene.media = {camera, prop};
    t.scene.refs = {{kRefEvent, false, 0, true, "ptof"}};

    t.block.duration = 10.0f;
    t.block.scenes = {{1, kRefScene}};
    CinShotSpec first;
    first.length = 5.0f;
    first.camera = kCamId;
    first.start = 0.0f;
    first.end = 5.0f;
    first.fadeIn = 0.5f;
    first.inColour[0] = 1.0f;
    first.fadeOut = 1.0f;
    first.outColour[2] = 1.0f;
    CinShotSpec second = first;
    second.start = 5.0f;
    second.end = 10.0f;
    second.fadeIn = 0.0f;
    second.fadeOut = 0.0f;
    t.block.shotTracks.push_back(CinTrack(0, 1, {0.0f, 5.0f}, {CinShotKey(first), CinShotKey(second)}));
    t.block.eventTracks.push_back(CinTrack(kTrackEvent, 0, {0.0f}, {CinEventKey(kRef321g, 10.0f)}));
    t.block.eventTracks.push_back(CinTrack(kTrackEvent, 0, {0.0f}, {CinEventKey(kRefUnknown, 10.0f)}));
    t.block.eventTracks.push_back(CinTrack(kTrackEvent, 0, {0.0f}, {CinEventKey(kRefAvm2, 10.0f)}));
    t.block.eventTracks.push_back(CinTrack(kTrackEvent, 0, {0.0f}, {CinEventKey(kRefNegative, -1.0f)}));
    t.block.refs = {{0, false, 0, true, "scene01"},
                    {kRefEvent, false, 0, true, "321g"},
                    {kRefEvent, false, 0, true, "zzzz:hello"},
                    {kRefEvent, false, 0, true, "avm2"},
                    {kRefEvent, false, 0, true, "nneg"}};
    t.block.sceneSpecs = {&t.scene};
    return t;
}

// A bound timeline: the block and the scene bank at their exact sizes, so that any read
// past them is caught.
struct BoundTimeline : testsupport::CinBoundBlock {
    CinResCollection collection;
    EntityCinematic owner;
    std::vector<std::pair<uint32_t, std::string>> hooked;

    bool Bind(std::vector<uint8_t> blockBytes, std::vector<uint8_t> sceneBytes)
    {
        if (!Prepare(std::move(blockBytes), std::move(sceneBytes)))
            return false;
        collection.SetOwner(&owner);
        collection.SetSceneEventHook([this](uint32_t code, const char* text) { hooked.emplace_back(code, text); });
        return BindTo(collection);
    }
    bool Bind(const TimelineSpec& t) { return Bind(WriteCinematic(t.block), WriteCinScene(t.scene)); }
    size_t Hooked(const char* code) const
    {
        size_t n = 0;
        for (const auto& h : hooked)
            n += h.first == CinematicCode(code);
        return n;
    }
};

struct FadeScope {
    MngFade fade;
    FadeScope() { gpMngFade = &fade; }
    ~FadeScope() { gpMngFade = nullptr; }
};

} // namespace

TEST(CinResCollection, RefusesWrongVersionsAndMissingData)
{
    struct Case {
        const char* what;
        uint32_t cinVersion, sceVersion;
        bool withData;
    } cases[] = {{"CIN! version", 151, 251, true}, {"SCE! version", 150, 250, true}, {"no DATA", 150, 251, false}};
    for (const Case& c : cases) {
        TimelineSpec t = MakeTimeline();
        t.block.version = c.cinVersion;
        t.scene.version = c.sceVersion;
        t.block.withData = c.withData;
        BoundTimeline bound;
        EXPECT_FALSE(bound.Bind(t)) << c.what;
        EXPECT_FALSE(bound.collection.IsBound()) << c.what;
    }
    BoundTimeline good;
    EXPECT_TRUE(good.Bind(MakeTimeline()));
}

// Every size, count, version and index the writer records, set to the largest value its
// width holds, refuses the bind without reading outside the block (the sanitizer watches).
TEST(CinResCollection, EveryDamagedFieldIsRefusedWithoutReadingOutside)
{
    const TimelineSpec t = MakeTimeline();
    std::vector<CinField> blockFields, sceneFields;
    const std::vector<uint8_t> block = WriteCinematic(t.block, &blockFields);
    const std::vector<uint8_t> scene = WriteCinScene(t.scene, &sceneFields);
    ASSERT_GT(blockFields.size(), 15u);
    ASSERT_GT(sceneFields.size(), 10u);
    for (int inScene = 0; inScene < 2; ++inScene)
        for (const CinField& field : inScene ? sceneFields : blockFields) {
            const uint32_t big = field.width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
            std::vector<uint8_t> b = block, s = scene;
            DamageCinField(inScene ? s : b, field, big);
            BoundTimeline bound;
            EXPECT_FALSE(bound.Bind(b, s)) << (inScene ? "scene " : "block ") << field.what;
            if (bound.collection.IsBound())
                bound.collection.Evaluate(2.0f, 0.0f);
        }
}

// Track counts whose sum leaves 32 bits: the list still ends with its chunk.
TEST(CinResCollection, HugeTrackCountsEndWithTheChunk)
{
    const TimelineSpec t = MakeTimeline();
    std::vector<CinField> fields;
    std::vector<uint8_t> block = WriteCinematic(t.block, &fields);
    for (const CinField& field : fields)
        if (field.what == "shot-track count" || field.what == "event-track count")
            DamageCinField(block, field, 0x7FFFFFFFu);
    BoundTimeline bound;
    ASSERT_TRUE(bound.Bind(block, WriteCinScene(t.scene)));
    bound.collection.Evaluate(1.0f, 0.0f);
    EXPECT_EQ(bound.collection.GetCurrentShot(), 0);
}

TEST(CinResCollection, RefusesEntriesThatWouldNotAdvanceOrOverflowTheTable)
{
    const TimelineSpec t = MakeTimeline();
    std::vector<CinField> fields;
    const std::vector<uint8_t> block = WriteCinematic(t.block, &fields);
    for (const CinField& field : fields)
        if (field.what == "REFS entry size") {
            std::vector<uint8_t> b = block;
            DamageCinField(b, field, 0);
            BoundTimeline bound;
            EXPECT_FALSE(bound.Bind(b, WriteCinScene(t.scene)));
        }
    // A table sized for fewer entries than the block fills.
    BoundTimeline bound;
    bound.block = block;
    bound.bankImage = WriteCinSceneBank({{"scene01", WriteCinScene(t.scene)}});
    ASSERT_EQ(bound.bank.Parse(bound.bankImage.data(), uint32_t(bound.bankImage.size())), BankData::kOk);
    std::vector<uintptr_t> small(6, 0);
    EXPECT_FALSE(bound.collection.Bind(block.data(), block.size(), small.data(), small.size(), &bound.bank));
}

// The two header words that only size the binding table, damaged to ask for a gigabyte: the
// table is what the block and its scene fill, and the block binds and plays as before.
TEST(CinResCollection, TableSizeWordsAskingForGigabytesGetWhatTheBindFills)
{
    const TimelineSpec t = MakeTimeline();
    std::vector<uint8_t> block = WriteCinematic(t.block);
    BoundTimeline sound;
    ASSERT_TRUE(sound.Bind(block, WriteCinScene(t.scene)));
    const size_t soundSlots = sound.table.size();
    // 2 x 5 REFS pairs, one scene, and its DATA, 2 media and one REFS pair, after the head.
    EXPECT_EQ(soundSlots, 64u + 10 + 1 + 1 + 2 + 2);
    const uint8_t dataTag[4] = {'D', 'A', 'T', 'A'};
    const auto data = std::search(block.begin(), block.end(), std::begin(dataTag), std::end(dataTag));
    ASSERT_NE(data, block.end());
    const uint32_t huge = 1u << 22;
    std::memcpy(&*data + 8 + 24, &huge, 4);
    std::memcpy(&*data + 8 + 56, &huge, 4);
    ASSERT_GT(CinResCollection::BindingTableSlots(block.data(), block.size()), size_t(1) << 26);
    BoundTimeline damaged;
    ASSERT_TRUE(damaged.Bind(block, WriteCinScene(t.scene)));
    EXPECT_EQ(damaged.table.size(), soundSlots);
    sound.collection.Evaluate(7.5f, 0.0f);
    damaged.collection.Evaluate(7.5f, 0.0f);
    EXPECT_EQ(damaged.collection.GetCurrentShot(), sound.collection.GetCurrentShot());
    // A torn chunk after the DATA: the bind refuses the block, which gets the fixed head only.
    block.insert(block.end(), {1, 2, 3});
    BoundTimeline torn;
    EXPECT_FALSE(torn.Bind(block, WriteCinScene(t.scene)));
    EXPECT_EQ(torn.table.size(), 64u);
}

TEST(CinResCollection, KeySearchAndSlerp)
{
    const float times[] = {1.0f, 2.0f, 4.0f, 8.0f};
    struct Case {
        int32_t n;
        float x;
        int32_t first, second;
        float fraction;
    } cases[] = {{1, 5.0f, 0, 0, 0.0f},  {4, 0.5f, 0, 0, 0.0f},  {4, 9.0f, 3, 3, 0.0f},
                 {4, 3.0f, 1, 2, 0.5f},  {4, 1.5f, 0, 1, 0.5f},  {4, 6.0f, 2, 3, 0.5f}};
    for (const Case& c : cases) {
        const CinKeySpan span = FindCinKeys(times, c.n, c.x);
        EXPECT_EQ(span.first, c.first) << c.x;
        EXPECT_EQ(span.second, c.second) << c.x;
        EXPECT_FLOAT_EQ(span.fraction, c.fraction) << c.x;
    }
    // The midpoint of -90 and +90 degrees about one axis is the identity.
    const float h = std::sqrt(0.5f);
    const float q0[] = {0, -h, 0, h}, q1[] = {0, h, 0, h};
    float mid[4];
    CinSlerp(q0, q1, 0.5f, mid);
    EXPECT_NEAR(mid[0], 0.0f, 1e-6f);
    EXPECT_NEAR(mid[1], 0.0f, 1e-6f);
    EXPECT_NEAR(mid[2], 0.0f, 1e-6f);
    EXPECT_NEAR(mid[3], 1.0f, 1e-6f);
    // Nearly equal quaternions use the linear weights; an opposite sign flips the second.
    const float p[] = {0, 0, 0, 1}, n[] = {0, 0, 0, -1};
    CinSlerp(p, n, 0.25f, mid);
    EXPECT_FLOAT_EQ(mid[3], 0.75f + 0.25f);
}

TEST(CinResCollection, TimesAreClampedIntoTheDurationAndShotsMapSceneTime)
{
    BoundTimeline bound;
    ASSERT_TRUE(bound.Bind(MakeTimeline()));
    struct Case {
        float time, eyeX;
        int32_t shot;
    } cases[] = {{-3.0f, 0.0f, 0}, {2.5f, 2.5f, 0}, {7.0f, 7.0f, 1}, {50.0f, 10.0f - 0.000001f, 1}};
    for (const Case& c : cases) {
        bound.collection.Evaluate(c.time, 0.0f);
        bound.collection.ApplyPendingCamera();
        ASSERT_TRUE(bound.collection.GetView().valid);
        EXPECT_NEAR(bound.collection.GetView().eye[0], c.eyeX, 1e-4f) << c.time;
        EXPECT_FLOAT_EQ(bound.collection.GetView().fov, 50.0f);
        // Identity rotation looks along +z.
        EXPECT_NEAR(bound.collection.GetView().target[2], 1.0f, 1e-5f);
        EXPECT_EQ(bound.collection.GetCurrentShot(), c.shot) << c.time;
    }
}

TEST(CinResCollection, ZeroLengthShotAndUnmatchedCameraLeaveTheView)
{
    TimelineSpec t = MakeTimeline();
    CinShotSpec still;
    still.length = 0.0f;
    still.camera = kCamId;
    still.start = 4.0f;
    still.end = 9.0f;
    CinShotSpec other = still;
    other.camera = 99;
    t.block.shotTracks[0] = CinTrack(0, 1, {0.0f, 5.0f}, {CinShotKey(still), CinShotKey(other)});
    BoundTimeline bound;
    ASSERT_TRUE(bound.Bind(t));
    bound.collection.Evaluate(3.0f, 0.0f);
    EXPECT_NEAR(bound.collection.GetView().eye[0], 4.0f, 1e-5f);
    bound.collection.Evaluate(8.0f, 0.0f);
    EXPECT_NEAR(bound.collection.GetView().eye[0], 4.0f, 1e-5f); // camera 99 has no media
}

TEST(CinResCollection, FadesStartOncePerShotAndARunningFadeOutIsKept)
{
    FadeScope scope;
    BoundTimeline bound;
    ASSERT_TRUE(bound.Bind(MakeTimeline()));
    scope.fade.flags = 0x2 | 0x8;
    bound.collection.Evaluate(0.1f, 0.0f);
    EXPECT_EQ(scope.fade.flags, 0x1u | 0x2u | 0x4u); // colour to clear, bit 1 kept, bit 3 cleared
    EXPECT_FLOAT_EQ(scope.fade.duration, 0.5f);
    EXPECT_FLOAT_EQ(bound.collection.GetFadeColour()[0], 255.0f);

    // Seeking back into the same shot starts no fade-in.
    scope.fade.flags = 0;
    bound.collection.Evaluate(0.2f, 0.0f);
    EXPECT_EQ(scope.fade.flags, 0u);

    // The fade-out begins 1 s before the shot's end, lasting what is left plus the extra.
    bound.collection.Evaluate(4.25f, 0.1f);
    EXPECT_EQ(scope.fade.flags, 0x1u);
    EXPECT_NEAR(scope.fade.duration, 0.75f + 0.1f, 1e-5f);
    EXPECT_FLOAT_EQ(bound.collection.GetFadeColour()[2], 255.0f);
    scope.fade.duration = 123.0f;
    bound.collection.Evaluate(4.5f, 0.1f);
    EXPECT_FLOAT_EQ(scope.fade.duration, 123.0f);
}

TEST(CinResCollection, SceneEventsFireOnceOrEveryEvaluationAndUnknownOnesWaitForAListener)
{
    BoundTimeline bound;
    ASSERT_TRUE(bound.Bind(MakeTimeline()));
    for (float time : {0.5f, 1.0f, 1.5f})
        bound.collection.Evaluate(time, 0.0f);
    EXPECT_EQ(bound.Hooked("321g"), 1u);
    EXPECT_EQ(bound.Hooked("avm2"), 3u);
    EXPECT_EQ(bound.Hooked("nneg"), 0u); // a negative duration never fires at the top level

    // Without a listener the unknown code stays unconsumed; a listener that takes it
    // sees it once more, then never again.
    struct Listener : CinematicPlayer {
        std::vector<std::string> texts;
        bool OnCinematicMessage(EntityCinematic*, const char* text) override
        {
            texts.emplace_back(text);
            return true;
        }
    } listener;
    bound.owner.listener = &listener;
    bound.collection.Evaluate(2.0f, 0.0f);
    bound.collection.Evaluate(2.5f, 0.0f);
    ASSERT_EQ(listener.texts.size(), 1u);
    EXPECT_EQ(listener.texts[0], "zzzz:hello");

    // A shot change lets the avatar codes fire again; "321g" stays consumed.
    bound.collection.Evaluate(6.0f, 0.0f);
    EXPECT_EQ(bound.Hooked("321g"), 1u);
    EXPECT_EQ(bound.Hooked("avm2"), 6u);
}

TEST(CinResCollection, EntityActorsBeginOnceAndTakeTheirMessages)
{
    struct Prop : CinematicEntity {
        int begun = 0, posed = 0;
        std::vector<std::string> messages;
        float lastX = 0.0f;
        int32_t GetCinematicState() const override { return 1; }
        void OnCinematicStart(const CinematicPose&, CinResCollection*) override {}
        void BeginCinematic(const CinematicPose&, CinResCollection*, float) override { ++begun; }
        void ApplyCinematicPose(const CinematicPose& pose, CinResCollection*) override
        {
            ++posed;
            lastX = pose.position[0];
        }
        bool OnCinematicMessage(const CinematicMessage& message) override
        {
            messages.emplace_back(message.text);
            return true;
        }
    } prop;
    BoundTimeline bound;
    bound.collection.SetActorResolver([&](const char* name, uint64_t, CinActorSlot& slot) {
        if (std::strcmp(name, "Prop") != 0)
            return false;
        slot.entity = &prop;
        return true;
    });
    ASSERT_TRUE(bound.Bind(MakeTimeline()));
    ASSERT_EQ(bound.collection.GetActorCount(), 1);
    for (float time : {0.0f, 1.5f, 2.0f, 2.5f})
        bound.collection.Evaluate(time, 0.0f);
    EXPECT_EQ(prop.begun, 1);
    EXPECT_EQ(prop.posed, 4);
    EXPECT_FLOAT_EQ(prop.lastX, 1.0f);
    EXPECT_EQ(prop.messages, std::vector<std::string>{"ptof"});
    EXPECT_TRUE(bound.collection.AreActorsReady());

    bound.collection.Reset();
    EXPECT_FALSE(bound.collection.IsBound());
    EXPECT_EQ(bound.collection.GetActorCount(), 0);
    EXPECT_EQ(bound.collection.GetConsumedCount(), 0u);
}

TEST(CinResCollection, TrafficCarNamesPickTheirModel)
{
    struct Case {
        const char* name;
        int32_t model;
    } cases[] = {{"TRAFFICCAR", 2010}, {"TRAFFICCAR_0", 2010}, {"TRAFFICCAR_A_1042", 1042}, {"TRAFFICCAR_", 2010}};
    for (const Case& c : cases)
        EXPECT_EQ(CinTrafficCarModel(c.name), c.model) << c.name;
}

TEST(CinResCollection, SecondValueOffsetRuleIsRead)
{
    TimelineSpec t = MakeTimeline();
    // Two keys with flags bit 0: values at 12 + 2 x (2 + 4) = 24, right after the times.
    t.scene.media[0].tracks[0] =
        CinTrack(kTrackPosition, 1, {0.0f, 10.0f}, {CinVec3Key(0, 5, 0), CinVec3Key(10, 5, 0)}, 1);
    BoundTimeline bound;
    ASSERT_TRUE(bound.Bind(t));
    bound.collection.Evaluate(5.0f, 0.0f);
    EXPECT_NEAR(bound.collection.GetView().eye[0], 5.0f, 1e-4f);
    EXPECT_NEAR(bound.collection.GetView().eye[1], 5.0f, 1e-4f);
}

TEST(CinResCollection, IntroPartsStoreOnlyInsideTheirCar)
{
    struct Case {
        const char* name;
        int32_t wheels, total, index;
    } cases[] = {{"Bike_Disc_FL", 2, 8, 0},  {"Bike_Disc_RR", 2, 8, 1},  {"Car_Fork_RR", 4, 8, 7},
                 {"Car_Disc_FR", 4, 8, 1},   {"Car_Disc_RL", 4, 8, 2},   {"Car_Fork_RR", 4, 7, -1},
                 {"Bike_Disc_RR", 1, 8, -1}, {"Bike_Disc_RR", 0, 8, -1}, {"Car_Fork_RR", 64, 40, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(CinIntroPartIndex(c.name, c.wheels, c.total), c.index) << c.name << " " << c.wheels;

    CinIntroCarRecord record;
    record.partTotal = 2;
    const float matrix[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 5, 6, 7, 1};
    EXPECT_FALSE(CinStoreIntroPart(record, "Bike_Fork_RR", 2, matrix)); // index 5: refused, counted
    EXPECT_TRUE(CinStoreIntroPart(record, "Bike_Disc_RR", 2, matrix));
    EXPECT_EQ(record.arrivals, 2);
    EXPECT_TRUE(record.stored[1]);
    EXPECT_FALSE(record.stored[0]);
    EXPECT_FLOAT_EQ(record.parts[1][12], 5.0f);
}

TEST(CinResCollection, TheViewMovesTheCinematicCamera)
{
    CameraGame camera;
    BoundTimeline bound;
    bound.collection.SetCamera(&camera);
    ASSERT_TRUE(bound.Bind(MakeTimeline()));
    bound.collection.Evaluate(2.5f, 0.0f);
    EXPECT_FLOAT_EQ(camera.relPosition.x, 2.5f);
    EXPECT_FLOAT_EQ(camera.relTarget.z, 1.0f);
    EXPECT_GE(camera.fov, 50.0f * 0.017453292f - 1e-6f); // widened for a narrower screen
    // The camera-less owner binds no camera media: its view is never evaluated.
    BoundTimeline cameraLess;
    cameraLess.owner.recordFlags32 |= CinResCollection::kOwnerCameraLess;
    ASSERT_TRUE(cameraLess.Bind(MakeTimeline()));
    cameraLess.collection.Evaluate(2.5f, 0.0f);
    EXPECT_FALSE(cameraLess.collection.GetView().valid);
}

TEST(CinResCollection, ClipPresetsFillTheCameraPairs)
{
    CameraGame camera;
    CinResCollection collection;
    collection.SetCamera(&camera);
    collection.ApplyClipPreset(CinResCollection::kClipVeryNear);
    EXPECT_FLOAT_EQ(collection.GetFirstClip().nearPlane, 0.01f);
    EXPECT_GT(collection.GetFirstClip().farPlane, 0.0f); // the renderer's far plane
    EXPECT_FLOAT_EQ(camera.near, 0.01f);
    collection.SetClipOverride(true);
    EXPECT_FLOAT_EQ(collection.GetFirstClip().nearPlane, 100.0f);
    EXPECT_FLOAT_EQ(collection.GetFirstClip().farPlane, 40000.0f);
    EXPECT_FLOAT_EQ(collection.GetSecondClip().nearPlane, 0.1f);
    EXPECT_FLOAT_EQ(camera.indoorNear, 0.1f);
    collection.SetClipOverride(false);
    EXPECT_FLOAT_EQ(collection.GetFirstClip().nearPlane, 0.1f);
}

TEST(CinResCollection, MusicCodesPlayAndStopTheOwnersMusic)
{
    struct Sound : CinematicMusicSound {
        const AudioSampleData* GetSample() const override { return nullptr; }
    } left, right;
    CinematicMusicEmitter music(&left, &right);
    EXPECT_FALSE(music.IsAttached()); // no cinematics service: silent
    TimelineSpec t = MakeTimeline();
    t.block.refs.push_back({kRefEvent, false, 0, true, "pllo"});
    t.block.refs.push_back({kRefEvent, false, 0, true, "stop"});
    t.block.eventTracks.push_back(CinTrack(kTrackEvent, 0, {0.0f}, {CinEventKey(5, 3.0f)}));
    t.block.eventTracks.push_back(CinTrack(kTrackEvent, 0, {3.0f}, {CinEventKey(6, 1.0f)}));
    BoundTimeline bound;
    bound.collection.SetMusicEmitter(&music);
    ASSERT_TRUE(bound.Bind(t));
    bound.collection.Evaluate(1.0f, 0.0f);
    EXPECT_TRUE(music.IsPlaying());
    EXPECT_TRUE(music.IsLooping());
    bound.collection.Evaluate(3.5f, 0.0f);
    EXPECT_FALSE(music.IsPlaying());
    music.SetPaused(false, 0.0f); // un-pausing a stopped pair does nothing
    EXPECT_FALSE(music.IsPlaying());
    music.Release();
    music.Release();
}

TEST(CinResCollection, ActorNamesBindByTheFirstMatchingRule)
{
    using B = CinActorBinding;
    struct Case {
        const char* name;
        bool placed, intro;
        B binding;
    } cases[] = {{"Pietonne01", false, false, B::kPedestrianFemale},
                 {"Pieton02", false, false, B::kPedestrianMale},
                 {"Enfant", false, false, B::kPedestrianMale},
                 {"Avatar", false, false, B::kPlayerAvatar},
                 {"Avatar_Dance", false, false, B::kUnimplementedAvatar},
                 {"AvatarM_Intro", true, true, B::kIntroAvatar},
                 {"AvatarM_Intro", false, false, B::kNamedAvatar},
                 {"CONVOY_02", false, false, B::kConvoy},
                 {"BigSeller", false, false, B::kSeller},
                 {"BigSeller", true, false, B::kNone}, // prefix only in placed mode
                 {"Seller2", true, false, B::kSeller},
                 {"phone", false, false, B::kPhone},
                 {"PLAYER_CAR_2", false, false, B::kPlayerCar},
                 {"TRAFFICCAR_12", false, false, B::kTrafficCar},
                 {"X_D_CAR0", false, true, B::kIntroCar},
                 {"X_D_CAR0", false, false, B::kNone},
                 {"Bike_Fork_FL", false, true, B::kIntroPart},
                 {"PLANE01", false, false, B::kPlane}};
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyCinActorName(c.name, c.placed, c.intro), c.binding) << c.name;
    EXPECT_EQ(CinActorKindOf(B::kPlayerCar), CinActorSlot::kKindPlayerCar);
    EXPECT_EQ(CinActorKindOf(B::kSeller), CinActorSlot::kKindEntity);
}

TEST(CinResCollection, DepthOfFieldAndRadialBlurGoToTheCameraAndThePostEffects)
{
    testsupport::CameraServiceScope camera;
    {
        testsupport::StderrLog quiet;
        camera->Init(nullptr);
    }
    testsupport::CameraDbSpec spec;
    testsupport::CameraRecordSpec view0;
    view0.type = 0;
    view0.name = "VIEW0";
    spec.cycle = {0};
    spec.groups = {{9997, std::nullopt, {view0}}};
    const std::vector<uint8_t> image = testsupport::WriteCameraDb(spec);
    ASSERT_TRUE(camera->UseDatabase(image.data(), image.size()));
    GSPostFX* savedPostFX = gpPostFX;
    GSPostFX postFX;
    gpPostFX = &postFX;

    for (const char* blur : {"rbon:35", "rbon", "rbof"}) {
        TimelineSpec t = MakeTimeline();
        t.block.refs[kRef321g].text = "dof1:1.5:2:3";
        t.block.refs[kRefUnknown].text = blur;
        BoundTimeline bound;
        ASSERT_TRUE(bound.Bind(t));
        camera->viewFlags &= uint8_t(~GSCamera::kViewKeepRadialBlur);
        postFX.radialBlurStrength = 0.0f;
        bound.collection.Evaluate(0.5f, 0.0f);
        const CameraGame* view = camera->FindCamera(0, nullptr);
        ASSERT_NE(view, nullptr);
        EXPECT_FLOAT_EQ(view->depthOfField[0], 1.5f);
        EXPECT_FLOAT_EQ(view->depthOfField[2], 3.0f);
        const bool on = blur[2] == 'o' && blur[3] == 'n';
        EXPECT_EQ((camera->viewFlags & GSCamera::kViewKeepRadialBlur) != 0, on) << blur;
        EXPECT_FLOAT_EQ(postFX.radialBlurStrength, !on ? 0.0f : std::strlen(blur) > 4 ? 35.0f : 20.0f) << blur;
    }
    gpPostFX = savedPostFX;
    camera->Release();
}

namespace {

// One ten-second shot of a scene whose "PLAYER_CAR" drives along x from 0 to 10 and is told
// "moon" at 1 s, "opdl:0.5" at 2 s and "rspo" at 4 s.
// The block's one scene under one shot of the whole length.
void AddOneShot(TimelineSpec& t, float length)
{
    t.block.duration = length;
    t.block.scenes = {{1, 0}};
    CinShotSpec shot;
    shot.length = length;
    shot.camera = kCamId;
    shot.end = length;
    t.block.shotTracks.push_back(CinTrack(0, 1, {0.0f}, {CinShotKey(shot)}));
}

TimelineSpec MakePlayerCarTimeline()
{
    TimelineSpec t;
    CinMediaSpec car;
    car.name = "PLAYER_CAR";
    car.tracks.push_back(CinTrack(kTrackPosition, 1, {0.0f, 10.0f}, {CinVec3Key(0, 1, 0), CinVec3Key(10, 1, 0)}));
    car.tracks.push_back(CinTrack(kTrackEvent, 0, {1.0f}, {CinEventKey(0, 20.0f)}));
    car.tracks.push_back(CinTrack(kTrackEvent, 0, {2.0f}, {CinEventKey(1, 20.0f)}));
    car.tracks.push_back(CinTrack(kTrackEvent, 0, {4.0f}, {CinEventKey(2, 0.5f)}));
    t.scene.media = {car};
    t.scene.refs = {{kRefEvent, false, 0, true, "moon"},
                    {kRefEvent, false, 0, true, "opdl:0.5"},
                    {kRefEvent, false, 0, true, "rspo"}};
    AddOneShot(t, 10.0f);
    t.block.refs = {{0, false, 0, true, "scene01"}};
    t.block.sceneSpecs = {&t.scene};
    return t;
}

} // namespace

TEST(CinResCollection, ThePlayerCarIsKeyframedAlongItsPathAndGivenBackDynamic)
{
    KeyframeCar car;
    ASSERT_TRUE(car.ready);
    // What the driving left on the car: a running engine, a braked wheel, a hold request.
    PhysicsVehicle& vehicle = car.vehicle;
    vehicle.model.drivetrain.engine.stage = EngineStage::Running;
    vehicle.model.wheels[0].brakeTorque = 100.0f;
    vehicle.inputOverrideMode = 3;
    vehicle.overrideLock = 1;
    MngShadow shadow;
    gpMngShadow = &shadow;
    MngWorld world;
    world.follow = 1;
    gpMngWorld = &world;
    StderrLog log;
    LogSetVerbose(true);

    BoundTimeline bound;
    bound.collection.SetPlayerCar(&car.car);
    ASSERT_TRUE(bound.Bind(MakePlayerCarTimeline()));
    ASSERT_EQ(bound.collection.GetActorCount(), 1); // the media reuses the handed-over slot
    EXPECT_EQ(bound.collection.GetActor(0).kind, CinActorSlot::kKindPlayerCar);
    // Where the car stood, as its body is displayed (below the chassis by the ride height).
    EXPECT_FLOAT_EQ(bound.collection.GetActor(0).bodyDisplay[13], vehicle.bodyDisplay.row[3].y);
    EXPECT_LT(vehicle.bodyDisplay.row[3].y, 5.0f);

    bound.collection.Evaluate(0.0f, 0.0f);
    EXPECT_TRUE(bound.collection.IsPlayerCarInCinematicMode());
    EXPECT_EQ(car.Motion(), EMotionType::Kinematic);
    EXPECT_FLOAT_EQ(car.Position().x, 0.0f);
    EXPECT_FLOAT_EQ(car.Position().y, 1.0f);
    // Detached: unshaped pedals, no stop or hold asked; the wheels and the engine start afresh.
    EXPECT_TRUE(vehicle.directPedals);
    EXPECT_EQ(vehicle.inputOverrideMode, 0);
    EXPECT_EQ(vehicle.overrideLock, 0);
    EXPECT_EQ(vehicle.model.wheels[0].brakeTorque, 0.0f);
    EXPECT_EQ(vehicle.model.drivetrain.engine.stage, EngineStage::Off);
    // One evaluation a second: the body moves at the path's 1 m/s; "moon" runs the engine.
    for (float time : {1.0f, 2.0f, 3.0f})
        bound.collection.Evaluate(time, 1.0f);
    EXPECT_FLOAT_EQ(car.Position().x, 3.0f);
    EXPECT_NEAR(vehicle.GetLinearVelocity().x, 1.0f, 1e-4f);
    EXPECT_EQ(vehicle.model.drivetrain.engine.stage, EngineStage::Running);
    EXPECT_TRUE(vehicle.model.drivetrain.engine.ignitionRequest);
    EXPECT_FLOAT_EQ(bound.collection.GetActor(0).bodyDisplay[12], 3.0f);
    // The shadow follows the car; the world manager stops following while it is placed.
    EXPECT_TRUE(shadow.GetFlags() & MngShadow::kFlagFocusOverride);
    EXPECT_FLOAT_EQ(shadow.GetFocus().x, 3.0f);
    EXPECT_EQ(world.follow, 0);
    // "moon" is taken; a door code without a door controller is refused and stays open.
    EXPECT_EQ(bound.collection.GetActor(0).engineState, 1);
    EXPECT_EQ(bound.collection.GetConsumedCount(), 1u);
    MngShowCaseCarControl doors;
    bound.collection.SetDoorController(&doors);
    bound.collection.Evaluate(3.5f, 0.0f);
    // "opdl:0.5": the left door runs open over half a second from its starting state.
    EXPECT_EQ(doors.doors[0].target, 1);
    EXPECT_FLOAT_EQ(doors.doors[0].time, 0.0f);
    EXPECT_FLOAT_EQ(doors.doors[0].duration, 0.5f);
    EXPECT_EQ(doors.doors[1].target, 0);
    EXPECT_EQ(bound.collection.GetConsumedCount(), 2u);
    // "rspo" makes the next placement a cut; the placement of that evaluation takes it and
    // leaves the car at rest there.
    bound.collection.Evaluate(4.0f, 0.5f);
    EXPECT_FALSE(bound.collection.IsCutPending());
    EXPECT_FLOAT_EQ(car.Position().x, 4.0f);
    EXPECT_FLOAT_EQ(vehicle.GetLinearVelocity().x, 0.0f);

    bound.collection.Reset();
    EXPECT_FALSE(bound.collection.IsPlayerCarInCinematicMode());
    EXPECT_EQ(car.Motion(), EMotionType::Dynamic);
    EXPECT_FALSE(vehicle.directPedals);
    EXPECT_EQ(world.follow, 1);
    EXPECT_FALSE(shadow.GetFlags() & MngShadow::kFlagFocusOverride);
    LogSetVerbose(false);
    const std::string text = log.Stop();
    EXPECT_NE(text.find("PLAYER_CAR: entered cinematic mode (driving input detached)"), std::string::npos);
    EXPECT_NE(text.find("PLAYER_CAR: left cinematic mode (driving input restored)"), std::string::npos);
    gpMngWorld = nullptr;
    gpMngShadow = nullptr;
}

TEST(CinResCollection, TheDoorControllerTakesThePlayerCarAndLetsItGoAtTheEnd)
{
    KeyframeCar car;
    ASSERT_TRUE(car.ready);
    testsupport::FakeVehicleDisplay display;
    car.car.display = &display;
    MngShowCaseCarControl doors;
    doors.doors[1].SetAtRest(1);

    for (const char* code : {"opdl:0.5", "opwa:0"}) {
        TimelineSpec timeline = MakePlayerCarTimeline();
        timeline.scene.refs[1].text = code;
        BoundTimeline bound;
        bound.collection.SetDoorController(&doors);
        bound.collection.SetPlayerCar(&car.car);
        ASSERT_TRUE(bound.Bind(timeline));
        // Window codes mark the cinematic only while a scene mode runs.
        EXPECT_FALSE(bound.collection.UsesWindows()) << code;
        bound.collection.Evaluate(0.0f, 0.0f);
        // The first evaluation binds the car's display and shuts what was open.
        EXPECT_EQ(doors.GetCar(), &display) << code;
        EXPECT_EQ(doors.doors[1].target, 0) << code;
        bound.collection.Evaluate(2.0f, 0.0f);
        if (code[2] == 'w') {
            // Duration 0: both windows are down at once.
            EXPECT_EQ(doors.windows[0].target, 1);
            EXPECT_EQ(doors.windows[1].target, 1);
            EXPECT_FLOAT_EQ(doors.windows[1].Shown(), 1.0f);
        } else {
            EXPECT_EQ(doors.doors[0].target, 1);
            EXPECT_EQ(doors.windows[0].target, 0);
        }
        bound.collection.Reset();
        EXPECT_EQ(doors.GetVehicle(), nullptr) << code;
        EXPECT_EQ(doors.doors[0].target, 0) << code;
    }
}

TEST(CinResCollection, ActorsSnapToTheGroundTheBodiesOrTheHeightMapFind)
{
    KeyframeCar world; // a physics service; its car stands at x = 0
    ASSERT_TRUE(world.ready);
    BodyCreationSettings s;
    s.shape = Shape::CreateBox(Vec4{5, 1, 5, 0});
    s.position = Vec4{30, 1, 0, 0}; // top at 2
    s.motionType = EMotionType::Static;
    world.System().CreateAndAddBody(s, EActivation::DontActivate);

    struct Case {
        float x, y;
        bool physics;
        float expectedY;
    } cases[] = {
        {30.0f, 3.0f, true, 2.0f},   // onto the box
        {30.0f, 3.0f, false, 3.0f},  // no height map resident: stays
        {80.0f, 3.0f, true, 3.0f},   // nothing under it: stays
    };
    for (const Case& c : cases) {
        Entity actor;
        actor.world.row[3] = Vec4{c.x, c.y, 1.0f, 1.0f};
        CinResCollection::SnapActorToGround(actor, false, c.physics);
        EXPECT_FLOAT_EQ(actor.world.row[3].y, c.expectedY) << c.x << " " << c.physics;
        EXPECT_FLOAT_EQ(actor.world.row[3].x, c.x);
    }
}

TEST(CinResCollection, APlaneActorPlacesItsSceneEntity)
{
    TimelineSpec t = MakePlayerCarTimeline();
    t.scene.media[0].name = "PLANE_A";
    t.block.sceneSpecs = {&t.scene};
    Entity plane;
    BoundTimeline bound;
    bound.collection.SetActorResolver([&](const char*, uint64_t, CinActorSlot& slot) {
        slot.sceneEntity = &plane;
        return true;
    });
    ASSERT_TRUE(bound.Bind(t));
    ASSERT_EQ(bound.collection.GetActorCount(), 1);
    EXPECT_EQ(bound.collection.GetActor(0).kind, CinActorSlot::kKindPlane);
    bound.collection.Evaluate(2.5f, 0.0f);
    EXPECT_FLOAT_EQ(plane.world.row[3].x, 2.5f);
    EXPECT_FLOAT_EQ(plane.world.row[3].y, 1.0f);
    // A plane takes no messages.
    EXPECT_EQ(bound.collection.GetConsumedCount(), 0u);
}

TEST(CinResCollection, APlaneActorIsTheEntityItsCinematicDrivesPlacedByTheRoot)
{
    TimelineSpec t = MakePlayerCarTimeline();
    t.scene.media[0].name = "PLANE_A";
    t.block.sceneSpecs = {&t.scene};
    Entity plane;
    BoundTimeline bound;
    bound.owner.drivenEntity = &plane;
    // The root turns the authored +x onto -z and moves it to (100, 20, 50).
    const float root[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 100, 20, 50, 1};
    bound.collection.SetRootTransform(root);
    ASSERT_TRUE(bound.Bind(t));
    ASSERT_EQ(bound.collection.GetActorCount(), 1);
    EXPECT_EQ(bound.collection.GetActor(0).sceneEntity, &plane);
    bound.collection.Evaluate(2.5f, 0.0f);
    EXPECT_FLOAT_EQ(plane.world.row[3].x, 100.0f);
    EXPECT_FLOAT_EQ(plane.world.row[3].y, 21.0f);
    EXPECT_FLOAT_EQ(plane.world.row[3].z, 47.5f);

    // Without an entity to drive the actor stays unbound.
    BoundTimeline none;
    ASSERT_TRUE(none.Bind(t));
    EXPECT_EQ(none.collection.GetActorCount(), 0);
}

namespace {

// The player-car timeline's car as the intro display car "S_D_CAR0" (without messages),
// followed by part actors.
TimelineSpec MakeIntroCarTimeline(const std::vector<CinMediaSpec>& parts)
{
    TimelineSpec t = MakePlayerCarTimeline();
    t.scene.media[0].name = "S_D_CAR0";
    t.scene.media[0].tracks.resize(1);
    t.scene.media.insert(t.scene.media.end(), parts.begin(), parts.end());
    return t;
}

// Binds the "_D_CAR" actor to the test car and every other actor as one of its parts.
void ResolveIntroCar(BoundTimeline& bound, KeyframeCar& car, CinIntroCarRecord& record, int32_t partTotal)
{
    record.partTotal = partTotal;
    record.car = &car.car;
    bound.collection.SetActorResolver([&car, &record](const char* name, uint64_t, CinActorSlot& slot) {
        const bool isCar = std::strstr(name, "_D_CAR") != nullptr;
        slot.kind = isCar ? CinActorSlot::kKindIntroCar : CinActorSlot::kKindIntroPart;
        slot.car = isCar ? &car.car : nullptr;
        slot.introCar = &record;
        return true;
    });
}

} // namespace

TEST(CinResCollection, AnIntroCarWaitsForItsPartsThenIsKeyframedEveryFrame)
{
    KeyframeCar car;
    ASSERT_TRUE(car.ready);
    std::vector<CinMediaSpec> parts;
    for (const char* part : {"S_Disc_FL", "S_Disc_FR"}) {
        CinMediaSpec media;
        media.name = part;
        media.tracks.push_back(CinTrack(kTrackPosition, 1, {0.0f}, {CinVec3Key(0, 0.3f, 1)}));
        parts.push_back(media);
    }
    TimelineSpec t = MakeIntroCarTimeline(parts);
    t.block.sceneSpecs = {&t.scene};
    CinIntroCarRecord record;
    BoundTimeline bound;
    ResolveIntroCar(bound, car, record, 2);
    ASSERT_TRUE(bound.Bind(t));
    ASSERT_EQ(bound.collection.GetActorCount(), 3);

    for (float time : {2.0f, 6.0f}) {
        bound.collection.Evaluate(time, 0.0f);
        EXPECT_EQ(car.Motion(), EMotionType::Kinematic);
        EXPECT_FLOAT_EQ(car.Position().x, time);
        EXPECT_EQ(record.arrivals, 0); // counted afresh for the next frame
        EXPECT_FALSE(record.posePending);
    }
    EXPECT_TRUE(record.stored[0] && record.stored[1]);
    EXPECT_FLOAT_EQ(record.parts[1][13], 0.3f);
}

TEST(CinResCollection, AnIntroCarShowsItsDiscAndForkPartsOnItsWheels)
{
    KeyframeCar car;
    ASSERT_TRUE(car.ready);
    // Each part rides along with the car, 1 m to its side and at its own height; only the
    // front wheels have fork parts.
    const char* names[] = {"S_Disc_FL", "S_Disc_FR", "S_Disc_RL", "S_Disc_RR", "S_Fork_FL", "S_Fork_FR"};
    std::vector<CinMediaSpec> parts;
    for (int32_t i = 0; i < 6; ++i) {
        CinMediaSpec media;
        media.name = names[i];
        const float h = 0.1f * float(i + 1);
        media.tracks.push_back(CinTrack(kTrackPosition, 1, {0.0f, 10.0f}, {CinVec3Key(0, h, 1), CinVec3Key(10, h, 1)}));
        parts.push_back(media);
    }
    TimelineSpec t = MakeIntroCarTimeline(parts);
    t.block.sceneSpecs = {&t.scene};
    CinIntroCarRecord record;
    BoundTimeline bound;
    ResolveIntroCar(bound, car, record, 6);
    ASSERT_TRUE(bound.Bind(t));

    const PhysicsVehicle& vehicle = car.vehicle;
    bound.collection.Evaluate(2.0f, 0.0f);
    bound.collection.Evaluate(3.0f, 1.0f);
    EXPECT_EQ(car.Motion(), EMotionType::Kinematic);
    ASSERT_TRUE(vehicle.givenWheelPoses);
    for (int32_t i = 0; i < 4; ++i) {
        // The first poses go to the wheels' discs, the second to their carriers: wheel i's
        // disc is part i, its fork part 4 + i, or the disc where the wheel has no fork part.
        const float fork = i < 2 ? 0.1f * float(i + 5) : 0.1f * float(i + 1);
        EXPECT_FLOAT_EQ(vehicle.givenWheelPose[1][i].row[3].y, 0.1f * float(i + 1)) << names[i];
        EXPECT_FLOAT_EQ(vehicle.givenWheelPose[0][i].row[3].y, fork) << names[i];
        EXPECT_FLOAT_EQ(vehicle.givenWheelPose[1][i].row[3].x, 3.0f) << names[i];
        EXPECT_FLOAT_EQ(vehicle.givenWheelPose[0][i].row[3].x, 3.0f) << names[i];
    }
    // The pose is the display's: the car is drawn on the path while its body stays put.
    EXPECT_FLOAT_EQ(vehicle.pose.row[3].x, 3.0f);
    EXPECT_FLOAT_EQ(bound.collection.GetActor(0).bodyDisplay[12], 3.0f);
    EXPECT_FLOAT_EQ(car.Position().x, 0.0f);
}

TEST(CinResCollection, CarMessagesHandTheCarToTheAiAndBackAndSwitchTheEngine)
{
    KeyframeCar car;
    ASSERT_TRUE(car.ready);
    TimelineSpec t = MakePlayerCarTimeline();
    t.scene.refs = {{kRefEvent, false, 0, true, "ctia"},
                    {kRefEvent, false, 0, true, "ctci"},
                    {kRefEvent, false, 0, true, "moof"}};
    t.block.sceneSpecs = {&t.scene};
    BoundTimeline bound;
    bound.collection.SetPlayerCar(&car.car);
    ASSERT_TRUE(bound.Bind(t));
    bound.collection.Evaluate(0.5f, 0.0f);
    EXPECT_TRUE(bound.collection.IsPlayerCarInCinematicMode());
    bound.collection.Evaluate(1.5f, 0.0f); // "ctia": the car leaves the cinematic
    EXPECT_FALSE(bound.collection.IsPlayerCarInCinematicMode());
    bound.collection.Evaluate(2.5f, 0.0f); // "ctci": and comes back
    EXPECT_TRUE(bound.collection.IsPlayerCarInCinematicMode());
    const VehicleEngine& engine = car.vehicle.model.drivetrain.engine;
    car.vehicle.model.drivetrain.engine.stage = EngineStage::Running;
    bound.collection.Evaluate(4.1f, 0.0f);
    EXPECT_EQ(bound.collection.GetActor(0).engineState, 0);
    EXPECT_EQ(bound.collection.GetConsumedCount(), 3u);
    // "moof": the keyframed car's engine is off at once and asked to stay off.
    EXPECT_EQ(engine.stage, EngineStage::Off);
    EXPECT_FALSE(engine.ignitionRequest);
    // Released, the car is given back with its engine restored: running, no stop pending.
    bound.collection.ReleaseActor(0);
    EXPECT_FALSE(bound.collection.IsPlayerCarInCinematicMode());
    EXPECT_EQ(car.Motion(), EMotionType::Dynamic);
    EXPECT_EQ(bound.collection.GetActor(0).engineState, 2);
    EXPECT_EQ(engine.stage, EngineStage::Running);
    EXPECT_TRUE(engine.ignitionRequest);
    EXPECT_FALSE(engine.stopRequest);
    EXPECT_GE(engine.speed, engine.idleSpeed);
}

TEST(CinResCollection, TheAiPoolHoldsThePlayerCarFromCtiaToCtciOrTheRelease)
{
    KeyframeCar car;
    ASSERT_TRUE(car.ready);
    GSAI* saved = gpAI;
    auto ai = std::make_unique<GSAI>();
    const AiPool& pool = ai->pool;
    TimelineSpec t = MakePlayerCarTimeline();
    t.scene.refs = {{kRefEvent, false, 0, true, "ctia"},
                    {kRefEvent, false, 0, true, "ctci"},
                    {kRefEvent, false, 0, true, "ctia"}};
    t.block.sceneSpecs = {&t.scene};
    BoundTimeline bound;
    bound.collection.SetPlayerCar(&car.car);
    ASSERT_TRUE(bound.Bind(t));
    bound.collection.Evaluate(0.5f, 0.0f);
    EXPECT_EQ(car.car.aiVehicle, nullptr);

    // "ctia": a cinematic vehicle of the pool holds the car.
    bound.collection.Evaluate(1.5f, 0.0f);
    ASSERT_NE(car.car.aiVehicle, nullptr);
    EXPECT_EQ(car.car.aiVehicle->kind, AiVehicle::kKindCinematic);
    EXPECT_EQ(bound.collection.GetActor(0).aiVehicle, car.car.aiVehicle);
    EXPECT_EQ(pool.VehicleCount(), 1);

    // "ctci": the pool lets it go and the cinematic has the car again, in control state 2.
    LogSetVerbose(true);
    StderrLog log;
    bound.collection.Evaluate(2.5f, 0.0f);
    const std::string text = log.Stop();
    LogSetVerbose(false);
    EXPECT_NE(text.find("AI vehicle removed: RemoveCinematic"), std::string::npos) << text;
    EXPECT_EQ(car.car.aiVehicle, nullptr);
    EXPECT_EQ(bound.collection.GetActor(0).aiVehicle, nullptr);
    EXPECT_EQ(pool.VehicleCount(), 0);
    EXPECT_EQ(car.vehicle.controlState, 2);
    EXPECT_TRUE(bound.collection.IsPlayerCarInCinematicMode());

    // Taken over again, the release gives it back.
    bound.collection.Evaluate(4.1f, 0.0f);
    ASSERT_NE(car.car.aiVehicle, nullptr);
    bound.collection.ReleaseActor(0);
    EXPECT_EQ(car.car.aiVehicle, nullptr);
    EXPECT_EQ(pool.VehicleCount(), 0);
    ai.reset();
    gpAI = saved;
}

namespace {

// A scenario entity of a cinematic's bank: its record holds the type code.
struct BankActor {
    uint8_t recordBytes[52] = {}; // a record header
    Entity entity;
    BankActor(uint32_t type, const char* name, uint8_t recordFlags = 0)
    {
        std::memcpy(recordBytes, &type, 4);
        entity.record = recordBytes;
        entity.name = name;
        entity.recordFlags = recordFlags;
    }
};

constexpr uint64_t kPropKey = 0x1111, kCopKey = 0x2222, kMicKey = 0x3333, kAvatarKey = 0x4444;

// Actors "Prop" and "Cop" bound by their keys, the scene's "glass", and the listener on the
// microphone "Mic1" for the first second, then on a name the bank lacks.
TimelineSpec MakeSceneActorTimeline()
{
    TimelineSpec t;
    CinMediaSpec prop;
    prop.name = "Prop";
    prop.key = kPropKey;
    prop.tracks.push_back(CinTrack(kTrackPosition, 1, {0.0f}, {CinVec3Key(1, 2, 3)}));
    prop.tracks.push_back(CinTrack(kTrackVisibility, 0, {0.0f}, {CinByteKey(0)}));
    CinMediaSpec cop = prop;
    cop.name = "Cop";
    cop.key = kCopKey;
    CinMediaSpec glass = prop;
    glass.name = "glass";
    glass.key = 0;
    t.scene.media = {prop, cop, glass};
    AddOneShot(t, 4.0f);
    t.block.eventTracks.push_back(CinTrack(kTrackEvent, 0, {0.0f, 1.0f}, {CinEventKey(1, 1.0f), CinEventKey(2, 1.0f)}));
    t.block.refs = {{0, false, 0, true, "scene01"},
                    {kRefEvent, false, 0, true, "chmi:Mic1"},
                    {kRefEvent, false, 0, true, "chmi:Nobody"}};
    t.block.sceneSpecs = {&t.scene};
    return t;
}

} // namespace

TEST(CinResCollection, BankEntitiesBindByKeyJoinTheSceneAndTheMicrophoneHears)
{
    MngActorWorld sceneActors;
    Entity sceneGlass;
    sceneGlass.name = "glass";
    ASSERT_TRUE(sceneActors.AddEntity(&sceneGlass));
    BankActor prop(0x50524F50, "Prop", Entity::kRecordSceneActor);
    BankActor cop(Entity::kTypePosCam, "Cop", Entity::kRecordSceneActor);
    BankActor mic(Entity::kTypeMicrophone, "Mic1");
    mic.entity.world.row[3] = Vec4{7, 8, 9, 1};
    ScenaricBank bank;
    bank.state = ScenaricBank::kReady;
    testsupport::SetArrayElements(bank.entities, {{kPropKey, &prop.entity}, {kCopKey, &cop.entity}, {kMicKey, &mic.entity}});
    GSAudio audio;
    gpAudio = &audio;

    BoundTimeline bound;
    bound.owner.scenarioBank = &bank;
    ASSERT_TRUE(bound.Bind(MakeSceneActorTimeline()));
    // The police car template binds nothing; the prop is the bank's entity, "glass" the scene's.
    ASSERT_EQ(bound.collection.GetActorCount(), 2);
    EXPECT_EQ(bound.collection.GetActor(0).entity, &prop.entity);
    EXPECT_EQ(bound.collection.GetActor(1).entity, &sceneGlass);

    bound.collection.Evaluate(0.5f, 0.0f);
    // The prop began once: it acts in the scene, hidden by its pose and placed.
    EXPECT_EQ(sceneActors.FindByName("Prop"), &prop.entity);
    EXPECT_FALSE(prop.entity.IsVisible());
    EXPECT_FLOAT_EQ(prop.entity.world.row[3].y, 2.0f);
    EXPECT_FALSE(audio.listenerFollowsCamera);
    EXPECT_FLOAT_EQ(gAudioListener.position[2], 9.0f);
    bound.collection.Evaluate(1.5f, 0.0f);
    EXPECT_TRUE(audio.listenerFollowsCamera);

    bound.collection.Reset();
    EXPECT_EQ(sceneActors.FindByName("Prop"), nullptr);
    EXPECT_EQ(sceneActors.FindByName("glass"), &sceneGlass); // not this cinematic's to take away
    // An entity the scene already had stays there after the playback.
    ASSERT_TRUE(sceneActors.AddEntity(&prop.entity));
    {
        BoundTimeline replay;
        replay.owner.scenarioBank = &bank;
        ASSERT_TRUE(replay.Bind(MakeSceneActorTimeline()));
        replay.collection.Evaluate(0.5f, 0.0f);
        replay.collection.Reset();
    }
    EXPECT_TRUE(sceneActors.Contains(&prop.entity));
    ASSERT_TRUE(sceneActors.RemoveEntity(&prop.entity));
    EXPECT_FALSE(prop.entity.HasBegunCinematic());

    // Placed cinematics keep their entities out of the scene; a busy bank lets none in.
    const float root[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (bool placed : {true, false}) {
        BoundTimeline again;
        again.owner.scenarioBank = &bank;
        bank.state = placed ? ScenaricBank::kReady : ScenaricBank::kRequested;
        if (placed)
            again.collection.SetRootTransform(root);
        ASSERT_TRUE(again.Bind(MakeSceneActorTimeline()));
        again.collection.Evaluate(0.5f, 0.0f);
        EXPECT_EQ(sceneActors.FindByName("Prop"), nullptr) << placed;
        again.collection.Reset();
    }
    gpAudio = nullptr;
}

TEST(CinResCollection, ThePlayerAvatarTemplateChangesHandsBetweenPlacedCinematics)
{
    MngLifeSet lifeSets;
    BankActor avatar(Entity::kTypePlayerAvatar, "AvatarTemplate");
    ScenaricBank bank;
    bank.state = ScenaricBank::kReady;
    testsupport::SetArrayElements(bank.entities, {{kPropKey, &avatar.entity}});
    struct StopWatch : CinematicPlayer {
        std::vector<int32_t> events;
        bool OnCinematicEvent(int32_t event, EntityCinematic*) override
        {
            events.push_back(event);
            return true;
        }
    } watch;

    const float root[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    BoundTimeline first;
    first.owner.scenarioBank = &bank;
    first.owner.flags = EntityCinematic::kFlagPlayingBit;
    first.owner.listener = &watch;
    first.collection.SetRootTransform(root);
    ASSERT_TRUE(first.Bind(MakeSceneActorTimeline()));
    EXPECT_EQ(first.collection.GetAvatarCount(), 1);
    EXPECT_EQ(lifeSets.FindCinematicByKey(kPropKey), &first.owner);
    EXPECT_FALSE(lifeSets.AddCinematicKey(kPropKey, &first.owner)); // there already

    // Another cinematic binding the same template stops the one holding it.
    BoundTimeline second;
    second.owner.scenarioBank = &bank;
    ASSERT_TRUE(second.Bind(MakeSceneActorTimeline()));
    EXPECT_EQ(watch.events, std::vector<int32_t>{CinematicPlayer::kEventStopRequested});
    first.owner.Update(nullptr, 0.0f, 0.0);
    EXPECT_EQ(watch.events, (std::vector<int32_t>{CinematicPlayer::kEventStopRequested, CinematicPlayer::kEventStopped}));
    EXPECT_EQ(lifeSets.FindCinematicByKey(kPropKey), nullptr);
    // A cinematic that goes forgets its keys.
    {
        EntityCinematic gone;
        lifeSets.AddCinematicKey(kAvatarKey, &gone);
        EXPECT_EQ(lifeSets.GetKeyCount(), 1u);
    }
    EXPECT_EQ(lifeSets.GetKeyCount(), 0u);
}

TEST(CinResCollection, ScenarioEntitiesTakeOnlyTheirParticleMessages)
{
    Entity entity;
    struct Case {
        const char* text;
        bool taken;
    } cases[] = {{"ptof", true},   {"pton:FX_SMOKE", true /* also without a particle service */},
                 {"pton", false},  {"pton:", false},
                 {"zzzz:1", false}};
    for (const Case& c : cases) {
        CinematicMessage message;
        message.text = c.text;
        EXPECT_EQ(entity.OnCinematicMessage(message), c.taken) << c.text;
    }
    EXPECT_EQ(entity.GetCinematicState(), 1);
    // Avatar types never join the scene's actors; other entities do once per playback.
    BankActor avatar(0x41564154 /* 'AVAT' */, "Hostess", Entity::kRecordSceneActor);
    EXPECT_TRUE(avatar.entity.IsAvatarType());
    EXPECT_FALSE(entity.IsAvatarType());
}

// An animation key's clip is a key reference of the scene; it resolves to the key's place in
// the owner's animation key list, and a key the list lacks to no clip.
TEST(CinResCollection, ClipReferencesResolveToTheOwnersAnimationKeys)
{
    struct Prop : CinematicEntity {
        std::vector<int32_t> clips;
        int32_t GetCinematicState() const override { return 1; }
        void OnCinematicStart(const CinematicPose&, CinResCollection*) override {}
        void ApplyCinematicPose(const CinematicPose& pose, CinResCollection*) override { clips.push_back(pose.clipA); }
    } prop;
    TimelineSpec t = MakeTimeline();
    const float phases[8] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 4.0f};
    t.scene.media[1].tracks.push_back(
        CinTrack(kTrackAnimation, 0, {0.0f, 5.0f}, {CinAnimationKey(1, phases), CinAnimationKey(2, phases)}));
    t.scene.refs.push_back({kRefKey, true, 0x52, false, ""});
    t.scene.refs.push_back({kRefKey, true, 0x99, false, ""});

    ScenaricBank bank;
    bank.version = 32;
    const uint64_t keys[3] = {0x51, 0x52, 0x53};
    BoundTimeline bound;
    bound.owner.scenarioBank = &bank;
    bound.owner.keyCount = 3;
    bound.owner.keyLists[0] = reinterpret_cast<const uint8_t*>(keys);
    bound.collection.SetActorResolver([&](const char* name, uint64_t, CinActorSlot& slot) {
        if (std::strcmp(name, "Prop") != 0)
            return false;
        slot.entity = &prop;
        return true;
    });
    ASSERT_TRUE(bound.Bind(t));
    for (float time : {1.0f, 6.0f})
        bound.collection.Evaluate(time, 0.0f);
    EXPECT_EQ(prop.clips, (std::vector<int32_t>{1, -1}));
    bound.owner.scenarioBank = nullptr;
}
