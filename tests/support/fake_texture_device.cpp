/*
 * Replaces the global texture device for the object's lifetime and logs each operation in calls,
 * which Trace and Count read. The destructor puts the saved device back, so nested fakes must end
 * in reverse order.
 */
#include "support/fake_texture_device.h"

namespace testsupport {

FakeTextureDevice::FakeTextureDevice() : previous(GetTextureDevice())
{
    SetTextureDevice(this);
}

FakeTextureDevice::~FakeTextureDevice()
{
    SetTextureDevice(previous);
}

VulkanTexture* FakeTextureDevice::CreateTexture(Bitmap* bitmap)
{
    VulkanTexture* texture = nullptr;
    if (failCreations) {
        --failCreations;
    } else {
        // A deque keeps its elements in place as it grows at the end, so each address handed out
        // stays valid and distinct.
        tokens.push_back(tokens.size() + 1);
        texture = reinterpret_cast<VulkanTexture*>(&tokens.back());
        ++live;
    }
    // Failed creations are logged too, with a null texture.
    calls.push_back({Op::Create, bitmap, texture});
    return texture;
}

bool FakeTextureDevice::UploadTexture(Bitmap* bitmap)
{
    calls.push_back({Op::Upload, bitmap, nullptr});
    return true;
}

void FakeTextureDevice::GenerateMips(Bitmap* bitmap)
{
    calls.push_back({Op::GenerateMips, bitmap, nullptr});
}

void FakeTextureDevice::DestroyTexture(VulkanTexture* texture)
{
    calls.push_back({Op::Destroy, nullptr, texture});
    if (texture && live)
        --live;
}

std::string FakeTextureDevice::Trace() const
{
    // Indexed by the value of Op, so the letters must follow the enum's order.
    static const char kLetters[] = "CUMD";
    std::string trace;
    for (const Call& c : calls)
        trace += kLetters[int(c.op)];
    return trace;
}

size_t FakeTextureDevice::Count(Op op) const
{
    size_t n = 0;
    for (const Call& c : calls)
        n += c.op == op;
    return n;
}

} // namespace testsupport
