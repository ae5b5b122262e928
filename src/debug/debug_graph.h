#pragma once
// Debug graphs: several time series plotted as lines over a screen rectangle, with names,
// range labels and automatic ranges; fed and drawn every frame by the debug views.

#include <cstdint>
#include <vector>

class DebugDrawList;

struct DebugGraphPoint {
    float x = 0.0f;
    float y = 0.0f;
};

class DebugCurve {
public:
    static constexpr uint32_t kNameSize = 32;

    // Keeps the point unless the curve has no slots or x lies before the newest point; the
    // last x takes x either way.
    void AddPoint(float x, float y);
    // Copies at most 31 characters.
    void SetName(const char* name);
    // The range of the stored points (max = min + 0.1 when they do not spread).
    void ComputeRange(float& outMin, float& outMax) const;
    // The lowest and highest stored value, unpadded; false without points.
    bool GetStoredExtent(float& outMin, float& outMax) const;
    void RefreshRange() { ComputeRange(min, max); }
    void Clear();

    int32_t capacity = 0;
    int32_t count = 0;
    int32_t readIndex = 0;
    int32_t writeIndex = 0;
    std::vector<DebugGraphPoint> points;
    float min = 0.0f;
    float max = 1.0f;
    float window = 1.0f;
    float lastX = 0.0f;
    uint8_t colour[4] = {255, 0, 255, 255}; // red, green, blue, alpha
    bool autoRange = false;
    bool visible = true;
    float lastRefresh = -1.0f;
    char name[kNameSize] = "NONAME";
};

class DebugGraph {
public:
    // Sizes the curve array to the count and resets every curve; a capacity of 0 (or a
    // negative one) removes every curve and answers false.
    bool Init(int32_t curveCount, DebugDrawList* drawList, float min, float max, int32_t capacity, float window);
    void Clear();
    void SetAutoRange(bool on);
    void Release();
    // Draws the graph for the current time x; nothing without a draw list.
    void Draw(float x);

    // The screen size the graph maps to, in pixels (the render size when known).
    static void GetScreenSize(float& width, float& height);

    std::vector<DebugCurve> curves;
    DebugDrawList* drawList = nullptr;
    bool commonRange = false;
    float x0 = 0.0f, y0 = 0.0f, x1 = 1.0f, y1 = 1.0f;
    bool showNames = true;
    bool showRangeLabels = true;
    bool scroll = true;
};
