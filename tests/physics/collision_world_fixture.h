#pragma once
// An installed physics service without a thread for the collision tests, its log read back,
// and the blobs they register: packfiles and physics containers of boxes.

#include "core/logger.h"
#include "physics/gs_physics.h"
#include "physics/physics_tuning.h"
#include "support/havok_writer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace testsupport {

class CollisionWorldTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LogOpen((dir / "physics.log").c_str()));
        LogSetVerbose(true);
        physicsThreadMode = 0;
        physicsRate = 100;
        service = std::make_unique<GSPhysics>();
        ASSERT_TRUE(service->Init(nullptr));
        seen = Log().size();
    }
    void TearDown() override
    {
        service->Release();
        service.reset();
        ResetPhysicsTuning();
        LogResetForTests();
    }
    std::string Log() const { return dir.ReadFile("physics.log"); }
    std::string NewLog()
    {
        const std::string all = Log();
        std::string fresh = all.substr(std::min(seen, all.size()));
        seen = all.size();
        return fresh;
    }
    PhysicsSystem& System() { return *service->GetPhysicsSystem(); }
    void Steps(int n)
    {
        for (int i = 0; i < n; ++i)
            service->Step(0.01f, 0.0f);
    }
    // The bodies of the world other than the probe sphere.
    uint32_t WorldBodies() { return System().GetNumBodies() - 1; }

    TempDir dir;
    std::unique_ptr<GSPhysics> service;
    size_t seen = 0;
};

} // namespace testsupport
