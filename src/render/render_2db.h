#pragma once
// 2DB bitmap files: one "BMAP" section whose body is the 48-byte Bitmap record followed by its
// pixels. Render2DB binds a retail image owned by the caller and gives the bitmap its device
// texture; RuntimeRender2DB builds a one-bitmap 2DB in a block of its own (render-target
// textures, generated pictures, screenshots) and registers it with the world's texture link
// set and the texture cache.

#include "render/render_file.h"

#include <cstddef>
#include <cstdint>

struct Bitmap;

constexpr uint32_t kRenderTagBitmap = MakeRenderTag('B', 'M', 'A', 'P');
constexpr uint32_t kRender2DBMagic = MakeRenderTag('.', '2', 'D', 'B');
// File header, "BMAP" header and the Bitmap record of a one-bitmap 2DB.
constexpr uint32_t kRender2DBHeadSize = 80;

class Render2DB : public RenderFile {
public:
    // Binds and relocates a 2DB image of `size` bytes: magic ".2DB", version 2.0, a "BMAP"
    // body that holds its record and every pixel byte. False (logged) leaves it unbound.
    bool Load(void* image, size_t size);
    void Unload() override;
    bool OnSection(RenderSection* section) override;
    void OnSectionUnload(RenderSection* section) override;

    // The record of the remembered "BMAP" section; asserts and yields null without one.
    Bitmap* GetBitmap() const;
    RenderSection* GetBitmapSection() const { return bitmapSection; }

    // Writes the 80-byte head of a one-bitmap 2DB into `out`; the depth is written as given.
    // The caller places the pixels behind it and loads the block itself.
    static void BuildHeader(void* out, uint16_t width, uint16_t height, uint16_t depth, uint8_t mips,
                            uint32_t format, uint32_t flags, const char* name);

protected:
    RenderSection* bitmapSection = nullptr;

private:
    // False (logged) when a relocation entry names a bitmap record's run-time bytes.
    bool CheckRelocationEntries();
};

class RuntimeRender2DB : public Render2DB {
public:
    RuntimeRender2DB() = default;
    ~RuntimeRender2DB() override;

    // Allocation size of a run-time 2DB: 80 with flag 0x200, else 80 + the pixel size rounded
    // up to 16; 0 when it does not fit 32 bits.
    static uint64_t ComputeSize(uint16_t width, uint16_t height, uint16_t depth, uint8_t mips, uint32_t format,
                                uint32_t flags);
    // Builds, loads and registers the bitmap; its pixels are filled by the caller through
    // Bitmap::GetPixels. False leaves the object empty.
    bool Create(uint16_t width, uint16_t height, uint16_t depth, uint8_t mips, uint32_t format, uint32_t flags,
                const char* name);
    void Unload() override;

    const uint8_t* GetBlock() const { return block; }

private:
    uint8_t* block = nullptr;
};
