// Sprite properties in the published numbering plus the game's own numbers, world bounds,
// and the game's sprite handle.
#include "core/logger.h"
#include "core/mutex.h"
#include "flash/implementation/flash_resource.h"
#include "flash/implementation/flash_sprite.h"

#include <cmath>
#include <cstdio>

namespace {

// Reads and writes sprite properties by number, converting between the stored form (twips, matrix
// terms, colour factors out of 256) and the pixels, percentages and degrees that callers use.
// Transform and alpha writes change the local transform and then push new world transforms down
// the sprite's subtree, while flag writes touch only the flag bits. Bounds come from the box
// cached on the sprite or from a fresh walk of its display list. The game reaches all this through
// a handle whose operations take the mutex and make the movie active first, because screen values
// depend on the active movie's scale and origin.
constexpr float kPropDegrees = 57.295776f;
constexpr float kPropRadians = 0.017453292f;

// float -> int16 with saturation (NaN gives 0), for values written from outside.
int16_t PropSaturateI16(float v)
{
    // NaN is the one value that differs from itself. It is caught here because converting NaN or
    // an out-of-range float to an integer is undefined.
    if (!(v == v))
        return 0;
    if (v >= 32767.0f)
        return 32767;
    if (v <= -32768.0f)
        return -32768;
    return int16_t(v);
}

} // namespace

// Uses the parent's world transform as it stands, so parents must be updated before their
// children.
void FlashSprite::UpdateWorldTransform()
{
    if (parent)
        ComposeTransform(world, local, parent->world);
    else
        world = local;
}

void FlashSprite::UpdateWorldTree()
{
    UpdateWorldTransform();
    // The node holds its own copy of the world transform, and both copies have to agree before the
    // display list passes the transform on to its children.
    if (node)
        node->world = world;
    displayList.UpdateWorldTransforms(world);
}

const char* FlashSprite::InstanceName() const
{
    return node ? node->name : "";
}

// Bounds of the display list in root twips (world) or through the sprite's own matrix.
bool FlashSprite::WalkBounds(bool worldSpace, float box[4])
{
    FlashTransform through;
    through.matrix = local.matrix;
    through.flags = kFlashTransformMatrix;
    // Goes up through the parents' local matrices, inner matrix first, and stops before the root's
    // own matrix, so the box ends in root twips. It doesn't depend on the stored world transforms
    // being current. The guard bounds the climb.
    if (worldSpace) {
        int32_t guard = 0;
        for (FlashSprite* s = parent; s && s->parent && guard <= kFlashMaxSpriteLevels; s = s->parent, ++guard) {
            FlashTransform up;
            up.matrix = s->local.matrix;
            up.flags = kFlashTransformMatrix;
            FlashTransform composed;
            ComposeTransform(composed, through, up);
            through = composed;
        }
    }
    bool started = false;
    displayList.GetBounds(through, box, started);
    return started;
}

void FlashSprite::GetBoundsRect(bool worldSpace, float rect[4])
{
    float box[4];
    // A filled cached box, as SpriteDrawBounds leaves it, is returned without a walk. While it is
    // empty the display list is measured instead, and a list with no extent gives a point at the
    // sprite's own translation.
    if (worldSpace && bounds[0] <= bounds[1] && bounds[2] <= bounds[3]) {
        for (int i = 0; i < 4; ++i)
            box[i] = bounds[i];
    } else if (!WalkBounds(worldSpace, box)) {
        box[0] = box[1] = local.matrix.tx;
        box[2] = box[3] = local.matrix.ty;
    }
    // Reorders from xmin, xmax, ymin, ymax to corner pairs: {10, 50, 20, 40} becomes {10, 20, 50,
    // 40}.
    rect[0] = box[0];
    rect[1] = box[2];
    rect[2] = box[1];
    rect[3] = box[3];
}

