/*
 * Keeps one picture in memory as a bitmap plus a material that draws it, and moves pictures in and
 * out of that pair. CreateCapture must succeed first; the pixels then come from the back buffer,
 * another capture or a decoded JPEG, and are uploaded to the texture. Saving copies its arguments
 * into members and hands the object to the engine's resource queue, which calls back to encode and
 * write. The state field ties this together: while it reads kStateSaving the pixels belong to the
 * job, so the filling calls refuse and freeing waits. Free helpers convert back buffer formats and
 * draw a picture over a Flash sprite.
 */
#include "game/freeride/mng_screenshots.h"

#include "core/logger.h"
#include "core/name_hash.h"
#include "filesystem/gs_file.h"
#include "flash/flash_player.h"
#include "flash/implementation/flash_draw.h"
#include "flash/implementation/flash_sprite.h"
#include "krv_instance.h"
#include "platform/thread.h"
#include "render/bitmap_helpers.h"
#include "render/camera/camera_showcase.h"
#include "render/camera/gs_camera.h"
#include "render/file_collection_2d.h"
#include "render/ka_render.h"
#include "render/material.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/vulkan/bitmap.h"
#include "render/texture_device.h"
#include "render/vulkan/render_device.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

namespace {

constexpr uint32_t kScreenshotBitmapFlags = 0x0412;
// Links the two halves of a capture: the bitmap header is built with this name and the material's
// texture slot holds its hash, so both uses must stay the same.
constexpr const char* kScreenshotBitmapName = "LOADBUFF";
constexpr uint32_t kScreenshotSmallWidth = 256;
constexpr uint32_t kScreenshotSmallHeight = 128;
constexpr int32_t kScreenshotQuality = 100;
constexpr int32_t kScreenshotShowcaseView = 6;

// One reader shared by all captures, built on first use. While it is empty, CaptureScreen reads
// from the render device.
MngScreenshots::BackbufferReader& ScreenshotReader()
{
    static MngScreenshots::BackbufferReader reader;
    return reader;
}

bool ScreenshotReadDevice(std::vector<uint8_t>& bytes, uint32_t* w, uint32_t* h, uint32_t* code)
{
    RenderDevice* device = gKaRender.GetDevice();
    return device && device->ReadBackbufferPixels(bytes, w, h, code);
}

// Null text gives an empty string, and longer text is cut to kTextSize - 1 bytes without an error.
void ScreenshotCopyText(char* destination, const char* text)
{
    const size_t length = text ? strnlen(text, MngScreenshots::kTextSize - 1) : 0;
    if (length)
        std::memcpy(destination, text, length);
    destination[length] = '\0';
}

// The encoded picture handed over to the file service, which frees it with std::free.
void* ScreenshotMallocCopy(const uint8_t* data, size_t size)
{
    // malloc(0) may return null, so at least one byte is requested and null can only mean that
    // memory ran out.
    void* copy = std::malloc(size ? size : 1);
    if (copy && size)
        std::memcpy(copy, data, size);
    return copy;
}

} // namespace

// The rectangle is zeroed before any check, so a caller that ignores a false result still reads
// zeros. On success DrawPictureOverSprite takes the four values as x, y, width and height.
bool GetPictureSpriteRect(FlashPlayer* movie, const char* sprite, float rect[4])
{
    std::fill(rect, rect + 4, 0.0f);
    FlashSpriteRef ref;
    if (!movie || !sprite || !movie->HasSprite(sprite) || !movie->GetSprite(sprite, ref))
        return false;
    ref.GetMatrix(53, rect);
    return true;
}

