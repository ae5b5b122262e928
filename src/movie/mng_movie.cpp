/*
 * Plays one movie at a time on a quad in the 2D scene. LoadMovie opens the file through gKaMovie,
 * creates two sets of four bitmaps, gives their pixel memory to the movie as its frame buffers and
 * builds one material per set. Update uploads the current set when a new frame has been decoded
 * and puts that set's material on the quad; Draw then submits the draw list. Init has to create
 * the draw list first, or a loaded movie is not shown. ReleaseMovie undoes LoadMovie and also
 * cleans up after a load that failed halfway.
 */
#include "movie/mng_movie.h"

#include "core/logger.h"
#include "filesystem/file_settings.h"
#include "filesystem/virtual_file_system.h"
#include "input/ka_dev.h"
#include "movie/bink_movie.h"
#include "movie/ka_movie.h"
#include "render/draw_list.h"
#include "render/material.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "render/vulkan/bitmap.h"

#include <cstring>
#include <new>

MngMovie* gpMngMovie = nullptr;

namespace {

constexpr uint32_t kMovieBitmapFormat = 39; // one byte a texel
constexpr uint32_t kMovieBitmapFlags = 0x20000;
constexpr uint8_t kMovieTriangleStrip = 4;

const char* const kMovieBitmapNames[2][4] = {{"MovieL0", "MovieA0", "MoviecR0", "MoviecB0"},
                                             {"MovieL1", "MovieA1", "MoviecR1", "MoviecB1"}};

// "EURO/BNK/" gives "EURO"; a root without "/" stays as it is.
std::string MovieDataFolder(std::string root)
{
    if (!root.empty() && root.back() == '/')
        root.pop_back();
    // Only the last folder is cut off, so "A/B/C/" gives "A/B".
    const size_t slash = root.rfind('/');
    if (slash != std::string::npos)
        root.resize(slash);
    return root;
}

bool MovieControlDown(const Device* device, const char* name)
{
    // A missing device or an unknown control name counts as not pressed.
    const DeviceControl* control = device ? device->FindControl(name) : nullptr;
    return control && control->IsDown();
}

} // namespace

MngMovie::MngMovie()
{
    ASSERT(gpMngMovie == nullptr);
    gpMngMovie = this;
}

MngMovie::~MngMovie()
{
    // The movie goes first, so that the quad gives up its material while the draw list still
    // exists.
    ReleaseMovie();
    Release();
    if (gpMngMovie == this)
        gpMngMovie = nullptr;
}

bool MngMovie::Init(EngineInstance*)
{
    drawList = std::make_unique<DrawList>();
    DrawListFormat format;
    format.normals = 0;
    format.colours = 0;
    format.secondColours = 0;
    format.texCoords = 1;
    format.tangents = 0;
    format.binormals = 0;
    format.shortIndices = 1;
    // A failed Create does not fail Init; Update and Draw test IsCreated and then do nothing.
    if (drawList->Create(2, 8, 0, true, &format, "Movie", false))
        BuildQuad();
    return true;
}

std::string MngMovie::MoviePath(const char* fileName)
{
    std::string root;
    const VfsUnit* pVFS = GetVfsUnitList().Find(root, "<PC>");
    ASSERT(pVFS);
    // With a root of "X" and a resource root of "EURO/BNK/", the file "a.bik" gives
    // "X/EURO/Video/a.bik". A null name leaves the path ending in "/Video/".
    return root + "/" + MovieDataFolder(GetFileServiceSettings().ResourceRoot()) + "/Video/" + (fileName ? fileName : "");
}

