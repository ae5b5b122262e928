#pragma once
// The debug text renderer: short lines of text drawn over the finished frame. Any code may
// queue a line during the frame; the render context flushes the queue at the end of the frame.
// The font and the drawing come later: until then the queue is filled and emptied every
// frame, as it is when the debug font cannot be loaded.

#include <cstdint>

class TextRenderer {
public:
    static constexpr uint32_t kMaxLines = 256;
    static constexpr uint32_t kMaxTextBytes = 512;
    static constexpr uint32_t kDefaultLineColour = 0xFF000000u;
    static constexpr uint32_t kDefaultColour = 0xFFFF0000u;

    struct Line {
        int32_t x = 0;
        int32_t y = 0;
        uint32_t colour = kDefaultLineColour;
        char text[kMaxTextBytes] = {};
    };

    // Queues a line at pixel (x, y) of the render area in the current colour. Dropped when
    // 256 lines are queued or when the text is 512 bytes or longer.
    static void Print(int32_t x, int32_t y, const char* text);
    // The same on an explicit renderer object.
    static void PrintAt(TextRenderer* renderer, int32_t x, int32_t y, const char* text);
    // Makes the colour the colour of the lines queued after it.
    static void SetColor(const uint32_t* colour);
    // Draws the queued lines over the whole render area and empties the queue.
    void Flush();

    // Loads the debug font; false when it cannot be loaded.
    bool LoadDebugFont();
    bool CreateBuffers();
    void ReleaseBuffers();
    // The render context's end of frame.
    void DrawQueued() { Flush(); }
    void ReleaseQueue() { lineCount = 0; }

    uint32_t GetLineCount() const { return lineCount; }
    const Line& GetLine(uint32_t index) const { return lines[index]; }
    uint32_t GetColour() const { return colour; }

private:
    void Queue(int32_t x, int32_t y, const char* text);

    Line lines[kMaxLines];
    uint32_t lineCount = 0;
    uint32_t colour = kDefaultColour;
};

extern TextRenderer gTextRenderer;
