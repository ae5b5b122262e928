/*
 * Checks how vehicle banks are resolved, read, parsed and unloaded, using bank images built in
 * memory instead of files on disk. The fixture installs its file source for the whole test; a bank
 * then reads a named image into the fixture's buffer, and the tests look at its state, name and
 * counts. A synchronous load is complete when it returns, while an asynchronous one leaves a
 * post-load waiting in the engine's queue. The last tests send the shared car bank and the paint
 * colours through the same file source.
 */
#include "game/vehicle/gs_car_colors.h"
#include "game/vehicle/gs_car_common.h"
#include "krv_instance.h"
#include "support/log_capture.h"
#include "support/shader_table_fixture.h"
#include "support/xtea_cipher.h"
#include "vehicle_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

class VehicleBankTest : public testing::Test {
protected:
    VehicleBankTest() { SetVehicleBankFiles(&files); }
    // The destructor body runs before the members are destroyed, so the global pointer is cleared
    // while the file source it points to still exists.
    ~VehicleBankTest() override { SetVehicleBankFiles(nullptr); }

    // Each bank loaded through here gets the same buffer, so a second load overwrites the image an
    // earlier bank was reading from. A test that needs two live banks has to give one of them its
    // own memory.
    bool LoadBank(BankVehicle& bank, const std::string& name, bool async = false)
    {
        return bank.Load(async, buffer.data(), uint32_t(buffer.size()), name.c_str());
    }

    testsupport::ShaderTableFixture shaders;
    testsupport::MemoryVehicleBankFiles files;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kExteriorBankCapacity);
};

} // namespace

TEST_F(VehicleBankTest, KeepsSixtyFourRenderFilesAndTwoUvAnimations)
{
    testsupport::VehicleBankSpec spec;
    // 70 bitmaps and 3 UV animations go past what a bank keeps, so the counts below stop at 64 and
    // 2; the surplus does not make the load fail.
    spec.bitmaps = 70;
    spec.badBitmaps = 1;
    spec.uvAnimations = 3;
    spec.geometry = true;
    for (uint8_t i = 0; i < 40; ++i)
        spec.carData.push_back(i);
    spec.dataKey = testsupport::kTestDataBankKey;
    files.AddBank("Big", testsupport::WriteVehicleBank(spec));
    setenv("RUVANE_DATA_BANK_KEY", testsupport::kTestDataBankKeyHex, 1);
    BankVehicle bank;
    ASSERT_TRUE(LoadBank(bank, "Big"));
    EXPECT_EQ(bank.GetLoadState(), BankVehicle::kStateLoaded);
    EXPECT_EQ(bank.GetRenderFileCount(), 64u);
    EXPECT_EQ(bank.GetUvAnimationCount(), 2u);
    EXPECT_TRUE(bank.HasGeometry());
    EXPECT_NE(bank.GetGeometry().FindGeometry(0x3D6), nullptr);
    // The key is withdrawn before the car data is compared, so reading the entry must not depend
    // on the variable still being set.
    unsetenv("RUVANE_DATA_BANK_KEY");
    ASSERT_EQ(bank.GetCarDataSize(), 40u); // deciphered in place
    EXPECT_EQ(std::vector<uint8_t>(bank.GetCarDataEntry(), bank.GetCarDataEntry() + 40), spec.carData);
    EXPECT_STREQ(bank.GetBankName(), "Big");
    bank.Unload();
    EXPECT_EQ(bank.GetLoadState(), BankVehicle::kStateEmpty);
    EXPECT_STREQ(bank.GetBankName(), "NoCar");
    EXPECT_EQ(bank.GetRenderFileCount(), 0u);
}

