// The render device on a real Vulkan driver (SwiftShader under Xvfb in the test run),
// with the validation layer on: every test fails on a validation error, including the
// reports of objects left alive when a device shuts down (the shared device's at the end
// of its suite).

#include "core/logger.h"
#include "platform/debugger.h"
#include "render/vulkan/format_tables.h"
#include "render/vulkan/render_device.h"
#include "support/test_deadline.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

// 1280 x 720 is the size that the backbuffer checks expect and that the resizing test returns to.
// The window may be null if SDL fails, so both fixtures assert on it before starting a device.
SDL_Window* OpenRenderDeviceTestWindow()
{
    return SDL_CreateWindow("Ruvane device test", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 720,
                            SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE);
}

// The order matters: the device gets its window before Init, and the format capabilities are
// queried once Init has run. The caller owns the device and has to destroy it before the window.
std::unique_ptr<RenderDevice> StartRenderDeviceTestDevice(SDL_Window* window)
{
    auto device = std::make_unique<RenderDevice>();
    device->SetWindow(window);
    device->Init();
    device->InitFormatCaps();
    return device;
}

// One complete frame with nothing recorded. Tests that record commands write the three calls out
// and put their work between BeginFrame and EndFrame.
void RunRenderDeviceTestFrame(RenderDevice& device)
{
    device.BeginFrame();
    device.EndFrame();
    device.AdvanceFrame();
}

// Bring-up, shutdown and the switches a bring-up reads: a window and a device of the test's own.
class RenderDeviceTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Set before Start, since the device reads the switch while it comes up.
        gVkEnableValidationLayer = true;
        // A buffer placement is logged once for each kind, so without this an earlier test could
        // use up the line that a later one looks for in its log.
        ResetBufferPlacementReportsForTests();
        // The count runs on for the whole process; tests compare with this value and not with
        // zero.
        errorsBefore = GetValidationErrorCount();
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = OpenRenderDeviceTestWindow();
        ASSERT_NE(window, nullptr) << SDL_GetError();
    }

    void TearDown() override
    {
        // The device goes first, while its window still exists, and before the count is compared,
        // so that reports of objects left alive at shutdown fail the test as well.
        device.reset();
        EXPECT_EQ(GetValidationErrorCount(), errorsBefore);
        // googletest calls TearDown even after a fatal failure in SetUp, so the window may be null
        // here.
        if (window)
            SDL_DestroyWindow(window);
        SDL_Quit();
    }

    // Left to each test to call, so that it can set switches and start capturing the log before
    // the device comes up.
    void Start() { device = StartRenderDeviceTestDevice(window); }
    void Frame() { RunRenderDeviceTestFrame(*device); }

    uint32_t errorsBefore = 0;
    SDL_Window* window = nullptr;
    std::unique_ptr<RenderDevice> device;
};

// Resources, frames, clears and swapchain rebuilds: one device that the suite shares, as
// bringing a device up on the software driver with the validation layer takes seconds.
// A test that changes the window or a switch of the swapchain sets it back.
// Each test leaves the device idle with everything it made destroyed (the allocator's
// counts are back where they were); the validation layer names any object left alive
// when the suite shuts the device down.
class SharedRenderDeviceTest : public testing::Test {
protected:
    // Runs once before the first test of the suite. An assertion that fails here just returns and
    // leaves sharedDevice null, which SetUp then reports for each test.
    static void SetUpTestSuite()
    {
        gVkEnableValidationLayer = true;
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        sharedWindow = OpenRenderDeviceTestWindow();
        ASSERT_NE(sharedWindow, nullptr) << SDL_GetError();
        // Released into a plain pointer so that the device ends in TearDownTestSuite, before
        // SDL_Quit, and not when static objects are destroyed at exit.
        sharedDevice = StartRenderDeviceTestDevice(sharedWindow).release();
    }

    static void TearDownTestSuite()
    {
        // Taken right before the device is destroyed, so the comparison below covers the shutdown
        // alone.
        const uint32_t errors = GetValidationErrorCount();
        delete sharedDevice;
        sharedDevice = nullptr;
        EXPECT_EQ(GetValidationErrorCount(), errors) << "the shared device shut down with objects alive";
        if (sharedWindow)
            SDL_DestroyWindow(sharedWindow);
        sharedWindow = nullptr;
        // SDL_Quit ends SDL for the whole process. The two fixtures do not get in each other's way
        // because googletest runs the tests of one suite together.
        SDL_Quit();
    }

    void SetUp() override
    {
        ASSERT_NE(sharedDevice, nullptr);
        device = sharedDevice;
        window = sharedWindow;
        errorsBefore = GetValidationErrorCount();
        // The baseline for the leak check in TearDown. It is taken for each test, as the device
        // may hold allocations of its own.
        allocationsBefore = device->GetAllocator().GetStatistics();
    }

    void TearDown() override
    {
        // SetUp failed before it set the device; there is nothing to wait for or compare.
        if (!device)
            return;
        // Destroyed resources are freed only once the frames that may use them have retired, so
        // the counts are settled only when the device is idle.
        device->WaitIdle();
        const AllocatorStatistics after = device->GetAllocator().GetStatistics();
        EXPECT_EQ(after.allocationCount, allocationsBefore.allocationCount) << "the test left memory allocated";
        EXPECT_EQ(after.usedBytes, allocationsBefore.usedBytes) << "the test left memory allocated";
        EXPECT_EQ(GetValidationErrorCount(), errorsBefore);
    }