bool MngMovie::LoadMovie(const char* fileName)
{
    // The bitmaps and materials are members shared by successive movies, so the previous one has
    // to let go of them before they are filled again.
    ReleaseMovie();
    const std::string path = MoviePath(fileName);
    LOG_INFO("Starting loading movie '%s'...\n", path.c_str());
    movie = gKaMovie.Open(path.c_str());
    // Minus one means that no frame has reached the textures yet, which keeps Draw from showing
    // the empty bitmaps.
    lastUploadedFrame = -1;
    if (!movie)
        return false;
    MovieFrameBuffers buffers;
    // This supplies the plane sizes; CreateTextures then adds the pixel pointers and pitches to
    // the same record, which is why it is handed back only afterwards, and before Play.
    movie->movie->GetFrameBuffers(buffers);
    if (!CreateTextures(buffers) || !CreateMaterials(buffers)) {
        // A movie that cannot be shown is not kept: a mode waiting for its end would hang.
        ReleaseMovie();
        return false;
    }
    movie->movie->SetFrameBuffers(buffers);
    movie->movie->Play();
    return true;
}

bool MngMovie::CreateTextures(MovieFrameBuffers& buffers)
{
    // Bitmap slot of each decoder plane (luma, Cb, Cr, alpha).
    const uint32_t slotOfPlane[4] = {kLuma, kCb, kCr, kAlpha};
    // Planes and slots are ordered differently: plane 1 (Cb) goes to slot 3 and plane 3 (alpha) to
    // slot 1. All four bitmaps are made even when the movie has no alpha.
    for (uint32_t set = 0; set < 2; ++set) {
        for (uint32_t plane = 0; plane < 4; ++plane) {
            MoviePlane& record = buffers.planes[plane];
            RuntimeRender2DB& file = bitmaps[set][slotOfPlane[plane]];
            // The sizes are checked before the casts, since a width of 65536 would become 0 in 16
            // bits.
            if (record.width > 0xFFFF || record.height > 0xFFFF ||
                !file.Create(uint16_t(record.width), uint16_t(record.height), 0, 1, kMovieBitmapFormat,
                             kMovieBitmapFlags, kMovieBitmapNames[set][slotOfPlane[plane]]))
                return false;
            Bitmap* bitmap = file.GetBitmap();
            uint8_t* pixels = bitmap ? bitmap->GetPixels(0, 0) : nullptr;
            if (!pixels)
                return false;
            // Gives planes that are not written, such as alpha in a movie without it, a defined
            // content.
            std::memset(pixels, 0, size_t(bitmap->GetLevelSize(0)));
            record.pitch = record.width;
            record.buffers[set] = pixels;
        }
    }
    return true;
}

bool MngMovie::CreateMaterials(const MovieFrameBuffers& buffers)
{
    const bool alpha = buffers.planeCount == 4;
    const uint32_t textures = alpha ? 4 : 3;
    for (uint32_t set = 0; set < 2; ++set) {
        // The matching operator delete in ReleaseMovie must use the same alignment of 16. The
        // nothrow form returns null, which is reported as a failed load instead of an exception.
        materialImages[set] = static_cast<uint8_t*>(::operator new(kMaterialImageSize, std::align_val_t(16), std::nothrow));
        if (!materialImages[set])
            return false;
        Material* m = Render2DM::BuildInMemory(materialImages[set], kMaterialHashcode, textures, 0, 0, 0);
        m->depthMode = 2;
        m->cullMode = 3;
        m->alphaTestMode = 1;
        m->blendOp = 6;
        MaterialLayer* layer = m->GetLayer(0);
        layer->Byte(36) = 1;
        layer->Byte(56) = alpha ? 1 : 0;
        layer->Byte(20) = uint8_t(textures);
        TextureSlotSet* slots = layer->GetTextureSlot(0);
        std::memset(slots->slots, 0, sizeof slots->slots);
        slots->slotCount = uint8_t(textures);
        // Alpha comes last so that a movie without it simply stops after three textures: slots 0,
        // 2 and 3 of the bitmap set.
        const uint32_t order[4] = {kLuma, kCr, kCb, kAlpha};
        for (uint32_t k = 0; k < textures; ++k) {
            TextureSlot& slot = slots->slots[k];
            slot.hashcode = 0x100000000ull;
            slot.bitmap = bitmaps[set][order[k]].GetBitmapSection();
            slot.settings[3] = 1;
            slot.settings[4] = 2;
            slot.settings[5] = 2;
            slot.settings[6] = 2;
        }
        // On failure the image stays in materialImages, where ReleaseMovie finds and frees it.
        if (!materialFiles[set].LoadBuilt(materialImages[set], kMaterialImageSize))
            return false;
        materials[set] = m;
    }
    return true;
}

