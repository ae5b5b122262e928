/*
 * Paints a hue and lightness chart with a grey ramp into a bitmap, shows it in place of a movie
 * sprite and turns a cursor on it into a colour. ColourAt is the one formula behind the bitmap,
 * the colour read under the cursor and the search for a given colour, so the three agree. Init
 * builds the bitmap and its material; SetTarget then hooks DrawPalette to the sprite, and must
 * come after any build because building drops the hook. Update moves the cursor in the sprite's
 * local units, which GetColour divides by the measured size.
 */
#include "game/shop/mng_color_palette.h"

#include "core/logger.h"
#include "core/name_hash.h"
#include "flash/entities/flash_render_hooks.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/implementation/flash_draw.h"
#include "flash/implementation/flash_sprite.h"
#include "game/mng_hud.h"
#include "input/gs_device.h"
#include "input/input_config.h"
#include "input/ka_dev.h"
#include "render/file_collection_2d.h"
#include "render/material.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/texture_device.h"
#include "render/vulkan/bitmap.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr const char* kPaletteBitmapName = "PALETTE";

// Red, yellow, green, cyan, blue, magenta and red again.
constexpr uint8_t kHueStops[7][3] = {{255, 0, 0}, {255, 255, 0}, {0, 255, 0},  {0, 255, 255},
                                     {0, 0, 255}, {255, 0, 255}, {255, 0, 0}};

// Shades one channel of a pure hue: b = 0 gives black, 0.5 the hue itself and 1 white. A channel
// of 255 at b = 0.25 gives 127, and a channel of 0 at b = 0.75 also gives 127, as fractions are
// cut off.
uint8_t PaletteLightness(float value, float b)
{
    if (b < 0.5f)
        return uint8_t(int32_t(value * 2.0f * b));
    return uint8_t(int32_t(255.0f - 2.0f * (255.0f - value) * (1.0f - b)));
}

} // namespace

// The destructor does not free materialBlock, so whoever drops a Files must delete it with the
// same 16-byte alignment. The collection is declared last and so is destroyed before the material
// and bitmap it lists.
struct MngColorPalette::Files {
    uint8_t* materialBlock = nullptr;
    Render2DM material;
    RuntimeRender2DB bitmap;
    FileCollection2D collection;
};

MngColorPalette::MngColorPalette()
{
    gpMngColorPalette = this;
}

MngColorPalette::~MngColorPalette()
{
    Release();
    // A palette constructed later has taken the global over, and must keep it when this one goes.
    if (gpMngColorPalette == this)
        gpMngColorPalette = nullptr;
}

// Finds which sixth of the hue circle a lies in and blends its two end stops. For a = 0.25, f is 1
// and t is 0.5, halfway from yellow to green: (127, 255, 0) before b shades it. Above 1 no sixth
// matches and the hue stays black, so b alone yields a grey.
PaletteColour MngColorPalette::HueColour(float a, float b)
{
    int32_t f = -1;
    if (a <= 0.16666667f)
        f = 0;
    else if (a <= 0.33333334f)
        f = 1;
    else if (a <= 0.5f)
        f = 2;
    else if (a <= 0.6666667f)
        f = 3;
    else if (a <= 0.8333334f)
        f = 4;
    else if (a <= 1.0f)
        f = 5;
    float v[3] = {};
    if (f >= 0) {
        const float t = (a - float(f) * (1.0f / 6.0f)) * 6.0f;
        for (int c = 0; c < 3; ++c)
            v[c] = float(int32_t(float(kHueStops[f][c]) * (1.0f - t) + float(kHueStops[f + 1][c]) * t));
    }
    PaletteColour out;
    out.r = PaletteLightness(v[0], b);
    out.g = PaletteLightness(v[1], b);
    out.b = PaletteLightness(v[2], b);
    out.a = 255;
    return out;
}

