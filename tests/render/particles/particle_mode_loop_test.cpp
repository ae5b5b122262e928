// A game mode's end kills every emitter before its managers stop.
#include "game/gm_base.h"
#include "krv_instance.h"
#include "render/particles/gs_particles.h"
#include "support/prt_writer.h"

#include <gtest/gtest.h>

namespace {

// Ends after its first frame.
class ParticleOneFrameMode : public GameMode {
public:
    void Update(float, float) override { Exit(); }
};

// Notes the emitter's state when the mode stops its managers.
class ParticleStateAtStop : public Manager {
public:
    explicit ParticleStateAtStop(const ParticleEmitter* watched) : emitter(watched) {}
    void Stop() override { stateAtStop = emitter->state; }
    const ParticleEmitter* emitter;
    static inline int32_t stateAtStop = -1;
};

} // namespace

TEST(ParticleModeLoop, TheEndOfAFrameLoopKillsEveryEmitter)
{
    GSParticles service;
    const std::vector<uint8_t> image = testsupport::WritePrt(testsupport::SimplePrtSpec(8, 10, 1, 0x42));
    service.CreateType("PRT_SMOKE", image.data(), uint32_t(image.size()));
    ParticleEmitter* emitter = service.StartEffectByIndex(1, true);
    ASSERT_NE(emitter, nullptr);
    EngineInstance engine(nullptr, 0);
    auto* mode = new ParticleOneFrameMode;
    ParticleStateAtStop watcher(emitter);
    mode->RegisterManager(&watcher);
    GameMode::Run(mode, &engine);
    delete mode;
    EXPECT_EQ(ParticleStateAtStop::stateAtStop, ParticleEmitter::kStateFree);
}
