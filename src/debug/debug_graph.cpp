/*
 * Keeps time series in ring buffers and draws them as lines in a rectangle given in fractions of
 * the screen. Init must give the curves their slots before any point is kept. Draw then settles
 * the ranges, makes room for the labels, prints the text, and sends the frame, zero lines and
 * curves to the draw list. Adding and drawing share the points and ranges without a lock of their
 * own, so a caller that does them on two threads has to hold one around both.
 */
#include "debug/debug_graph.h"

#include "debug/debug_draw_list.h"
#include "render/gs_render.h"
#include "render/text_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr float kGraphCharPixels = 12.0f;
constexpr float kGraphLabelPixels = 60.0f; // five characters
constexpr uint32_t kGraphFrameColour = 0xFFFFFFFFu;

// A value's place between two edges; a span of zero maps onto the first edge.
float GraphLerpClamped(float from, float to, float value, float low, float high)
{
    const float span = high - low;
    const float t = span != 0.0f ? (value - low) / span : 0.0f;
    const float mapped = from + (to - from) * t;
    // Vertical calls pass the bottom edge first, so from can exceed to and the clamp bounds must
    // be put in order. Value 0 in the range -10 to 10, between 0.95 and 0.5, gives t = 0.5 and the
    // result 0.725.
    return std::clamp(mapped, std::min(from, to), std::max(from, to));
}

// Alpha is passed apart from the colour so that the zero line can use a fainter one. Colour 255,
// 0, 255 with alpha 127 packs to 0x7FFF00FF.
uint32_t GraphArgb(const uint8_t colour[4], uint8_t alpha)
{
    return uint32_t(alpha) << 24 | uint32_t(colour[0]) << 16 | uint32_t(colour[1]) << 8 | uint32_t(colour[2]);
}

void GraphPrint(float px, float py, const uint8_t colour[4], const char* text)
{
    const uint32_t argb = GraphArgb(colour, colour[3]);
    TextRenderer::SetColor(&argb);
    TextRenderer::Print(int32_t(std::lround(px)), int32_t(std::lround(py)), text);
}

} // namespace

// writeIndex is the next slot to fill and readIndex the oldest point. Stored x values never
// decrease, which the window search in Draw relies on.
void DebugCurve::AddPoint(float x, float y)
{
    lastX = x;
    if (capacity <= 0 || int32_t(points.size()) < capacity)
        return;
    if (count > 0) {
        // Adding capacity before the modulo keeps the index from going negative: writeIndex 0 with
        // 1000 slots gives 999.
        const int32_t newest = (writeIndex + capacity - 1) % capacity;
        if (x < points[size_t(newest)].x)
            return;
    }
    points[size_t(writeIndex)] = {x, y};
    // Between refreshes the range only widens. The first point sets both ends, so a lone 5 gives 5
    // to 5.1.
    if (autoRange) {
        if (count == 0 || y < min)
            min = y;
        if (count == 0 || y > max)
            max = y;
        if (min >= max)
            max = min + 0.1f;
    }
    writeIndex = (writeIndex + 1) % capacity;
    // A full ring drops its oldest point and keeps one slot free, so a curve holds at most
    // capacity - 1 points. With 4 slots the fourth point brings writeIndex back to 0, readIndex
    // moves to 1 and count stays 3.
    if (writeIndex == readIndex)
        readIndex = (readIndex + 1) % capacity;
    else
        ++count;
}

void DebugCurve::SetName(const char* text)
{
    std::snprintf(name, sizeof name, "%s", text ? text : "");
}

bool DebugCurve::GetStoredExtent(float& outMin, float& outMax) const
{
    if (count <= 0 || capacity <= 0)
        return false;
    outMin = outMax = points[size_t(readIndex)].y;
    // Ending at writeIndex covers every stored point, because the free slot keeps the two indices
    // apart while there are points.
    for (int32_t i = readIndex; i != writeIndex; i = (i + 1) % capacity) {
        outMin = std::min(outMin, points[size_t(i)].y);
        outMax = std::max(outMax, points[size_t(i)].y);
    }
    return true;
}