// Rows with v below kGreyBand are a ramp from black at u = 0 to white at u = 1; below them u is
// the hue and the rescaled v the lightness.
PaletteColour MngColorPalette::ColourAt(float u, float v)
{
    if (v < kGreyBand) {
        const uint8_t grey = uint8_t(int32_t(u * 255.0f));
        return {grey, grey, grey, 255};
    }
    return HueColour(u, (v - kGreyBand) * kHueScale);
}

bool MngColorPalette::Init(EngineInstance*)
{
    BuildPalette(kSize, kSize);
    return true;
}

bool MngColorPalette::BuildPalette(int32_t w, int32_t h)
{
    // The old palette goes first, so a rejected size or a failed build leaves none at all. The
    // upper limits keep both sizes within the uint16_t that Create takes.
    FreePalette();
    if (w <= 0 || h <= 0 || w > 0xFFFF || h > 0xFFFF)
        return false;
    auto built = std::make_unique<Files>();
    built->materialBlock = static_cast<uint8_t*>(::operator new(kMaterialBytes, std::align_val_t(16), std::nothrow));
    if (!built->materialBlock)
        return false;
    std::memset(built->materialBlock, 0, kMaterialBytes);
    Material* m = Render2DM::BuildInMemory(built->materialBlock, kMaterialHashcode, 1, 0, 0, 0);
    if (!m || !built->bitmap.Create(uint16_t(w), uint16_t(h), 1, 1, kFormatSrgbRgba8, kBitmapFlags, kPaletteBitmapName)) {
        LOG_WARN("The colour palette's bitmap (%d x %d) could not be made\n", w, h);
        ::operator delete(built->materialBlock, std::align_val_t(16));
        return false;
    }
    Bitmap* bitmap = built->bitmap.GetBitmap();
    uint8_t* pixels = bitmap ? bitmap->GetPixels(0, 0) : nullptr;
    if (pixels) {
        // The bitmap is square: u runs along a row, v down the rows.
        for (int32_t i = 0; i < h; ++i)
            for (int32_t j = 0; j < w; ++j) {
                const PaletteColour c = ColourAt(float(i) / float(h), float(j) / float(w));
                uint8_t* p = pixels + (size_t(j) * size_t(w) + size_t(i)) * 4;
                // The bytes are stored blue first, which a reader of GetPixels has to expect.
                p[0] = c.b;
                p[1] = c.g;
                p[2] = c.r;
                p[3] = c.a;
            }
        // Without a texture device the pixels are still filled in and can be read through
        // GetPixels.
        if (GetTextureDevice()) {
            if (!bitmap->GetTexture())
                bitmap->CreateTexture();
            if (bitmap->GetTexture())
                bitmap->UploadNow();
        }
    }
    built->material.LoadBuilt(built->materialBlock, kMaterialBytes);
    auto* record = reinterpret_cast<uint8_t*>(m);
    const uint16_t bucket = 42;
    std::memcpy(record, &bucket, 2);
    record[24] = 1;
    record[25] = 2;
    record[29] = 0;
    // The layer refers to its texture by name key, so this must be the name the bitmap was created
    // with.
    if (MaterialLayer* layer = m->GetLayer(0))
        if (TextureSlotSet* slots = layer->GetTextureSlot(0))
            slots->slots[0].hashcode = ComputeNameKey(kPaletteBitmapName);
    built->collection.AddBitmapFile(&built->bitmap);
    built->collection.AddMaterialFile(&built->material);
    // The collection holds pointers into the Files object; moving the unique_ptr leaves that
    // object where it is, so they stay valid.
    files = std::move(built);
    material = m;
    return true;
}

void MngColorPalette::FreePalette()
{
    // The hook goes before the material it draws with, and even when nothing was built, since
    // SetTarget registers it regardless. A second call stops at the check below, which lets
    // Release be repeated.
    gFlashRenderHooks.Unregister(&MngColorPalette::DrawPalette);
    if (!files)
        return;
    files->collection.RemoveMaterialFile(&files->material);
    files->collection.RemoveBitmapFile(&files->bitmap);
    files->material.Unload();
    if (Bitmap* bitmap = files->bitmap.GetBitmap())
        bitmap->ReleaseTexture();
    files->bitmap.Unload();
    ::operator delete(files->materialBlock, std::align_val_t(16));
    files.reset();
    material = nullptr;
}