    void Frame() { RunRenderDeviceTestFrame(*device); }

    // The X server applies a new size some time after the request, and SDL learns of it through
    // events, so they are pumped until the size matches. This changes the window alone; the caller
    // follows with ResizeBackbuffer.
    void ResizeWindow(int width, int height)
    {
        SDL_SetWindowSize(window, width, height);
        testsupport::WaitUntil("the window's new size from the X server", [&] {
            SDL_PumpEvents();
            int w = 0, h = 0;
            SDL_GetWindowSize(window, &w, &h);
            return w == width && h == height;
        });
    }

    static inline SDL_Window* sharedWindow = nullptr;
    static inline RenderDevice* sharedDevice = nullptr;
    uint32_t errorsBefore = 0;
    // Allocator counts at the start of the test, compared with those after it.
    AllocatorStatistics allocationsBefore;
    SDL_Window* window = nullptr;
    RenderDevice* device = nullptr;
};

TEST_F(RenderDeviceTest, BringUpPresentsFramesAndShutsDownClean)
{
    // Verbose logging and the debugger output have to be on before Start, since the lines looked
    // for below are written during bring-up.
    LogSetVerbose(true);
    platform::SetDebuggerOutputForced(true);
    testing::internal::CaptureStderr();
    Start();
    std::string log = testing::internal::GetCapturedStderr();
    // Both switches are set back before the first ASSERT, which could leave the test with them
    // still on.
    platform::SetDebuggerOutputForced(false);
    LogSetVerbose(false);
    EXPECT_NE(log.find("Selected GPU: SwiftShader"), std::string::npos) << log;
    EXPECT_NE(log.find("Device capabilities: extended dynamic state 1"), std::string::npos) << log;
    EXPECT_NE(log.find("Draw batching: on (multi draw indirect: on)"), std::string::npos) << log;
    EXPECT_NE(log.find("Transient VB/IB buffers placed in memory type"), std::string::npos) << log;

    ASSERT_NE(device->GetSwapchain(), VK_NULL_HANDLE);
    EXPECT_EQ(device->GetBackbuffer().width, 1280u);
    EXPECT_EQ(device->GetBackbuffer().height, 720u);
    // The number 2 is the device's own format value, not a VkFormat.
    EXPECT_EQ(device->GetBackbuffer().format, 2u);

    for (int i = 0; i < 200; ++i)
        Frame();
    device->WaitIdle();
    EXPECT_EQ(device->GetPresentedFrameCount(), 200u);
    // A new device numbers its frames from 1 and each frame queues one serial, so after 200 frames
    // and an idle wait the last retired serial is 200 too.
    EXPECT_EQ(device->GetLastRetiredSerial(), 200u);
    // The swapchain made at bring-up does not count as a rebuild.
    EXPECT_EQ(device->GetSwapchainRebuildCount(), 0u);
    EXPECT_EQ(GetValidationErrorCount(), errorsBefore);
}

TEST_F(SharedRenderDeviceTest, ResizingTheWindowRebuildsTheSwapchainOnce)
{
    // The device is shared, so the counters start wherever earlier tests left them and only
    // differences are checked.
    const uint32_t rebuilds = device->GetSwapchainRebuildCount();
    const uint64_t presented = device->GetPresentedFrameCount();
    for (int i = 0; i < 3; ++i)
        Frame();
    device->WaitIdle();
    ResizeWindow(800, 600);
    EXPECT_TRUE(device->ResizeBackbuffer(800, 600));
    for (int i = 0; i < 5; ++i)
        Frame();
    EXPECT_TRUE(device->ResizeBackbuffer(800, 600)); // the same size again: nothing to do
    device->WaitIdle();
    EXPECT_EQ(device->GetSwapchainRebuildCount(), rebuilds + 1);
    EXPECT_EQ(device->GetBackbuffer().width, 800u);
    EXPECT_EQ(device->GetBackbuffer().height, 600u);
    // Three frames before the resize and five after it: none is lost to the rebuild.
    EXPECT_EQ(device->GetPresentedFrameCount(), presented + 8);
    // The window and backbuffer size the other tests found.
    ResizeWindow(1280, 720);
    EXPECT_TRUE(device->ResizeBackbuffer(1280, 720));
    Frame();
}

TEST_F(SharedRenderDeviceTest, FailedSwapchainRebuildIsRetriedAtTheNextFrame)
{
    Frame();
    const uint32_t rebuilds = device->GetSwapchainRebuildCount();
    // Makes just the next creation fail. The attempt after it goes through again.
    device->failSwapchainCreations = 1;
    device->SetVSync(true); // a changed switch rebuilds at the end of the frame
    Frame();
    // After the failure there is no swapchain at all, and frames have to cope with a null one
    // until the retry.
    EXPECT_EQ(device->GetSwapchain(), VK_NULL_HANDLE);
    device->WaitIdle();
    uint64_t presented = device->GetPresentedFrameCount();
    Frame(); // rebuilt at the frame start, presented again
    device->WaitIdle();
    EXPECT_NE(device->GetSwapchain(), VK_NULL_HANDLE);
    EXPECT_EQ(device->GetPresentedFrameCount(), presented + 1);
    // Two attempts, but the count rises by one: a rebuild that failed is not counted.
    EXPECT_EQ(device->GetSwapchainRebuildCount(), rebuilds + 1);
    device->SetVSync(false); // as the other tests found the device
    // Carries out the rebuild that switching vertical sync off asks for, so that the next test
    // does not run into it.
    Frame();
}

