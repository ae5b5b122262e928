#pragma once
// The debug text renderer: short lines of text drawn over the finished frame. So far only
// the steps the render module calls exist; the font, the queue and the drawing come later.

class TextRenderer {
public:
    // Loads the debug font; false when it cannot be loaded.
    bool LoadDebugFont();
    bool CreateBuffers();
    void ReleaseBuffers();
    // Draws the queued lines over the whole render area and empties the queue.
    void DrawQueued();
    void ReleaseQueue();
};

extern TextRenderer gTextRenderer;