void MngColorPalette::Release()
{
    FreePalette();
}

const uint8_t* MngColorPalette::GetPixels() const
{
    Bitmap* bitmap = files ? files->bitmap.GetBitmap() : nullptr;
    return bitmap ? bitmap->GetPixels(0, 0) : nullptr;
}

void MngColorPalette::SetTarget(const char* path, const char* name)
{
    std::snprintf(targetPath, sizeof targetPath, "%s", path ? path : "");
    std::snprintf(targetName, sizeof targetName, "%s", name ? name : "");
    // Unregistering first keeps a change of target from leaving the hook on the previous name as
    // well.
    gFlashRenderHooks.Unregister(&MngColorPalette::DrawPalette);
    gFlashRenderHooks.Register(targetName, &MngColorPalette::DrawPalette, this);
    MeasurePalette();
    cursorX = cursorY = 0.0f;
}

void MngColorPalette::SetCursorPath(const char* path)
{
    std::snprintf(cursorPath, sizeof cursorPath, "%s", path ? path : "");
}

// Reads the sprite's local size, the cursor's units, and its screen rectangle, the mouse's units.
// The -1 values stay when the movie or sprite is not there yet, and tell the other methods to
// measure again.
void MngColorPalette::MeasurePalette()
{
    width = height = -1.0f;
    std::fill(rectangle, rectangle + 4, -1.0f);
    char path[100];
    std::snprintf(path, sizeof path, "%s/%s", targetPath, targetName);
    FlashSpriteRef sprite;
    if (!movie || !movie->GetSprite(path, sprite))
        return;
    float local[4] = {};
    sprite.GetMatrix(kFlashPropLocalRect, local);
    width = local[2];
    height = local[3];
    sprite.GetMatrix(kFlashPropScreenRect, rectangle);
}

PaletteColour MngColorPalette::GetColour()
{
    if (width <= 0.0f || height <= 0.0f)
        MeasurePalette();
    return ColourAt(cursorX / width, cursorY / height);
}

// Tries a grid of kSize by kSize points and keeps the one with the smallest sum of red, green and
// blue differences; alpha is ignored. On a tie the first point found stays, the one with the
// lowest u and then the lowest v. Column 64 on a sprite 200 wide puts cursorX at 50. With no
// measurable sprite it returns false and leaves the cursor alone.
bool MngColorPalette::SetCursorToColour(const PaletteColour& colour)
{
    if (width <= 0.0f || height <= 0.0f)
        MeasurePalette();
    if (width <= 0.0f || height <= 0.0f)
        return false;
    int32_t best = -1, bestI = 0, bestJ = 0;
    for (int32_t i = 0; i < kSize; ++i)
        for (int32_t j = 0; j < kSize; ++j) {
            const PaletteColour c = ColourAt(float(i) / 256.0f, float(j) / 256.0f);
            const int32_t d = std::abs(int32_t(c.r) - colour.r) + std::abs(int32_t(c.g) - colour.g) +
                              std::abs(int32_t(c.b) - colour.b);
            if (best < 0 || d < best) {
                best = d;
                bestI = i;
                bestJ = j;
            }
        }
    cursorX = float(bestI) / 256.0f * width;
    cursorY = float(bestJ) / 256.0f * height;
    return true;
}

// Returns a distance without direction; the caller supplies the sign. Full deflection and a
// digital press both give 0.7 * speed, so at Update's 80 per second either covers 56 units a
// second.
float MngColorPalette::MoveOf(const char* name, float speed) const
{
    PlayerInputConfig* config = GetPlayerInputConfig(0);
    InputAction* action = config ? config->FindAction(name) : nullptr;
    if (!action)
        return 0.0f;
    // An analog value past the dead zone moves by what lies beyond it; a pressed digital one
    // by the rest of the range.
    const float value = action->GetValueInRange(0.3f, 1.0f);
    if (value > 0.0f)
        return (value - 0.3f) * speed;
    return action->IsActive() ? 0.7f * speed : 0.0f;
}

