/*
 * Checks that a module object reports the name, version and build stamp of the record it was
 * constructed from, and that its initialised flag follows Init and Shutdown.
 */
#include "core/ka_base.h"

#include <gtest/gtest.h>

namespace {

// Smallest module that can be created: its two overrides do nothing but move the flag.
class TestModule : public kaBase {
public:
    explicit TestModule(const kaModuleRecord& record) : kaBase(record) {}
    int Init() override
    {
        SetInitialised(true);
        return 0;
    }
    void Shutdown() override { SetInitialised(false); }
};

TEST(kaBase, RecordDefaultsAndTheInitialisedFlag)
{
    TestModule sys(kModuleSys);
    EXPECT_EQ(sys.GetName(), "kaSys");
    EXPECT_EQ(sys.GetVersion(0), 1);
    EXPECT_EQ(sys.GetVersion(1), 13);
    EXPECT_EQ(sys.GetVersion(2), 0);
    EXPECT_EQ(sys.GetBuildDate(), "Jun 20 2007");
    EXPECT_EQ(sys.GetBuildTime(), "10:59:18");
    EXPECT_EQ(sys.GetPlatform(), "PC");
    EXPECT_EQ(sys.GetVariant(), "O");
    EXPECT_EQ(sys.GetReserved(), 0u);

    EXPECT_FALSE(sys.IsInitialised());
    EXPECT_EQ(sys.Init(), 0);
    EXPECT_TRUE(sys.IsInitialised());
    sys.Shutdown();
    EXPECT_FALSE(sys.IsInitialised());
}

// These records carry their own date or version, so they show that the values come from the record
// and are not shared.
TEST(kaBase, ModulesWithTheirOwnBuildStamp)
{
    TestModule dev(kModuleDev);
    EXPECT_EQ(dev.GetBuildDate(), "Apr  6 2007");
    EXPECT_EQ(dev.GetBuildTime(), "09:48:05");
    TestModule flash(kModuleFlash);
    EXPECT_EQ(flash.GetVersion(1), 41);
    EXPECT_EQ(flash.GetBuildDate(), "Mar 20 2007");
}

} // namespace
