#pragma once
// Matrix helpers of the animation code: 4x4 float matrices row by row, points and
// directions as row vectors (p' = p x M).

// The rotation matrix of the quaternion (x, y, z, w), not normalised first, in the row-vector
// convention, with translation 0 and last element 1. Returns out.
float* MatrixFromQuaternion(float* out16, const float* quaternion);

// out = a x b (out may alias either input).
void AnimMatrixMultiply(float* out16, const float* a16, const float* b16);
void AnimMatrixIdentity(float* out16);
float AnimMatrixDeterminant(const float* m16);
// Inverse into out16; false (out16 zeroed) when |determinant| is below 1e-12.
bool AnimMatrixInvert(float* out16, const float* m16);
void AnimTransformPoint(float* out3, const float* p3, const float* m16);
void AnimTransformDirection(float* out3, const float* d3, const float* m16);

// The rotation that turns direction a toward b, its angle scaled by weight; the identity when
// either is shorter than 1e-6 or the two are parallel.
void AnimRotationBetween(float* q4, const float* a3, const float* b3, float weight);
