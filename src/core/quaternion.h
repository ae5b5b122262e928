#pragma once
// Rotation quaternions (x, y, z, w; w the scalar part) as four consecutive floats, the form
// in which poses, key blocks and entity records store them.

// Hamilton product a b (out may alias either input).
void QuaternionMultiply(float* out, const float* a, const float* b);

// Spherical interpolation from `from` (factor 0) to `to` (factor 1) along the shorter arc:
// when the two lie on opposite hemispheres `to` is negated first. Nearly equal rotations
// give `to` (possibly negated). out may alias either input.
void QuaternionSlerp(float* out, const float* from, const float* to, float factor);