// Both rectangles are left, top, right, bottom: rect in drawing coordinates, window in texture
// coordinates. Nothing is drawn if any pointer is null or Begin refuses.
void DrawPictureQuad(FlashDrawTarget* context, Material* material, const float rect[4], const float window[4],
                     uint32_t colour)
{
    if (!context || !material || !rect || !window)
        return;
    context->SetMaterial(material);
    context->SetColor(0, colour);
    if (!context->Begin(FlashDrawTarget::kTriangleStrip, 4))
        return;
    // Strip order: top left, top right, bottom left, bottom right. The two triangles share the
    // middle two corners; listing the corners around the edge instead would leave part of the quad
    // uncovered.
    const float corners[4][4] = {{rect[0], rect[1], window[0], window[1]},
                                 {rect[2], rect[1], window[2], window[1]},
                                 {rect[0], rect[3], window[0], window[3]},
                                 {rect[2], rect[3], window[2], window[3]}};
    for (const auto& corner : corners) {
        context->SetTexCoord(0, corner[2], corner[3]);
        context->Vertex(corner[0], corner[1], 0.0f);
    }
    context->End();
}

// True means the sprite was found, not that something was drawn: a null context or material is
// dropped silently by DrawPictureQuad.
bool DrawPictureOverSprite(FlashDrawTarget* context, FlashPlayer* movie, const char* sprite, Material* material,
                           uint32_t colour)
{
    float rect[4];
    if (!GetPictureSpriteRect(movie, sprite, rect))
        return false;
    // Position and size become two corners: {100, 50, 320, 160} turns into {100, 50, 420, 210}.
    const float corners[4] = {rect[0], rect[1], rect[0] + rect[2], rect[1] + rect[3]};
    const float window[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    DrawPictureQuad(context, material, corners, window, colour);
    return true;
}

// Writes straight into the material's bytes at offsets 0, 24 and 29, so it depends on the layout
// of Material and must be revisited if that changes.
void SetPictureMaterialRecord(Material* material, uint8_t byte29)
{
    if (!material)
        return;
    auto* record = reinterpret_cast<uint8_t*>(material);
    const uint16_t bucket = 42, states = 0x0201;
    std::memcpy(record + 0, &bucket, 2);
    std::memcpy(record + 24, &states, 2);
    record[29] = byte29;
}

// The two blocks come from 16-byte aligned operator new and have no owner that frees them: each
// exit path must call the aligned delete itself, after unloading the objects that use them. The
// record is the material built in materialBlock and must not outlive it.
struct MngScreenshots::Files {
    uint8_t* materialBlock = nullptr;
    Render2DM material;
    uint8_t* bitmapBlock = nullptr;
    Render2DB bitmap;
    FileCollection2D collection;
    Material* record = nullptr;
};

// Replaces the source for every capture, not just one; passing an empty function goes back to the
// render device.
void MngScreenshots::SetBackbufferReader(BackbufferReader reader)
{
    ScreenshotReader() = std::move(reader);
}

// Produces four bytes per pixel with alpha forced to 255. Codes 2 and 3 are copied as they are, 4
// is unpacked from 16 bits and 8 from ten bits per channel. On failure the output vector is left
// as it was.
bool ConvertBackbufferPixels(const uint8_t* data, size_t size, uint32_t width, uint32_t height, uint32_t code,
                             std::vector<uint8_t>& out)
{
    if (code != 2 && code != 3 && code != 4 && code != 8) {
        LOG_ERROR("Cannot capture a screenshot from a %u backbuffer\n", code);
        return false;
    }
    const size_t count = size_t(width) * height;
    // For 1280 x 720 this is 1843200 bytes with code 4 and 3686400 with the others. A larger
    // readback is accepted and its tail ignored.
    const size_t needed = count * (code == 4 ? 2 : 4);
    if (!data || size < needed) {
        LOG_ERROR("Backbuffer readback is too small (%zu < %zu)\n", data ? size : size_t(0), needed);
        return false;
    }
    out.resize(count * 4);
    for (size_t i = 0; i < count; ++i) {
        uint8_t* p = out.data() + i * 4;
        if (code == 4) {
            const uint32_t v = uint32_t(data[2 * i]) | uint32_t(data[2 * i + 1]) << 8;
            const uint32_t b = v & 0x1F, g = (v >> 5) & 0x3F, r = (v >> 11) & 0x1F;
            // Adding the top bits back stretches the short channel to the full range: 31 gives 248
            // + 7 = 255 and 0 stays 0. Green has six bits, so 63 gives 252 + 3 = 255.
            p[0] = uint8_t(b * 8 + b / 4);
            p[1] = uint8_t(g * 4 + g / 16);
            p[2] = uint8_t(r * 8 + r / 4);
        } else if (code == 8) {
            uint32_t v;
            std::memcpy(&v, data + 4 * i, 4);
            // Each shift drops the two lowest bits of a ten-bit channel and the cast cuts off the
            // channels above: 1023 becomes 255, 512 becomes 128.
            p[0] = uint8_t(v >> 2);
            p[1] = uint8_t(v >> 12);
            p[2] = uint8_t(v >> 22);
        } else {
            std::memcpy(p, data + 4 * i, 4);
        }
        p[3] = 255;
    }
    return true;
}

MngScreenshots::MngScreenshots() = default;

// May block, since FreeCapture waits for a save still under way.
MngScreenshots::~MngScreenshots()
{
    FreeCapture();
}

// An existing capture is freed before the new size is even checked, so a false result leaves no
// capture at all. Material pointers taken earlier are invalid after this call.
bool MngScreenshots::CreateCapture(uint32_t w, uint32_t h, uint32_t pixelFormat)
{
    if (files)
        FreeCapture();
    // The bitmap header takes 16-bit sizes; 65536 would be cut to 0.
    if (!w || !h || w > 0xFFFF || h > 0xFFFF)
        return false;
    auto built = std::make_unique<Files>();
    built->materialBlock = static_cast<uint8_t*>(::operator new(kMaterialBytes, std::align_val_t(16), std::nothrow));
    if (!built->materialBlock) {
        LOG_ERROR("Failed to allocate the screenshot .2DM (%u bytes)\n", unsigned(kMaterialBytes));
        return false;
    }
    std::memset(built->materialBlock, 0, kMaterialBytes);
    Material* m = Render2DM::BuildInMemory(built->materialBlock, kMaterialHashcode, 1, 0, 0, 0);
    if (!m) {
        ::operator delete(built->materialBlock, std::align_val_t(16));
        return false;
    }
    SetPictureMaterialRecord(m, 1);
    if (MaterialLayer* layer = m->GetLayer(0))
        if (TextureSlotSet* slots = layer->GetTextureSlot(0))
            slots->slots[0].hashcode = ComputeNameKey(kScreenshotBitmapName);
    const uint64_t bitmapBytes = RuntimeRender2DB::ComputeSize(uint16_t(w), uint16_t(h), 1, 1, pixelFormat,
                                                               kScreenshotBitmapFlags);
    built->bitmapBlock = bitmapBytes ? static_cast<uint8_t*>(::operator new(size_t(bitmapBytes), std::align_val_t(16),
                                                                              std::nothrow))
                                     : nullptr;
    if (!built->bitmapBlock) {
        LOG_ERROR("Failed to allocate the screenshot .2DB (%u bytes)\n", unsigned(bitmapBytes));
        ::operator delete(built->materialBlock, std::align_val_t(16));
        return false;
    }
    std::memset(built->bitmapBlock, 0, size_t(bitmapBytes));
    Render2DB::BuildHeader(built->bitmapBlock, uint16_t(w), uint16_t(h), 1, 1, pixelFormat, kScreenshotBitmapFlags,
                           kScreenshotBitmapName);
    // Both loaders work on the blocks allocated above, so on failure the bitmap is unloaded before
    // its memory is deleted.
    if (!built->bitmap.Load(built->bitmapBlock, size_t(bitmapBytes)) ||
        !built->material.LoadBuilt(built->materialBlock, kMaterialBytes)) {
        built->bitmap.Unload();
        ::operator delete(built->bitmapBlock, std::align_val_t(16));
        ::operator delete(built->materialBlock, std::align_val_t(16));
        return false;
    }
    // Registering the material settled its render bucket from its states (an opaque 3D
    // bucket, which no 2D scene draws): the picture's record goes on again, as the picture
    // banks put it on their loaded materials.
    SetPictureMaterialRecord(m, 1);
    built->record = m;
    built->collection.AddBitmapFile(&built->bitmap);
    built->collection.AddMaterialFile(&built->material);
    if (Bitmap* bitmap = built->bitmap.GetBitmap()) {
        // Without a texture device the capture still works in memory; Upload creates the texture
        // later if a device has appeared.
        if (!bitmap->GetTexture() && GetTextureDevice())
            bitmap->CreateTexture();
    }
    // Members change only from here on, once nothing can fail any more.
    files = std::move(built);
    width = w;
    height = h;
    format = pixelFormat;
    state = kStateReady;
    return true;
}

// Ends any save first, then takes the capture apart. It can be called with no capture, and then
// still clears the showcase camera's target and resets the size and state.
void MngScreenshots::FreeCapture()
{
    if (state == kStateSaving) {
        if (gpFile)
            gpFile->WaitAllRequests();
        // A job not yet handed to the worker is taken back; one under way is waited for, as
        // it reads the bitmap.
        if (gpEngineInstance && gpEngineInstance->CancelResource(this)) {
            // A cancelled job never reaches instanciate, so its state must be reset here or the
            // loop below would not end.
            saveResult = kSaveFailed;
            state = kStateReady;
        }
        while (state == kStateSaving)
            platform::YieldThread();
    }
    if (gpCamera)
        if (auto* showcase = dynamic_cast<CameraShowcase*>(gpCamera->FindCamera(kScreenshotShowcaseView, nullptr)))
            showcase->SetTarget(static_cast<const Vec4*>(nullptr));
    if (files) {
        // Order matters: both files leave the collection before they are unloaded, the texture is
        // released while the bitmap is still loaded, and the memory goes last.
        files->collection.RemoveMaterialFile(&files->material);
        files->collection.RemoveBitmapFile(&files->bitmap);
        files->material.Unload();
        if (Bitmap* bitmap = files->bitmap.GetBitmap())
            bitmap->ReleaseTexture();
        files->bitmap.Unload();
        ::operator delete(files->bitmapBlock, std::align_val_t(16));
        ::operator delete(files->materialBlock, std::align_val_t(16));
        files.reset();
    }
    width = height = 0;
    state = kStateNone;
}

// Null without a capture. The pointer changes when the capture is rebuilt for another format, so
// use the one returned by the latest filling call.
Material* MngScreenshots::GetMaterial() const
{
    return files ? files->record : nullptr;
}

uint8_t* MngScreenshots::GetPixels() const
{
    Bitmap* bitmap = files ? files->bitmap.GetBitmap() : nullptr;
    return bitmap ? bitmap->GetPixels(0, 0) : nullptr;
}

// Sends the pixels in memory to the texture. Any code that changes the pixels must call this
// afterwards, or the old picture stays on screen.
void MngScreenshots::Upload()
{
    Bitmap* bitmap = files ? files->bitmap.GetBitmap() : nullptr;
    if (!bitmap || !GetTextureDevice())
        return;
    if (!bitmap->GetTexture())
        bitmap->CreateTexture();
    if (bitmap->GetTexture())
        bitmap->UploadNow();
}

// Makes sure the capture has the wanted pixel format. A rebuild loses the picture and starts from
// zeroed pixels, so callers store new ones right after.
bool MngScreenshots::RecreateIn(uint32_t wanted)
{
    if (!files)
        return false;
    if (format == wanted)
        return true;
    // The size is copied first because CreateCapture frees the old capture, which sets width and
    // height to 0.
    const uint32_t w = width, h = height;
    return CreateCapture(w, h, wanted);
}

// Scales the source, four bytes per pixel, to the capture's own size and makes it opaque. It does
// not upload.
bool MngScreenshots::StorePixels(const uint8_t* pixels, uint32_t w, uint32_t h)
{
    uint8_t* destination = GetPixels();
    if (!destination)
        return false;
    ResizeBitmapBox(pixels, w, h, destination, width, height);
    for (size_t i = 0; i < size_t(width) * height; ++i)
        destination[i * 4 + 3] = 255;
    return true;
}

// Null means a save is running or there is no usable capture. If only the readback fails, the
// material is still returned, with the pixels it had or blank ones after a rebuild.
Material* MngScreenshots::CaptureScreen()
{
    if (state == kStateSaving || !RecreateIn(kFormatCapture))
        return nullptr;
    std::vector<uint8_t> bytes;
    uint32_t w = 0, h = 0, code = 0;
    const BackbufferReader& reader = ScreenshotReader();
    const bool read = reader ? reader(bytes, &w, &h, &code) : ScreenshotReadDevice(bytes, &w, &h, &code);
    std::vector<uint8_t> pixels;
    if (read && w && h && ConvertBackbufferPixels(bytes.data(), bytes.size(), w, h, code, pixels) &&
        StorePixels(pixels.data(), w, h))
        Upload();
    return GetMaterial();
}

// Copies without scaling, so both captures must have the same width and height.
Material* MngScreenshots::CopyCapture(const MngScreenshots& other)
{
    if (!files || state == kStateSaving || !other.files || other.width != width || other.height != height)
        return nullptr;
    uint8_t* destination = GetPixels();
    const uint8_t* source = other.GetPixels();
    if (!destination || !source)
        return nullptr;
    std::memcpy(destination, source, size_t(width) * height * 4);
    Upload();
    return GetMaterial();
}

// Loads and decodes without changing the capture, apart from taking its size as the size to decode
// to. An empty or null context means a plain file instead of a save context.
bool MngScreenshots::ReadPicture(const char* fileName, const char* context, char* commentOut, size_t commentSize,
                                 DecodedPicture& out) const
{
    if (commentOut && commentSize)
        commentOut[0] = '\0';
    const uint32_t w = width, h = height;
    if (!files || !fileName || !gpFile)
        return false;
    void* data = nullptr;
    uint32_t size = 0;
    const bool loaded = (context && context[0]) ? gpFile->LoadFromContext(context, fileName, &data, &size)
                                                : gpFile->LoadFile(fileName, &data, &size);
    bool ok = false;
    if (loaded && data) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        // Read before decoding, so the caller can get the comment even when the picture itself
        // fails to decode.
        if (commentOut && commentSize)
            ReadJpegComment(bytes, size, commentOut, commentSize);
        out.pixels.resize(size_t(w) * h * 4);
        ok = DecodeJpeg(bytes, size, out.pixels.data(), w, h);
        out.width = w;
        out.height = h;
    }
    std::free(data);
    // ShowPicture recognises a failed read by the empty pixel vector.
    if (!ok)
        out.pixels.clear();
    return ok;
}

