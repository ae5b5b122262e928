// Drawing a movie: the bounds of every sprite, then the walk of the sprite tree back to
// front with clip layers, culling and the render hooks.
#include "core/mutex.h"
#include "flash/implementation/flash_draw.h"
#include "flash/implementation/flash_button.h"
#include "flash/implementation/flash_image.h"
#include "flash/implementation/flash_resource.h"
#include "flash/implementation/flash_tags.h"

#include <cstring>

namespace {

// Draws one movie in a fixed order: world transforms, then the bounds of the visible sprites, then
// a walk of the display lists that issues the draw calls, and last the optional button outlines.
// Each pass feeds the next, since bounds are built from node world transforms and the walk culls
// by those bounds. The passes share the movie's render state, clipCount and current target, and
// the walk restores the last two as a list ends. The code also derives the scale from root twips
// to the screen, and checks and binds the separate movie that supplies a glyph font and its
// bitmap.
constexpr int32_t kSpriteDrawMaxClipLayers = 64;

// Both arrays are xmin, xmax, ymin, ymax. An empty target takes the box as it is, so its
// placeholder values don't leak into the union: {0, -1, 0, -1} grown by {10, 50, 20, 40} is that
// box, and growing it by {0, 30, 25, 60} gives {0, 50, 20, 60}.
void SpriteDrawGrow(float bounds[4], const float box[4])
{
    if (bounds[0] > bounds[1] || bounds[2] > bounds[3]) {
        std::memcpy(bounds, box, 4 * sizeof(float));
        return;
    }
    if (box[0] < bounds[0])
        bounds[0] = box[0];
    if (box[1] > bounds[1])
        bounds[1] = box[1];
    if (box[2] < bounds[2])
        bounds[2] = box[2];
    if (box[3] > bounds[3])
        bounds[3] = box[3];
}

// Bounds of the sprite's list in root twips; an empty list gives the point of its translation.
void SpriteDrawBounds(FlashSprite& sprite, int32_t level)
{
    // Minimum above maximum marks the box as empty until the first item is added.
    sprite.bounds[0] = sprite.bounds[2] = 0.0f;
    sprite.bounds[1] = sprite.bounds[3] = -1.0f;
    for (FlashDisplayNode* node = sprite.displayList.First(); node; node = node->next) {
        if (node->instance && !node->instance->IsButton()) {
            auto* child = static_cast<FlashSprite*>(node->instance);
            // Hidden children add nothing and keep their old bounds. With the root at level 0, the
            // deepest sprite measured is at level 31, the same limit that Child applies when
            // drawing.
            if (!(child->flags & kFlashSpriteVisible) || level + 1 >= kFlashMaxSpriteLevels)
                continue;
            SpriteDrawBounds(*child, level + 1);
            SpriteDrawGrow(sprite.bounds, child->bounds);
            continue;
        }
        if (!node->record)
            continue;
        float box[4] = {};
        bool started = false;
        FlashCharacterBounds(node->record, node->ratio, node->world, box, started);
        if (started)
            SpriteDrawGrow(sprite.bounds, box);
    }
    if (sprite.bounds[0] > sprite.bounds[1] || sprite.bounds[2] > sprite.bounds[3]) {
        sprite.bounds[0] = sprite.bounds[1] = sprite.world.matrix.tx;
        sprite.bounds[2] = sprite.bounds[3] = sprite.world.matrix.ty;
    }
}

// One open mask. It covers nodes up to and including clipDepth, and start is the movie's clipCount
// from before the mask was drawn, which is put back when the layer ends.
struct SpriteDrawClip {
    uint16_t clipDepth;
    int32_t start;
};

class SpriteDrawWalk {
public:
    explicit SpriteDrawWalk(FlashResource& movie) : movie_(movie) {}

    void Sprite(FlashSprite& sprite, int32_t nesting)
    {
        FlashSprite* savedTarget = movie_.currentTarget;
        movie_.currentTarget = &sprite;
        const int32_t clipsAtEntry = clips_;
        for (FlashDisplayNode* node = sprite.displayList.First(); node; node = node->next) {
            // Relies on the list running in rising depth. A mask at depth 3 with clipDepth 7 still
            // covers the node at depth 7 and is closed on reaching depth 8. Depths count within
            // one list, so the clipsAtEntry test keeps a child from closing its parent's layers.
            if (clips_ > clipsAtEntry && clip_[clips_ - 1].clipDepth < node->depth)
                movie_.clipCount = clip_[--clips_].start;
            if (node->instance) {
                if (!node->instance->IsButton())
                    Child(*static_cast<FlashSprite*>(node->instance), nesting);
                // A button instance issues no draw call in this walk; its hit area can be shown by
                // SpriteDrawOutlines.
                continue;
            }
            if (!node->record)
                continue;
            const bool clip = node->clipDepth != 0;
            const int32_t start = movie_.clipCount;
            const uint32_t kind = FlashCharacterKind(node->record);
            if (kind == flashimage::kTagMorphShape) {
                FlashDrawMorph(node->record, node->world, clip, node->ratio, &sprite);
            } else if (kind == flashimage::kTagEditText) {
                const bool caret = movie_.focus.focused == node && movie_.focus.caretVisible;
                FlashDrawEditText(node->record, node->world, caret, &sprite);
            } else {
                GetTagHandlers(node->record).Draw(node->record, node->world, clip, &sprite);
            }
            if (clip && clips_ < kSpriteDrawMaxClipLayers)
                clip_[clips_++] = {node->clipDepth, start};
        }
        // Layers opened in this list end with it.
        while (clips_ > clipsAtEntry)
            movie_.clipCount = clip_[--clips_].start;
        movie_.currentTarget = savedTarget;
    }

