#pragma once
// The view volume's sphere test, as the scene renderer's frustum offers it to world objects.

struct Vec4;

class Frustum {
public:
    virtual ~Frustum() = default;
    // True when the sphere lies at least partly inside the view volume.
    virtual bool TestSphere(const Vec4& centre, float radius) const = 0;
};
