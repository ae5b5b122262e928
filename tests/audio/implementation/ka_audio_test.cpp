// The engine on a fake output: bursts, the queue limit, the float conversion, the channel
// choice and the start and stop paths.
#include "audio/implementation/ka_audio_object.h"
#include "core/mutex.h"
#include "support/fake_audio_backend.h"
#include "support/test_deadline.h"

#include <chrono>
#include <future>
#include <thread>

namespace {

// Writes one constant value into every sample of the channels it is given.
class EngineTestConstantNode : public kaAudioObject {
public:
    explicit EngineTestConstantNode(float value) : kaAudioObject(0, 0), value(value) {}
    // Adds to the buffer instead of overwriting it, so a node left on the root would sum with the
    // next one. The buffer is treated as one flat run of frames times channels.
    void Process(const AudioRequest& r, const AudioInputList&) override
    {
        ++blocks;
        for (int32_t i = 0; i < r.frames * channels; ++i)
            r.buffer[i] += value * r.gain;
    }
    float value;
    // Must match the engine's channel count, because it sets how far Process writes. The tests
    // that use this node run in stereo.
    int32_t channels = 2;
    // Counts Process calls, which lets a test tell a node that was pulled and silenced from one
    // that was skipped.
    int32_t blocks = 0;
};

using KaAudioTest = testsupport::FakeAudioEngineTest;

TEST_F(KaAudioTest, AnEmptyQueueGetsFourBlocksThenAFullQueueTakesNoLock)
{
    ASSERT_EQ(gKaAudio.Init(), kaAudio::kStatusOk);
    EXPECT_EQ(gKaAudio.GetChannelCount(), 2);
    EXPECT_STREQ(gKaAudio.GetRoot()->GetDescription(), "Output");
    int bursts = 0;
    // MixBlock returns the frames it queued and 0 once the queue is full, which ends the loop: 4
    // blocks of 1024 make 4096.
    while (int32_t n = gKaAudio.MixBlock()) {
        EXPECT_EQ(n, 1024);
        ++bursts;
    }
    EXPECT_EQ(bursts, 4);
    EXPECT_EQ(output->queuedFrames, 4096);

    // Another thread holds the audio mutex: a full queue must answer without waiting for it.
    std::promise<void> locked, release;
    std::thread holder([&] {
        MutexGuard guard(AudioMutex());
        locked.set_value();
        release.get_future().wait();
    });
    // Without this wait MixBlock could run before the mutex is taken, and the check would prove
    // nothing.
    locked.get_future().wait();
    // Runs on its own thread so that a MixBlock that blocks shows up as a timeout here instead of
    // hanging the test.
    auto answer = std::async(std::launch::async, [] { return gKaAudio.MixBlock(); });
    const bool prompt = answer.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    // The holder is released and joined before the result is checked. If MixBlock did block, this
    // also lets it finish, so that answer.get() can return.
    release.set_value();
    holder.join();
    EXPECT_TRUE(prompt);
    EXPECT_EQ(answer.get(), 0);

    // A partly drained queue gets exactly the missing frames.
    output->queuedFrames = 4096 - 300;
    EXPECT_EQ(gKaAudio.MixBlock(), 300);
}

TEST_F(KaAudioTest, PulledValuesAreScaledAndClampedAndMutingSilencesWhileVoicesAdvance)
{
    ASSERT_EQ(gKaAudio.Init(), kaAudio::kStatusOk);
    const struct {
        float pulled;
        float written;
    } cases[] = {{40000.0f, 1.0f}, {-40000.0f, -1.0f}, {16384.0f, 0.5f}, {0.0f, 0.0f}};
    // Full scale is 32768: 16384 / 32768 gives 0.5, while 40000 / 32768 is about 1.22 and is
    // clamped to 1.
    for (const auto& c : cases) {
        EngineTestConstantNode node(c.pulled);
        kaAudioObject::AddInput(gKaAudio.GetRoot(), &node);
        const std::vector<float> out = MixFrames(8);
        // Detached before the assertion below, which would otherwise leave the test with a local
        // node still on the global engine's root.
        kaAudioObject::RemoveInput(gKaAudio.GetRoot(), &node);
        ASSERT_EQ(out.size(), 16u);
        for (float v : out)
            EXPECT_FLOAT_EQ(v, c.written) << c.pulled;
    }

    EngineTestConstantNode node(16384.0f);
    kaAudioObject::AddInput(gKaAudio.GetRoot(), &node);
    gKaAudio.SetOutputMuted(true);
    for (float v : MixFrames(64))
        EXPECT_EQ(v, 0.0f);
    // The 64 muted frames still pulled the node once, so muting acts on the output and not on the
    // graph.
    EXPECT_EQ(node.blocks, 1);
    gKaAudio.SetOutputMuted(false);
    gKaAudio.SetMasterVolume(0.5f);
    // 16384 / 32768 x 0.5 = 0.25, expected from the very first frame after the change.
    EXPECT_FLOAT_EQ(MixFrames(4)[0], 0.25f);
    kaAudioObject::RemoveInput(gKaAudio.GetRoot(), &node);
}

TEST_F(KaAudioTest, DeviceLayoutsOutsideTheSupportedOnesFallBackToStereo)
{
    const struct {
        int32_t reported;
        bool queryFails;
        int32_t chosen;
        const char* warning;
    } cases[] = {
        {3, false, 2, "Unsupported speaker layout (3 channels); falling back to stereo"},
        {5, false, 2, "Unsupported speaker layout (5 channels); falling back to stereo"},
        {7, false, 2, "Unsupported speaker layout (7 channels); falling back to stereo"},
        {6, false, 6, nullptr},
        {1, false, 1, nullptr},
        {2, true, 2, "Could not query audio device format ('no device'); falling back to stereo"},
    };
    // The fake's answers are set before Init, which reads them, and each pass shuts down so that
    // the next Init chooses afresh. In the failed query case the reported count is also 2, so only
    // the warning shows that the fallback was taken.
    for (const auto& c : cases) {
        output->reportedChannels = c.reported;
        output->queryFails = c.queryFails;
        ASSERT_EQ(gKaAudio.Init(), kaAudio::kStatusOk);
        EXPECT_EQ(gKaAudio.GetChannelCount(), c.chosen);
        EXPECT_EQ(output->openedChannels, c.chosen);
        if (c.warning) {
            EXPECT_TRUE(Logged(c.warning)) << c.warning;
        }
        gKaAudio.Shutdown();
    }
}

TEST_F(KaAudioTest, FailedStartsLeaveTheEngineStopped)
{
    // No audio memory.
    AudioMemInit(nullptr, 0);
    EXPECT_EQ(gKaAudio.Init(), kaAudio::kStatusNoMemory);
    EXPECT_FALSE(gKaAudio.IsInitialised());
    // Gives the arena back so that the later failures come from the backend and the thread, not
    // from missing memory.
    AudioMemInit(arena.get(), kArenaSize);

    // No backend, and a device that does not open.
    gKaAudio.SetBackendFactory([] { return std::unique_ptr<kaAudioBackend>(); });
    EXPECT_EQ(gKaAudio.Init(), kaAudio::kStatusNoDevice);
    EXPECT_TRUE(Logged("No audio backend available!"));
    gKaAudio.SetBackendFactory([this] { return std::make_unique<testsupport::FakeAudioBackend>(output); });
    output->openFails = true;
    EXPECT_EQ(gKaAudio.Init(), kaAudio::kStatusNoDevice);
    EXPECT_EQ(gKaAudio.GetRoot(), nullptr);
    EXPECT_EQ(gKaAudio.GetChannelCount(), 0);
    output->openFails = false;

    // An audio thread that cannot start shuts the engine down instead of reporting success.
    gKaAudio.SetManualMixing(false);
    // A stack of 2^60 bytes cannot be provided, so creating the thread fails. Manual mixing has to
    // be off for Init to start a thread at all.
    gKaAudio.SetThreadStackSize(uint64_t(1) << 60);
    EXPECT_EQ(gKaAudio.Init(), kaAudio::kStatusNoDevice);
    EXPECT_FALSE(gKaAudio.IsInitialised());
    EXPECT_EQ(gKaAudio.GetRoot(), nullptr);
    EXPECT_EQ(output->openedChannels, 0);
    gKaAudio.SetThreadStackSize(256 * 1024);

    // Stopping twice, or when stopped, is harmless.
    gKaAudio.Shutdown();
    gKaAudio.Shutdown();
    // A stopped engine answers 0, the same as a full queue, so the return value alone does not
    // tell the two apart.
    EXPECT_EQ(gKaAudio.MixBlock(), 0);
}

TEST_F(KaAudioTest, TheAudioThreadKeepsTheQueueFilled)
{
    gKaAudio.SetManualMixing(false);
    ASSERT_EQ(gKaAudio.Init(), kaAudio::kStatusOk);
    EXPECT_TRUE(gKaAudio.IsInitialised());
    testsupport::WaitUntil("a full output queue", [this] { return output->queuedFrames >= 4096; },
                           std::chrono::milliseconds(5));
    gKaAudio.Shutdown();
    // Read after Shutdown, when the thread no longer mixes. The wait above accepts 4096 or more,
    // so this is the check that the thread never overfills the queue.
    EXPECT_EQ(output->queuedFrames, 4096);
    EXPECT_FALSE(gKaAudio.IsInitialised());
}

} // namespace