TEST_F(SharedRenderDeviceTest, SerialWaits)
{
    const uint64_t start = device->GetLastQueuedSerial(); // the frames of earlier tests
    Frame();
    Frame();
    device->WaitForSerial(0); // nothing to wait for
    device->WaitForSerial(start + 1);
    // At least, not exactly: the second frame may have retired as well by the time the wait for
    // the first returns.
    EXPECT_GE(device->GetLastRetiredSerial(), start + 1);
    // A serial that was never queued returns instead of waiting for ever.
    uint64_t beyond = device->GetLastQueuedSerial() + 5;
    // Waits on another thread so that the test can put a limit of 20 seconds on it. The main
    // thread leaves the device alone meanwhile.
    auto wait = std::async(std::launch::async, [this, beyond] { device->WaitForSerial(beyond); });
    ASSERT_EQ(wait.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    device->EndFrame(); // no open frame: queues nothing
    device->WaitIdle();
    // Only the two real frames were queued: neither the wait for the serial beyond nor the
    // EndFrame without an open frame added one.
    EXPECT_EQ(device->GetLastQueuedSerial(), start + 2);
    EXPECT_EQ(device->GetLastRetiredSerial(), start + 2);
}

TEST_F(SharedRenderDeviceTest, DynamicBuffersLocksAndTheTransientRing)
{
    BufferDesc desc;
    desc.kind = 1;
    desc.size = 100;
    // With this flag a buffer keeps a copy for each frame slot, as buffer->copies[slot] below
    // shows; index32 is made without it.
    desc.flags = 1;
    VulkanBuffer* a = device->CreateBuffer(desc);
    VulkanBuffer* b = device->CreateBuffer(desc);
    // The description is used again, so index16 keeps the size and flags of the two vertex
    // buffers. The formats 2 and 4 select 16-bit and 32-bit indices.
    desc.kind = 2;
    desc.format = 2;
    VulkanBuffer* index16 = device->CreateBuffer(desc);
    desc.format = 4;
    desc.flags = 0;
    VulkanBuffer* index32 = device->CreateBuffer(desc);
    EXPECT_EQ(index16->format, uint32_t(VK_INDEX_TYPE_UINT16));
    EXPECT_EQ(index32->format, uint32_t(VK_INDEX_TYPE_UINT32));

    // Outside a frame only the dirty ranges grow.
    auto* p = static_cast<uint8_t*>(device->LockBuffer(a, 10, 0, true));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(a->lockRange.start, 10u);
    EXPECT_EQ(a->lockRange.end, 100u); // length 0: to the end
    device->UnlockBuffer(a);
    // Every copy is stale after a write, so each one's dirty range has to take in bytes 10 to 99.
    // The end of a range is exclusive.
    for (const auto& d : a->dirty) {
        EXPECT_EQ(d.start, 10u);
        EXPECT_EQ(d.end, 100u);
    }
    // 90 + 50 would end at 140; the range stops at the buffer's 100 bytes, and the lock itself
    // still succeeds.
    device->LockBuffer(a, 90, 50, false); // cut at the end
    EXPECT_EQ(a->lockRange.end, 100u);
    device->UnlockBuffer(a);
    EXPECT_EQ(device->LockBuffer(a, 101, 4, false), nullptr); // starts past the end: refused

    device->BeginFrame();
    const uint32_t slot = device->GetFrameSlot();
    VkBuffer resolved;
    VkDeviceSize offset;
    // Each buffer is locked twice in one frame. The second write must not overwrite what the first
    // one placed in the frame's copy, so it goes to new memory in the transient ring.
    for (VulkanBuffer* buffer : {a, b}) {
        for (int pass = 0; pass < 2; ++pass) {
            auto* bytes = static_cast<uint8_t*>(device->LockBuffer(buffer, 0, 60, true));
            std::memset(bytes, 0x11 * (pass + 1), 60);
            device->UnlockBuffer(buffer);
            ASSERT_TRUE(device->ResolveBuffer(buffer, 4, &resolved, &offset));
            if (pass == 0) { // the first lock of the frame updates the frame's copy
                EXPECT_EQ(resolved, buffer->copies[slot].buffer);
                EXPECT_EQ(offset, 4u);
            } else { // the second goes to the ring
                EXPECT_EQ(resolved, device->GetTransientRing(slot));
                // ResolveBuffer adds the 4 bytes passed in, so they come off before the alignment
                // is checked. Ring allocations begin at multiples of 256.
                EXPECT_EQ((offset - 4) % 256, 0u);
            }
        }
    }
    EXPECT_EQ(b->ringOffset, 256u); // after a's 60 bytes at 0
    // The usage runs to the end of the last allocation and includes the padding: a takes bytes 0
    // to 59, b starts at 256, which makes 316 and not 120.
    EXPECT_EQ(device->GetTransientRingUsage(slot), 256u + 60u);
    // There is no check next to this call; a validation error raised by it would show in the count
    // that TearDown compares.
    device->SetVertexBuffer(b, 0, 16, 8);
    device->EndFrame();
    device->AdvanceFrame();
    device->WaitIdle();
    for (VulkanBuffer* buffer : {a, b, index16, index32})
        device->DestroyBuffer(buffer);
}

TEST_F(SharedRenderDeviceTest, BufferDestroyedWithPendingUploadsIsFreedOneFrameLater)
{
    BufferDesc desc;
    desc.kind = 1;
    desc.size = 256;
    VulkanBuffer* plain = device->CreateBuffer(desc);
    VulkanBuffer* pending = device->CreateBuffer(desc);
    // Counted with both buffers alive, so the two stages below expect one less and then two less.
    const uint32_t before = device->GetAllocator().GetStatistics().allocationCount;

    device->BeginFrame();
    device->DestroyBuffer(plain);
    // The order is the point here: plain is destroyed before any upload commands exist and pending
    // after them, so only pending has to outlive the next frame as well.
    device->GetUploadCommandBuffer(0); // upload commands wait for the next frame
    device->DestroyBuffer(pending);
    // The serial is read while the frame is open, to wait for exactly this frame later on.
    uint64_t first = device->GetCurrentSerial();
    device->EndFrame();
    device->AdvanceFrame();
    device->WaitForSerial(first);
    // plain is gone, pending is still allocated: the first frame has retired, but the one that
    // carries the upload commands has not run yet.
    EXPECT_EQ(device->GetAllocator().GetStatistics().allocationCount, before - 1);

    device->BeginFrame();
    uint64_t second = device->GetCurrentSerial();
    device->EndFrame();
    device->AdvanceFrame();
    device->WaitForSerial(second);
    EXPECT_EQ(device->GetAllocator().GetStatistics().allocationCount, before - 2);
}

// A bitmap record followed by its pixels, as a 2DB holds it.
struct BitmapBlock {
    // 64-bit words give the header 8-byte alignment, which a vector of bytes would not promise by
    // its type.
    std::vector<uint64_t> storage;
    Bitmap* bitmap;
    BitmapBlock(uint32_t w, uint32_t h, uint32_t mips, uint32_t format, uint32_t flags)
    {
        // The header is filled in first as a local, because GetPixelSize needs its dimensions and
        // format before the storage can be sized.
        Bitmap header{};
        header.hashcode = 0x54534554; // "TEST"
        header.width = uint16_t(w);
        header.height = uint16_t(h);
        header.depth = 1;
        header.mipCount = uint8_t(mips);
        header.format = format;
        header.flags = flags;
        // Bytes are rounded up to whole words and one spare word is added: 100 bytes give 107 / 8
        // = 13 words, plus one is 14.
        storage.assign((sizeof(Bitmap) + header.GetPixelSize() + 7) / 8 + 1, 0);
        bitmap = reinterpret_cast<Bitmap*>(storage.data());
        *bitmap = header;
    }
    // The pixels begin directly behind the header, at bitmap + 1. The pointer leads into storage,
    // so it is good only as long as this block lives.
    uint8_t* Pixels() { return reinterpret_cast<uint8_t*>(bitmap + 1); }
};

TEST_F(SharedRenderDeviceTest, TextureUploadReadsBackByteIdentical)
{
    BitmapBlock block(4, 4, 1, 3, kBitmapUploadOnCreate);
    // 7 is odd, so the 64 values stay distinct modulo 256 and a swapped or shifted byte cannot go
    // unnoticed.
    for (uint32_t i = 0; i < 64; ++i)
        block.Pixels()[i] = uint8_t(i * 7 + 3);
    VulkanTexture* texture = device->CreateTexture(block.bitmap);
    ASSERT_NE(texture, nullptr);
    // UploadTexture is given just the bitmap, so the bitmap has to know its texture before the
    // call.
    block.bitmap->SetTexture(texture);
    EXPECT_TRUE(device->UploadTexture(block.bitmap)); // no frame open: goes with the next frame
    Frame();
    device->WaitIdle();
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(device->ReadRenderTargetPixels(texture, bytes));
    ASSERT_EQ(bytes.size(), 64u);
    EXPECT_EQ(std::memcmp(bytes.data(), block.Pixels(), 64), 0);
    device->DestroyTexture(texture);
}

TEST_F(SharedRenderDeviceTest, TextureCreationRulesAndFailures)
{
    BitmapBlock mipped(256, 64, 1, 3, kBitmapGpuMips);
    VulkanTexture* texture = device->CreateTexture(mipped.bitmap);
    ASSERT_NE(texture, nullptr);
    // The longer side decides: 256 halves eight times down to 1, which makes nine levels with the
    // first.
    EXPECT_EQ(texture->NumMipmap, 9u);
    // CreateTexture also writes the level count back into the bitmap, which was built with 1.
    EXPECT_EQ(mipped.bitmap->mipCount, 9);
    mipped.bitmap->SetTexture(texture);
    EXPECT_TRUE(device->UploadTexture(mipped.bitmap));
    // Called after the upload, since the block holds pixels for the top level only and the other
    // eight are made from it.
    device->GenerateMips(mipped.bitmap);
    Frame();

    // A format without a texture format fails instead of handing on a record without an image.
    BitmapBlock none(4, 4, 1, 7, 0);
    EXPECT_EQ(device->CreateTexture(none.bitmap), nullptr);
    // Half-float texels stored at 4 bytes a pixel cannot be uploaded.
    BitmapBlock half(4, 4, 1, 19, 0);
    VulkanTexture* halfTexture = device->CreateTexture(half.bitmap);
    ASSERT_NE(halfTexture, nullptr);
    half.bitmap->SetTexture(halfTexture);
    // Creating such a texture works; it is the upload that refuses, so callers have to check both
    // results.
    EXPECT_FALSE(device->UploadTexture(half.bitmap));
    // A no-pixel bitmap of a target format can serve as a colour target.
    BitmapBlock target(16, 16, 1, 3, kBitmapNoPixels);
    VulkanTexture* targetTexture = device->CreateTexture(target.bitmap);
    target.bitmap->SetTexture(targetTexture);
    EXPECT_EQ(device->GetRenderTargetTexture(target.bitmap), targetTexture);
    // This bitmap was not made with kBitmapNoPixels, so it is not offered as a target even though
    // its format is the same.
    EXPECT_EQ(device->GetRenderTargetTexture(mipped.bitmap), nullptr);
    device->WaitIdle();
    device->DestroyTexture(texture);
    device->DestroyTexture(halfTexture);
    device->DestroyTexture(targetTexture);
}

// Reads one aspect of a depth-stencil target (the device itself reads back colour
// formats only). Runs while the device is idle.
std::vector<uint8_t> ReadDepthAspect(RenderDevice& device, VulkanTexture* t, VkImageAspectFlagBits aspect,
                                     uint32_t bytesPerTexel)
{
    VkDevice vk = device.GetDevice();
    // The width is widened first so that the product is computed in 64 bits.
    VkDeviceSize size = VkDeviceSize(t->width) * t->height * bytesPerTexel;
    VkBufferCreateInfo info = VkInit<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = size;
    info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VkBuffer buffer;
    Allocation* allocation;
    EXPECT_EQ(device.GetAllocator().CreateBuffer(info, MemoryUsage::Auto, kAllocationHostRandom, &buffer, &allocation),
              VK_SUCCESS);
    VkCommandPoolCreateInfo poolInfo = VkInit<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    poolInfo.queueFamilyIndex = device.GetGraphicsQueueFamily();
    VkCommandPool pool;
    // A pool of its own keeps this work away from the device's command buffers; destroying the
    // pool also frees the one allocated from it.
    vkCreateCommandPool(vk, &poolInfo, nullptr, &pool);
    VkCommandBufferAllocateInfo alloc = VkInit<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    alloc.commandPool = pool;
    alloc.commandBufferCount = 1;
    VkCommandBuffer cmd;
    vkAllocateCommandBuffers(vk, &alloc, &cmd);
    VkCommandBufferBeginInfo begin = VkInit<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    vkBeginCommandBuffer(cmd, &begin);
    VkImageMemoryBarrier barrier = VkInit<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = t->image;
    // Starts from the layout the device has on record for the image. If the two disagreed, the
    // validation layer would report this barrier.
    barrier.oldLayout = VkImageLayout(t->layout);
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    // The barrier names both aspects although one is copied: a combined depth-stencil image
    // changes layout as a whole unless separate layouts are enabled.
    barrier.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr,
                         1, &barrier);
    VkBufferImageCopy region{};
    // A copy to a buffer may name only one of the two aspects, so depth and stencil take a call
    // each. The zeroed row length means tightly packed rows.
    region.imageSubresource = {VkImageAspectFlags(aspect), 0, 0, 1};
    region.imageExtent = {t->width, t->height, 1};
    vkCmdCopyImageToBuffer(cmd, t->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
    barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    // Puts the image back into its recorded layout, so that t->layout is still true when the
    // device uses the image next.
    barrier.newLayout = VkImageLayout(t->layout);
    barrier.srcAccessMask = 0;
    barrier.dstAccessMask = 0;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 0,
                         nullptr, 1, &barrier);
    vkEndCommandBuffer(cmd);
    VkQueue queue;
    vkGetDeviceQueue(vk, device.GetGraphicsQueueFamily(), 0, &queue);
    VkSubmitInfo submit = VkInit<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmd;
    vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE);
    // The submit has no fence and no serial of the device, so the queue is drained here; the pool
    // and the mapped memory may be touched only after that.
    vkQueueWaitIdle(queue);
    vkDestroyCommandPool(vk, pool, nullptr);
    void* mapped = nullptr;
    device.GetAllocator().Map(allocation, &mapped);
    // Makes the GPU's writes visible to the CPU in case the memory is not coherent; it has to come
    // before the bytes are read.
    device.GetAllocator().Invalidate(allocation, 0, VK_WHOLE_SIZE);
    std::vector<uint8_t> bytes(static_cast<uint8_t*>(mapped), static_cast<uint8_t*>(mapped) + size);
    device.GetAllocator().Unmap(allocation);
    // Freed right away, as TearDown would count it as memory left by the test.
    device.GetAllocator().DestroyBuffer(buffer, allocation);
    return bytes;
}