bool MngMovie::BuildQuad()
{
    if (!drawList || !drawList->IsCreated())
        return false;
    drawList->Reset();
    drawList->SetMaterial(nullptr);
    if (!drawList->Begin(kMovieTriangleStrip, 4))
        return false;
    // As a strip, the first three corners form one triangle and the last three the other, sharing
    // the edge from (0,1) to (1,0). Texture coordinates equal positions, so the picture fills the
    // unit square exactly once.
    const float corners[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {1, 0, 1, 0}, {1, 1, 1, 1}}; // u, v, x, y
    for (const auto& c : corners) {
        drawList->SetTexCoord(0, c[0], c[1]);
        drawList->Vertex(c[2], c[3], 0.0f);
    }
    return drawList->End() == 0;
}

void MngMovie::ReleaseMovie()
{
    // The quad must drop its material before the memory behind that material is freed below.
    if (drawList)
        drawList->SetPrimitiveMaterial(0, nullptr);
    if (!movie)
        return;
    for (uint32_t set = 0; set < 2; ++set) {
        // Unload runs while the image still exists, because the file was loaded from that memory.
        materialFiles[set].Unload();
        if (materialImages[set])
            ::operator delete(materialImages[set], std::align_val_t(16));
        materialImages[set] = nullptr;
        materials[set] = nullptr;
        for (RuntimeRender2DB& file : bitmaps[set])
            file.Unload();
    }
    // The movie object belongs to gKaMovie, which deletes it; only the handle is deleted here.
    movie->movie->Release();
    delete movie;
    movie = nullptr;
}

void MngMovie::Update(float, float)
{
    if (!movie || !movie->movie->IsPlaying() || !drawList || !drawList->IsCreated())
        return;
    BinkMovie& playing = *movie->movie;
    const uint32_t set = playing.GetCurrentSet() % 2;
    // A frame is uploaded once, however many updates it stays current: a 30 fps movie updated 60
    // times a second uploads on about every second call.
    if (playing.GetLastDecodedFrame() != lastUploadedFrame) {
        for (RuntimeRender2DB& file : bitmaps[set])
            if (Bitmap* bitmap = file.GetBitmapSection() ? file.GetBitmap() : nullptr)
                bitmap->UploadPixels();
        lastUploadedFrame = playing.GetLastDecodedFrame();
    }
    drawList->SetPrimitiveMaterial(0, materials[set]);
}

void MngMovie::Draw()
{
    // Only an open movie with a frame on its textures is shown.
    if (!movie || !movie->movie->IsPlaying() || lastUploadedFrame < 0 || !drawList || !drawList->IsCreated() ||
        drawList->GetNumPrimitives() == 0)
        return;
    if (RenderScene* scene = GetManagerScene(kScene2D))
        scene->AddDrawList(drawList.get());
}

void MngMovie::Stop()
{
    // The draw list is kept, so LoadMovie can show another movie without a new Init.
    ReleaseMovie();
}

void MngMovie::Release()
{
    if (drawList && drawList->IsCreated())
        drawList->Destroy();
    drawList.reset();
}

bool MngMovie::IsSkipRequested()
{
    // Joysticks are tried from index 0 until the first one that is not found.
    for (int32_t n = 0; Device* pad = gKaDev.FindDevice(kDeviceJoystick, n); ++n)
        for (uint32_t i = 0; i < pad->controlCount; ++i) {
            const DeviceControl& control = pad->Control(i);
            // Controls of other kinds do not count, whatever their state.
            if (control.kind == kControlDigital && control.IsDown())
                return true;
        }
    const Device* keyboard = gKaDev.FindDevice(kDeviceKeyboard, 0);
    if (MovieControlDown(keyboard, "ESC") || MovieControlDown(keyboard, "SPACE") ||
        MovieControlDown(keyboard, "ENTER"))
        return true;
    const Device* mouse = gKaDev.FindDevice(kDeviceMouse, 0);
    return MovieControlDown(mouse, "BUTTON_0");
}