TEST_F(VehicleBankTest, MissingBanksResolveToTheirKindsDefault)
{
    files.AddBank("Roadster", testsupport::WriteVehicleBank());
    BankVehicle bank;
    struct Case {
        const char* name;
        bool bike, front;
        uint32_t capacity;
        const char* resolved;
        bool fallback;
    } cases[] = {
        {"Roadster", false, true, kExteriorBankCapacity, "Roadster", false},
        {"Gone", true, true, kExteriorBankCapacity, "Default_Bike", true},
        {"Gone", false, true, kInteriorBankCapacity, "Default_I", true},
        {"Gone", true, false, kRimBankCapacity, "rim/Mv-Agusta/Brutal_R_01", true},
        {"Gone", false, true, kTrafficBankCapacity, "Traffic/SUV1", true},
        {"Gone", false, true, 1234, "Gone", true},
        // A name from the rows that climbs out of the vehicle folder names no bank.
        {"../Roadster", false, true, kExteriorBankCapacity, "Default", true},
    };
    // The capacity stands for the kind of bank, which is why the one missing name "Gone" ends in
    // several defaults. 1234 matches no kind: the call returns false and the name stays "Gone".
    for (const Case& c : cases) {
        // ResolveName rewrites the name it is given, so each case starts from a fresh copy.
        std::string name = c.name;
        const bool found = bank.ResolveName(c.bike, c.front, name, c.capacity);
        EXPECT_EQ(found, !c.fallback && c.capacity != 1234) << c.name;
        EXPECT_EQ(name, c.resolved) << c.name;
        if (c.capacity != 1234) {
            EXPECT_EQ(bank.UsedFallback(), c.fallback) << c.name;
        }
    }
    // The two ".." cancel the two folders, so this path would end inside the vehicle folder again.
    // The bank is registered under exactly this name, so a plain lookup would find it; the load
    // still has to fail.
    files.AddBank("rim/Mv-Agusta/../../Roadster", testsupport::WriteVehicleBank());
    EXPECT_FALSE(LoadBank(bank, "rim/Mv-Agusta/../../Roadster"));
}

TEST_F(VehicleBankTest, NamesAreCutAndUnreadableOrDamagedBanksFail)
{
    const std::string longName(40, 'L');
    // Only the 31-character name exists in the source, so the load of the 40-character one
    // succeeds only if the name is cut before the file is looked up.
    files.AddBank(longName.substr(0, 31), testsupport::WriteVehicleBank());
    BankVehicle bank;
    ASSERT_TRUE(LoadBank(bank, longName));
    EXPECT_EQ(std::string(bank.GetBankName()), longName.substr(0, 31));

    // The bank still holds the previous image here; a failed load must leave it empty rather than
    // showing the old contents.
    EXPECT_FALSE(LoadBank(bank, "Missing"));
    EXPECT_EQ(bank.GetLoadState(), BankVehicle::kStateEmpty);
    EXPECT_STREQ(bank.GetBankName(), "NoCar");

    // A bank that reads but does not parse is refused, not left loading.
    std::vector<uint8_t> damaged = testsupport::WriteVehicleBank();
    // Inverting one byte keeps the size and the file readable, so the failure comes from parsing.
    damaged[8] ^= 0xFF;
    files.AddBank("Damaged", damaged);
    EXPECT_FALSE(LoadBank(bank, "Damaged"));
    EXPECT_EQ(bank.GetLoadState(), BankVehicle::kStateEmpty);
    EXPECT_FALSE(bank.IsLoaded());
}