TEST_F(SharedRenderDeviceTest, ColourAndDepthClearsMergeIntoOnePendingClear)
{
    VulkanTexture* colour = device->CreateTargetImage(16, 16, 3, 0);
    VulkanTexture* depth = device->CreateTargetImage(16, 16, kTargetFormatD32S8, 0);
    ASSERT_NE(colour, nullptr);
    ASSERT_NE(depth, nullptr);
    device->BeginFrame();
    device->SetRenderTarget(colour, 0);
    device->SetDepthStencilTarget(depth);
    // The colour word holds alpha, blue, green and red from the top byte down: 0x80, 0xFF, 0x40,
    // 0x20. The depth and stencil values passed here are not selected and must not replace those
    // of the next call.
    device->Clear(0x80FF4020u, 0.0f, 0, true, false, false);
    device->Clear(0, 0.5f, 7, false, true, true);
    // The bits add up as 1 + 2 + 4; colour is 1, as the second half of the test shows.
    EXPECT_EQ(device->GetPendingClearMask(), 7); // colour, depth and stencil in one clear
    device->EndFrame();
    device->AdvanceFrame();
    device->WaitIdle();
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(device->ReadRenderTargetPixels(colour, bytes));
    ASSERT_EQ(bytes.size(), 16u * 16u * 4u);
    for (size_t i = 0; i < bytes.size(); i += 4) { // stored blue, green, red, alpha
        ASSERT_EQ(bytes[i + 0], 0xFF) << i;
        ASSERT_EQ(bytes[i + 1], 0x40) << i;
        ASSERT_EQ(bytes[i + 2], 0x20) << i;
        ASSERT_EQ(bytes[i + 3], 0x80) << i;
    }
    // Depth is read as 32-bit floats and stencil as single bytes, hence the different texel sizes.
    std::vector<uint8_t> depthBytes = ReadDepthAspect(*device, depth, VK_IMAGE_ASPECT_DEPTH_BIT, 4);
    std::vector<uint8_t> stencilBytes = ReadDepthAspect(*device, depth, VK_IMAGE_ASPECT_STENCIL_BIT, 1);
    for (size_t i = 0; i < 16 * 16; ++i) {
        float d;
        std::memcpy(&d, &depthBytes[i * 4], 4);
        // 0.5 is exact in binary floating point, so an exact comparison holds; the same goes for
        // 0.25 below.
        ASSERT_EQ(d, 0.5f) << i;
        ASSERT_EQ(stencilBytes[i], 7) << i;
    }

    // A clear for other targets first carries out the pending one.
    device->BeginFrame();
    device->SetRenderTarget(colour, 0);
    device->SetDepthStencilTarget(depth);
    device->Clear(0, 0.25f, 0, false, true, false);
    // The pending depth clear belongs to the targets bound before. Changing the target and
    // clearing again forces it out, which leaves colour as the only pending bit.
    device->SetRenderTarget(nullptr, 0);
    device->Clear(0xFFFFFFFFu, 0.0f, 0, true, false, false); // no colour target bound now
    EXPECT_EQ(device->GetPendingClearMask(), 1);
    device->EndFrame();
    device->AdvanceFrame();
    device->WaitIdle();
    depthBytes = ReadDepthAspect(*device, depth, VK_IMAGE_ASPECT_DEPTH_BIT, 4);
    float d;
    std::memcpy(&d, depthBytes.data(), 4);
    // The depth clear reached its image although its target set was replaced before the frame
    // ended.
    EXPECT_EQ(d, 0.25f);
    device->DestroyTexture(colour);
    device->DestroyTexture(depth);
}

