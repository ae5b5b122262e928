#pragma once
// A sound-engine output that keeps what it is given, and a test base that runs the engine
// on it without the audio thread (the test mixes block by block), with the log in a
// temporary file. Only the audio tests include this header.

#include "audio/implementation/audio_memory.h"
#include "audio/implementation/ka_audio.h"
#include "audio/implementation/ka_audio_backend.h"
#include "core/logger.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

struct FakeAudioOutput {
    int32_t reportedChannels = 2;
    bool queryFails = false;
    bool openFails = false;
    int32_t openedChannels = 0;
    std::atomic<int32_t> queuedFrames{0}; // nothing plays: every submitted frame stays queued
    std::vector<float> submitted;
};

class FakeAudioBackend final : public kaAudioBackend {
public:
    explicit FakeAudioBackend(std::shared_ptr<FakeAudioOutput> output) : out(std::move(output)) {}
    bool Open(int32_t channels) override
    {
        if (out->openFails)
            return false;
        out->openedChannels = channels;
        return true;
    }
    void Close() override { out->openedChannels = 0; }
    void Submit(const float* samples, int32_t frames) override
    {
        out->submitted.insert(out->submitted.end(), samples, samples + size_t(frames) * size_t(out->openedChannels));
        out->queuedFrames += frames;
    }
    int32_t QueuedFrames() override { return out->queuedFrames; }
    bool QueryDeviceChannels(int32_t& channels, std::string& error) override
    {
        if (out->queryFails) {
            error = "no device";
            return false;
        }
        channels = out->reportedChannels;
        return true;
    }

private:
    std::shared_ptr<FakeAudioOutput> out;
};

class FakeAudioEngineTest : public ::testing::Test {
protected:
    static constexpr size_t kArenaSize = 3145728;

    void SetUp() override
    {
        LogResetForTests();
        ASSERT_TRUE(LogOpen((dir / "audio.log").c_str()));
        arena.reset(new uint8_t[kArenaSize]);
        AudioMemInit(arena.get(), kArenaSize);
        gKaAudio.SetManualMixing(true);
        gKaAudio.SetBackendFactory([this] { return std::make_unique<FakeAudioBackend>(output); });
    }

    void TearDown() override
    {
        gKaAudio.Shutdown();
        gKaAudio.SetBackendFactory(nullptr);
        gKaAudio.SetManualMixing(false);
        AudioMemInit(nullptr, 0);
        LogResetForTests();
    }

    // Mixes one block of `frames` frames (the queue is emptied first) and returns its
    // interleaved output.
    std::vector<float> MixFrames(int32_t frames)
    {
        output->submitted.clear();
        output->queuedFrames = kaAudio::kQueueTarget - frames;
        EXPECT_EQ(gKaAudio.MixBlock(), frames);
        return output->submitted;
    }

    std::string Log() const { return dir.ReadFile("audio.log"); }
    bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }

    TempDir dir;
    std::shared_ptr<FakeAudioOutput> output = std::make_shared<FakeAudioOutput>();
    std::unique_ptr<uint8_t[]> arena;
};

} // namespace testsupport