// RefreshRange passes min and max themselves, so a curve without points keeps its present range,
// changed only when that has no positive span.
void DebugCurve::ComputeRange(float& outMin, float& outMax) const
{
    if (!GetStoredExtent(outMin, outMax)) {
        outMin = min;
        outMax = max;
    }
    if (outMin >= outMax)
        outMax = outMin + 0.1f;
}

// Only the indices and the count change; the slots, the range, lastX and the time of the last
// refresh stay.
void DebugCurve::Clear()
{
    readIndex = writeIndex;
    count = 0;
}

bool DebugGraph::Init(int32_t curveCount, DebugDrawList* list, float min, float max, int32_t capacity, float window)
{
    drawList = list;
    // A negative capacity or count is taken as none.
    if (capacity <= 0) {
        curves.clear();
        return false;
    }
    curves.resize(size_t(std::max(curveCount, 0)));
    for (DebugCurve& curve : curves) {
        // Name, colour, visibility and automatic range return to their defaults here, so callers
        // set them after Init.
        curve = DebugCurve{};
        curve.capacity = capacity;
        curve.points.assign(size_t(capacity), DebugGraphPoint{});
        curve.min = min;
        curve.max = max;
        curve.window = window;
    }
    return true;
}

void DebugGraph::Clear()
{
    for (DebugCurve& curve : curves)
        curve.Clear();
}

void DebugGraph::SetAutoRange(bool on)
{
    for (DebugCurve& curve : curves) {
        if (!on) {
            curve.autoRange = false;
        } else if (!curve.autoRange) {
            curve.autoRange = true;
            curve.RefreshRange();
        }
    }
}

void DebugGraph::Release()
{
    curves.clear();
    // clear alone keeps the array's storage; this asks for it to be given back. The draw list
    // pointer is left as it was.
    curves.shrink_to_fit();
}

void DebugGraph::GetScreenSize(float& width, float& height)
{
    width = gpRender && gpRender->width ? float(gpRender->width) : 1280.0f;
    height = gpRender && gpRender->height ? float(gpRender->height) : 720.0f;
}