TEST_F(SharedRenderDeviceTest, ClearRectangleAwayFromTheOriginIsCleared)
{
    VulkanTexture* colour = device->CreateTargetImage(16, 16, 3, 0);
    device->BeginFrame();
    // Without a rectangle the whole target is cleared. The red byte is 0 everywhere afterwards,
    // which is the background for the check below.
    device->ClearRenderTarget(colour, 0xFF000000u, nullptr);
    VkRect2D rect{{4, 4}, {8, 20}}; // reaches past the bottom edge
    device->ClearRenderTarget(colour, 0xFF0000FFu, &rect);
    device->EndFrame();
    device->AdvanceFrame();
    device->WaitIdle();
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(device->ReadRenderTargetPixels(colour, bytes));
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            // The rectangle covers columns 4 to 11 and would run from row 4 to 23; the target ends
            // at 15, so no lower edge appears in this condition.
            bool inside = x >= 4 && x < 12 && y >= 4;
            // Byte 2 of a texel is red, and 0xFF0000FF carries red in its lowest byte and alpha in
            // its highest.
            ASSERT_EQ(bytes[(y * 16 + x) * 4 + 2], inside ? 0xFF : 0x00) << x << "," << y;
        }
    }
    device->DestroyTexture(colour);
}

TEST_F(SharedRenderDeviceTest, HalfFloatFillsClipAndReadBackSaturates)
{
    VulkanTexture* target = device->CreateTargetImage(8, 8, 19, 0);
    ASSERT_NE(target, nullptr);
    const float background[4] = {2.0f, 0.5f, 0.0f, 1.0f};
    const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    device->BeginFrame();
    device->fillRenderTargetRegion(target, 0, 0, 8, 8, background);
    // Columns 6 to 15 are asked for and the target has 8, so just columns 6 and 7 of rows 0 and 1
    // turn blue.
    device->fillRenderTargetRegion(target, 6, 0, 10, 2, blue); // past the right edge: clipped
    device->fillRenderTargetRegion(target, 9, 0, 4, 4, blue);  // starts outside: nothing
    device->EndFrame();
    device->AdvanceFrame();
    device->WaitIdle();
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(device->ReadRenderTargetPixels(target, bytes));
    // Four half-float channels take 8 bytes a texel: 512 bytes in all.
    ASSERT_EQ(bytes.size(), 8u * 8u * 8u);
    // Converts in place to 4 bytes a texel, which is why the loop below steps by 4.
    ConvertRgba16fToBgra8(bytes);
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
            const uint8_t* t = &bytes[(y * 8 + x) * 4];
            bool filled = x >= 6 && y < 2;
            ASSERT_EQ(t[0], filled ? 255 : 0) << x << "," << y;   // blue
            // 0.5 x 255 is 127.5 and rounds up to 128.
            ASSERT_EQ(t[1], filled ? 0 : 128) << x << "," << y;   // green 0.5
            ASSERT_EQ(t[2], filled ? 0 : 255) << x << "," << y;   // red 2.0 saturates
            ASSERT_EQ(t[3], 255) << x << "," << y;
        }
    }
    // The backbuffer reads back in its own format.
    uint32_t w = 0, h = 0, format = 0;
    ASSERT_TRUE(device->ReadBackbufferPixels(bytes, &w, &h, &format));
    EXPECT_EQ(format, 2u);
    EXPECT_EQ(bytes.size(), size_t(w) * h * 4);
    device->DestroyTexture(target);
}

