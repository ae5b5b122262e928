#pragma once
// The ring of sampled points shared by the navigation paths and the racing line: a fixed
// capacity, a count, a head (the slot before the oldest point, capacity - 1 when empty) and a
// write slot; point i (0 = oldest) lies in slot (head + 1 + i) mod capacity. A full ring
// refuses new points. Spacings, the total length and the curvatures near the newest point
// are kept as points arrive.

#include "ai/ai_math.h"
#include "ai/ai_path_geometry.h"

#include <cmath>
#include <cstdint>
#include <vector>

template <class Point>
struct AiPointRing {
    int32_t pointCounter = 0;
    int32_t capacity = 0;
    int32_t count = 0;
    int32_t head = -1;
    int32_t write = 0;
    std::vector<Point> points;
    Point emptyPoint;
    float totalLength = 0.0f;
    bool batch = false;

    void InitRing(int32_t size)
    {
        capacity = size;
        points.assign(size_t(size), Point{});
        count = 0;
        head = size - 1;
        write = 0;
    }
    void ResetRing()
    {
        pointCounter = 0;
        head = capacity - 1;
        write = 0;
        count = 0;
        totalLength = 0.0f;
        batch = false;
    }
    bool Full() const { return count >= capacity; }
    int32_t Free() const { return capacity - count; }
    int32_t Slot(int32_t i) const { return (head + 1 + i) % capacity; }
    Point& At(int32_t i) { return points[size_t(Slot(i))]; }
    const Point& At(int32_t i) const { return points[size_t(Slot(i))]; }
    const Point& Newest() const { return count > 0 ? At(count - 1) : emptyPoint; }
    const Point& Oldest() const { return count > 0 ? At(0) : emptyPoint; }
    Point& NewestMutable() { return count > 0 ? At(count - 1) : emptyPoint; }

    // Gives the point the next id and stores it; the caller checked the room.
    void CommitPoint(const Point& point)
    {
        Point& slot = points[size_t(write)];
        slot = point;
        slot.id = ++pointCounter;
        ++count;
        write = (write + 1) % capacity;
        OnPointAdded();
    }

    void OnPointAdded()
    {
        Point& newest = At(count - 1);
        newest.radius = -1.0f;
        newest.curvature = 0.0f;
        if (count == 1) {
            newest.spacing = 0.0f;
            return;
        }
        newest.spacing = AiDistance3(newest.position, At(count - 2).position);
        totalLength += newest.spacing;
        if (batch)
            return;
        float sum = 0.0f;
        for (int32_t i = count - 2; i >= 0; --i) {
            sum += At(i + 1).spacing;
            if (!(At(i).curvature > 0.0f))
                UpdateCurvatureAt(i);
            if (sum >= 10.0f)
                break;
        }
    }

    void UpdateCurvatureAt(int32_t i)
    {
        if (i < 1 || i > count - 2)
            return;
        Point& p = At(i);
        AiVec4 a, c;
        const bool behind = PointAtOffset(i, -10.0f, &a);
        const bool ahead = PointAtOffset(i, 10.0f, &c);
        p.curvature = behind && ahead ? AiSignedCurvature(a, p.position, c) : 0.0f;
        p.radius = std::fabs(p.curvature) < 0.001f ? -1.0f : 1.0f / std::fabs(p.curvature);
    }

    void RecomputeCurvatures()
    {
        for (int32_t i = 0; i < count; ++i) {
            if (i >= 1 && i <= count - 2) {
                UpdateCurvatureAt(i);
            } else {
                At(i).curvature = 0.0f;
                At(i).radius = -1.0f;
            }
        }
    }

    // The position at a signed path distance from point i; "found" as the navigation defines it.
    bool PointAtOffset(int32_t i, float x, AiVec4* out) const
    {
        if (i < 0 || i >= count) {
            *out = emptyPoint.position;
            return false;
        }
        if (x > 0.0f) {
            if (i + 1 >= count)
                return *out = At(i).position, false;
            float sum = 0.0f;
            for (int32_t j = i + 1; j < count; ++j) {
                const float s = At(j).spacing;
                if (sum + s >= x) {
                    const float f = s > 0.0f ? (x - sum) / s : 0.0f;
                    *out = At(j - 1).position + (At(j).position - At(j - 1).position) * f;
                    out->w = 1.0f;
                    return true;
                }
                sum += s;
            }
            *out = At(count - 1).position;
            return false;
        }
        if (x < 0.0f) {
            if (i <= 0)
                return *out = At(i).position, false;
            const float wanted = -x;
            float sum = 0.0f;
            int32_t j = i;
            for (; j > 1; --j) {
                if (sum + At(j).spacing >= wanted)
                    break;
                sum += At(j).spacing;
            }
            // Interpolated within spacing j, extrapolated beyond the oldest point.
            const float s = At(j).spacing;
            const float f = s > 0.0f ? (wanted - sum) / s : 0.0f;
            *out = At(j).position + (At(j - 1).position - At(j).position) * f;
            out->w = 1.0f;
            return true;
        }
        *out = At(i).position;
        return false;
    }

    // The position at a distance from the oldest point (the newest past the end).
    AiVec4 PointAtDistance(float x, int32_t* segmentOut = nullptr, float* fractionOut = nullptr) const
    {
        if (count == 0)
            return emptyPoint.position;
        float sum = 0.0f;
        for (int32_t j = 1; j < count; ++j) {
            const float s = At(j).spacing;
            if (sum + s >= x) {
                const float f = s > 0.0f ? std::max(0.0f, (x - sum) / s) : 0.0f;
                if (segmentOut)
                    *segmentOut = j;
                if (fractionOut)
                    *fractionOut = f;
                AiVec4 r = At(j - 1).position + (At(j).position - At(j - 1).position) * f;
                r.w = 1.0f;
                return r;
            }
            sum += s;
        }
        if (segmentOut)
            *segmentOut = -1;
        return At(count - 1).position;
    }

    AiVec4 GetTangentAt(int32_t i) const
    {
        const AiVec4 fallback = AiDirection(1.0f, 0.0f, 0.0f);
        if (count < 2 || i < 0 || i >= count)
            return fallback;
        AiVec4 d;
        float divisor = 0.0f;
        if (i > 0 && i < count - 1) {
            d = At(i + 1).position - At(i - 1).position;
            divisor = At(i).spacing + At(i + 1).spacing;
        } else if (i == count - 1) {
            d = At(i).position - At(i - 1).position;
            divisor = At(i).spacing;
        } else {
            d = At(1).position - At(0).position;
            divisor = At(1).spacing;
        }
        if (divisor <= 0.00001f)
            return fallback;
        AiVec4 t = d * (1.0f / divisor);
        t.w = 0.0f;
        return t;
    }

    void DropLastPoint()
    {
        if (count <= 0)
            return;
        totalLength -= At(count - 1).spacing;
        write = write > 0 ? write - 1 : capacity - 1;
        --count;
    }

    // Removes the n oldest points; returns the length they took with them.
    float DropFront(int32_t n)
    {
        float sum = 0.0f;
        for (int32_t k = 0; k < n && count > 0; ++k) {
            sum += At(0).spacing;
            head = (head + 1) % capacity;
            --count;
        }
        if (count > 0) {
            sum += At(0).spacing;
            At(0).spacing = 0.0f;
        }
        totalLength -= sum;
        return sum;
    }
};