void MngColorPalette::Update(float delta, float)
{
    FlashSpriteRef cursor;
    if (!movie || !movie->GetSprite(cursorPath, cursor))
        return;
    if (width <= 0.0f || height <= 0.0f)
        MeasurePalette();
    const float speed = delta * 80.0f;
    const struct {
        const char* name;
        float sign;
    } vertical[] = {{"MAP_CURSOR_UP", -1.0f}, {"MAP_CURSOR_DOWN", 1.0f}, {"MENU_UP", -1.0f}, {"MENU_DOWN", 1.0f}},
      horizontal[] = {{"MAP_CURSOR_LEFT", -1.0f}, {"MAP_CURSOR_RIGHT", 1.0f}, {"MENU_LEFT", -1.0f}, {"MENU_RIGHT", 1.0f}};
    // The first action that moves ends the loop, so an input bound to both the map and menu
    // actions counts once, and up wins over down.
    for (const auto& a : vertical)
        if (const float move = MoveOf(a.name, speed); move > 0.0f) {
            cursorY += a.sign * move;
            break;
        }
    // An unmeasured size is -1; raising it to 0 keeps the upper bound from falling below the lower
    // one, which std::clamp does not allow.
    cursorY = std::clamp(cursorY, 0.0f, std::max(height, 0.0f));
    for (const auto& a : horizontal)
        if (const float move = MoveOf(a.name, speed); move > 0.0f) {
            cursorX += a.sign * move;
            break;
        }
    cursorX = std::clamp(cursorX, 0.0f, std::max(width, 0.0f));
    if (gpFlash) {
        const FlashCursor& pointer = gpFlash->GetCursor();
        const bool pressed = pointer.mouse && pointer.button0 && (pointer.button0->state & DeviceControl::kDown);
        const float px = pointer.pixelX, py = pointer.pixelY;
        // A press inside the screen rectangle overrides the moves above. With the rectangle
        // starting at x = 100 and 400 wide, a pointer at 200 is a quarter across, so cursorX
        // becomes 50 on a sprite 200 wide.
        if (pressed && rectangle[2] > 0.0f && rectangle[3] > 0.0f && px >= rectangle[0] &&
            px <= rectangle[0] + rectangle[2] && py >= rectangle[1] && py <= rectangle[1] + rectangle[3]) {
            cursorX = (px - rectangle[0]) / rectangle[2] * width;
            cursorY = (py - rectangle[1]) / rectangle[3] * height;
        }
    }
    cursor.SetProperty(kFlashPropX, cursorX);
    cursor.SetProperty(kFlashPropY, cursorY);
}

// The render hook is a static function, so the palette arrives through the user pointer given to
// Register. The sprite's rectangle is read afresh at each draw, and its position and size are
// turned into the two corners the quad takes.
void MngColorPalette::DrawPalette(FlashDrawTarget* context, float, FlashSprite*, void* user, FlashRenderState* state,
                                  const char*)
{
    auto* self = static_cast<MngColorPalette*>(user);
    if (!self || !self->movie || !self->material || !context)
        return;
    char path[100];
    std::snprintf(path, sizeof path, "%s/%s", self->targetPath, self->targetName);
    FlashSpriteRef sprite;
    if (!self->movie->GetSprite(path, sprite))
        return;
    float rect[4] = {};
    sprite.GetMatrix(kFlashPropScreenRect, rect);
    context->SetMaterial(self->material);
    context->SetColor(0, 0xFFFFFFFFu);
    DrawFlashImageQuad(0.0f, 0.0f, 1.0f, 1.0f, rect[0], rect[1], rect[0] + rect[2], rect[1] + rect[3], context, state);
}