TEST_F(RenderDeviceTest, NoDrawBatchingAndAdapterInfo)
{
    // Read while the device comes up, so it has to be set before Start; it is global and is set
    // back as soon as the log has been collected.
    gNoDrawBatching = true;
    LogSetVerbose(true);
    platform::SetDebuggerOutputForced(true);
    testing::internal::CaptureStderr();
    Start();
    AdapterInfo info;
    // Asked for while stderr is captured, because the failure is also looked for as a log line
    // below.
    EXPECT_FALSE(device->GetAdapterInfo(1, &info)); // one GPU here
    EXPECT_TRUE(device->GetAdapterInfo(0, &info));
    EXPECT_NE(info.driverVersion, 0u); // part of the display identity the common player data keeps
    BufferDesc desc;
    desc.kind = 1;
    desc.size = 64;
    desc.flags = 1;
    VulkanBuffer* first = device->CreateBuffer(desc);
    // Two buffers of the same kind, so that a second placement line would appear if the report
    // were not limited to one.
    VulkanBuffer* second = device->CreateBuffer(desc);
    std::string log = testing::internal::GetCapturedStderr();
    platform::SetDebuggerOutputForced(false);
    LogSetVerbose(false);
    gNoDrawBatching = false;
    device->DestroyBuffer(first);
    device->DestroyBuffer(second);
    EXPECT_NE(log.find("Draw batching: off (multi draw indirect: off)"), std::string::npos) << log;
    EXPECT_EQ(log.find("Indirect draw buffers placed"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to retrieve adapter 1 infos (index out of bounds)"), std::string::npos) << log;
    EXPECT_NE(std::string(info.name).find("SwiftShader"), std::string::npos);
    // The placement of a kind of buffer is reported once.
    size_t at = log.find("Dynamic VB/IB buffers placed in memory type");
    // Ends the test when the line is absent: npos + 1 wraps to 0, and the next search would start
    // from the beginning and mean nothing.
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find("Dynamic VB/IB buffers placed", at + 1), std::string::npos) << log;
}

TEST_F(RenderDeviceTest, NoUsableDeviceEndsBringUp)
{
    // Mesa's software driver lacks the descriptor indexing the device requires.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in a child process, so the environment variable and the switches do not
    // change for the tests after it, and device stays null in the parent. The driver path has to
    // be set before Start, as the Vulkan loader reads it there. The messages have to appear in the
    // order given.
    EXPECT_DEATH(
        {
            platform::SetDebuggerOutputForced(true);
            setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
            gVkEnableValidationLayer = false;
            Start();
        },
        "Skipping 'llvmpipe[^']*': descriptor indexing \\(update after bind samplers\\) is not supported.*"
        "Could not find a GPU supporting the required Vulkan 1.2 features.*"
        "Fatal: Assertion failure: 'selectPhysicalDevice\\(\\)'");
}

TEST_F(SharedRenderDeviceTest, TextureBlitsOntoALargerTarget)
{
    BitmapBlock block(2, 2, 1, 3, 0);
    const uint8_t texels[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::memcpy(block.Pixels(), texels, 16);
    VulkanTexture* texture = device->CreateTexture(block.bitmap);
    ASSERT_NE(texture, nullptr);
    block.bitmap->SetTexture(texture);
    VulkanTexture* target = device->CreateTargetImage(4, 4, 3, 0);
    device->BeginFrame();
    ASSERT_TRUE(device->UploadTexture(block.bitmap)); // inside the frame: on the frame's commands
    // Follows the upload in the same frame's commands, so the blit reads the texels that were just
    // copied.
    device->CopyTextureToRenderTarget(texture, target);
    device->EndFrame();
    device->AdvanceFrame();
    device->WaitIdle();
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(device->ReadRenderTargetPixels(target, bytes));
    // Each source texel fills a block of 2 x 2 without blending. The target texel at x = 3, y = 1
    // takes source texel 1, the bytes 5 to 8.
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            ASSERT_EQ(std::memcmp(&bytes[(y * 4 + x) * 4], &texels[((y / 2) * 2 + x / 2) * 4], 4), 0) << x << "," << y;
    device->DestroyTexture(texture);
    device->DestroyTexture(target);
}

TEST_F(SharedRenderDeviceTest, HdrRequestOnAnSdrSurfaceFallsBack)
{
    const uint32_t rebuilds = device->GetSwapchainRebuildCount();
    platform::SetDebuggerOutputForced(true);
    testing::internal::CaptureStderr();
    device->BeginFrame();
    device->SetHdrPaperWhite(true, 600.0f); // rebuilt at the end of the frame
    device->EndFrame();
    // Collected after EndFrame, because the rebuild that writes the message happens there and not
    // in SetHdrPaperWhite.
    std::string log = testing::internal::GetCapturedStderr();
    platform::SetDebuggerOutputForced(false);
    EXPECT_NE(log.find("HDR output requested but the display surface does not expose an HDR color space"),
              std::string::npos)
        << log;
    // The swapchain is rebuilt even though HDR is not available; the result is an SDR one with the
    // format it had before.
    EXPECT_EQ(device->GetSwapchainRebuildCount(), rebuilds + 1);
    EXPECT_EQ(device->GetBackbuffer().format, 2u);
    EXPECT_FLOAT_EQ(device->GetHdrOutput().outputScale, 1.0f); // SDR output
    Frame();
    device->SetHdrPaperWhite(false, HdrSettings{}.paperWhite); // as the other tests found the device
    // Carries out the rebuild for switching HDR off again before the next test begins.
    Frame();
    device->WaitIdle();
}

TEST_F(SharedRenderDeviceTest, BuffersShareMemoryBlocksAndReturnTheirRanges)
{
    VulkanAllocator& allocator = device->GetAllocator();
    const AllocatorStatistics before = allocator.GetStatistics();
    BufferDesc desc;
    desc.kind = 1;
    desc.size = 1000;
    std::vector<VulkanBuffer*> buffers;
    for (int i = 0; i < 100; ++i)
        buffers.push_back(device->CreateBuffer(desc));
    const AllocatorStatistics during = allocator.GetStatistics();
    EXPECT_EQ(during.allocationCount, before.allocationCount + 100);
    EXPECT_EQ(during.dedicatedCount, before.dedicatedCount); // carved from blocks
    // 100 buffers of 1000 bytes are small enough to share a block: either they fit in the present
    // ones or one more is added.
    EXPECT_LE(during.blockCount, before.blockCount + 1);
    // At least the sum of the sizes, since alignment may round each range up.
    EXPECT_GE(during.usedBytes, before.usedBytes + 100 * 1000);
    // Static buffers are mapped while locked and keep what was written.
    auto* p = static_cast<uint8_t*>(device->LockBuffer(buffers[7], 16, 0, false));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x5A, 8);
    device->UnlockBuffer(buffers[7]);
    for (VulkanBuffer* b : buffers)
        device->DestroyBuffer(b);
    device->WaitIdle(); // no frame open: the deletions run now
    const AllocatorStatistics after = allocator.GetStatistics();
    EXPECT_EQ(after.allocationCount, before.allocationCount);
    // Bytes are compared as well as the count, so a range returned with the wrong size would show.
    EXPECT_EQ(after.usedBytes, before.usedBytes);
}

TEST_F(SharedRenderDeviceTest, FullTransientRingFallsBackToTheFrameCopy)
{
    BufferDesc desc;
    desc.kind = 1;
    // 3 MiB for each buffer. One such lock fits into the transient ring but two do not, which is
    // what the test depends on.
    desc.size = 3u << 20;
    desc.flags = 1;
    VulkanBuffer* a = device->CreateBuffer(desc);
    VulkanBuffer* b = device->CreateBuffer(desc);
    device->BeginFrame();
    const uint32_t slot = device->GetFrameSlot();
    platform::SetDebuggerOutputForced(true);
    testing::internal::CaptureStderr();
    // The first lock of each buffer goes to its frame copy and the second asks the ring for 3 MiB.
    // The ring takes the request for a; the one for b is what fills the log line below.
    for (VulkanBuffer* buffer : {a, b})
        for (int pass = 0; pass < 2; ++pass) {
            // Offset 0 and length 0 lock the whole buffer.
            device->LockBuffer(buffer, 0, 0, true);
            device->UnlockBuffer(buffer);
        }
    std::string log = testing::internal::GetCapturedStderr();
    platform::SetDebuggerOutputForced(false);
    EXPECT_NE(log.find("Transient ring full!"), std::string::npos) << log;
    VkBuffer resolved;
    VkDeviceSize offset;
    device->ResolveBuffer(a, 0, &resolved, &offset);
    EXPECT_EQ(resolved, device->GetTransientRing(slot)); // the first 3 MiB fit
    device->ResolveBuffer(b, 0, &resolved, &offset);
    // When the ring has no room the lock still succeeds, and b goes on resolving to its frame
    // copy.
    EXPECT_EQ(resolved, b->copies[slot].buffer); // the next 3 MiB do not
    device->EndFrame();
    device->AdvanceFrame();
    // The resources were used in a queued frame, so the device is idle before they are destroyed
    // and the counts can return to their baseline.
    device->WaitIdle();
    device->DestroyBuffer(a);
    device->DestroyBuffer(b);
}

} // namespace