TEST_F(VehicleBankTest, AnAsynchronousPostLoadWaitsForTheWorker)
{
    // Declared before the bank and so destroyed after it: the queue outlives the bank that may be
    // waiting in it.
    EngineInstance engine(nullptr, 0);
    files.AddBank("Async", testsupport::WriteVehicleBank(testsupport::VehicleBankOf(2, 1)));
    BankVehicle bank;
    ASSERT_TRUE(LoadBank(bank, "Async", true));
    // For an asynchronous load, true means only that the post-load was queued; the render files
    // are counted once it has run.
    EXPECT_EQ(bank.GetLoadState(), BankVehicle::kStateLoading);
    EXPECT_TRUE(bank.IsQueued());
    EXPECT_EQ(bank.GetRenderFileCount(), 0u);
    // Unloading lets the worker run the post-load first, then unloads the bound bank.
    bank.Unload();
    EXPECT_FALSE(bank.IsQueued());
    EXPECT_EQ(bank.GetLoadState(), BankVehicle::kStateEmpty);
    EXPECT_FALSE(bank.IsLoaded());

    ASSERT_TRUE(LoadBank(bank, "Async", true));
    engine.FlushResources(false);
    EXPECT_EQ(bank.GetLoadState(), BankVehicle::kStateLoaded);
    EXPECT_EQ(bank.GetRenderFileCount(), 2u);

    // Loading again while the post-load still waits lets it run before the bank is reused.
    ASSERT_TRUE(LoadBank(bank, "Async", true));
    ASSERT_TRUE(bank.IsQueued());
    ASSERT_TRUE(LoadBank(bank, "Async", false));
    EXPECT_FALSE(bank.IsQueued());
    EXPECT_EQ(bank.GetLoadState(), BankVehicle::kStateLoaded);
    // An empty queue shows that the older post-load is not left to run later against the reloaded
    // bank.
    EXPECT_EQ(engine.GetQueuedResourceCount(), 0u);
}

TEST_F(VehicleBankTest, ACopyTargetParsesTheSameImageUnlessItDoesNotFit)
{
    files.AddBank("rim/A", testsupport::WriteVehicleBank(testsupport::VehicleBankOf(3)));
    std::vector<uint8_t> copyBuffer(kRimBankCapacity);
    BankVehicle source, target;
    source.SetCopyTarget(&target, copyBuffer.data(), uint32_t(copyBuffer.size()));
    ASSERT_TRUE(LoadBank(source, "rim/A"));
    // One read serves both banks: the target gets its image in its own buffer, not from a second
    // trip to the file.
    EXPECT_EQ(files.ReadsOf("rim/A"), 1u);
    EXPECT_EQ(target.GetLoadState(), BankVehicle::kStateLoaded);
    EXPECT_EQ(target.GetRenderFileCount(), 3u);
    EXPECT_EQ(target.Image(), copyBuffer.data());
    // The target holds for one load only and has to be set again before the next.
    EXPECT_EQ(source.GetCopyTarget(), nullptr);

    BankVehicle small, other;
    // 16 bytes cannot hold the image. The source loads all the same, and the buffer stays all zero
    // because no partial copy is written.
    std::vector<uint8_t> tiny(16);
    small.SetCopyTarget(&other, tiny.data(), uint32_t(tiny.size()));
    ASSERT_TRUE(LoadBank(small, "rim/A"));
    EXPECT_EQ(small.GetLoadState(), BankVehicle::kStateLoaded);
    EXPECT_EQ(other.GetLoadState(), BankVehicle::kStateEmpty);
    EXPECT_FALSE(other.IsLoaded());
    EXPECT_EQ(tiny, std::vector<uint8_t>(16));
}

// ---- shared banks ---------------------------------------------------------------------------

TEST_F(VehicleBankTest, TheCommonBankRegistersAtMostItsLimits)
{
    files.AddFile("EURO/BNK/Vehicules/Common_car.bnk", testsupport::WriteCommonCarBank(130, 3));
    auto common = std::make_unique<GSCarCommon>();
    EXPECT_TRUE(common->Init(nullptr));
    EXPECT_EQ(common->GetBitmapCount(), 128u);
    EXPECT_EQ(common->GetMaterialFileCount(), 2u);
    EXPECT_NE(common->FindMaterial(0x9001), nullptr);
    EXPECT_EQ(common->FindMaterial(0x9002), nullptr);
    EXPECT_EQ(common->FindBitmap(0x1), nullptr);
    common->Release();
    EXPECT_EQ(common->GetBitmapCount(), 0u);
    // Without the bank the service still installs, empty.
    files.files.files.clear();
    // A missing shared bank counts as success here, unlike the colours bank, whose install fails
    // without its file.
    EXPECT_TRUE(common->Init(nullptr));
    EXPECT_EQ(common->GetBitmapCount(), 0u);
}

