/*
 * Loads 2DB bitmap images, or builds them in memory, and manages the device texture tied to each
 * bitmap record. Loading binds the image, wipes the texture state stored in it, rejects relocation
 * entries that would overwrite that state, then relocates, during which the section callback
 * checks each bitmap and may create its texture. Unloading releases textures while the sections
 * are still bound. A run-time bitmap takes the same path on a block it owns, joining the world and
 * the texture cache after the load and leaving both before the block is freed.
 */
#include "render/render_2db.h"

#include "core/logger.h"
#include "core/name_hash.h"
#include "render/render_world_source.h"
#include "render/texture_cache.h"
#include "render/texture_device.h"
#include "render/vulkan/bitmap.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The record of a "BMAP" section whose body can hold one, else null.
Bitmap* Render2DBRecordOf(RenderSection* section)
{
    // The body is used in place as a Bitmap, so it must be both large enough and suitably aligned
    // for one.
    if (section->BodySize() < sizeof(Bitmap) || reinterpret_cast<uintptr_t>(section->Body()) % alignof(Bitmap))
        return nullptr;
    return reinterpret_cast<Bitmap*>(section->Body());
}

// Bytes the pixels of a record take; UINT64_MAX when the sizes overflow.
uint64_t Render2DBPixelBytes(const Bitmap& b)
{
    if (b.flags & kBitmapNoPixels)
        return 0;
    return b.GetFaceSize() * b.GetStoredFaceCount();
}

// A file's texture fields hold whatever the tool that wrote it had; nothing here owns them.
void Render2DBClearRuntimeFields(RenderSection* section)
{
    // A nonzero texture left in the file would later pass for a live handle, and ReleaseTexture
    // would hand it to the device to destroy.
    if (section->tag == kRenderTagBitmap)
        if (Bitmap* bitmap = Render2DBRecordOf(section)) {
            bitmap->texture = 0;
            bitmap->uploaded = 0;
        }
    const uint8_t* end = section->End();
    // Bitmap sections nested at any depth are reached by recursing through the children.
    for (RenderSection* child = section->FirstChild(); child; child = child->Next(end))
        Render2DBClearRuntimeFields(child);
}

// Whether a relocation entry naming the 4 bytes at `field` touches what a bitmap record holds
// at run time under `section`: the mip count the device rewrites, the texture and the
// uploaded byte. A handle written there would be taken for a texture, or lost.
bool Render2DBTouchesRuntimeFields(RenderSection* section, const uint8_t* image, uint32_t field)
{
    if (section->tag == kRenderTagBitmap)
        if (Bitmap* bitmap = Render2DBRecordOf(section)) {
            const auto* record = reinterpret_cast<const uint8_t*>(bitmap);
            // Relocation entries are offsets from the start of the image, so member offsets are
            // converted to the same base before comparing.
            const auto at = [&](size_t member) { return uint64_t(record - image) + member; };
            // Both ranges are half-open. For a member at 100 to 108, an entry of 97 covers bytes
            // 97 to 100 and overlaps, while 96 ends at 100 and 108 starts past it, so neither
            // does. Widening to 64 bits keeps field + 4 from wrapping near the 32-bit limit.
            const auto overlaps = [&](uint64_t begin, uint64_t end) { return field < end && uint64_t(field) + 4 > begin; };
            if (overlaps(at(offsetof(Bitmap, mipCount)), at(offsetof(Bitmap, mipCount)) + 1) ||
                overlaps(at(offsetof(Bitmap, texture)), at(offsetof(Bitmap, texture)) + 8) ||
                overlaps(at(offsetof(Bitmap, uploaded)), at(offsetof(Bitmap, uploaded)) + 1))
                return true;
        }
    const uint8_t* end = section->End();
    for (RenderSection* child = section->FirstChild(); child; child = child->Next(end))
        if (Render2DBTouchesRuntimeFields(child, image, field))
            return true;
    return false;
}

uint64_t Render2DBAlign16(uint64_t v)
{
    // Adding 15 and clearing the low four bits rounds up: 20 becomes 32, and 32 stays 32.
    return (v + 15) & ~uint64_t(15);
}

} // namespace

// ---------------------------------------------------------------------------------
// The texture of a bitmap record

bool Bitmap::CreateTexture()
{
    TextureDevice* device = GetTextureDevice();
    VulkanTexture* created = device ? device->CreateTexture(this) : nullptr;
    if (!created) {
        LOG_ERROR("Failed to create 2DB!\n");
        return false;
    }
    // The handle must be stored before the upload, because UploadNow returns false while the
    // texture field is zero. The result of that upload does not change the result of the creation.
    SetTexture(created);
    if (flags & kBitmapUploadOnCreate)
        UploadNow();
    return true;
}

bool Bitmap::UploadNow()
{
    TextureDevice* device = GetTextureDevice();
    if (!texture || !device)
        return false;
    // A bitmap without stored pixels skips the copy but can still have its mips generated, and it
    // is marked uploaded as well. Mip generation follows the copy because the smaller levels are
    // derived from the uploaded one.
    if (!(flags & kBitmapNoPixels))
        device->UploadTexture(this);
    if (flags & kBitmapGpuMips)
        device->GenerateMips(this);
    uploaded = 1;
    return true;
}

