// The roadside whoosh: the name prefixes of both lists, the volume by speed, the 64 emitter
// slots and a speed of -1, and the warning of an install without sample or client.
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenario_settings.h"
#include "support/log_capture.h"
#include "support/memory_bank_files.h"
#include "game/scenaric/scenaric_bank.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The switch is turned on after the service is constructed, so it has to be read at install time.
// The destructor releases the whoosh first, then turns the switch off for later tests.
struct WooshTestScene {
    testsupport::MemoryBankFiles files;
    GSScenaric service;
    WooshTestScene()
    {
        gScenaricSettings.wooshEnabled = true;
        ScenaricBank::fileSource = &files;
    }
    ~WooshTestScene()
    {
        service.ReleaseWoosh();
        gScenaricSettings.wooshEnabled = false;
        ScenaricBank::fileSource = nullptr;
    }
};

} // namespace

TEST(GSScenaricWoosh, NamePrefixesByList)
{
    // The name must start with the prefix: "XV_PAL" contains "V_PAL" but matches neither list. The
    // two FIR01 names show that the lists differ.
    struct Case {
        const char* name;
        bool trees, props;
    } cases[] = {{"EL_POLE1", true, true},  {"RS_SIGN", true, true},  {"V_PALxyz", true, false},
                 {"SF_FIR01", false, true}, {"V_FIR01", true, false}, {"SF_DBIN", false, true},
                 {"XV_PAL", false, false},  {"", false, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(GSScenaric::IsWooshPropName(c.name, 0), c.trees) << c.name;
        EXPECT_EQ(GSScenaric::IsWooshPropName(c.name, 1), c.props) << c.name;
        // There are two lists, 0 and 1; another index matches no name.
        EXPECT_FALSE(GSScenaric::IsWooshPropName(c.name, 2)) << c.name;
    }
}

TEST(GSScenaricWoosh, InstallWithoutSampleOrClientWarnsAndTheSlotsStillCount)
{
    WooshTestScene scene;
    testsupport::StderrLog log;
    scene.service.InstallWoosh();
    const std::string text = log.Stop();
    EXPECT_NE(text.find("Woosh disabled: sample MISSING, client MISSING ("), std::string::npos) << text;
    EXPECT_NE(text.find("scenarics/woosh.wav"), std::string::npos) << text;

    // The volume rises linearly from 80 to 184 km/h and is clamped outside: (132 - 80) / (184 -
    // 80) = 0.5. Dividing by 3.6 turns km/h into the m/s the service takes.
    struct Case {
        float kmh, volume;
    } speeds[] = {{0.0f, 0.0f}, {80.0f, 0.0f}, {132.0f, 0.5f}, {184.0f, 1.0f}, {300.0f, 1.0f}};
    for (const Case& c : speeds)
        EXPECT_NEAR(scene.service.WooshVolume(c.kmh / 3.6f), c.volume, 1e-5f) << c.kmh;

    // Owners serve as identities by address alone, so their values are never set. The 65th is for
    // the refused add.
    int owners[65];
    for (int i = 0; i < 64; ++i)
        EXPECT_TRUE(scene.service.AddWooshEmitter({float(i), 0.0f, 0.0f, 1.0f}, &owners[i])) << i;
    EXPECT_FALSE(scene.service.AddWooshEmitter({}, &owners[64])) << "a 65th";
    EXPECT_TRUE(scene.service.RemoveWooshEmitter(&owners[3]));
    EXPECT_FALSE(scene.service.RemoveWooshEmitter(&owners[3]));
    EXPECT_TRUE(scene.service.AddWooshEmitter({}, &owners[64]));
    EXPECT_FALSE(scene.service.AddWooshEmitter({}, &owners[64])) << "the same owner twice";
    // An ordinary speed keeps all 64 emitters, while -1 empties the slots.
    scene.service.UpdateWoosh(40.0f);
    EXPECT_EQ(scene.service.CountWooshEmitters(), 64u);
    scene.service.UpdateWoosh(-1.0f);
    EXPECT_EQ(scene.service.CountWooshEmitters(), 0u);
}

TEST(GSScenaricWoosh, DisabledWhooshTakesNoEmitters)
{
    GSScenaric service;
    int owner = 0;
    // With the switch off the install sets nothing up, so the maximum speed stays 0.
    service.InstallWoosh();
    EXPECT_FALSE(service.AddWooshEmitter({}, &owner));
    EXPECT_EQ(service.wooshMaxSpeed, 0.0f);
}