// The second half of LoadPicture. The capture may have changed size since the read, as StorePixels
// scales from the picture's own size.
Material* MngScreenshots::ShowPicture(const DecodedPicture& picture)
{
    if (picture.pixels.empty() || state == kStateSaving || !RecreateIn(kFormatDecoded))
        return nullptr;
    if (!StorePixels(picture.pixels.data(), picture.width, picture.height))
        return nullptr;
    Upload();
    return GetMaterial();
}

Material* MngScreenshots::LoadPicture(const char* fileName, const char* context, char* commentOut, size_t commentSize)
{
    // Checked before the read, so no file is loaded and decoded that could not be shown.
    if (!files || state == kStateSaving)
        return nullptr;
    DecodedPicture picture;
    if (!ReadPicture(fileName, context, commentOut, commentSize, picture))
        return nullptr;
    return ShowPicture(picture);
}

// The pattern leaves out the companions written by instanciate, whose names end in ".jpg.small".
Material* MngScreenshots::LoadNthPicture(const char* context, int32_t index)
{
    char name[kTextSize] = {};
    if (!gpFile || !gpFile->GetContextFileName(context, "*.jpg", index, name, sizeof name))
        return nullptr;
    return LoadPicture(name, context, nullptr, 0);
}

// With an engine this returns before anything is encoded, so the outcome is read later from
// saveResult. The strings are copied into members because the caller's may be gone when the job
// runs.
void MngScreenshots::SaveJpeg(const char* outputPath, const char* context, const wchar_t* title, const char* text,
                              int32_t w, int32_t h)
{
    if (!files || state != kStateReady) {
        LOG_ERROR("Cannot save '%s': no capture bitmap\n", outputPath ? outputPath : "");
        saveResult = kSaveFailed;
        return;
    }
    ScreenshotCopyText(path, outputPath);
    ScreenshotCopyText(contextName, context);
    ScreenshotCopyText(comment, text);
    std::wcsncpy(contextTitle, title ? title : L"", kTextSize);
    // wcsncpy adds no terminator when the title fills all kTextSize characters.
    contextTitle[kTextSize] = L'\0';
    // A negative size means the capture's own. Zero is kept as given and makes the job fail.
    outputWidth = w < 0 ? width : uint32_t(w);
    outputHeight = h < 0 ? height : uint32_t(h);
    saveResult = kSavePending;
    // Must be set before queueing: the job does nothing unless it finds kStateSaving.
    state = kStateSaving;
    if (gpEngineInstance) {
        if (!gpEngineInstance->QueueResource(this)) {
            saveResult = kSaveFailed;
            state = kStateReady;
        }
        return;
    }
    // Without the engine (tools and tests) the job runs at once.
    instanciate();
}

