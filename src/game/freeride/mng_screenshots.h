#pragma once
// The picture holder of photos and pictures of places: a run-time bitmap and a one-material
// render file that draws it, filled from the back buffer or from a JPEG file, and written as
// a JPEG with a text comment (and, at full size, a 256 x 128 companion "<name>.small") by a
// job on the resource worker.

#include "streamed_resource.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class FlashDrawTarget;
class FlashPlayer;
struct Material;

// The screen rectangle (x, y, width, height) of a sprite of the movie; zeros and false when
// either is missing.
bool GetPictureSpriteRect(FlashPlayer* movie, const char* sprite, float rect[4]);
// One textured quad of the material over the rectangle (left, top, right, bottom) with the
// texture window (umin, vmin, umax, vmax) in one colour (ARGB, white unless given), drawn
// from a render hook.
void DrawPictureQuad(FlashDrawTarget* context, Material* material, const float rect[4], const float window[4],
                     uint32_t colour = 0xFFFFFFFFu);
// The whole picture over the movie's sprite (its screen rectangle), from a render hook; false
// when the sprite is missing.
bool DrawPictureOverSprite(FlashDrawTarget* context, FlashPlayer* movie, const char* sprite, Material* material,
                           uint32_t colour = 0xFFFFFFFFu);

// Back-buffer bytes in the device's pixel-format code turned into 4-byte pixels, blue first:
// codes 2 and 3 as they are, 4 RGB565 widened, 8 10:10:10:2 by its top 8 bits. False (logged)
// for another code or too few bytes.
bool ConvertBackbufferPixels(const uint8_t* data, size_t size, uint32_t width, uint32_t height, uint32_t code,
                             std::vector<uint8_t>& out);

// The render states of a picture material: bucket 42 (word at 0), 0x0201 at 24 and the byte
// at 29 (1 for the holder's own material, 0 for the map picture banks').
void SetPictureMaterialRecord(Material* material, uint8_t byte29);

// A decoded picture waiting to be shown: pixels at the holder's capture size.
struct DecodedPicture {
    std::vector<uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
};

class MngScreenshots : public StreamedResource {
public:
    static constexpr int32_t kStateNone = 0;
    static constexpr int32_t kStateReady = 1;
    static constexpr int32_t kStateSaving = 3;
    static constexpr int32_t kSavePending = 0;
    static constexpr int32_t kSaveWritten = 1;
    static constexpr int32_t kSaveFailed = 2;
    static constexpr uint32_t kFormatCapture = 2;
    static constexpr uint32_t kFormatDecoded = 29;
    static constexpr uint64_t kMaterialHashcode = 0x73078865CA37336Dull;
    static constexpr size_t kMaterialBytes = 896;
    static constexpr size_t kTextSize = 128;

    // The back-buffer read: bytes, width, height, pixel-format code. Tests install a fake;
    // the default reads the render device.
    using BackbufferReader = std::function<bool(std::vector<uint8_t>&, uint32_t*, uint32_t*, uint32_t*)>;
    static void SetBackbufferReader(BackbufferReader reader);

    MngScreenshots();
    ~MngScreenshots() override;
    MngScreenshots(const MngScreenshots&) = delete;
    MngScreenshots& operator=(const MngScreenshots&) = delete;

    bool CreateCapture(uint32_t width, uint32_t height, uint32_t format);
    void FreeCapture();
    Material* CaptureScreen();
    // Only between captures of one size; none otherwise.
    Material* CopyCapture(const MngScreenshots& other);
    Material* LoadPicture(const char* fileName, const char* contextName, char* comment, size_t commentSize);
    Material* LoadNthPicture(const char* contextName, int32_t index);
    // LoadPicture in two halves: the read and decode (any thread; needs a capture), and the
    // upload of the decoded pixels (main thread).
    bool ReadPicture(const char* fileName, const char* contextName, char* comment, size_t commentSize,
                     DecodedPicture& out) const;
    Material* ShowPicture(const DecodedPicture& picture);
    // Width or height -1 take the bitmap's.
    void SaveJpeg(const char* path, const char* contextName, const wchar_t* contextTitle, const char* comment,
                  int32_t width, int32_t height);

    int32_t GetState() const { return state.load(); }
    int32_t GetSaveResult() const { return saveResult.load(); }
    Material* GetMaterial() const;
    uint32_t GetFormat() const { return format; }
    uint32_t GetWidth() const { return width; }
    uint32_t GetHeight() const { return height; }
    // The bitmap's pixels (4 bytes each), null without a capture.
    uint8_t* GetPixels() const;

    // The JPEG job of the resource worker.
    void instanciate() override;

private:
    struct Files;
    bool StorePixels(const uint8_t* pixels, uint32_t w, uint32_t h);
    void Upload();
    bool RecreateIn(uint32_t wanted);

    std::unique_ptr<Files> files;
    std::atomic<int32_t> state{kStateNone};
    std::atomic<int32_t> saveResult{kSavePending};
    uint32_t format = kFormatCapture;
    uint32_t width = 0;
    uint32_t height = 0;
    char contextName[kTextSize] = {};
    wchar_t contextTitle[kTextSize + 1] = {};
    char path[kTextSize] = {};
    char comment[kTextSize] = {};
    uint32_t outputWidth = 0;
    uint32_t outputHeight = 0;
};