void DebugGraph::Draw(float x)
{
    if (!drawList)
        return;
    float w = 0, h = 0;
    GetScreenSize(w, h);

    if (commonRange) {
        bool any = false;
        float low = 0, high = 0;
        // Over the points themselves: a constant curve's own padding must not widen the
        // range of the others.
        for (const DebugCurve& curve : curves) {
            float cmin = 0, cmax = 0;
            if (!curve.visible || !curve.GetStoredExtent(cmin, cmax))
                continue;
            low = any ? std::min(low, cmin) : cmin;
            high = any ? std::max(high, cmax) : cmax;
            any = true;
        }
        if (any) {
            if (low >= high)
                high = low + 0.1f;
            // Hidden curves do not count towards the range but receive it too. Visible curves
            // spanning 1 to 3 and -2 to 0 set every curve to -2 to 3.
            for (DebugCurve& curve : curves) {
                curve.min = low;
                curve.max = high;
            }
        }
        // Left on, the automatic refresh further down would replace the shared range with each
        // curve's own.
        for (DebugCurve& curve : curves)
            curve.autoRange = false;
    }

    // The plot gives up 60 pixels on the left for range labels and 12 at the bottom for names,
    // unless that would use up the rectangle. At 1280 pixels wide, left moves from 0 to about
    // 0.047.
    float left = x0;
    if (showRangeLabels && x0 + kGraphLabelPixels / w < x1)
        left = x0 + kGraphLabelPixels / w;
    float bottom = y1;
    if (showNames && y1 - kGraphCharPixels / h > y0)
        bottom = y1 - kGraphCharPixels / h;

    if (showNames) {
        float px = left * w;
        for (const DebugCurve& curve : curves) {
            if (!curve.visible || curve.name[0] == '\0')
                continue;
            GraphPrint(px, bottom * h, curve.colour, curve.name);
            // One extra character separates the names: a six-letter name advances by 7 * 12 = 84
            // pixels.
            px += kGraphCharPixels * float(std::strlen(curve.name) + 1);
        }
    }
    if (showRangeLabels) {
        int32_t i = 0;
        char label[32];
        for (const DebugCurve& curve : curves) {
            if (!curve.visible)
                continue;
            std::snprintf(label, sizeof label, "%.2f", double(curve.min));
            // Minimum labels stack upwards from the bottom edge and maximum labels downwards from
            // the top, one row for each visible curve.
            GraphPrint(x0 * w, bottom * h - kGraphCharPixels * float(i + 1), curve.colour, label);
            std::snprintf(label, sizeof label, "%.2f", double(curve.max));
            GraphPrint(x0 * w, y0 * h + kGraphCharPixels * float(i), curve.colour, label);
            ++i;
        }
    }

    drawList->ResetMatrix();
    drawList->SetMaterial(nullptr);
    drawList->SetColor(0, kGraphFrameColour);
    if (drawList->Begin(kDebugPrimitiveLines, 4)) {
        drawList->Vertex(left, y0, 0);
        drawList->Vertex(x1, y0, 0);
        drawList->Vertex(x1, bottom, 0);
        drawList->Vertex(left, bottom, 0);
        drawList->End();
    }

    for (DebugCurve& curve : curves) {
        if (!curve.visible)
            continue;
        float rangeLeft = 0, rangeRight = 0, t = 0;
        // A scrolling window ends at the curve's own lastX: lastX 12.5 with window 2 shows 10.5 to
        // 12.5. The x passed to Draw only times the range refresh.
        if (scroll) {
            rangeLeft = curve.lastX - curve.window;
            rangeRight = curve.lastX;
            t = x;
        } else {
            rangeLeft = curve.count > 0 && !curve.points.empty() ? curve.points[0].x : curve.window - 1.0f;
            rangeRight = curve.window;
            t = curve.window;
        }
        // Refreshes on the first draw, when t runs backwards, and after a full unit of t: a
        // refresh at 3.2 is followed by one from 4.2 on. This is what lets a range narrow again
        // once extreme points have left the ring.
        if (curve.autoRange &&
            (curve.lastRefresh == -1.0f || t < curve.lastRefresh || t >= curve.lastRefresh + 1.0f)) {
            curve.RefreshRange();
            curve.lastRefresh = t;
        }
        // The zero line, when 0 lies inside the range.
        if (curve.min <= 0.0f && 0.0f <= curve.max && curve.max > curve.min) {
            const float zy = GraphLerpClamped(bottom, y0, 0.0f, curve.min, curve.max);
            // Half the curve's alpha sets the zero line apart from the data. It comes before the
            // check for points, so an empty curve still shows it.
            drawList->SetColor(0, GraphArgb(curve.colour, uint8_t(curve.colour[3] / 2)));
            if (drawList->Begin(kDebugPrimitiveLines, 2)) {
                drawList->Vertex(left, zy, 0);
                drawList->Vertex(x1, zy, 0);
                drawList->End();
            }
        }
        if (curve.count == 0 || curve.capacity <= 0)
            continue;
        // The points inside the x range, oldest first.
        int32_t first = -1, visible = 0;
        // Here n counts from the oldest point while i is its slot. As x never decreases, the
        // points in the window form one run: x values 1, 2, 3, 4 in a window from 2 to 3 give
        // first = 1 and visible = 2.
        for (int32_t i = curve.readIndex, n = 0; n < curve.count; i = (i + 1) % curve.capacity, ++n) {
            const float px = curve.points[size_t(i)].x;
            if (first < 0 && px >= rangeLeft)
                first = n;
            if (first >= 0 && px <= rangeRight)
                visible = n - first + 1;
        }
        if (first < 0 || visible <= 0)
            continue;
        drawList->SetColor(0, GraphArgb(curve.colour, curve.colour[3]));
        if (!drawList->Begin(kDebugPrimitiveLines, uint32_t(visible)))
            continue;
        // Must send exactly the number of vertices announced to Begin. The modulo carries the run
        // over the end of the ring: readIndex 998, first 1 and n 3 in 1000 slots read slot 2.
        for (int32_t n = 0; n < visible; ++n) {
            const DebugGraphPoint& p = curve.points[size_t((curve.readIndex + first + n) % curve.capacity)];
            drawList->Vertex(GraphLerpClamped(left, x1, p.x, rangeLeft, rangeRight),
                             GraphLerpClamped(bottom, y0, p.y, curve.min, curve.max), 0);
        }
        drawList->End();
    }
}