void Bitmap::Upload(bool force)
{
    // An unforced call does nothing once the bitmap is uploaded, so pixels changed afterwards
    // reach the device only with force.
    if (!texture || (!force && uploaded))
        return;
    UploadNow();
}

void Bitmap::UploadPixels()
{
    // Copies the pixels alone: unlike UploadNow, it neither generates mips nor sets the uploaded
    // byte.
    if (TextureDevice* device = GetTextureDevice())
        device->UploadTexture(this);
}

void Bitmap::ReleaseTexture()
{
    // The cache entry goes first, and goes even when the record has no texture, since a bitmap can
    // be registered without one.
    TextureCache::Unregister(this);
    if (texture) {
        if (TextureDevice* device = GetTextureDevice())
            device->DestroyTexture(GetTexture());
        // Clearing the handle lets a repeated release skip the destroy.
        texture = 0;
    }
}

// ---------------------------------------------------------------------------------
// Render2DB

bool Render2DB::Load(void* image, size_t size)
{
    // Reset before the first early return, so that a failed load does not leave a pointer into an
    // earlier image.
    bitmapSection = nullptr;
    if (!image)
        return false;
    if (!Bind(image, size, "2DB"))
        return false;
    const RenderFileHeader* h = GetHeader();
    if (h->magic != kRender2DBMagic || h->majorVersion != 2 || h->minorVersion != 0) {
        LOG_ERROR("Not a 2DB of version 2.0 (magic 0x%08x, version %u.%u)\n", h->magic, h->majorVersion,
                  h->minorVersion);
        Unbind();
        return false;
    }
    // A file is never relocated yet, whatever its flags say.
    GetHeader()->flags &= ~kRenderFileBound;
    // This has to run before Relocate, whose callback creates textures; clearing afterwards would
    // lose their handles.
    const uint8_t* end = GetSectionsEnd();
    for (RenderSection* s = TopLevelBegin(); s; s = s->Next(end))
        Render2DBClearRuntimeFields(s);
    // Checked before relocation writes anything. No texture exists yet at this point, so unbinding
    // is enough on failure.
    if (!CheckRelocationEntries()) {
        Unbind();
        return false;
    }
    if (!Relocate()) {
        ReleaseSections(); // textures created before the failing section
        Unbind();
        bitmapSection = nullptr;
        return false;
    }
    return true;
}

bool Render2DB::CheckRelocationEntries()
{
    uint8_t* image = GetImage();
    const uint8_t* end = GetSectionsEnd();
    for (RenderSection* real = TopLevelBegin(); real; real = real->Next(end)) {
        if (real->tag != kRenderTagReal)
            continue;
        // The section size includes its header, so a 32-byte section with a 16-byte header holds
        // four entries.
        const uint32_t count = (real->size - kSectionHeaderSize) / 4;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t field;
            // Copied out with memcpy, so the entry needs no particular alignment.
            std::memcpy(&field, real->Body() + 4 * i, 4);
            if (!field)
                continue;
            // An entry may name a place anywhere in the image, so it is tested against each
            // top-level section and everything nested in it.
            for (RenderSection* s = TopLevelBegin(); s; s = s->Next(end))
                if (Render2DBTouchesRuntimeFields(s, image, field)) {
                    LOG_ERROR("2DB relocation entry names field 0x%x inside a bitmap's texture state\n", field);
                    return false;
                }
        }
    }
    return true;
}

bool Render2DB::OnSection(RenderSection* section)
{
    if (section->tag != kRenderTagBitmap)
        return true;
    Bitmap* bitmap = Render2DBRecordOf(section);
    if (!bitmap) {
        LOG_ERROR("2DB bitmap section of %u bytes holds no bitmap record\n", section->BodySize());
        return false;
    }
    // Zero depth is refused just for volumes that store pixels. Create raises a zero depth to 1,
    // but BuildHeader writes it as given.
    if ((bitmap->flags & kBitmapVolume) && !(bitmap->flags & kBitmapNoPixels) && bitmap->depth < 1) {
        LOG_ERROR("2DB volume bitmap %ux%u has no slices (depth 0)\n", bitmap->width, bitmap->height);
        return false;
    }
    const uint64_t pixels = Render2DBPixelBytes(*bitmap);
    // The subtraction cannot wrap, because a record was found and the body therefore holds at
    // least sizeof(Bitmap). A 112-byte body leaves 112 - 48 = 64 bytes for pixels.
    if (pixels > section->BodySize() - sizeof(Bitmap)) {
        LOG_ERROR("2DB bitmap %ux%u needs %llu pixel bytes but its section holds %u\n", bitmap->width,
                  bitmap->height, (unsigned long long)pixels, unsigned(section->BodySize() - sizeof(Bitmap)));
        return false;
    }
    // If an image has several bitmap sections, the last one visited is the one GetBitmap returns.
    bitmapSection = section;
    // Either of the two low bits asks for a texture during the load, and a failed creation then
    // fails the load. BuildHeader writes 0x20, which has neither bit, so no texture is made here
    // for such a bitmap.
    if (bitmap->loadFlags & 3)
        return bitmap->CreateTexture();
    return true;
}

