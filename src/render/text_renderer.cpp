#include "render/text_renderer.h"

#include "core/logger.h"

#include <cstring>

TextRenderer gTextRenderer;

void TextRenderer::Queue(int32_t x, int32_t y, const char* text)
{
    if (!text || lineCount >= kMaxLines)
        return;
    const size_t length = strnlen(text, kMaxTextBytes);
    if (length >= kMaxTextBytes)
        return;
    Line& line = lines[lineCount++];
    line.x = x;
    line.y = y;
    line.colour = colour;
    std::memcpy(line.text, text, length);
    line.text[length] = '\0';
}

void TextRenderer::Print(int32_t x, int32_t y, const char* text)
{
    gTextRenderer.Queue(x, y, text);
}

void TextRenderer::PrintAt(TextRenderer* renderer, int32_t x, int32_t y, const char* text)
{
    if (renderer)
        renderer->Queue(x, y, text);
}

void TextRenderer::SetColor(const uint32_t* newColour)
{
    if (newColour)
        gTextRenderer.colour = *newColour;
}

void TextRenderer::Flush()
{
    // Drawing the lines needs the debug font and its shaders, which come with the font
    // loading; the queue is emptied every frame all the same.
    lineCount = 0;
}

bool TextRenderer::LoadDebugFont()
{
    // The debug font "ruvane_data/dbg_font_courier.2db" comes with the text renderer.
    UNIMPLEMENTED_ONCE();
    return true;
}

bool TextRenderer::CreateBuffers()
{
    UNIMPLEMENTED_ONCE();
    return true;
}

void TextRenderer::ReleaseBuffers() {}
