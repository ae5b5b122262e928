// The sample game folder read back through the file services, the way the game reads it.
#include "file_service_fixture.h"
#include "filesystem/gs_boot_datas.h"
#include "streamed_resource.h"
#include "krv_instance.h"
#include "support/sample_game.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

using SampleGame = FileServiceTest;

TEST_F(SampleGame, BootBankPackAndShaderTableAreServed)
{
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path()));
    EXPECT_TRUE(file->Exists("/ruvane_data/shader_cache.bin"));

    GSBootDatas boot;
    ASSERT_TRUE(boot.Init(nullptr));
    boot.Load();
    uint32_t size = 0;
    uint8_t* text = boot.Find(testsupport::kSampleBootFile, &size);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text), size), testsupport::kSampleBootText);

    // Mounted as the mount pass mounts a pack: the resource root stripped, slots from 2 on.
    const std::string folder = testsupport::kSamplePackFolder;
    ASSERT_EQ(file->MountMap("EURO/BNK/", (folder + "/CarPack.big").c_str(), (folder + "/CarPack.map").c_str(),
                             GSFile::kMapSlotCount, GSFile::kFirstPackSlot),
              GSFile::kFirstPackSlot);
    void* content = nullptr;
    const std::string name = std::string("EURO/BNK/") + testsupport::kSamplePackFile;
    ASSERT_TRUE(file->LoadFile(name.c_str(), &content, &size));
    EXPECT_STREQ(static_cast<char*>(content), testsupport::kSamplePackText);
    std::free(content);
}

struct CountedJob : StreamedResource {
    void instanciate() override { ++runs; }
    std::atomic<int> runs{0};
};

TEST_F(SampleGame, TheFrameUpdateHandsQueuedResourcesToTheWorker)
{
    EngineInstance engine(nullptr, 0);
    CountedJob job;
    ASSERT_TRUE(engine.QueueResource(&job));
    file->Update(0.0f, 0.0f);
    file->WaitAllRequests(); // drains the worker too
    EXPECT_EQ(job.runs.load(), 1);
    EXPECT_EQ(engine.GetQueuedResourceCount(), 0u);
}

} // namespace