void Render2DB::OnSectionUnload(RenderSection* section)
{
    if (section->tag != kRenderTagBitmap)
        return;
    if (Bitmap* bitmap = Render2DBRecordOf(section))
        bitmap->ReleaseTexture();
}

void Render2DB::Unload()
{
    // ReleaseSections reads the sections, so it has to come before Unbind.
    if (IsBound())
        ReleaseSections();
    Unbind();
    bitmapSection = nullptr;
}

Bitmap* Render2DB::GetBitmap() const
{
    Bitmap* pBitmap = bitmapSection ? reinterpret_cast<Bitmap*>(bitmapSection->Body()) : nullptr;
    ASSERT(pBitmap);
    return pBitmap;
}

void Render2DB::BuildHeader(void* out, uint16_t width, uint16_t height, uint16_t depth, uint8_t mips,
                            uint32_t format, uint32_t flags, const char* name)
{
    auto* bytes = static_cast<uint8_t*>(out);
    std::memset(bytes, 0, kRender2DBHeadSize);
    Bitmap record{};
    record.hashcode = ComputeNameKey(name);
    record.width = width;
    record.height = height;
    record.depth = depth;
    record.mipCount = mips;
    record.reserved = 0xCC;
    record.flags = flags;
    record.format = format;
    record.loadFlags = 0x20;
    const uint64_t pixels = Render2DBPixelBytes(record);
    // The file size is rounded up to 16 but the section size is not. With 20 pixel bytes the file
    // is 32 + 80 = 112 bytes and the section 20 + 64 = 84, the 64 being its 16-byte header and the
    // 48-byte record. Both are cut to 32 bits, so callers need a size that ComputeSize accepts.
    RenderFileHeader header{2, 0, 0, uint32_t(Render2DBAlign16(pixels) + kRender2DBHeadSize), kRender2DBMagic};
    RenderSection section{kRenderTagBitmap, 0, 0, uint32_t(pixels + 64), uint32_t(pixels + 64)};
    std::memcpy(bytes, &header, sizeof(header));
    std::memcpy(bytes + 16, &section, sizeof(section));
    std::memcpy(bytes + 32, &record, sizeof(record));
}

// ---------------------------------------------------------------------------------
// RuntimeRender2DB

RuntimeRender2DB::~RuntimeRender2DB()
{
    // Named with its class because a virtual call from a destructor does not reach a further
    // derived override.
    RuntimeRender2DB::Unload();
}

uint64_t RuntimeRender2DB::ComputeSize(uint16_t width, uint16_t height, uint16_t depth, uint8_t mips,
                                       uint32_t format, uint32_t flags)
{
    if (flags & kBitmapNoPixels)
        return kRender2DBHeadSize;
    Bitmap record{};
    record.width = width;
    record.height = height;
    record.depth = depth;
    record.mipCount = mips;
    record.format = format;
    record.flags = flags;
    const uint64_t size = kRender2DBHeadSize + Render2DBAlign16(Render2DBPixelBytes(record));
    // Zero can stand for failure because a valid size is at least 80.
    return size > 0xFFFFFFFFu ? 0 : size;
}

bool RuntimeRender2DB::Create(uint16_t width, uint16_t height, uint16_t depth, uint8_t mips, uint32_t format,
                              uint32_t flags, const char* name)
{
    Unload();
    // Raised before the size is computed, so that the allocation and the written record agree on
    // the depth.
    if (depth == 0)
        depth = 1;
    const uint64_t size = ComputeSize(width, height, depth, mips, format, flags);
    if (size == 0)
        return false;
    // Memory obtained with an explicit alignment must be deleted with the same alignment, as both
    // delete calls here do.
    block = static_cast<uint8_t*>(::operator new(size_t(size), std::align_val_t(16), std::nothrow));
    if (!block)
        return false;
    // BuildHeader fills just the first 80 bytes; this makes the pixels start out as zeros.
    std::memset(block, 0, size_t(size));
    BuildHeader(block, width, height, depth, mips, format, flags, name);
    // A failed Load has already unbound the image, which leaves only the block to free.
    if (!Load(block, size_t(size))) {
        ::operator delete(block, std::align_val_t(16));
        block = nullptr;
        return false;
    }
    // The hook is optional. It is called after the load so that the file already has a bitmap to
    // offer.
    if (const RenderWorldSource& world = GetRenderWorldSource(); world.addBitmapFile)
        world.addBitmapFile(this);
    TextureCache::Register(GetBitmap(), true);
    return true;
}

void RuntimeRender2DB::Unload()
{
    // Reached also for objects that hold nothing, from the destructor and at the start of Create,
    // so the hook must accept a file that was not added.
    if (const RenderWorldSource& world = GetRenderWorldSource(); world.removeBitmapFile)
        world.removeBitmapFile(this);
    // Releasing textures reads records inside the block, so it must finish before the block is
    // deleted.
    Render2DB::Unload();
    if (block) {
        ::operator delete(block, std::align_val_t(16));
        block = nullptr;
    }
}
