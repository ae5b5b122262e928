// Text fields: the source text, passwords, the font choice, word wrap, alignment and
// justification, and the caret.
#include "flash/implementation/flash_draw.h"
#include "flash/implementation/flash_glyphs.h"
#include "flash/implementation/flash_image.h"
#include "flash/implementation/flash_resource.h"

#include <cmath>
#include <cstring>

namespace {

// The glyph drawn for a code: its own, else "#", else "A", else the font's default glyph.
const uint8_t* EditGlyph(const uint8_t* font, uint32_t code)
{
    if (const uint8_t* g = FlashFontGlyph(font, code))
        return g;
    if (const uint8_t* g = FlashFontGlyph(font, '#'))
        return g;
    if (const uint8_t* g = FlashFontGlyph(font, 'A'))
        return g;
    return FlashFontDefaultGlyph(font);
}

// Settings that measuring and drawing must share; otherwise the widths used for wrapping and
// alignment would not fit the glyphs drawn. With raw set, decoded code points reach the font
// without being mapped to the single-byte page.
struct EditLayout {
    const uint8_t* font = nullptr;
    bool utf8 = false;
    bool raw = false;
    float hScale = 1.0f; // horizontal font size / 1024
};

// Returns the byte length of the character at text[at], 0 at the terminator. Loops must stop on
// the length, not on the code: a character without a mapping gives code 0 with a length above 0.
size_t EditNext(const EditLayout& layout, const char* text, size_t at, uint32_t& code)
{
    size_t n;
    if (layout.utf8) {
        n = FlashDecodeUtf8(text, at, code);
    } else {
        code = uint8_t(text[at]);
        n = code ? 1 : 0;
    }
    if (n && !layout.raw)
        code = FlashMapCodePoint(code);
    return n;
}

// Measures the same fallback glyph that is drawn. The signed advance lies at byte 4 of the glyph,
// which the lookup has checked to be inside the font record; an advance of 600 at hScale 0.5 gives
// 300.
float EditAdvance(const EditLayout& layout, uint32_t code)
{
    const uint8_t* glyph = EditGlyph(layout.font, code);
    if (!glyph)
        return 0.0f;
    return float(int32_t(flashimage::LoadU32(glyph + 4))) * layout.hScale;
}

// Width of the line from at to its line feed or the end, with its character and space counts.
float EditLineWidth(const EditLayout& layout, const char* text, size_t at, int32_t& chars, int32_t& spaces)
{
    float width = 0.0f;
    chars = spaces = 0;
    uint32_t code;
    for (size_t n; (n = EditNext(layout, text, at, code)) != 0; at += n) {
        if (code == '\n')
            break;
        if (code == '\r')
            continue;
        width += EditAdvance(layout, code);
        ++chars;
        if (code == ' ')
            ++spaces;
    }
    return width;
}

// Breaks lines at the last space before the running width reaches the limit, or in front
// of the character that overflowed; an inserted line feed needs room in the buffer.
void EditWrap(const EditLayout& layout, char* text, size_t capacity, float limit, bool everyBoundary)
{
    size_t length = std::strlen(text);
    size_t lineStart = 0;
    float width = 0.0f;
    size_t lastSpace = SIZE_MAX;
    uint32_t code;
    for (size_t at = 0, n; (n = EditNext(layout, text, at, code)) != 0;) {
        if (code == '\n') {
            at += n;
            lineStart = at;
            width = 0.0f;
            lastSpace = SIZE_MAX;
            continue;
        }
        width += EditAdvance(layout, code);
        if (code == ' ')
            lastSpace = at; // a space that overflows becomes the break itself
        // Requiring at > lineStart leaves at least one character on a line. Without it, a limit
        // narrower than one glyph would put line feeds in front of the same character until the
        // buffer is full.
        if (width >= limit && at > lineStart) {
            if (!everyBoundary && lastSpace != SIZE_MAX) {
                // Overwriting the space keeps the length. The scan goes back to the character
                // behind it, as that word now counts towards the new line: with advances of 1 and
                // a limit of 4, "ab cd" overflows at c, breaks at index 2 and resumes at index 3.
                text[lastSpace] = '\n';
                at = lineStart = lastSpace + 1;
            } else {
                if (length + 1 >= capacity)
                    return; // no room for another line feed
                // The count includes the terminator. The character that overflowed moves behind
                // the line feed and is measured again as the first of its line.
                std::memmove(text + at + 1, text + at, length - at + 1);
                text[at] = '\n';
                ++length;
                at = lineStart = at + 1;
            }
            width = 0.0f;
            lastSpace = SIZE_MAX;
            continue;
        }
        at += n;
    }
}

size_t EditCharacters(const EditLayout& layout, const char* text)
{
    size_t count = 0;
    uint32_t code;
    for (size_t at = 0, n; (n = EditNext(layout, text, at, code)) != 0; at += n)
        ++count;
    return count;
}

} // namespace

