/*
 * Turns character records (shapes, morph shapes, static texts) into primitives on the active
 * movie's render list. Points go from the record through a shared scratch buffer, then the node
 * matrix and the viewport scale and origin, to the vertex calls. Clip layers are collected as
 * triangles in the movie's clip buffer instead; FlashUpdateMask runs ahead of ordinary drawing and
 * renders the newest layer as a depth mask when it has changed. The scratch, the clip buffer and
 * the render state are shared, so two draws must not overlap. Within a primitive the order is
 * texture or material, Begin, vertices, End.
 */
#include "flash/implementation/flash_draw.h"

#include "core/mutex.h"
#include "flash/implementation/flash_glyphs.h"
#include "flash/implementation/flash_image.h"
#include "flash/implementation/flash_resource.h"

#include <cstring>

// One static instance serves all callers, and its hooks and materials are read at each use, so a
// change takes effect at the next draw.
FlashDrawServices& FlashDrawEnvironment()
{
    static FlashDrawServices services;
    return services;
}

namespace {

// Null means "draw nothing": no active movie, no render list, or renderMode 2. Callers that pass
// this check use render.list without testing it again.
FlashResource* DrawMovie()
{
    FlashResource* movie = gpActiveFlashResource;
    return movie && movie->render.list && movie->getFlashConfig().renderMode != 2 ? movie : nullptr;
}

// RGBA as stored (red in byte 0) through the colour transform.
uint32_t DrawTransformColor(uint32_t rgba, const FlashTransform& transform)
{
    if (!(transform.flags & kFlashTransformColor))
        return rgba;
    uint32_t out = 0;
    // Byte i goes through channel i and returns to the same byte, so this must run before red and
    // blue are exchanged.
    for (int i = 0; i < 4; ++i)
        out |= uint32_t(transform.color.Channel(i, int32_t((rgba >> (8 * i)) & 0xFF))) << (8 * i);
    return out;
}

// The render list takes colours with bytes 0 and 2 exchanged.
uint32_t DrawSwapRedBlue(uint32_t rgba)
{
    // 0xFF102030 becomes 0xFF302010; applying it twice gives the input back.
    return (rgba & 0xFF00FF00u) | ((rgba & 0xFFu) << 16) | ((rgba >> 16) & 0xFFu);
}

struct DrawPoint {
    float x, y;
};

// Shape twips to screen: through the node matrix when it has one, then the viewport.
DrawPoint DrawToScreen(const FlashResource& movie, const FlashTransform& transform, float x, float y)
{
    if (transform.flags & kFlashTransformMatrix)
        transform.matrix.Apply(x, y, x, y);
    // With scaleX 0.05 and originX 10, x = 200 lands at 20.
    return {x * movie.scaleX + movie.originX, y * movie.scaleY + movie.originY};
}

// Steps the running depth before opening the primitive, so each one gets its own depth, and
// callers read render.depth for their vertices afterwards. On false nothing was opened and End
// must not be called.
bool DrawBegin(FlashResource& movie, int32_t primitive, uint32_t vertices)
{
    movie.render.depth += movie.render.depthStep;
    return movie.render.list->Begin(primitive, vertices);
}

float DrawClamp01(float v)
{
    // Written so that a NaN fails the first comparison and gives 0.
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

// The texture rectangle of a bitmap character: near corner stored as integers, far as floats.
struct DrawBitmapRect {
    float width = 0.0f, height = 0.0f, umin = 0.0f, vmin = 0.0f, umax = 0.0f, vmax = 0.0f;
};

// A null bitmap gives an all-zero rectangle; its zero width and height make callers skip their
// divisions and stay at texture coordinate 0.
DrawBitmapRect DrawReadBitmap(const uint8_t* bitmap)
{
    DrawBitmapRect rect;
    if (!bitmap)
        return rect;
    const flashimage::Record r(bitmap);
    rect.width = float(r.U32(12));
    rect.height = float(r.U32(16));
    rect.umin = float(r.U32(20));
    rect.vmin = float(r.U32(24));
    rect.umax = r.F32(28);
    rect.vmax = r.F32(32);
    return rect;
}

// Binds the bitmap's texture: a texture hook draws in place of the fill (without the
// lock-in-draw mutex), otherwise the binding's material is set.
void DrawBindTexture(FlashResource& movie, const uint8_t* bitmap)
{
    // Cleared first so that a hook's result from an earlier fill cannot hide this one. Callers
    // test the flag after binding.
    movie.render.suppressed = false;
    if (!bitmap)
        return;
    const auto* binding = static_cast<const FlashTextureBinding*>(movie.GetBinding(bitmap).first);
    if (!binding)
        return;
    FlashDrawHooks* hooks = FlashDrawEnvironment().hooks;
    if (hooks && hooks->HasTextureHook(binding)) {
        // Read once, so the unlock and the relock stay paired even if the configuration changes
        // while the hook runs.
        const bool lock = movie.getFlashConfig().Flags & kFlashFlagLockInDraw;
        if (lock)
            FlashMutex().Unlock();
        hooks->OnTexture(binding, *movie.render.list, movie.render);
        if (lock)
            FlashMutex().Lock();
        // The hook has done the drawing, so the caller must not emit the fill's own geometry.
        movie.render.suppressed = true;
        return;
    }
    movie.render.list->SetMaterial(binding->material);
}

// Flat fills have no hook, so the flag a textured fill may have left set is cleared here.
void DrawFlat(FlashResource& movie)
{
    movie.render.list->SetMaterial(FlashDrawEnvironment().flatMaterial);
    movie.render.suppressed = false;
}

// The rectangle is x, y, width, height, not two corners. It calls Begin on the list directly,
// because mask quads use a fixed depth and must not advance the running one.
void DrawQuad(FlashResource& movie, const float rect[4], float depth)
{
    FlashDrawTarget& list = *movie.render.list;
    if (!list.Begin(FlashDrawTarget::kTriangleList, 6))
        return;
    list.SetColor(0, 0);
    const float x0 = rect[0], y0 = rect[1], x1 = rect[0] + rect[2], y1 = rect[1] + rect[3];
    const float xy[12] = {x0, y0, x1, y0, x1, y1, x0, y0, x1, y1, x0, y1};
    for (int i = 0; i < 6; ++i) {
        list.SetTexCoord(0, 0.0f, 0.0f);
        list.Vertex(xy[2 * i], xy[2 * i + 1], depth);
    }
    list.End();
}

// Appends a clip layer's triangle vertex (in root twips) to the clip buffer.
void DrawClipVertex(FlashResource& movie, const FlashTransform& transform, float x, float y)
{
    // Only the node matrix is applied here; FlashUpdateMask applies the viewport when it draws the
    // layer.
    if (transform.flags & kFlashTransformMatrix)
        transform.matrix.Apply(x, y, x, y);
    float* buffer = movie.ClipBuffer();
    // The strict comparison leaves one float free for the layer's closing entry: with a capacity
    // of 8, a point is accepted at count 4 but not at 6.
    if (buffer && movie.clipCount + 2 < movie.ClipCapacity()) {
        buffer[movie.clipCount++] = x;
        buffer[movie.clipCount++] = y;
    }
}

// The end of a clip layer's triangles: the position they began at. A triangle cut short by
// a full buffer is dropped whole.
void DrawCloseClipLayer(FlashResource& movie, int32_t start)
{
    float* buffer = movie.ClipBuffer();
    if (!buffer)
        return;
    // A triangle is six floats, so the length is rounded down to a multiple of six: start 10 and
    // count 26 give 10 + 12 = 22.
    movie.clipCount = start + (movie.clipCount - start) / 6 * 6;
    // The closing entry lets a reader find the newest layer from the end of the buffer. Two
    // triangles begun at 0 fill floats 0 to 11, entry 12 holds 0, and the count becomes 13.
    if (movie.clipCount < movie.ClipCapacity())
        buffer[movie.clipCount++] = float(start);
    else
        movie.clipCount = start; // no room for the layer at all
}

} // namespace

// Compares the newest clip layer with the one last drawn and, if they differ, reopens the old
// masked area, closes the new one and opens the layer's triangles in it. Does nothing when the
// layer is unchanged, so it can be called before each character.
void FlashUpdateMask(FlashSprite* sprite)
{
    FlashResource* movie = DrawMovie();
    if (!movie || !movie->IsBound())
        return;
    FlashRenderState& state = movie->render;
    const float* buffer = movie->ClipBuffer();
    const float* triangles = nullptr;
    int32_t count = 0;
    if (buffer && movie->clipCount > 0) {
        // The last float is the layer's start. With a count of 13, end is 12, and a start of 0
        // gives 12 / 6 = 2 triangles.
        const int32_t end = movie->clipCount - 1;
        int32_t start = int32_t(buffer[end]);
        // A start outside the buffer's used part is treated as an empty layer.
        if (start < 0 || start > end)
            start = end;
        triangles = buffer + start;
        count = (end - start) / 6;
    }
    // An empty layer counts as no mask, so the comparison below sees a single form of "unmasked".
    if (count == 0)
        triangles = nullptr;
    // A negative maskCount means no mask state has been recorded yet; then there is work only if a
    // layer exists. Otherwise position and triangle count identify the layer.
    if (state.maskCount >= 0 ? (triangles == state.maskTriangles && count == state.maskCount) : !triangles)
        return;
    FlashDrawTarget& list = *state.list;
    list.SetMaterial(FlashDrawEnvironment().maskMaterial);
    // Must come before state.mask is overwritten, since it reopens the area the previous mask
    // closed.
    if (state.maskCount >= 0)
        DrawQuad(*movie, state.mask, kFlashMaskOpen);
    if (!triangles || !sprite) {
        std::memcpy(state.mask, state.viewport, sizeof state.mask);
    } else {
        float rect[4];
        // Bounds arrive as two corners and are stored as position and size: x from 100 to 300 with
        // scale 0.5 and origin 10 gives x 60 and width 100.
        sprite->GetBoundsRect(true, rect);
        state.mask[0] = rect[0] * movie->scaleX + movie->originX;
        state.mask[1] = rect[1] * movie->scaleY + movie->originY;
        state.mask[2] = (rect[2] - rect[0]) * movie->scaleX;
        state.mask[3] = (rect[3] - rect[1]) * movie->scaleY;
    }
    if (triangles) {
        // The whole area is closed first and the triangles opened afterwards; in the other order
        // the quad would be drawn over the openings.
        DrawQuad(*movie, state.mask, kFlashMaskClosed);
        if (list.Begin(FlashDrawTarget::kTriangleList, uint32_t(3 * count))) {
            list.SetColor(0, 0);
            for (int32_t i = 0; i < 3 * count; ++i) {
                list.SetTexCoord(0, 0.0f, 0.0f);
                list.Vertex(triangles[2 * i] * movie->scaleX + movie->originX,
                            triangles[2 * i + 1] * movie->scaleY + movie->originY, kFlashMaskOpen);
            }
            list.End();
        }
    }
    // Remembered for the comparison above, so further characters under the same layer skip the
    // redraw.
    state.maskTriangles = triangles;
    state.maskCount = count;
}

// Draws one list or strip with one style. Kinds 64 and 65 are bitmap fills, with the character id
// at byte 4 and the matrix at 8 (a morph's end matrix at 32); other kinds are flat, with the
// colour at 4 (end colour at 8). Texture coordinates are not stored, but computed from each
// position.
void FlashDrawTriangles(const uint8_t* style, uint32_t styleBytes, const float* xy, uint32_t count, bool strip,
                        const FlashTransform& transform, uint16_t ratio, bool morph)
{
    FlashResource* movie = DrawMovie();
    if (!movie || !style || count == 0)
        return;
    const flashimage::Record s(style, styleBytes);
    const uint32_t kind = s.U32(0);
    const bool bitmapFill = kind == 64 || kind == 65;
    uint32_t color;
    FlashMatrix inverse; // bitmap matrix (pixels to twips)
    DrawBitmapRect rect;
    if (bitmapFill) {
        const uint8_t* bitmap = movie->CharacterOfKind(s.U32(4), flashimage::kTagBitmap);
        DrawBindTexture(*movie, bitmap);
        rect = DrawReadBitmap(bitmap);
        // White leaves the texture as it is, so only the node's colour transform tints it.
        color = DrawTransformColor(0xFFFFFFFFu, transform);
        float m[6];
        for (int i = 0; i < 6; ++i)
            m[i] = s.F32(8 + 4 * i);
        if (morph) {
            // 65537 / 2^32 is almost exactly 1 / 65535: ratio 0 gives 0 and ratio 65535 rounds to
            // 1, the pure end matrix.
            const float t = float(double(ratio) * 65537.0 / 4294967296.0);
            for (int i = 0; i < 6; ++i)
                m[i] = m[i] + (s.F32(32 + 4 * i) - m[i]) * t;
        }
        inverse = {m[0], m[1], m[2], m[3], m[4], m[5]};
    } else {
        DrawFlat(*movie);
        uint32_t rgba = s.U32(4);
        if (morph) {
            const uint32_t end = s.U32(8);
            uint32_t blended = 0;
            for (int i = 0; i < 4; ++i) {
                const uint32_t a = (rgba >> (8 * i)) & 0xFF, b = (end >> (8 * i)) & 0xFF;
                // Fixed-point blend per byte with weights that add up to 65536: 0 and 255 at ratio
                // 32768 give 127.
                blended |= ((uint32_t(ratio) * b + (65536u - ratio) * a) >> 16) << (8 * i);
            }
            rgba = blended;
        }
        color = DrawTransformColor(rgba, transform);
    }
    if (movie->render.suppressed)
        return;
    if (!DrawBegin(*movie, strip ? FlashDrawTarget::kTriangleStrip : FlashDrawTarget::kTriangleList, count))
        return;
    FlashDrawTarget& list = *movie->render.list;
    list.SetColor(0, DrawSwapRedBlue(color));
    const float det = inverse.sx * inverse.sy - inverse.r0 * inverse.r1;
    for (uint32_t i = 0; i < count; ++i) {
        const float x = xy[2 * i], y = xy[2 * i + 1];
        float u = 0.0f, v = 0.0f;
        if (bitmapFill) {
            float du = 0.0f, dv = 0.0f;
            // A matrix that cannot be inverted, or an empty or absent bitmap, leaves the
            // coordinates at the rectangle's near corner instead of dividing by zero.
            if (det != 0.0f && rect.width > 0.0f && rect.height > 0.0f) {
                // Solves the bitmap matrix for the pixel under the point, then divides by the
                // size. With scale 20, no rotation, tx 100 and width 64, x = 740 is pixel 32, so
                // du is 0.5.
                du = (inverse.sy * (x - inverse.tx) - inverse.r1 * (y - inverse.ty)) / det / rect.width;
                dv = (inverse.sx * (y - inverse.ty) - inverse.r0 * (x - inverse.tx)) / det / rect.height;
            }
            // Clamped so a vertex outside the bitmap takes its edge and does not reach into
            // texture space beyond the rectangle.
            u = rect.umin + (rect.umax - rect.umin) * DrawClamp01(du);
            v = rect.vmin + (rect.vmax - rect.vmin) * DrawClamp01(dv);
        }
        const DrawPoint p = DrawToScreen(*movie, transform, x, y);
        list.SetTexCoord(0, u, v);
        list.Vertex(p.x, p.y, movie->render.depth);
    }
    list.End();
}

namespace {

// Lines have no style record: the caller passes the colour, and each strip takes a depth step of
// its own.
void DrawLineStrip(FlashResource& movie, const float* xy, uint32_t count, uint32_t rgba, const FlashTransform& transform)
{
    DrawFlat(movie);
    if (!DrawBegin(movie, FlashDrawTarget::kLineStrip, count))
        return;
    FlashDrawTarget& list = *movie.render.list;
    list.SetColor(0, DrawTransformColor(rgba, transform));
    for (uint32_t i = 0; i < count; ++i) {
        const DrawPoint p = DrawToScreen(movie, transform, xy[2 * i], xy[2 * i + 1]);
        list.SetTexCoord(0, 0.0f, 0.0f);
        list.Vertex(p.x, p.y, movie.render.depth);
    }
    list.End();
}

// The style record of a 1-based index in the current table (offsets from record + 4).
const uint8_t* DrawStyle(const flashimage::Record& r, uint32_t tableAt, uint32_t index, uint32_t& bytes)
{
    bytes = 0;
    if (index == 0)
        return nullptr;
    const uint32_t offset = r.U32(tableAt + 4 * (index - 1));
    if (offset > r.size - 4)
        return nullptr;
    bytes = r.size - 4 - offset;
    return r.data + 4 + offset;
}

// Vertex scratch of one command: at most this many points per primitive are read.
constexpr uint32_t kDrawMaxPoints = 3 * 65535;

struct DrawScratch {
    float xy[2 * kDrawMaxPoints];
};

// Static because it takes about 1.5 MB, too much for many stacks. Its contents last only until the
// next command is read.
DrawScratch& DrawPoints()
{
    static DrawScratch scratch;
    return scratch;
}

// Runs a draw-command stream (shapes, or morph shapes at a ratio: points and colours
// twice, start then end).
void DrawCommands(const uint8_t* record, uint32_t commandsOffset, const FlashTransform& transform, bool clip, bool morph,
                  uint16_t ratio)
{
    FlashResource* movie = DrawMovie();
    if (!movie)
        return;
    const flashimage::Record r(record);
    // Stream offsets count from byte 4 of the record, here as in the jump command.
    uint32_t at = 4 + commandsOffset;
    uint32_t table = morph ? 16 : 32;
    // Where this layer's vertices begin; DrawCloseClipLayer writes it behind them.
    const int32_t clipStart = movie->clipCount;
    const uint32_t pointBytes = morph ? 8 : 4;
    float* xy = DrawPoints().xy;
    const auto point = [&](uint32_t offset, uint32_t i) {
        if (!morph) {
            xy[2 * i] = float(r.I16(offset));
            xy[2 * i + 1] = float(r.I16(offset + 2));
            return;
        }
        for (uint32_t k = 0; k < 2; ++k) {
            const int32_t a = r.I16(offset + 2 * k), b = r.I16(offset + 4 + 2 * k);
            // A morph point is the start pair followed by the end pair: 100 and 200 at ratio 32768
            // give 150. The 64-bit products cannot overflow.
            xy[2 * i + k] = float(int16_t((int64_t(a) * (65536 - ratio) + int64_t(b) * ratio) >> 16));
        }
    };
    // A sound stream is walked once, every command and every point taking at least 4 bytes
    // of it: one budget of the record's words for both ends a stream whose jumps lead back
    // over its points (which would cost the square of its size).
    uint64_t budget = r.size / 4 + 1;
    const auto spend = [&budget](uint64_t work) {
        // Tested before subtracting, because the unsigned budget would wrap round to a huge value.
        if (work > budget)
            return false;
        budget -= work;
        return true;
    };
    // Each command costs at least one unit, so a jump back to itself also ends.
    while (spend(1) && r.Has(at, 4)) {
        const uint32_t code = r.U32(at);
        if (code == 0)
            break;
        if (code == 8 || code == 264) {
            const uint32_t n = r.U16(at + 4);
            // Code 8 counts triangles and 264 counts strip vertices: n = 2 under code 8 is 6
            // points, 24 bytes, or 48 for a morph.
            const uint32_t vertices = code == 8 ? 3 * n : n;
            const uint32_t bytes = vertices * pointBytes;
            // Checked before a point is read. The 16-bit count also keeps the vertices within the
            // scratch, whose size is three times 65535 points.
            if (!r.Has(at + 8, bytes) || !spend(vertices))
                break;
            for (uint32_t i = 0; i < vertices; ++i)
                point(at + 8 + i * pointBytes, i);
            if (clip && code == 8) {
                for (uint32_t i = 0; i < vertices; ++i)
                    DrawClipVertex(*movie, transform, xy[2 * i], xy[2 * i + 1]);
            } else {
                uint32_t styleBytes;
                const uint8_t* style = DrawStyle(r, table, r.U16(at + 6), styleBytes);
                FlashDrawTriangles(style, styleBytes, xy, vertices, code == 264, transform, ratio, morph);
            }
            at += 8 + bytes;
        } else if (code == 9) {
            const uint32_t n = r.U16(at + 4);
            // A line command carries its colour at byte 8, and a morph a second one at 12, which
            // moves its points four bytes on.
            const uint32_t head = morph ? 16 : 12;
            const uint32_t bytes = n * pointBytes;
            if (!r.Has(at + head, bytes) || !spend(n))
                break;
            // Lines add nothing to a clip layer, but their bytes are still stepped over below.
            if (!clip) {
                for (uint32_t i = 0; i < n; ++i)
                    point(at + head + i * pointBytes, i);
                uint32_t rgba = r.U32(at + 8);
                if (morph) {
                    const uint32_t end = r.U32(at + 12);
                    uint32_t blended = 0;
                    for (int i = 0; i < 4; ++i) {
                        const uint32_t a = (rgba >> (8 * i)) & 0xFF, b = (end >> (8 * i)) & 0xFF;
                        blended |= ((a * (65536u - ratio) + b * ratio) >> 16) << (8 * i);
                    }
                    rgba = blended;
                }
                DrawLineStrip(*movie, xy, n, rgba, transform);
            }
            at += head + bytes;
        } else if (code == 3) {
            // The new style table follows this command directly, so its place must be taken before
            // at is overwritten with the jump target.
            table = at + 8;
            at = 4 + r.U32(at + 4);
        } else {
            at += 4;
        }
    }
    // Reached after a broken-off stream too, so the whole triangles gathered so far form a layer.
    // A stream without triangles still closes an empty one.
    if (clip)
        DrawCloseClipLayer(*movie, clipStart);
}

} // namespace

void FlashDrawShape(const uint8_t* record, const FlashTransform& transform, bool clip, FlashSprite* sprite)
{
    if (!DrawMovie() || !record)
        return;
    // The mask is brought up to date first because drawing it changes the material. A clip shape
    // skips this, as it only adds to the clip buffer.
    if (!clip)
        FlashUpdateMask(sprite);
    DrawCommands(record, flashimage::Record(record).U32(28), transform, clip, false, 0);
}

void FlashDrawMorph(const uint8_t* record, const FlashTransform& transform, bool clip, uint16_t ratio, FlashSprite* sprite)
{
    if (!DrawMovie() || !record)
        return;
    if (!clip)
        FlashUpdateMask(sprite);
    DrawCommands(record, flashimage::Record(record).U32(12), transform, clip, true, ratio);
}

// ---------------------------------------------------------------------------------------
// Glyphs and static texts

// The glyph matrix: text units to root twips (the text's own matrix with the run's
// scales and pen, then the node matrix).
void FlashDrawGlyph(FlashResource& movie, const uint8_t* font, const uint8_t* glyph, const FlashMatrix& glyphMatrix,
                    const FlashTransform& transform, const uint8_t* bitmap)
{
    // Emits six vertices per quad into a primitive the caller has already opened, with the font's
    // texture bound; it calls neither Begin nor End.
    if (!glyph)
        return;
    const uint32_t span = FlashGlyphSpan(font, glyph);
    const flashimage::Record g(glyph, span);
    FlashMatrix m = glyphMatrix;
    if (transform.flags & kFlashTransformMatrix) {
        const FlashMatrix& n = transform.matrix;
        // The product of node matrix and glyph matrix, glyph applied first, so each corner needs
        // one transform. The translation goes through the node matrix as a point.
        m.sx = n.sx * glyphMatrix.sx + n.r1 * glyphMatrix.r0;
        m.r0 = n.r0 * glyphMatrix.sx + n.sy * glyphMatrix.r0;
        m.r1 = n.sx * glyphMatrix.r1 + n.r1 * glyphMatrix.sy;
        m.sy = n.r0 * glyphMatrix.r1 + n.sy * glyphMatrix.sy;
        n.Apply(glyphMatrix.tx, glyphMatrix.ty, m.tx, m.ty);
    }
    const bool rotated = (transform.flags & kFlashTransformMatrix) && (transform.matrix.r0 != 0.0f || transform.matrix.r1 != 0.0f);
    const DrawBitmapRect rect = DrawReadBitmap(bitmap);
    FlashDrawTarget& list = *movie.render.list;
    const auto screen = [&movie](float x, float y) {
        return DrawPoint{x * movie.scaleX + movie.originX, y * movie.scaleY + movie.originY};
    };
    const auto mapU = [&rect](float u) { return rect.umin + (rect.umax - rect.umin) * u; };
    const auto mapV = [&rect](float v) { return rect.vmin + (rect.vmax - rect.vmin) * v; };
    // Quads are 52-byte entries from byte 8, each led by the word 8; another word or the end of
    // the glyph's span stops the loop.
    for (uint32_t at = 8; g.Has(at, 52) && g.U32(at) == 8; at += 52) {
        const float xs = g.F32(at + 4), ys = g.F32(at + 8), xo = g.F32(at + 12), yo = g.F32(at + 16);
        const float ax = g.F32(at + 20), ay = g.F32(at + 24), au = g.F32(at + 28), av = g.F32(at + 32);
        const float bx = g.F32(at + 36), by = g.F32(at + 40), bu = g.F32(at + 44), bv = g.F32(at + 48);
        // Without node rotation two opposite corners define the quad, and their stored texture
        // coordinates are used as they are.
        if (!rotated) {
            const DrawPoint a = screen(ax * m.sx + m.tx, ay * m.sy + m.ty);
            const DrawPoint b = screen(bx * m.sx + m.tx, by * m.sy + m.ty);
            const float corners[6][4] = {{a.x, a.y, au, av}, {b.x, a.y, bu, av}, {b.x, b.y, bu, bv},
                                         {a.x, a.y, au, av}, {b.x, b.y, bu, bv}, {a.x, b.y, au, bv}};
            for (const auto& c : corners) {
                list.SetTexCoord(0, mapU(c[2]), mapV(c[3]));
                list.Vertex(c[0], c[1], movie.render.depth);
            }
            continue;
        }
        const float local[6][2] = {{ax, ay}, {ax, by}, {bx, by}, {ax, ay}, {bx, by}, {bx, ay}};
        for (const auto& c : local) {
            float x, y;
            m.Apply(c[0], c[1], x, y);
            float du = 0.0f, dv = 0.0f;
            // The rotated path derives the coordinate from the untransformed corner: with xo 0, xs
            // 20 and width 64, a corner at 640 gives 0.5. A zero scale or size leaves it at 0.
            if (xs != 0.0f && rect.width > 0.0f)
                du = (c[0] - xo) / (xs * rect.width);
            if (ys != 0.0f && rect.height > 0.0f)
                dv = (c[1] - yo) / (ys * rect.height);
            const DrawPoint p = screen(x, y);
            list.SetTexCoord(0, mapU(DrawClamp01(du)), mapV(DrawClamp01(dv)));
            list.Vertex(p.x, p.y, movie.render.depth);
        }
    }
}

// Walks a byte-coded stream: 4 sets the colour, 8 starts a font run, 16 sets the scales, 1 and 2
// set the pen, 255 places a glyph and 0 ends. Each run is one primitive, and open tells whether
// End is still owed. Pen and scales carry over from run to run.
void FlashDrawText(const uint8_t* record, const FlashTransform& transform, bool clip, FlashSprite* sprite)
{
    FlashResource* movie = DrawMovie();
    if (!movie || !record)
        return;
    FlashUpdateMask(sprite);
    const flashimage::Record r(record);
    const FlashMatrix text = {r.F32(28, 1.0f), r.F32(32, 1.0f), r.F32(36), r.F32(40), r.F32(44), r.F32(48)};
    float penX = 0.0f, penY = 0.0f, hScale = 0.0f, vScale = 0.0f;
    const uint8_t* font = nullptr;
    const uint8_t* bitmap = nullptr;
    bool open = false;
    FlashDrawTarget& list = *movie->render.list;
    uint32_t at = 52;
    while (r.Has(at, 1)) {
        const uint8_t code = r.U8(at);
        if (code == 0) {
            if (open)
                list.End();
            open = false;
            break;
        }
        if (code == 4) {
            uint32_t rgba = DrawTransformColor(r.U32(at + 4), transform);
            list.SetColor(0, DrawSwapRedBlue(rgba));
            at += 8;
        } else if (code == 8) {
            // The previous run must be closed before the next font's texture is bound.
            if (open)
                list.End();
            open = false;
            font = movie->CharacterOfKind(r.U16(at + 2), flashimage::kTagFont);
            bitmap = font ? movie->CharacterOfKind(flashimage::Record(font).U32(12), flashimage::kTagBitmap) : nullptr;
            DrawBindTexture(*movie, bitmap);
            const int32_t glyphs = r.I32(at + 4);
            if (glyphs < 1)
                break;
            // When a hook drew or Begin failed, open stays false: the glyphs are not emitted, but
            // the stream is still read.
            open = !movie->render.suppressed && DrawBegin(*movie, FlashDrawTarget::kTriangleList, uint32_t(glyphs) * 6u);
            at += 8;
        } else if (code == 16) {
            // Scales are in 1/1024 units, so 512 is 0.5. They start at zero, so a glyph has no
            // extent until this command has come.
            vScale = float(r.U16(at + 2)) / 1024.0f;
            hScale = float(r.U16(at + 4)) / 1024.0f;
            at += 6;
        } else if (code == 1) {
            penX = float(r.I16(at + 2));
            at += 4;
        } else if (code == 2) {
            penY = float(r.I16(at + 2));
            at += 4;
        } else if (code == 255) {
            if (!font)
                break;
            const flashimage::Record f(font);
            const uint32_t index = r.U8(at + 1);
            // The font's glyph table starts at byte 1112 with 8-byte entries, the offset in the
            // second word: index 2 reads byte 1132. An index past the count gives 0, which means
            // no glyph.
            const uint32_t offset = index < f.U16(10) ? f.U32(1112 + 8 * index + 4) : 0;
            const uint8_t* glyph = offset && f.Has(offset, 8) ? font + offset : nullptr;
            if (open && glyph) {
                FlashMatrix gm;
                gm.sx = text.sx * hScale;
                gm.r0 = text.r0 * hScale;
                gm.sy = text.sy * vScale;
                gm.r1 = text.r1 * vScale;
                // The pen goes through the text matrix without the run's scales, which only size
                // the glyph.
                gm.tx = text.sx * penX + text.r1 * penY + text.tx;
                gm.ty = text.r0 * penX + text.sy * penY + text.ty;
                FlashDrawGlyph(*movie, font, glyph, gm, transform, bitmap);
            }
            // Advances for a glyph that was not drawn too, so the ones after it keep their places.
            penX += float(r.I16(at + 2));
            at += 4;
        } else {
            break; // an unknown code has no known size
        }
    }
    // Closes a run cut off by the record's end or by a command that stopped the loop.
    if (open)
        list.End();
}

bool FlashDrawBegin(FlashResource& movie, int32_t primitive, uint32_t vertices)
{
    return DrawBegin(movie, primitive, vertices);
}

// Callers must test render.suppressed afterwards and skip their geometry when it is set.
void FlashDrawBindTexture(FlashResource& movie, const uint8_t* bitmap)
{
    DrawBindTexture(movie, bitmap);
}

uint32_t FlashDrawColor(uint32_t rgba, const FlashTransform& transform)
{
    // The transform works on bytes in stored order, so the exchange has to come last.
    return DrawSwapRedBlue(DrawTransformColor(rgba, transform));
}

void FlashDrawEditTextHandler(const uint8_t* record, const FlashTransform& transform, bool clip, FlashSprite* sprite)
{
    FlashDrawEditText(record, transform, false, sprite);
}
