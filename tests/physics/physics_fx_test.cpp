// The collision effects service over a small effect configuration, a sample bank and the
// fake audio output.
#include "audio/audio_service_fixture.h"
#include "physics/gs_physicsfx.h"
#include "support/bnk_writer.h"
#include "support/memory_bank_files.h"
#include "support/sfx_config_writer.h"
#include "support/wav_writer.h"

#include <cstring>
#include <functional>

namespace {

using testsupport::SfxConfigSpec;
using testsupport::SfxLayer;
using testsupport::SfxPair;
using testsupport::SfxRange;
using testsupport::SfxVariant;

// The volumes are the same for each range, so tests tell ranges apart by sample and energy bounds
// alone.
SfxRange FxTestRange(int32_t sample, float low, float high)
{
    SfxRange r;
    r.sample = sample;
    r.lowEnergy = low;
    r.highEnergy = high;
    r.volumeLow = 0.2f;
    r.volumeHigh = 1.0f;
    return r;
}

// One pair per kind between materials 3 and 5; variant masses 0 to 100 on both sides;
// two ranges [0, 10) and [10, 20) on samples 0 and 1.
SfxConfigSpec FxTestSpec()
{
    SfxConfigSpec spec;
    // The fixture's bank has no absent.wav, which is why two of the three samples are found. The
    // capital in Impact.wav exercises the name matching.
    spec.samples = {"Impact.wav", "scrape.wav", "absent.wav"};
    SfxVariant v;
    v.highMassA = v.highMassB = 100.0f;
    // Both ranges share one layer, so an event's energy picks between them: 5 selects sample 0 and
    // 15 selects sample 1.
    v.layers.push_back(SfxLayer{{FxTestRange(0, 0, 10), FxTestRange(1, 10, 20)}});
    // Kind 1 is left out on purpose of the lookups: the tests use kind 0 for one-shots, kind 2 for
    // looping contacts and kind 1 for a missing pair.
    for (int32_t kind : {0, 2})
        spec.pairs.push_back(SfxPair{3, 5, kind, {v}});
    return spec;
}

// The frame count decides how long a one-shot holds its slot, so callers choose 480 for one that
// ends soon and 48000 * 4 for one that outlasts the test.
std::vector<uint8_t> FxTestWav(uint32_t frames)
{
    testsupport::WavSpec wav;
    wav.samples = testsupport::ToneSamples(frames, 1, 8000.0f, 48);
    return testsupport::WriteWav(wav);
}

// The body pointers serve as identities only. Callers pass addresses of plain ints, so nothing may
// read a Body through them. One mass is used for both sides, and the materials match the pair in
// FxTestSpec.
ContactFXEvent FxTestEvent(const void* a, const void* b, int32_t kind, float energy, float mass = 10.0f)
{
    ContactFXEvent e;
    e.materialA = 3;
    e.materialB = 5;
    e.bodyA = static_cast<const Body*>(a);
    e.bodyB = static_cast<const Body*>(b);
    e.kind = kind;
    e.energy = energy;
    e.massA = e.massB = mass;
    e.normal = Vec4{0, 1, 0, 0};
    return e;
}

// Runs the service against the fake output. A test calls Load once, pushes events and then calls
// Frame, which consumes them and mixes; slots and the log are inspected afterwards.
class PhysicsFXTest : public AudioServiceTest {
protected:
    void SetUp() override
    {
        AudioServiceTest::SetUp();
        // The client has to exist before Load acquires it by this name.
        AddClient("ClientPhysicSFX", "Spatial");
    }

    // Sets up in the order bank, client, configuration, so that sample names in the configuration
    // can be matched against a bank that is already loaded. A caller may replace the second sample
    // to test a damaged one.
    void Load(const SfxConfigSpec& spec, std::vector<uint8_t> secondSample = {})
    {
        if (secondSample.empty())
            secondSample = FxTestWav(480);
        // The entry names differ from the configuration in case, folder and slash direction, so a
        // match must rest on the lower-cased file name. The first sample has 192000 frames,
        // against 480 in the default second one.
        files.files["Samples.bnk"] = testsupport::WriteBnk(
            {{"Sound\\Physics\\IMPACT.WAV", 0, 0, FxTestWav(48000 * 4)}, {"Sound/Physics/scrape.wav", 0, 0, secondSample}});
        ASSERT_TRUE(fx.Load(&files, "Samples.bnk"));
        fx.SetAudioClient(audio->AcquireClient("ClientPhysicSFX"));
        const std::vector<uint8_t> image = testsupport::WriteSfxConfig(spec);
        fx.LoadFromImage(image.data(), uint32_t(image.size()));
    }

    // Updates before mixing, so a sound started by this frame's events is in the block mixed next.
    // The effect clock advances by delta, whatever amount of audio is mixed.
    void Frame(float delta = 0.1f)
    {
        fx.Update(0.0f, delta);
        MixBlocks(1, 256);
    }