// Writes x, y, width and height. With scale 0.1 and origin (5, 0), a world rect {200, 100, 600,
// 300} gives {25, 10, 40, 20}; the origin moves the position but not the size. The local kind
// gives pixels at 20 twips each. Another kind, or the screen kind without an active movie, leaves
// out untouched.
void FlashSprite::GetMatrixRect(int32_t kind, float out[4])
{
    FlashResource* movie = gpActiveFlashResource;
    float r[4];
    if (kind == kFlashPropScreenRect && movie) {
        GetBoundsRect(true, r);
        out[0] = r[0] * movie->scaleX + movie->originX;
        out[1] = r[1] * movie->scaleY + movie->originY;
        out[2] = (r[2] - r[0]) * movie->scaleX;
        out[3] = (r[3] - r[1]) * movie->scaleY;
    } else if (kind == kFlashPropLocalRect) {
        GetBoundsRect(false, r);
        out[0] = r[0] / 20.0f;
        out[1] = r[1] / 20.0f;
        out[2] = (r[2] - r[0]) / 20.0f;
        out[3] = (r[3] - r[1]) / 20.0f;
    }
}

float FlashSprite::GetProperty(int32_t number)
{
    FlashResource* movie = gpActiveFlashResource;
    const FlashMatrix& m = local.matrix;
    switch (number) {
    case kFlashPropX: return m.tx / 20.0f;
    case kFlashPropY: return m.ty / 20.0f;
    // The scale is the length of the matrix axis, so turning the sprite doesn't change it: sx 0
    // with r0 2 still reads 200.
    case kFlashPropXScale: return std::sqrt(m.sx * m.sx + m.r0 * m.r0) * 100.0f;
    case kFlashPropYScale: return std::sqrt(m.sy * m.sy + m.r1 * m.r1) * 100.0f;
    case kFlashPropCurrentFrame: return float(frame);
    case kFlashPropTotalFrames:
    case kFlashPropFramesLoaded: return float(FrameCount());
    // 256 is full strength, so a stored 128 reads as 50.
    case kFlashPropAlpha: return float(local.color.mult[3]) * 100.0f / 256.0f;
    case kFlashPropVisible:
    case kFlashPropHighQuality:
    case kFlashPropFocusRect: return GetFlagProperty(number) ? 1.0f : 0.0f;
    case kFlashPropWidth:
    case kFlashPropHeight: {
        float r[4];
        GetBoundsRect(true, r);
        return number == kFlashPropWidth ? (r[2] - r[0]) / 20.0f : (r[3] - r[1]) / 20.0f;
    }
    case kFlashPropRotation: {
        const float length = std::sqrt(m.sy * m.sy + m.r1 * m.r1);
        // An axis of zero length has no direction, and dividing by it would give no usable number.
        if (!(length > 0.0f))
            return 0.0f;
        float c = m.sy / length;
        // Rounding can push the ratio slightly past 1, where acos returns NaN.
        c = c > 1.0f ? 1.0f : (c < -1.0f ? -1.0f : c);
        return std::acos(c) * kPropDegrees;
    }
    case kFlashPropScreenX:
    case kFlashPropScreenY: {
        float x = 0.0f, y = 0.0f;
        int32_t guard = 0;
        // Carries the sprite's own origin up through each local matrix, leaving out the root's.
        // The active movie then maps the point to the screen; with none active the result stays in
        // twips.
        for (FlashSprite* s = this; s && s->parent && guard <= kFlashMaxSpriteLevels; s = s->parent, ++guard) {
            float nx, ny;
            s->local.matrix.Apply(x, y, nx, ny);
            x = nx;
            y = ny;
        }
        if (!movie)
            return number == kFlashPropScreenX ? x : y;
        return number == kFlashPropScreenX ? x * movie->scaleX + movie->originX : y * movie->scaleY + movie->originY;
    }
    case kFlashPropAddRed:
    case kFlashPropAddGreen:
    case kFlashPropAddBlue: {
        // The index relies on the three colour numbers being consecutive and in the order of the
        // add array.
        const int32_t add = local.color.add[number - kFlashPropAddRed];
        const int32_t clamped = add < 0 ? 0 : (add > 255 ? 255 : add);
        return float(clamped) * 100.0f / 256.0f;
    }
    default: return 0.0f;
    }
}

