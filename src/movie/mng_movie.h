#pragma once
// The manager that shows one full-screen movie inside a game mode (the intro and the video
// bumpers): it opens the file in the retail video folder, makes the textures the decoder
// writes into (one set per decoded buffer set), the materials that combine the planes, and
// draws a quad into the 2D scene while the movie plays.

#include "game_system.h"
#include "movie/movie_decoder.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"

#include <cstdint>
#include <memory>
#include <string>

class DrawList;
struct Material;
struct MovieHandle;

class MngMovie : public Manager {
public:
    static constexpr size_t kMaterialImageSize = 896;
    static constexpr uint64_t kMaterialHashcode = 0xffeeddccccddeeffull;

    MngMovie();
    ~MngMovie() override;

    const char* GetName() const override { return "Movie"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float delta, float time) override;
    void Draw() override;
    void Stop() override;
    void Release() override;

    // Opens "<PC root>/<data folder>/Video/<fileName>" and starts it; false when the movie
    // cannot be shown (nothing is kept then, and nothing is drawn).
    bool LoadMovie(const char* fileName);
    MovieHandle* GetMovie() const { return movie; }
    // Any joystick control, ESC, SPACE, ENTER or the left mouse button held down.
    static bool IsSkipRequested();

    // The path LoadMovie opens for a file name.
    static std::string MoviePath(const char* fileName);

    RuntimeRender2DB& GetBitmapFile(uint32_t set, uint32_t plane) { return bitmaps[set][plane]; }
    Material* GetMaterial(uint32_t set) const { return materials[set]; }
    DrawList* GetDrawList() const { return drawList.get(); }
    int32_t GetLastUploadedFrame() const { return lastUploadedFrame; }

protected:
    // The two materials over the textures; false when one cannot be made.
    virtual bool CreateMaterials(const MovieFrameBuffers& buffers);

private:
    // Order of the bitmap files of a set.
    enum BitmapSlot : uint32_t { kLuma = 0, kAlpha = 1, kCr = 2, kCb = 3 };

    bool CreateTextures(MovieFrameBuffers& buffers);
    // The full-screen quad, written once with the draw list: a frame only gives it the
    // material of its buffer set.
    bool BuildQuad();
    void ReleaseMovie();

    RuntimeRender2DB bitmaps[2][4];
    Render2DM materialFiles[2];
    uint8_t* materialImages[2] = {nullptr, nullptr};
    Material* materials[2] = {nullptr, nullptr};
    std::unique_ptr<DrawList> drawList;
    MovieHandle* movie = nullptr;
    int32_t lastUploadedFrame = -1;
};

extern MngMovie* gpMngMovie;
