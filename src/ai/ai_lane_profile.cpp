// Cross-section queries of the lane profiles: lanes count driving strips only (types 2 and 3).
#include "ai/ai_road_map.h"

#include <algorithm>

// Answers questions about a road's cross-section by walking the profile's boundary entries in
// order of lateral. Strip i lies between entries i and i + 1, so the strip loops read one entry
// past their index. FindDrivingStrip numbers lanes from 0, starting at the low end or, when
// forward is set, at the high end, and the lane queries turn its -1 into zeros. Laterals are
// either raw or scaled by half the width to -1..1.
int32_t AiLaneProfile::FindDrivingStrip(int32_t n, bool forward) const
{
    if (n < 0)
        return -1;
    const AiLaneEntry* e = Entries();
    const int32_t strips = StripCount();
    int32_t counted = 0;
    for (int32_t k = 0; k < strips; ++k) {
        int32_t i = forward ? strips - 1 - k : k;
        if (!IsDrivingStrip(e[i].type))
            continue;
        if (counted == n)
            return i;
        ++counted;
    }
    return -1;
}

// A boundary at 2.5 on a profile 10 wide gives 0.5; anything beyond half the width is clamped to
// the edge.
float AiLaneProfile::Normalise(float lateral) const { return std::clamp(lateral / (width * 0.5f), -1.0f, 1.0f); }

int32_t AiLaneProfile::GetLaneAt(bool forward, float x) const
{
    const float c = std::clamp(x, -1.0f, 1.0f) * width * 0.5f;
    const AiLaneEntry* e = Entries();
    int32_t counted = 0;
    for (int32_t i = 0; i < StripCount(); ++i) {
        if (IsDrivingStrip(e[i].type))
            ++counted;
        // The strict comparison gives a position exactly on a shared boundary to the higher strip.
        // A position on a non-driving strip takes the last lane counted before it, or the lowest
        // lane if there was none.
        if (e[i + 1].lateral > c)
            break;
    }
    int32_t d = counted > 0 ? counted - 1 : 0;
    if (!forward)
        return d;
    // Forward lanes are numbered from the high end: with 2 + 2 lanes, the third from the low end
    // has d = 2 and becomes 1.
    return int32_t(int64_t(lowSideLanes) + int64_t(highSideLanes) - 1 - d);
}

void AiLaneProfile::GetLaneBounds(int32_t n, bool forward, float* left, float* right) const
{
    int32_t i = FindDrivingStrip(n, forward);
    if (i < 0) {
        *left = *right = 0.0f;
        return;
    }
    *left = Normalise(Entries()[i].lateral);
    *right = Normalise(Entries()[i + 1].lateral);
}

void AiLaneProfile::GetLaneEdges(bool forward, int32_t n, float* left, float* right, float* leftHeight,
                                 float* rightHeight) const
{
    int32_t i = FindDrivingStrip(n, forward);
    if (i < 0) {
        *left = *right = *leftHeight = *rightHeight = 0.0f;
        return;
    }
    const AiLaneEntry* e = Entries();
    *left = e[i].lateral;
    *right = e[i + 1].lateral;
    *leftHeight = e[i].height;
    *rightHeight = e[i + 1].height;
}

void AiLaneProfile::GetLaneCentre(bool forward, int32_t n, float* lateral, float* height) const
{
    int32_t i = FindDrivingStrip(n, forward);
    if (i < 0) {
        *lateral = *height = 0.0f;
        return;
    }
    const AiLaneEntry* e = Entries();
    *lateral = (e[i].lateral + e[i + 1].lateral) * 0.5f;
    *height = (e[i].height + e[i + 1].height) * 0.5f;
}

float AiLaneProfile::GetDirectionDivider() const
{
    const AiLaneEntry* e = Entries();
    // Lane counts beyond any strip count find no strip.
    const auto lane = [](uint32_t count) { return int32_t(std::min<uint32_t>(count, 1u << 30)) - 1; };
    // The divider is the high edge of the last low-side lane or, with no such lanes, the low edge
    // of the last lane counted from the high end.
    if (lowSideLanes != 0) {
        int32_t i = FindDrivingStrip(lane(lowSideLanes), false);
        return i < 0 ? 0.0f : Normalise(e[i + 1].lateral);
    }
    int32_t i = FindDrivingStrip(lane(highSideLanes), true);
    return i < 0 ? 0.0f : Normalise(e[i].lateral);
}

void AiLaneProfile::SampleCrossSection(float x, float* lateral, float* height) const
{
    const float c = std::clamp(x, -1.0f, 1.0f) * width * 0.5f;
    const AiLaneEntry* e = Entries();
    for (int32_t i = 0; i < StripCount(); ++i) {
        if (e[i].lateral <= c && e[i + 1].lateral >= c) {
            float span = e[i + 1].lateral - e[i].lateral;
            // A strip of no width takes its first boundary.
            float w = span > 0.0f ? (c - e[i].lateral) / span : 0.0f;
            *lateral = e[i].lateral * (1.0f - w) + e[i + 1].lateral * w;
            *height = e[i].height * (1.0f - w) + e[i + 1].height * w;
            return;
        }
    }
    *lateral = *height = 0.0f;
}

bool AiLaneProfile::HasHeightStep() const
{
    if (entryCount <= 0)
        return false;
    const AiLaneEntry* e = Entries();
    float lo = e[0].height, hi = e[0].height;
    for (int32_t i = 1; i < entryCount; ++i) {
        lo = std::min(lo, e[i].height);
        hi = std::max(hi, e[i].height);
    }
    // A lowest height below zero counts as zero: heights from -3 to 1.5 make no step, while 0.5 to
    // 3 does.
    return hi > std::max(0.0f, lo) + 2.0f;
}