// Works in a fixed order: fetch the text, mask it, choose the font, wrap, then draw line by line.
// The font choice must come before wrapping because widths depend on it, and it needs the
// unwrapped text. The work is done in the movie's shared text buffer, so an earlier text there is
// overwritten.
void FlashDrawEditText(const uint8_t* record, const FlashTransform& transform, bool caret, FlashSprite* sprite)
{
    FlashResource* movie = gpActiveFlashResource;
    if (!movie || !record || !movie->render.list || movie->getFlashConfig().renderMode == 2)
        return;
    FlashUpdateMask(sprite);
    const flashimage::Record r(record);
    const uint8_t mode = movie->getFlashConfig().modeFlags;
    char* text = movie->textBuffer;
    const size_t capacity = FlashResource::kTextBufferSize + 1;
    char variable[72];
    r.Text(50, variable, sizeof variable);
    // A variable name in the record takes precedence over the record's own text at 120; a variable
    // that cannot be read shows as empty text.
    if (variable[0]) {
        if (!sprite || !sprite->GetVariableText(variable, text, capacity))
            text[0] = 0;
    } else {
        r.Text(120, text, capacity);
    }
    const uint8_t flags = r.U8(46);
    EditLayout layout;
    layout.utf8 = mode & kFlashModeUtf8;
    if (flags & 0x20) {
        // One star stands for one character, so a two-byte UTF-8 character shows a single star.
        // The count never exceeds the byte length, so the stars fit in place.
        const size_t count = layout.utf8 ? EditCharacters(layout, text) : std::strlen(text);
        std::memset(text, '*', count);
        text[count] = 0;
    }
    if (!text[0] && !caret)
        return;

    // Raw code points go to the glyph movie's font.
    const uint8_t* font = static_cast<const uint8_t*>(movie->GetBinding(record).first);
    const uint8_t* bitmap = static_cast<const uint8_t*>(movie->GetBinding(record).second);
    if (layout.utf8 && movie->GlyphFont()) {
        bool anyOther = false, multiUnmapped = false;
        uint32_t code;
        // One character can switch the whole field to the glyph movie's font. In language-font
        // mode anything but spaces and digits does so; otherwise it takes a multi-byte character
        // without a mapping. U+20AC maps to 0x80 and keeps the movie's font, while U+0416 has no
        // mapping and switches.
        for (size_t at = 0, n; (n = FlashDecodeUtf8(text, at, code)) != 0; at += n) {
            const uint32_t mapped = FlashMapCodePoint(code);
            if (!(mapped == ' ' || (mapped >= '0' && mapped <= '9')))
                anyOther = true;
            if (n > 1 && mapped == 0)
                multiUnmapped = true;
        }
        layout.raw = (mode & kFlashModeLanguageFont) ? anyOther : multiUnmapped;
    }
    const FlashTextureBinding* rawBinding = nullptr;
    if (layout.raw) {
        font = movie->GlyphFont();
        bitmap = movie->GlyphBitmap();
        rawBinding = movie->GlyphBinding(flashimage::Record(font).U32(12));
    }
    if (!font || !bitmap)
        return;
    const flashimage::Record f(font);
    const float vScale = float(r.U16(30)) / 1024.0f;
    layout.font = font;
    layout.hScale = float(r.U16(44)) / 1024.0f;
    const float xmin = r.F32(12), xmax = r.F32(16), ymin = r.F32(20), ymax = r.F32(24);
    const float rightMargin = float(r.U16(38));
    if (flags & 0x04)
        EditWrap(layout, text, capacity, xmax - rightMargin - xmin, layout.raw && !(mode & kFlashModeLanguageFont));

    if (layout.raw) {
        // This path does not go through FlashDrawBindTexture, so a suppression left by an earlier
        // texture hook has to be cleared here or the text would stay hidden.
        movie->render.suppressed = false;
        if (rawBinding)
            movie->render.list->SetMaterial(rawBinding->material);
    } else {
        FlashDrawBindTexture(*movie, bitmap);
    }
    FlashDrawTarget& list = *movie->render.list;
    const uint32_t color = FlashDrawColor(r.U32(32) | 0xFF000000u, transform);
    // Counted after wrapping, which may have added line feeds. Line feeds and carriage returns
    // count too, so the vertex request below is an upper bound.
    const size_t characters = EditCharacters(layout, text);
    const bool clipsOpen = movie->clipCount > 0 && !(mode & kFlashModeBound);
    bool open = false;
    if (!movie->render.suppressed && characters > 0) {
        open = FlashDrawBegin(*movie, FlashDrawTarget::kTriangleList, uint32_t(characters) * (clipsOpen ? 54u : 6u));
        // A refused begin ends the draw unless a caret is wanted, which has a primitive of its
        // own.
        if (!open && !caret)
            return; // no room: no vertices
        if (open)
            list.SetColor(0, color);
    }

    const float ascent = float(f.I16(16)), descent = float(f.I16(18)), leading = float(f.I16(20));
    const float height = ymax - ymin;
    // Font metrics are scaled, the record's line gap is not: ascent 800, leading 50 and descent
    // 200 at vScale 0.5 with a gap of 20 give a step of 545.
    const float step = (ascent + leading + descent) * vScale + float(r.U16(42));
    float baseline = float(r.U16(40)) + ymin + ascent * vScale;
    const int32_t align = flags & 3;
    const float leftOffset = float(r.I16(36));
    float charExtra = 0.0f, spaceExtra = 0.0f;
    // Returns the pen start of the line at the given offset and, as a side effect, sets charExtra
    // and spaceExtra for it. It must run at each line start, before the line's first glyph.
    const auto lineStart = [&](size_t at) {
        int32_t n, spaces;
        const float width = EditLineWidth(layout, text, at, n, spaces);
        charExtra = spaceExtra = 0.0f;
        switch (align) {
        case 1: return xmax - rightMargin - width;
        case 2: // an integer division, done on whole floats: a field wider than an int stays defined
            return std::trunc(std::trunc(xmax - xmin - width) / 2.0f) + xmin + leftOffset;
        case 3: {
            if (n > 1) {
                const float g = EditAdvance(layout, ' ');
                const float room = xmax - xmin;
                // Spare room is spread over the n - 1 gaps, at most half a space advance per gap;
                // the rest goes to the spaces, at most one advance each. With room 1000, width
                // 800, 11 characters, 2 spaces and g 30, the even share of 20 is cut to 15 and
                // each space gets (1000 - 150 - 800) / 2 = 25.
                charExtra = (room - width) / float(n - 1);
                if (g / 2.0f < charExtra) {
                    charExtra = g / 2.0f;
                    if (spaces > 0) {
                        const float more = (room - float(n - 1) * g / 2.0f - width) / float(spaces);
                        spaceExtra = more < g ? more : g;
                    }
                }
            }
            return xmin + leftOffset;
        }
        default: return xmin + leftOffset;
        }
    };
    float x = lineStart(0);
    bool visible = baseline < height;
    uint32_t code;
    for (size_t at = 0, n; visible && open && (n = EditNext(layout, text, at, code)) != 0; at += n) {
        if (code == '\n') {
            baseline += step;
            if (baseline >= height) {
                visible = false;
                break;
            }
            x = lineStart(at + n);
            continue;
        }
        if (code == '\r')
            continue;
        const uint8_t* glyph = EditGlyph(font, code);
        // A character without any glyph moves the pen by nothing, just as EditAdvance measures it
        // as 0.
        if (!glyph)
            continue;
        FlashMatrix gm;
        gm.sx = layout.hScale;
        gm.sy = vScale;
        gm.tx = x;
        gm.ty = baseline;
        FlashDrawGlyph(*movie, font, glyph, gm, transform, bitmap);
        x += float(int32_t(flashimage::LoadU32(glyph + 4))) * layout.hScale + charExtra + (code == ' ' ? spaceExtra : 0.0f);
    }
    if (open)
        list.End();

    // After a complete walk, x and baseline stand behind the last character, and there the caret
    // goes. It begins after the text's End, as a line list cannot share the triangle primitive.
    // Its height is 90 percent of ascent and descent, cut to whole font units before scaling.
    if (caret) {
        const float below = std::trunc(0.9f * descent) * vScale;
        const float above = std::trunc(0.9f * ascent) * vScale;
        if (FlashDrawBegin(*movie, FlashDrawTarget::kLines, 2)) {
            list.SetColor(0, color);
            const float ends[2][2] = {{x, baseline + below}, {x, baseline - above}};
            for (const auto& e : ends) {
                float px = e[0], py = e[1];
                if (transform.flags & kFlashTransformMatrix)
                    transform.matrix.Apply(px, py, px, py);
                list.SetTexCoord(0, 0.0f, 0.0f);
                list.Vertex(px * movie->scaleX + movie->originX, py * movie->scaleY + movie->originY, movie->render.depth);
            }
            list.End();
        }
    }
}
