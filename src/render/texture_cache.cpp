#include "render/texture_cache.h"

#include "core/logger.h"
#include "render/texture_device.h"
#include "render/vulkan/bitmap.h"

#include <unordered_map>

namespace {

std::unordered_map<uint64_t, Bitmap*>& TextureCacheMap()
{
    static std::unordered_map<uint64_t, Bitmap*> map;
    return map;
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
    if (bitmap->hashcode == 0)
        ::LogAssertFailure(__FILE__, unsigned(__LINE__), "pTexture->Hashcode != 0ull");
    Bitmap*& entry = TextureCacheMap()[bitmap->hashcode];
    if (entry) {
        // The message has always printed the low half of the hashcode followed by "ll".
        LOG_ERROR("Failed to register %ull (already in cache!)\n", unsigned(bitmap->hashcode));
        return;
    }
    entry = bitmap;
}

void TextureCache::Unregister(Bitmap* bitmap)
{
    if (!bitmap)
        return;
    auto& map = TextureCacheMap();
    auto it = map.find(bitmap->hashcode);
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
