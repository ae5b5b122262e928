#include "render/text_renderer.h"

#include "core/logger.h"

TextRenderer gTextRenderer;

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

void TextRenderer::DrawQueued() {}

void TextRenderer::ReleaseQueue() {}