    testsupport::MemoryBankFiles files;
    GSPhysicsFX fx;
    // Only the addresses matter: each element stands for one distinct body.
    int bodies[40] = {};
};

TEST_F(PhysicsFXTest, LoadsTheConfigurationAndFindsPairsBothWays)
{
    // Verbose logging is on just around the load, because the summary line is checked at the end.
    LogSetVerbose(true);
    Load(FxTestSpec());
    LogSetVerbose(false);
    ASSERT_TRUE(fx.IsLoaded());
    EXPECT_EQ(fx.GetSampleCount(), 3);
    EXPECT_EQ(fx.GetFoundSampleCount(), 2); // matched by lower-cased file name
    EXPECT_EQ(fx.GetPairEntryCount(), 2);
    // A found pair is reported as its node's offset in the image, which leaves 0 free to mean that
    // there is none.
    EXPECT_NE(fx.FindPair(3, 5, 0), 0u);
    EXPECT_EQ(fx.FindPair(5, 3, 0), fx.FindPair(3, 5, 0));
    EXPECT_EQ(fx.FindPair(3, 5, 1), 0u);
    EXPECT_EQ(fx.FindPair(22, 5, 0), 0u);
    EXPECT_EQ(fx.FindPair(3, 5, 4), 0u);
    EXPECT_TRUE(Logged("Collision FX loaded: 2/3 samples, 2 material pairs, audio client OK"));
}

TEST_F(PhysicsFXTest, MapsSurfaceMaterialsToEffectMaterials)
{
    // The table is not one to one: 15, 18 and 40 all become 6, while 27 and 32 become 15. The last
    // two cases show that surfaces past 47 share its result, 22.
    const std::pair<uint32_t, int32_t> cases[] = {{0, 0},   {13, 13}, {14, 16}, {15, 6},  {17, 14}, {18, 6},
                                                  {27, 15}, {32, 15}, {40, 6},  {41, 7},  {42, 17}, {46, 21},
                                                  {47, 22}, {200, 22}};
    for (const auto& [surface, effect] : cases)
        EXPECT_EQ(GSPhysicsFX::MapMaterial(surface), effect) << surface;
}

TEST_F(PhysicsFXTest, WithoutAPairChunkTheServiceStaysUnloadedSilently)
{
    SfxConfigSpec spec = FxTestSpec();
    spec.withPairChunk = false;
    Load(spec);
    EXPECT_FALSE(fx.IsLoaded());
    EXPECT_FALSE(Logged("Collision FX loaded"));
}

TEST_F(PhysicsFXTest, EnergyAndMassesChooseTheRangeAndVariant)
{
    Load(FxTestSpec());
    // Ranges include their low bound and exclude their high one: 10 falls outside [0, 10) and
    // inside [10, 20). By the same rule 20 in the third event matches neither.
    fx.PushEvent(FxTestEvent(&bodies[0], &bodies[1], 0, 10.0f));         // the second range
    fx.PushEvent(FxTestEvent(&bodies[2], &bodies[3], 0, 5.0f, 500.0f));  // no variant holds 500 kg
    fx.PushEvent(FxTestEvent(&bodies[4], &bodies[5], 0, 20.0f));         // beyond every range
    Frame();
    ASSERT_EQ(fx.CountActiveSlots(), 1);
    // Slot 0 belongs to the first event, since the two rejected ones took no slot.
    const GSPhysicsFX::FXSlot& slot = fx.GetSlot(0);
    ASSERT_TRUE(slot.layers[0].active);
    EXPECT_EQ(slot.event.bodyA, static_cast<const void*>(&bodies[0]));
    // The second range's sample is the short one: the one-shot ends and frees the slot.
    for (int i = 0; i < 5; ++i)
        Frame();
    EXPECT_EQ(fx.CountActiveSlots(), 0);
}

TEST_F(PhysicsFXTest, PushKeepsOneEventPerBodyPairAndPeriod)
{
    Load(FxTestSpec());
    fx.PushEvent(FxTestEvent(&bodies[0], &bodies[1], 0, 1.0f));
    // Bodies and materials are both swapped, so each material stays with its body, and the kind is
    // 2 instead of 0. The pair still counts as already pending: neither the order of the bodies
    // nor the kind makes it a new one.
    ContactFXEvent crossed = FxTestEvent(&bodies[1], &bodies[0], 2, 1.0f);
    std::swap(crossed.materialA, crossed.materialB);
    fx.PushEvent(crossed);
    fx.PushEvent(FxTestEvent(&bodies[0], &bodies[2], 0, 1.0f));
    EXPECT_EQ(fx.GetPendingEventCount(), 2);
    // Bodies 3 to 39 each meet bodies 0 and 1, which offers 37 * 2 = 74 further pairs besides the
    // two pending. The queue has to stop at its capacity instead of writing on.
    for (int i = 3; i < 40; ++i)
        for (int j = 0; j < 2; ++j)
            fx.PushEvent(FxTestEvent(&bodies[i], &bodies[j], 0, 1.0f));
    EXPECT_EQ(fx.GetPendingEventCount(), GSPhysicsFX::kEvents);
}

TEST_F(PhysicsFXTest, TheThirtyThirdEffectFindsNoSlot)
{
    Load(FxTestSpec());
    // Each event has a different first body, so none is merged with another in the queue. Energy 1
    // selects the long sample, so no slot is freed while the others are being filled.
    for (int i = 0; i < 33; ++i)
        fx.PushEvent(FxTestEvent(&bodies[i], &bodies[39], 0, 1.0f));
    Frame();
    EXPECT_EQ(fx.CountActiveSlots(), 32);
    EXPECT_TRUE(Logged("Slot pool exhausted!"));
    // Stopping takes effect at once; the slots are free without another frame.
    fx.StopAll();
    EXPECT_EQ(fx.CountActiveSlots(), 0);
}

TEST_F(PhysicsFXTest, ALoopingContactIsLetGoAfterItsLastRefresh)
{
    Load(FxTestSpec());
    // Six frames of 0.1 s last longer than a contact survives without a refresh, so the slot can
    // still be playing only because each push renews it. The count staying at 1 shows that a push
    // reuses the slot.
    for (int i = 0; i < 6; ++i) {
        fx.PushEvent(FxTestEvent(&bodies[0], &bodies[1], 2, 4.0f));
        Frame();
        ASSERT_EQ(fx.CountActiveSlots(), 1);
        EXPECT_EQ(fx.GetSlot(0).state, GSPhysicsFX::FXSlot::kPlaying);
    }
    // A loop count of -1 means endless: the sound of a kind 2 contact stops through the release,
    // not by running out.
    EXPECT_EQ(fx.GetSlot(0).layers[0].sound->GetLoopCount(), -1);
    Frame(0.2f);
    EXPECT_EQ(fx.GetSlot(0).state, GSPhysicsFX::FXSlot::kPlaying);
    Frame(0.2f); // 0.4 s without a refresh
    EXPECT_EQ(fx.GetSlot(0).state, GSPhysicsFX::FXSlot::kReleasing);
    fx.PushEvent(FxTestEvent(&bodies[0], &bodies[1], 2, 4.0f)); // a releasing slot ignores it
    // Three more frames are enough to finish the release and free the slot; the push above neither
    // revives it nor opens a second one.
    for (int i = 0; i < 3; ++i)
        Frame();
    EXPECT_EQ(fx.CountActiveSlots(), 0);
}

TEST_F(PhysicsFXTest, MutedTheSlotsGoOnButNoneStarts)
{
    Load(FxTestSpec());
    fx.PushEvent(FxTestEvent(&bodies[0], &bodies[1], 2, 4.0f));
    Frame();
    fx.SetMuted(true);
    // While muted, this event still refreshes the slot that is already running, but the next one,
    // for a new body pair, gets no slot.
    fx.PushEvent(FxTestEvent(&bodies[0], &bodies[1], 2, 4.0f));
    fx.PushEvent(FxTestEvent(&bodies[2], &bodies[3], 0, 4.0f));
    Frame();
    EXPECT_EQ(fx.CountActiveSlots(), 1);
    EXPECT_FLOAT_EQ(fx.GetSlot(0).time, 0.1f); // refreshed, then one frame old
}

TEST_F(PhysicsFXTest, ASampleLongerThanItsBankEntryStaysSilent)
{
    std::vector<uint8_t> wav = FxTestWav(480);
    // A RIFF size counts the bytes after the first eight, so a whole file would say size - 8.
    // Writing size + 64 claims 72 bytes more than the entry has.
    const uint32_t riff = uint32_t(wav.size()) + 64; // claims bytes past the entry
    std::memcpy(wav.data() + 4, &riff, 4);
    Load(FxTestSpec(), wav);
    // Energy 15 selects sample 1, the damaged one; sample 0 is intact and would start.
    fx.PushEvent(FxTestEvent(&bodies[0], &bodies[1], 0, 15.0f));
    Frame();
    EXPECT_EQ(fx.CountActiveSlots(), 0);
}

// Offsets and counts from the file stay inside the image: children, siblings, names, range
// records and the sample index.
TEST_F(PhysicsFXTest, NodesAndRecordsOutsideTheImageAreRefused)
{
    const std::vector<uint8_t> good = testsupport::WriteSfxConfig(FxTestSpec());
    struct Case {
        const char* what;
        // Each case edits a fresh copy of the good image, so no damage carries over to the next
        // case.
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    // Copies bytes instead of writing through a cast pointer, because the offset need not be
    // aligned for the type.
    auto put32 = [](std::vector<uint8_t>& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); };
    auto put16 = [](std::vector<uint8_t>& b, size_t at, int16_t v) { std::memcpy(b.data() + at, &v, 2); };
    // Node fields are addressed from the node's start: the 32-bit offset of the next sibling at 8,
    // the 16-bit child count at 12 and the 16-bit offset of the first child at 14. The root is at
    // 0. The last case keeps 52 bytes, three 16-byte node heads and four bytes more.
    const Case cases[] = {
        {"first child far outside", [&](auto& b) { put16(b, 14, 0x7FFF); }},
        {"negative sibling", [&](auto& b) { put32(b, 16 + 8, -100000); }},
        {"child count huge", [&](auto& b) { put16(b, 12, 0x7FFF); }},
        {"truncated in a range record", [&](auto& b) { b.resize(b.size() - 200); }},
        {"sample name without its NUL", [&](auto& b) { b.resize(16 + 16 + 16 + 4); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        c.damage(bad);
        GSPhysicsFX other;
        other.LoadFromImage(bad.data(), uint32_t(bad.size()));
        other.PushEvent(FxTestEvent(&bodies[0], &bodies[1], 0, 5.0f));
        other.PushEvent(FxTestEvent(&bodies[2], &bodies[3], 2, 15.0f));
        other.Update(0.0f, 0.1f);
        other.Update(0.0f, 0.1f);
        EXPECT_EQ(other.CountActiveSlots(), 0) << c.what;
    }
    // A range count far beyond the layer's bytes stops at the image's end.
    std::vector<uint8_t> bad = good;
    // Tries each byte offset, so the field is found without assuming alignment. The break leaves
    // later values of 2 as they are.
    for (size_t at = 0; at + 4 <= bad.size(); ++at) {
        int32_t v;
        std::memcpy(&v, bad.data() + at, 4);
        if (v == 2 && at > 64) { // the first layer's range count
            put32(bad, at, 0x7FFFFFFF);
            break;
        }
    }
    fx.LoadFromImage(bad.data(), uint32_t(bad.size()));
    // Energy 500 lies above both real ranges, so neither of them ends the search before the
    // inflated count comes into play.
    fx.PushEvent(FxTestEvent(&bodies[0], &bodies[1], 0, 500.0f));
    fx.Update(0.0f, 0.1f);
    EXPECT_EQ(fx.CountActiveSlots(), 0);
}

} // namespace

// A sample or pair node whose next is itself is every entry its chunk counts: 300 samples that
// are all the first one (found in the bank), 500 pair entries that are all the first pair.
TEST_F(PhysicsFXTest, ANodeThatIsItsOwnNextFillsEveryEntryItsChunkCounts)
{
    // Puts the bank and the client in place; the altered image loaded further down replaces only
    // the configuration.
    Load(FxTestSpec());
    std::vector<uint8_t> image = testsupport::WriteSfxConfig(FxTestSpec());
    auto get16 = [&](size_t at) {
        int16_t v;
        std::memcpy(&v, image.data() + at, 2);
        return size_t(v);
    };
    auto put16 = [&](size_t at, int16_t v) { std::memcpy(image.data() + at, &v, 2); };
    auto put32 = [&](size_t at, int32_t v) { std::memcpy(image.data() + at, &v, 4); };
    // Walks the tree as a reader would: the root's first child is the sample chunk, and that
    // chunk's sibling offset leads to the pair chunk. Offsets are relative to the node that holds
    // them, hence the additions.
    const size_t samples = get16(14);
    const size_t firstSample = samples + get16(samples + 14);
    int32_t pairsOffset;
    std::memcpy(&pairsOffset, image.data() + samples + 8, 4);
    const size_t pairs = samples + size_t(pairsOffset);
    const size_t firstPair = pairs + get16(pairs + 14);
    put16(samples + 12, 300);
    // A next offset of 0 leads back to the node itself, so only the count of 300 ends the walk.
    put32(firstSample + 8, 0);
    put16(pairs + 12, 500);
    put32(firstPair + 8, 0);
    fx.LoadFromImage(image.data(), uint32_t(image.size()));
    ASSERT_TRUE(fx.IsLoaded());
    EXPECT_EQ(fx.GetSampleCount(), 300);
    EXPECT_EQ(fx.GetFoundSampleCount(), 300);
    EXPECT_EQ(fx.GetPairEntryCount(), 500);
    // All 500 entries have the same key, and the lookup still gives the one node's offset.
    EXPECT_EQ(fx.FindPair(3, 5, 0), uint32_t(firstPair));
    // The kind 2 pair was the second node, which is no longer reached now that the first points to
    // itself.
    EXPECT_EQ(fx.FindPair(3, 5, 2), 0u);
}