TEST_F(VehicleBankTest, PaintColoursByShaderFamily)
{
    using testsupport::PaintMaterialSpec;
    files.AddFile("EURO/BNK/Vehicules/colors.bnk", testsupport::WriteColoursBank({
        {0x10, 0x111157B8BC6C7111ull, true, {{122, {1, 0, 0}}, {123, {0, 1, 0}}, {216, {2.5f}}}},
        {0x11, 0x213157B8BC6C7363ull, true, {{122, {1, 0, 0}}, {123, {0, 1, 0}}}}, // no weight
        {0x12, 0x183157B81C6C7357ull, true, {{122, {1.5f, 0.5f, -1}}}},
        {0x13, 0x1B38348331D3942Aull, true, {{123, {1, 1, 1}}}}, // no base colour
        {0x14, 0x1234ull, true, {}},                            // another shader
        {0x15, 0, false, {}},                                   // no layer
        {0x16, 0x69F07F72719BF862ull, true, {}},
        {0x17, 0x183157B81C6C7357ull, true, {{122, {std::nanf(""), 0.25f, 0}}}}, // not a number
    }));
    GSCarColors colours;
    ASSERT_TRUE(colours.Init(nullptr));
    ASSERT_TRUE(colours.Init(nullptr)); // a second install keeps the bank
    EXPECT_EQ(files.ReadsOfPath("EURO/BNK/Vehicules/colors.bnk"), 1u);
    auto expect = [&](uint64_t h, Vec4 want) {
        const Vec4 c = colours.GetColour(h);
        EXPECT_FLOAT_EQ(c.x, want.x) << h;
        EXPECT_FLOAT_EQ(c.y, want.y) << h;
        EXPECT_FLOAT_EQ(c.z, want.z) << h;
        EXPECT_FLOAT_EQ(c.w, want.w) << h;
    };
    // Two kinds of black: an unknown hash, a foreign shader or a material without a layer gives
    // opaque black, alpha 1, while a known shader lacking a parameter it needs gives zero in all
    // four channels.
    expect(0x99, {0, 0, 0, 1});
    // (1, 0, 0) and (0, 1, 0) mix evenly to (0.5, 0.5, 0) with parameter 216 at 2.5; the next case
    // lacks that parameter and gives no colour.
    expect(0x10, {0.5f, 0.5f, 0, 1});
    expect(0x11, {0, 0, 0, 0});
    expect(0x12, {1, 0.5f, 0, 1}); // channels clamped to [0, 1]
    expect(0x13, {0, 0, 0, 0});
    expect(0x14, {0, 0, 0, 1});
    expect(0x15, {0, 0, 0, 1});
    expect(0x16, {0, 0, 0, 0});
    expect(0x17, {0, 0.25f, 0, 1}); // a channel that is not a number reads 0
    uint8_t bytes[4];
    colours.GetColourBytes(bytes, 0x12);
    EXPECT_EQ(bytes[0], 255);
    // Bytes are truncated, not rounded: 0.5 * 255 = 127.5 gives 127, and below 0.25 * 255 = 63.75
    // gives 63.
    EXPECT_EQ(bytes[1], 127);
    EXPECT_EQ(bytes[2], 0);
    // Converting a NaN to an integer is undefined in C++, so the channel must already be 0 before
    // the byte is made.
    colours.GetColourBytes(bytes, 0x17);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 63);
}

TEST_F(VehicleBankTest, AColoursBankWithoutItsMaterialFileFailsTheInstall)
{
    GSCarColors colours;
    EXPECT_FALSE(colours.Init(nullptr)); // no bank: fails without a message
    // The bank now exists but lacks its material file. The same object can try again after the
    // first failure, and this time the failure is reported with the bank's path.
    files.AddFile("EURO/BNK/Vehicules/colors.bnk", testsupport::WriteColoursBank({}, false));
    testsupport::StderrLog log;
    EXPECT_FALSE(colours.Init(nullptr));
    EXPECT_NE(log.Stop().find("GSCarColors .2DM (EURO/BNK/Vehicules/colors.bnk) not found!"), std::string::npos);
}
