/*
 * Plays the post effects' device without a GPU, turning calls into lines of text that a test can
 * compare. Handles are addresses of elements in a deque that only grows, and a map ties each
 * buffer handle to its bytes. Failure counts and capability flags are public fields that the test
 * sets; the capability queries leave no line in the list. The device installed before is put back
 * on destruction, so nested fakes must end in reverse order.
 */
#pragma once
// A recording fake of the post effects' device: installed as their device while it lives, it
// hands out buffers whose bytes it owns and layout tokens, records every call with its
// arguments into a call list (a FakeRenderDevice's, to keep one order with the render core's
// calls), and answers the format queries the test sets.

#include "render/postfx/postfx_device.h"
#include "render/vulkan/vertex_layout.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

class FakePostFXDevice : public PostFXDevice {
public:
    // A list passed in is not owned and must outlive the fake. Without one the pointer refers to
    // the object's own list, which is one reason copying is disabled: a copy would write into the
    // original's list.
    explicit FakePostFXDevice(std::vector<std::string>* callList = nullptr)
        : calls(callList ? callList : &ownCalls), previous(GetPostFXDevice())
    {
        SetPostFXDevice(this);
    }
    ~FakePostFXDevice() override { SetPostFXDevice(previous); }
    FakePostFXDevice(const FakePostFXDevice&) = delete;
    FakePostFXDevice& operator=(const FakePostFXDevice&) = delete;

    VulkanBuffer* CreateVertexBuffer(uint32_t size, uint32_t stride, bool dynamic) override
    {
        Record("CreateVertexBuffer " + std::to_string(size) + " " + std::to_string(stride) + " " +
               std::to_string(dynamic));
        // The call is recorded before this check, so a refused creation still shows in the list.
        if (failBuffers > 0) {
            --failBuffers;
            return nullptr;
        }
        // A deque keeps its elements in place as it grows, so earlier handles stay valid. Elements
        // are not removed on destroy, so a new handle cannot equal a dead one.
        auto* token = reinterpret_cast<VulkanBuffer*>(&tokens.emplace_back(0));
        buffers[token].assign(size, 0);
        return token;
    }
    void DestroyBuffer(VulkanBuffer* buffer) override
    {
        Record("DestroyBuffer");
        buffers.erase(buffer);
    }
    void* LockBuffer(VulkanBuffer* buffer, uint32_t offset, uint32_t size, bool discard) override
    {
        Record("LockBuffer " + std::to_string(offset) + " " + std::to_string(size) + " " + std::to_string(discard));
        // Set even when the lock then fails, so it names the last buffer asked for.
        lastLocked = buffer;
        auto it = buffers.find(buffer);
        // Only the offset is checked against the buffer; the size just goes into the record.
        return it == buffers.end() || offset > it->second.size() ? nullptr : it->second.data() + offset;
    }
    void UnlockBuffer(VulkanBuffer*) override { Record("UnlockBuffer"); }
    VertexLayout* CreateVertexLayout(const VertexElement* elements, bool packed) override
    {
        std::string text = std::string("CreateVertexLayout") + (packed ? " packed" : "");
        // The list must end with an element of type kVertexTypeEnd. Each element before it adds
        // offset:type:usage, so offset 12, type 2, usage 5 reads " 12:2:5".
        for (const VertexElement* e = elements; e->type != kVertexTypeEnd; ++e)
            text += " " + std::to_string(e->offset) + ":" + std::to_string(e->type) + ":" + std::to_string(e->usage);
        Record(text);
        return reinterpret_cast<VertexLayout*>(&tokens.emplace_back(1));
    }
    void DestroyVertexLayout(VertexLayout*) override { Record("DestroyVertexLayout"); }
    void Draw(uint32_t kind, uint32_t count, uint32_t instances, uint32_t first) override
    {
        Record("Draw " + std::to_string(kind) + " " + std::to_string(count) + " " + std::to_string(instances) + " " +
               std::to_string(first));
    }
    // The range check keeps the index inside the 64 entries; higher formats count as not
    // filterable.
    bool IsFormatFilterable(uint32_t format) override { return format < 64 && filterable[format]; }
    bool SupportsFloatTargets() override { return floatTargets; }
    bool IsHdrOutput() override { return hdrOutput; }
    void FillRegion(VulkanTexture*, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                    const float colour[4]) override
    {
        char text[128];
        // A 4 by 2 fill at the origin with colour 1, 0.5, 0, 1 gives "FillRegion 0 0 4 2 : 1 0.5 0
        // 1".
        std::snprintf(text, sizeof text, "FillRegion %u %u %u %u : %g %g %g %g", x, y, width, height, double(colour[0]),
                      double(colour[1]), double(colour[2]), double(colour[3]));
        Record(text);
    }
    bool SnapshotTexture(VulkanTexture*, const char* prefix) override
    {
        // The prefix must not be null, as it is appended to a string.
        Record(std::string("SnapshotTexture ") + prefix);
        return snapshots;
    }

    // Pass a live handle: an unknown one would gain an empty entry here and raise LiveBuffers.
    std::vector<uint8_t>& BufferBytes(VulkanBuffer* buffer) { return buffers[buffer]; }
    size_t LiveBuffers() const { return buffers.size(); }

    bool filterable[64] = {};
    bool floatTargets = false;
    bool hdrOutput = false;
    bool snapshots = true;
    uint32_t failBuffers = 0;
    VulkanBuffer* lastLocked = nullptr;
    std::vector<std::string>* calls;

private:
    void Record(const std::string& text) { calls->push_back(text); }

    std::vector<std::string> ownCalls;
    PostFXDevice* previous;
    std::deque<uint64_t> tokens;
    std::map<VulkanBuffer*, std::vector<uint8_t>> buffers;
};

} // namespace testsupport