// Each write also sets a bit in flags that records which property was set. The sprite's world
// transforms are refreshed at the end, but an unknown number returns before that.
void FlashSprite::SetProperty(int32_t number, float value)
{
    if (!parent)
        return; // the root's properties are not written
    FlashMatrix& m = local.matrix;
    switch (number) {
    case kFlashPropX:
        m.tx = value * 20.0f;
        local.flags |= kFlashTransformMatrix;
        flags |= kFlashSpriteSetX;
        break;
    case kFlashPropY:
        m.ty = value * 20.0f;
        local.flags |= kFlashTransformMatrix;
        flags |= kFlashSpriteSetY;
        break;
    case kFlashPropXScale: {
        // Rotation is read from the y axis, which this case leaves alone, and the x axis is
        // rebuilt at that angle. At rotation 0 a value of 50 gives sx 0.5 and r0 0.
        const float r = GetProperty(kFlashPropRotation) * kPropRadians;
        m.sx = std::cos(r) * value / 100.0f;
        m.r0 = std::sin(r) * value / 100.0f;
        local.flags |= kFlashTransformMatrix;
        flags |= kFlashSpriteSetXScale;
        break;
    }
    case kFlashPropYScale: {
        const float r = GetProperty(kFlashPropRotation) * kPropRadians;
        m.sy = std::cos(r) * value / 100.0f;
        m.r1 = -std::sin(r) * value / 100.0f;
        local.flags |= kFlashTransformMatrix;
        flags |= kFlashSpriteSetYScale;
        break;
    }
    case kFlashPropAlpha:
        // The inverse of the read: 50 is stored as 128. Saturation keeps extreme values within 16
        // bits.
        local.color.mult[3] = PropSaturateI16(value * 256.0f * 0.01f);
        local.flags |= kFlashTransformColor;
        flags |= kFlashSpriteSetAlpha;
        break;
    case kFlashPropRotation: {
        const float a = value * kPropRadians;
        // Both lengths are taken before the axes are overwritten, so the scales survive the turn.
        // At 90 degrees the x axis becomes about (0, lx) and the y axis about (0, -ly) in the
        // scale and skew terms.
        const float lx = std::sqrt(m.sx * m.sx + m.r0 * m.r0);
        const float ly = std::sqrt(m.sy * m.sy + m.r1 * m.r1);
        m.sx = std::cos(a) * lx;
        m.r0 = std::sin(a) * lx;
        m.sy = std::cos(a) * ly;
        m.r1 = -std::sin(a) * ly;
        local.flags |= kFlashTransformMatrix;
        flags |= kFlashSpriteSetRotation;
        break;
    }
    default: return;
    }
    UpdateWorldTree();
}

bool FlashSprite::GetFlagProperty(int32_t number) const
{
    switch (number) {
    case kFlashPropVisible: return flags & kFlashSpriteVisible;
    case kFlashPropHighQuality: return flags & kFlashSpriteHighQuality;
    case kFlashPropFocusRect: return flags & kFlashSpriteFocusRect;
    default: return false;
    }
}

// Unlike SetProperty this also works on the root. No transform depends on these bits, so nothing
// is recomputed; visibility takes effect when drawing next tests the flag.
void FlashSprite::SetFlagProperty(int32_t number, bool on)
{
    uint32_t bit = 0;
    switch (number) {
    case kFlashPropVisible: bit = kFlashSpriteVisible; break;
    case kFlashPropHighQuality: bit = kFlashSpriteHighQuality; break;
    case kFlashPropFocusRect: bit = kFlashSpriteFocusRect; break;
    default: return;
    }
    if (on)
        flags |= bit;
    else
        flags &= ~bit;
}

// ---------------------------------------------------------------------------------------
// The game's handle

namespace {

// Holds the "Flash" mutex and makes the handle's movie active for one operation.
class PropHandleEntry {
public:
    explicit PropHandleEntry(FlashResource* movie) : guard_(FlashMutex()), active_(movie) {}

private:
    // Members are built in declaration order and destroyed in reverse, so the active movie is
    // switched and switched back while the mutex is held. Swapping these two lines would break
    // that.
    MutexGuard guard_;
    FlashActiveScope active_;
};

} // namespace

bool FlashSpriteRef::Resolve(const char* path)
{
    PropHandleEntry entry(movie_);
    FlashSprite* found = FlashSprite::WalkTarget(sprite_, path);
    if (!found) {
        // A failed walk drops the old sprite as well, after which the handle's reads give 0 or
        // false and its writes do nothing.
        Clear();
        return false;
    }
    sprite_ = found;
    return true;
}

