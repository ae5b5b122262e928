/*
 * Loads, saves and samples a piecewise-linear density. Read fills the points plus the min and max
 * that Sample measures from, and pads unused points with zero weight at max, which adds no area
 * when the values are listed in ascending order. Sample inverts the cumulative area: it draws a
 * target area, walks the segments until one contains it, then solves for the position inside that
 * segment.
 */
#include "ai/ai_value_distribution.h"

#include "ai/ai_xml_text.h"

#include <algorithm>
#include <cmath>

void AiValueDistribution::Read(Markup& doc)
{
    doc.IntoElem();
    float low = -1.0f, high = -1.0f; // below 0: not set yet
    int32_t i = 0;
    std::string val, freq;
    while (doc.FindElem("POINT")) {
        if (!AiConfigAttrib(doc, "val", val) || !AiConfigAttrib(doc, "freq", freq))
            continue;
        // Eight points at most: what a file gives past them is ignored.
        if (i >= kPointCount)
            continue;
        const float v = AiConfigAtof(val);
        if (low < 0.0f || low > v)
            low = v;
        if (high < 0.0f || high < v)
            high = v;
        min = low;
        max = high;
        points[i].val = std::clamp(v, low, high);
        points[i].freq = std::clamp(AiConfigAtof(freq), 0.0f, 1.0f);
        ++i;
    }
    // If no usable point was read, min and max keep their earlier values and the filled points all
    // land on max.
    for (; i < count && i < kPointCount; ++i)
        points[i] = {min <= max ? std::clamp(max, min, max) : max, 0.0f};
    doc.OutOfElem();
}

void AiValueDistribution::Write(Markup& doc, const char* name) const
{
    doc.AddElem(name);
    doc.IntoElem();
    for (const Point& p : points) {
        doc.AddElem("POINT");
        doc.SetAttrib("val", AiConfigFixed(p.val, 2));
        doc.SetAttrib("freq", AiConfigFixed(p.freq, 2));
    }
    doc.OutOfElem();
}

float AiValueDistribution::Sample(uint32_t& state) const
{
    const int32_t n = std::clamp(count, 0, kPointCount);
    float area = 0.0f;
    for (int32_t k = 0; k + 1 < n; ++k)
        area += (points[k].freq + points[k + 1].freq) * 0.5f * (points[k + 1].val - points[k].val);
    state = state * 2147001325u + 715136305u;
    const float target = float(double(state) * (1.0 / 4294967296.0)) * area;
    if (n - 1 <= 0)
        return min;
    float covered = 0.0f;
    for (int32_t k = 0; k + 1 < n; ++k) {
        const float x0 = points[k].val - min, x1 = points[k + 1].val - min;
        const float segment = (points[k].freq + points[k + 1].freq) * 0.5f * (x1 - x0);
        if (covered + segment < target) {
            covered += segment;
            continue;
        }
        // The density f(x) = b + s x over the segment; its integral from x0 reaches the target.
        const float s = (points[k + 1].freq - points[k].freq) / (x1 - x0);
        const float b = points[k].freq - s * x0;
        // Example: points (10, 1) and (20, 1) have area 10; a draw of 0.25 gives target 2.5, s =
        // 0, b = 1, c = -2.5, hence root 2.5 and result 12.5.
        const float c = -(b * x0) - s * 0.5f * x0 * x0 - (target - covered);
        float roots[2];
        int32_t rootCount = 0;
        // A nearly flat density is solved as a line, because the quadratic formula divides by s.
        if (std::fabs(s * 0.5f) < 0.0001f) {
            roots[rootCount++] = -c / b;
        } else {
            const float d = b * b - 2.0f * s * c;
            if (d >= 0.0f) {
                roots[rootCount++] = (-b - std::sqrt(d)) / s;
                roots[rootCount++] = (-b + std::sqrt(d)) / s;
            }
        }
        for (int32_t r = 0; r < rootCount; ++r)
            if (roots[r] >= x0 && roots[r] <= x1)
                return min + roots[r];
        // Rounding can leave no root inside the segment; its start is used then.
        return min + x0;
    }
    return min;
}