    void Hooks(FlashSprite& sprite, const char* name)
    {
        FlashDrawHooks* hooks = FlashDrawEnvironment().hooks;
        if (!hooks)
            return;
        // Draw holds the mutex under this flag, so it is released while the game's callback runs
        // and taken again afterwards. Reading the flag once keeps the Unlock and Lock paired even
        // if the callback changes the configuration.
        const bool lock = movie_.getFlashConfig().Flags & kFlashFlagLockInDraw;
        if (lock)
            FlashMutex().Unlock();
        hooks->OnSprite(float(movie_.lastAdvanceTime), &sprite, name, *movie_.render.list, movie_.render);
        if (lock)
            FlashMutex().Lock();
        // The callback may have left its own matrix on the draw list, which would otherwise shift
        // whatever the movie draws next.
        movie_.render.list->ResetMatrix();
    }

private:
    bool OffStage(const FlashSprite& sprite) const
    {
        const float* b = sprite.bounds;
        // Empty bounds can't be judged and count as on stage. The tests below are strict, so a
        // sprite that just touches a stage edge is still drawn.
        if (b[0] > b[1] || b[2] > b[3])
            return false;
        return b[1] < 0.0f || b[3] < 0.0f || b[0] > movie_.StageWidth() || b[2] > movie_.StageHeight();
    }

    void Child(FlashSprite& child, int32_t nesting)
    {
        if (!(child.flags & kFlashSpriteVisible) || OffStage(child) || nesting >= kFlashMaxSpriteLevels)
            return;
        // A nonzero hookLevel mutes the hooks of the sprites below. If it becomes 1 during the
        // hook of a child at nesting 1, grandchildren at nesting 2 get no hook and don't clear it,
        // and the end of that child sets it back to 0. A negative value mutes the hooks for the
        // rest of the Draw.
        if (movie_.getFlashConfig().renderMode != 2 && movie_.render.hookLevel == 0)
            Hooks(child, child.InstanceName());
        Sprite(child, nesting + 1);
        if (movie_.render.hookLevel >= nesting)
            movie_.render.hookLevel = 0;
    }

    FlashResource& movie_;
    SpriteDrawClip clip_[kSpriteDrawMaxClipLayers] = {};
    int32_t clips_ = 0;
};

// Button outlines: the hit box of every button of the visible tree as a filled rectangle,
// coloured by the button's pointer state.
void SpriteDrawOutlines(FlashResource& movie, FlashSprite& sprite, int32_t level)
{
    for (FlashDisplayNode* node = sprite.displayList.First(); node; node = node->next) {
        if (!node->instance)
            continue;
        if (!node->instance->IsButton()) {
            auto* child = static_cast<FlashSprite*>(node->instance);
            if ((child->flags & kFlashSpriteVisible) && level + 1 < kFlashMaxSpriteLevels)
                SpriteDrawOutlines(movie, *child, level + 1);
            continue;
        }
        const auto* button = static_cast<const FlashUnknown*>(node->instance);
        const flashimage::Record r(button->record);
        const uint8_t* shape = movie.CharacterOfKind(r.U32(24), flashimage::kTagShape);
        if (!shape)
            continue;
        // The hit shape has its own matrix in the button record. It is applied first and the
        // node's world transform second, which puts the box in root twips.
        FlashTransform hit;
        hit.flags = kFlashTransformMatrix;
        hit.matrix = {r.F32(28, 1.0f), r.F32(32, 1.0f), r.F32(36), r.F32(40), r.F32(44), r.F32(48)};
        FlashTransform composed;
        ComposeTransform(composed, hit, node->world);
        float box[4] = {};
        bool started = false;
        FlashCharacterBounds(shape, 0, composed, box, started);
        if (!started)
            continue;
        const int32_t state = button->state;
        const uint32_t color = state == 1 || state == 2 ? 0x40FF0000u : (state == 3 ? 0x40FFFF00u : 0x4000FF00u);
        FlashDrawTarget& list = *movie.render.list;
        list.SetMaterial(FlashDrawEnvironment().flatMaterial);
        if (!FlashDrawBegin(movie, FlashDrawTarget::kTriangleList, 6))
            continue;
        list.SetColor(0, color);
        const float x0 = box[0] * movie.scaleX + movie.originX, x1 = box[1] * movie.scaleX + movie.originX;
        const float y0 = box[2] * movie.scaleY + movie.originY, y1 = box[3] * movie.scaleY + movie.originY;
        // Two triangles that share the diagonal from (x0, y0) to (x1, y1), matching the six
        // vertices announced to FlashDrawBegin.
        const float xy[12] = {x0, y0, x1, y0, x1, y1, x0, y0, x1, y1, x0, y1};
        for (int i = 0; i < 6; ++i) {
            list.SetTexCoord(0, 0.0f, 0.0f);
            list.Vertex(xy[2 * i], xy[2 * i + 1], movie.render.depth);
        }
        list.End();
    }
}

} // namespace