// The save job itself, run from the engine's queue or directly by SaveJpeg. It encodes the
// picture, adds a small companion for a full-size save into a context, and then queues the writes
// or writes a plain file.
void MngScreenshots::instanciate()
{
    if (state != kStateSaving)
        return;
    const uint8_t* pixels = GetPixels();
    bool ok = pixels && outputWidth && outputHeight;
    uint8_t* picture = nullptr;
    size_t pictureSize = 0;
    uint8_t* small = nullptr;
    size_t smallSize = 0;
    const char* text = comment[0] ? comment : nullptr;
    ok = ok && EncodeJpeg(pixels, width, height, outputWidth, outputHeight, kScreenshotQuality, text, &picture,
                          &pictureSize);
    // The companion goes only into a save context, beside its picture.
    const bool companion = contextName[0] && outputWidth == width && outputHeight == height;
    if (ok && companion)
        ok = EncodeJpeg(pixels, width, height, kScreenshotSmallWidth, kScreenshotSmallHeight, kScreenshotQuality,
                        text, &small, &smallSize);
    if (ok && contextName[0]) {
        // The file service gets its own malloc copy because the encoder's buffer is released
        // below. Success here means the write was queued, so kSaveWritten does not yet prove the
        // data is on disk.
        ok = gpFile && gpFile->QueueSaveWrite(contextName, path, contextTitle,
                                              ScreenshotMallocCopy(picture, pictureSize), uint32_t(pictureSize), true);
        if (ok && companion) {
            const std::string smallName = std::string(path) + ".small";
            ok = gpFile->QueueSaveWrite(contextName, smallName.c_str(), contextTitle,
                                        ScreenshotMallocCopy(small, smallSize), uint32_t(smallSize), true);
        }
        if (gpFile)
            gpFile->SetContextHold(false);
    } else if (ok) {
        ok = GSFile::WriteFileReplacing(path, picture, uint32_t(pictureSize));
    }
    FreeJpeg(picture);
    FreeJpeg(small);
    saveResult = ok ? kSaveWritten : kSaveFailed;
    // Must stay last: FreeCapture may delete the bitmap as soon as the state leaves kStateSaving,
    // so nothing after this may touch the capture.
    state = kStateReady;
}
