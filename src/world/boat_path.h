#pragma once
// A boat's route: points and the flat cubic segments between them (closed routes return from
// the last point to the first, reverse points turn the boat back), the loop parameter, and a
// boat's sailing along it (slowing before stop and reverse points, waiting at stops).

#include "core/matrix44.h"
#include "core/vec4.h"

#include <cstdint>
#include <vector>

struct BoatPathElement {
    static constexpr int32_t kSegment = 0;
    static constexpr int32_t kPoint = 1;
    static constexpr int32_t kStop = 2;
    static constexpr int32_t kReverse = 3;
    int32_t kind = kSegment;
    float y = 0.0f;
    float x = 0.0f, z = 0.0f, wait = 0.0f; // points
    float cx[4] = {}, cz[4] = {};          // segments
};

class BoatPath {
public:
    static constexpr uint32_t kMaxElements = 40;

    // A point of route kind 0 (plain), 1 (stop) or 2 (reverse) and the segment after it; a kind
    // above 2 is a plain point. Nothing when the route is full.
    void AddPoint(const Vec4& position, int32_t routeKind, float wait);
    // The segments and, without a source, the lengths; a boat copies its group's.
    void Build(bool closed, const BoatPath* source);
    uint32_t GetElementCount() const { return uint32_t(elements.size()); }
    const BoatPathElement& GetElement(uint32_t i) const { return elements[i]; }
    float GetLength() const { return length; }
    float GetCumulative(uint32_t i) const { return i < cumulative.size() ? cumulative[i] : 1.0f; }
    // Position (segment height) and unit heading on segment element `index` at u.
    void EvaluateSegment(uint32_t index, float u, Vec4* position, Vec4* heading) const;

    // A boat's state on its path.
    float u = 0.0f;
    uint32_t index = 0;
    float timeAtElement = 0.0f;
    float cruiseSpeed = 0.0f;
    float speed = 0.0f;

    // The first element j - 1 for j >= 2 with u <= cumulative(j), else the last.
    void PlaceAt(float u0);
    // One frame of sailing.
    void Advance(float dt);
    float TargetSpeed() const;
    // The boat's matrix at its place (rows right, up, forward, position): at a stop point the
    // start of the following segment, on a segment the curve at u, backing into a reverse
    // point; false (keep the previous matrix) where the heading or the axes have no length.
    bool Place(Matrix44* matrix) const;

private:
    std::vector<BoatPathElement> elements;
    std::vector<float> cumulative;
    float length = 0.0f;
};

// The index of the boat nearest to the listener in x and z within 2000 units, -1 when none.
int32_t PickHornBoat(const std::vector<Vec4>& boats, const Vec4& listener);