// The scales turn root twips into viewport units: a stage 11000 twips wide in a viewport 1100 wide
// gives 0.1. A stage without size gives scale 0 instead of a division by zero. Sprite properties
// in screen units use the same scale and origin.
void FlashResource::SetViewport(float x, float y, float width, float height)
{
    render.viewport[0] = x;
    render.viewport[1] = y;
    render.viewport[2] = width;
    render.viewport[3] = height;
    const float w = StageWidth(), h = StageHeight();
    scaleX = w > 0.0f ? width / w : 0.0f;
    scaleY = h > 0.0f ? height / h : 0.0f;
    originX = x;
    originY = y;
}

void FlashResource::Draw()
{
    if (!image_ || !render.list || config_.renderMode == 2)
        return;
    FlashActiveScope active(this);
    // Setting the stored viewport again refreshes the scales from the current stage size before
    // anything is placed.
    SetViewport(render.viewport[0], render.viewport[1], render.viewport[2], render.viewport[3]);
    const bool lock = config_.Flags & kFlashFlagLockInDraw;
    if (lock)
        FlashMutex().Lock();
    // This must come before SpriteDrawBounds, which reads the node world transforms, and both must
    // come before the walk, which culls by the bounds.
    root.UpdateWorldTree();
    SpriteDrawBounds(root, 0);
    std::memcpy(render.mask, render.viewport, sizeof render.mask);
    render.depth = 0.0f;
    render.hookLevel = 0;
    render.maskTriangles = nullptr;
    render.maskCount = -1;
    render.suppressed = false;
    clipCount = 0;
    {
        SpriteDrawWalk walk(*this);
        walk.Hooks(root, "root");
        walk.Sprite(root, 1);
    }
    if (config_.Flags & kFlashFlagButtonOutlines)
        SpriteDrawOutlines(*this, root, 0);
    // A negative level is left in place after drawing; the next Draw starts again from 0.
    if (render.hookLevel >= 0)
        render.hookLevel = 0;
    clipCount = 0;
    if (lock)
        FlashMutex().Unlock();
}

// Everything is cleared first, so a null or rejected image leaves no glyph movie bound. The image
// and the bindings are kept as plain pointers and must outlive their use here.
void FlashResource::BindGlyphMovie(uint8_t* image, uint32_t size, FlashTextureBinding* bindings, int32_t count)
{
    glyphImage_ = nullptr;
    glyphRoot_ = glyphFirstTag_ = glyphFont_ = glyphBitmap_ = nullptr;
    glyphBindings_ = nullptr;
    glyphBindingCount_ = 0;
    if (!image)
        return;
    flashimage::Framing framing;
    FlashResource check;
    {
        // The header and framing checks of a movie, on a resource of its own.
        FlashActiveScope active(&check);
        check.image_ = image;
        check.imageSize_ = size;
        // The tag walks below step by the sizes stored in the image and stop at size 0, so the
        // framing has to be checked before they run.
        const bool valid = check.CheckHeader() && flashimage::CheckFraming(image, size, framing);
        check.image_ = nullptr;
        check.imageSize_ = 0;
        if (!valid)
            return;
    }
    glyphImage_ = image;
    glyphRoot_ = image + flashimage::kRootOffset;
    glyphFirstTag_ = glyphRoot_ + flashimage::TagSize(glyphRoot_);
    glyphBindings_ = bindings;
    glyphBindingCount_ = bindings ? count : 0;
    for (const uint8_t* at = glyphFirstTag_; flashimage::TagSize(at) != 0; at += flashimage::TagSize(at)) {
        if (flashimage::TagId(at) == flashimage::kTagFont) {
            glyphFont_ = at;
            break;
        }
    }
    if (!glyphFont_)
        return;
    // The first font names its bitmap by id. If no bitmap tag carries that id, glyphBitmap_ stays
    // null.
    const uint32_t bitmapId = flashimage::Record(glyphFont_).U32(12);
    for (const uint8_t* at = glyphFirstTag_; flashimage::TagSize(at) != 0; at += flashimage::TagSize(at)) {
        if (flashimage::TagId(at) == flashimage::kTagBitmap && flashimage::Record(at).U32(8) == bitmapId) {
            glyphBitmap_ = at;
            break;
        }
    }
}

// An unknown id falls back to the first binding, so the result is null just when there are no
// bindings.
const FlashTextureBinding* FlashResource::GlyphBinding(uint32_t bitmapId) const
{
    for (int32_t i = 0; i < glyphBindingCount_; ++i)
        if (glyphBindings_[i].number == int32_t(bitmapId))
            return &glyphBindings_[i];
    return glyphBindingCount_ > 0 ? &glyphBindings_[0] : nullptr;
}
