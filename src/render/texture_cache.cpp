#include "render/texture_cache.h"
#include "core/log_repeats.h"

#include "core/logger.h"
#include "render/texture_device.h"
#include "render/vulkan/bitmap.h"

#include <cstddef>
#include <cstring>
#include <unordered_map>

namespace {

std::unordered_map<uint64_t, Bitmap*>& TextureCacheMap()
{
    static std::unordered_map<uint64_t, Bitmap*> map;
    return map;
}

// A copy of the record's hashcode. A record inside a file image is only 4-byte aligned, so the
// map's key parameters must never bind to the field itself.
uint64_t TextureCacheKeyOf(const Bitmap& bitmap)
{
    uint64_t hashcode;
    std::memcpy(&hashcode, reinterpret_cast<const uint8_t*>(&bitmap) + offsetof(Bitmap, hashcode), sizeof hashcode);
    return hashcode;
}

} // namespace

void TextureCache::Register(Bitmap* bitmap, bool force)
{
    if (!bitmap || (!force && bitmap->uploaded))
        return;
    if (!bitmap->texture) {
        TextureDevice* device = GetTextureDevice();
        VulkanTexture* created = device ? device->CreateTexture(bitmap) : nullptr;
        if (!created) {
            LOG_ERROR("Failed to create 2DB!\n");
            return;
        }
        bitmap->SetTexture(created);
    }
    bitmap->UploadNow();
    const uint64_t hashcode = TextureCacheKeyOf(*bitmap);
    if (hashcode == 0)
        ::LogAssertFailure(__FILE__, unsigned(__LINE__), "pTexture->Hashcode != 0ull");
    Bitmap*& entry = TextureCacheMap()[hashcode];
    if (entry) {
        // The message has always printed the low half of the hashcode followed by "ll". Told
        // once per hashcode: the same bitmaps come again with every car of a model.
        static LogCauseSet reportedHashcodes;
        if (reportedHashcodes.First(hashcode))
            LOG_ERROR("Failed to register %ull (already in cache!)\n", unsigned(hashcode));
        return;
    }
    entry = bitmap;
}

void TextureCache::Unregister(Bitmap* bitmap)
{
    if (!bitmap)
        return;
    auto& map = TextureCacheMap();
    auto it = map.find(TextureCacheKeyOf(*bitmap));
    if (it != map.end() && it->second == bitmap)
        map.erase(it);
}

Bitmap* TextureCache::Find(uint64_t hashcode)
{
    auto& map = TextureCacheMap();
    auto it = map.find(hashcode);
    return it == map.end() ? nullptr : it->second;
}

size_t TextureCache::GetCount()
{
    return TextureCacheMap().size();
}

void TextureCache::Clear()
{
    TextureCacheMap().clear();
}