float FlashSpriteRef::GetProperty(int32_t number) const
{
    PropHandleEntry entry(movie_);
    if (!sprite_)
        return 0.0f;
    // Numbers that are counts or flags give 0 here; GetIntProperty and GetFlagProperty serve
    // those.
    switch (number) {
    case kFlashPropX:
    case kFlashPropY:
    case kFlashPropXScale:
    case kFlashPropYScale:
    case kFlashPropAlpha:
    case kFlashPropWidth:
    case kFlashPropHeight:
    case kFlashPropRotation:
    case kFlashPropScreenX:
    case kFlashPropScreenY:
    case kFlashPropAddRed:
    case kFlashPropAddGreen:
    case kFlashPropAddBlue: return sprite_->GetProperty(number);
    default: return 0.0f;
    }
}

int32_t FlashSpriteRef::GetIntProperty(int32_t number) const
{
    PropHandleEntry entry(movie_);
    if (!sprite_)
        return 0;
    switch (number) {
    // With frame at 5 a playing sprite reports 4 and a stopped one 5, whereas the sprite's own
    // GetProperty gives 5 for both.
    case kFlashPropCurrentFrame: return sprite_->playState == kFlashPlaying ? sprite_->frame - 1 : sprite_->frame;
    case kFlashPropTotalFrames:
    case kFlashPropFramesLoaded: return sprite_->FrameCount();
    default: return 0;
    }
}

bool FlashSpriteRef::GetFlagProperty(int32_t number) const
{
    PropHandleEntry entry(movie_);
    return sprite_ && sprite_->GetFlagProperty(number);
}

void FlashSpriteRef::GetMatrix(int32_t kind, float out[4]) const
{
    PropHandleEntry entry(movie_);
    // An empty handle leaves out as the caller passed it, so the caller should fill it beforehand;
    // GetBounds does the same with rect.
    if (sprite_)
        sprite_->GetMatrixRect(kind, out);
}

void FlashSpriteRef::GetBounds(bool world, float rect[4]) const
{
    PropHandleEntry entry(movie_);
    if (sprite_)
        sprite_->GetBoundsRect(world, rect);
}

void FlashSpriteRef::SetProperty(int32_t number, float value) const
{
    PropHandleEntry entry(movie_);
    if (!sprite_)
        return;
    switch (number) {
    case kFlashPropX:
    case kFlashPropY:
    case kFlashPropXScale:
    case kFlashPropYScale:
    case kFlashPropAlpha:
    case kFlashPropRotation: sprite_->SetProperty(number, value); break;
    default: break;
    }
}

void FlashSpriteRef::SetFlagProperty(int32_t number, bool on) const
{
    PropHandleEntry entry(movie_);
    if (sprite_)
        sprite_->SetFlagProperty(number, on);
}

void FlashSpriteRef::GotoFrame(int32_t frameNumber, bool play) const
{
    PropHandleEntry entry(movie_);
    if (!sprite_)
        return;
    // Frame numbers are 0-based here and 1-based in the sprite. The unsigned compare rejects
    // negative numbers and also the largest int, so adding 1 can't overflow. With 10 frames, 0
    // goes to frame 1, and both 9 and 50 go to frame 10.
    if (uint32_t(frameNumber) < 0x7FFFFFFFu) {
        const int32_t count = sprite_->FrameCount();
        sprite_->GoToFrame(frameNumber + 1 < count ? frameNumber + 1 : count);
    }
    // Applied even when the number was rejected, and set last so that the caller's choice stands
    // after the jump.
    sprite_->playState = play ? kFlashPlaying : kFlashStopped;
}

int32_t FlashSpriteRef::GotoLabel(const char* label, bool play) const
{
    PropHandleEntry entry(movie_);
    if (!sprite_)
        return 0;
    const int32_t found = sprite_->FrameOfLabel(label);
    // Zero means the label wasn't found: the sprite stays on its frame, yet the play state below
    // still changes. The return value is the 1-based frame before the limit to the frame count.
    if (found) {
        const int32_t count = sprite_->FrameCount();
        sprite_->GoToFrame(found < count ? found : count);
    }
    sprite_->playState = play ? kFlashPlaying : kFlashStopped;
    return found;
}

void FlashSpriteRef::SetVariableInt(const char* path, int32_t value) const
{
    PropHandleEntry entry(movie_);
    if (!sprite_)
        return;
    // The longest value, -2147483648, needs 11 characters and the terminator, which fits.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    sprite_->SetVariableString(path, text);
}
