/*
 * Turns keys into per-segment coefficients once, so that evaluation afterwards only finds a
 * segment and combines its four vectors. Reset sizes the storage, the owner fills keys and count,
 * and Build or BuildRotation derives each segment from its two end keys and their outer
 * neighbours. Build also sums segment lengths into a running table, which FindParameterAtDistance
 * searches and then refines by Newton steps. segmentCount_ is the gate: a build clears it before
 * checking the count, and while it is zero the evaluators fall back to the first key.
 * MatrixInverse stands apart and uses only the 2x2 block helpers and Reciprocal.
 */
#include "core/tcb_spline.h"

#include "core/logger.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#define RV_HAVE_SSE_RCP 1
#endif

namespace {

// ---- small vector and quaternion helpers (4 components throughout) --------------------

Vec4 Add(const Vec4& a, const Vec4& b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}

Vec4 Sub(const Vec4& a, const Vec4& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
}

Vec4 Scale(const Vec4& a, float f)
{
    return {a.x * f, a.y * f, a.z * f, a.w * f};
}

float Dot(const Vec4& a, const Vec4& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

// All four components count, so a difference in w between position keys adds to the arc length.
float Length(const Vec4& a)
{
    return std::sqrt(Dot(a, a));
}

Quat Conjugate(const Quat& q)
{
    return {-q.x, -q.y, -q.z, q.w};
}

// Hamilton product a b.
Quat Multiply(const Quat& a, const Quat& b)
{
    return {
        a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
        a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
        a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
        a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
    };
}

// Logarithm of a unit quaternion as a rotation vector (w = 0).
Vec4 QuatLog(const Quat& q)
{
    Vec4 v{q.x, q.y, q.z, 0.0f};
    // Rounding can push w slightly past 1, where acos gives NaN; such a near-identity input
    // returns its vector part, as does one whose sine is too small to divide by. Otherwise the
    // vector is stretched from length sin(a) to a: (0, 0, 0.7071, 0.7071) gives (0, 0, 0.7854),
    // half of the 90 degree turn.
    if (std::fabs(q.w) < 1.0f) {
        float a = std::acos(q.w);
        float n = std::sin(a);
        if (std::fabs(n) >= 0.0001f)
            return Scale(v, a / n);
    }
    return v;
}

// The neighbours that shape segment k: the key before k and the key after k+1, the end key
// itself standing in where there is none.
struct Neighbours {
    int32_t p, k, k1, n;
};

Neighbours NeighboursOf(int32_t k, int32_t keyCount)
{
    // With 4 keys, segment 0 gives {0, 0, 1, 2} and segment 2 gives {1, 2, 3, 3}. A doubled end
    // key makes the difference to the missing neighbour zero, so it adds nothing to the tangent.
    return {std::max(k - 1, 0), k, k + 1, std::min(k + 2, keyCount - 1)};
}

// ---- matrix helpers --------------------------------------------------------------------

// 2x2 block [[a b] [c d]].
struct Mat2 {
    float a, b, c, d;
};

float Det(const Mat2& m)
{
    return m.a * m.d - m.b * m.c;
}

// M times Adj(M) is Det(M) times the identity. Nothing is divided here, so singular blocks are
// usable in MatrixInverse.
Mat2 Adj(const Mat2& m)
{
    return {m.d, -m.b, -m.c, m.a};
}

Mat2 Mul(const Mat2& x, const Mat2& y)
{
    return {x.a * y.a + x.b * y.c, x.a * y.b + x.b * y.d, x.c * y.a + x.d * y.c, x.c * y.b + x.d * y.d};
}

Mat2 Sub(const Mat2& x, const Mat2& y)
{
    return {x.a - y.a, x.b - y.b, x.c - y.c, x.d - y.d};
}

Mat2 Scale(const Mat2& x, float f)
{
    return {x.a * f, x.b * f, x.c * f, x.d * f};
}

// Trace of x y.
float TraceOfProduct(const Mat2& x, const Mat2& y)
{
    return x.a * y.a + x.b * y.c + x.c * y.b + x.d * y.d;
}

// row and column name the block's top-left element: (0, 2) reads elements 2, 3, 6 and 7.
Mat2 Block(const float* m, int row, int column)
{
    return {m[row * 4 + column], m[row * 4 + column + 1], m[(row + 1) * 4 + column], m[(row + 1) * 4 + column + 1]};
}

void StoreBlock(float* m, int row, int column, const Mat2& x)
{
    m[row * 4 + column] = x.a;
    m[row * 4 + column + 1] = x.b;
    m[(row + 1) * 4 + column] = x.c;
    m[(row + 1) * 4 + column + 1] = x.d;
}

// Single-precision reciprocal: the hardware estimate refined by one Newton-Raphson step.
// Where the step gives NaN (a zero or infinite input) the estimate stands.
float Reciprocal(float d)
{
#if defined(RV_HAVE_SSE_RCP)
    float x = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(d)));
#else
    float x = 1.0f / d;
#endif
    // The step squares the relative error: an estimate of (1 - e) / d becomes (1 - e * e) / d.
    float refined = x * (2.0f - d * x);
    return std::isnan(refined) ? x : refined;
}

// Nodes and weights are scaled to the interval 0..1 instead of the usual -1..1, so the weights sum
// to 1.
constexpr float kGaussNodes[5] = {0.046910077f, 0.23076534f, 0.5f, 0.76923466f, 0.9530899f};
constexpr float kGaussWeights[5] = {0.11846344f, 0.23931433f, 0.28444445f, 0.23931433f, 0.11846344f};

} // namespace

// ---- allocation ----------------------------------------------------------------------------

void TcbSpline::Reset(uint32_t capacity, const Vec4& keyValue)
{
    capacity_ = capacity;
    keyCount_ = 0;
    keys_.assign(capacity, TcbKey{0.0f, keyValue, 0.0f, 0.0f, 0.0f});
    segmentCount_ = 0;
    // Without the test, capacity 0 would wrap around to a huge unsigned segment count.
    segments_.assign(capacity > 0 ? capacity - 1 : 0, TcbSegment{});
    cumulativeLengths_.clear();
    totalLength_ = 0.0f;
}

void TcbSpline::Allocate(uint32_t capacity)
{
    Reset(capacity, Vec4{});
    // One entry per key, not per segment. Build writes this table by index, so it needs a spline
    // set up here; AllocateRotation leaves the table empty.
    cumulativeLengths_.assign(capacity, 0.0f);
}

void TcbSpline::AllocateRotation(uint32_t capacity)
{
    Reset(capacity, Quat{0.0f, 0.0f, 0.0f, 1.0f});
}

bool TcbSpline::CheckKeyCount() const
{
    const int32_t NumKeys = keyCount_;
    ASSERT(NumKeys >= 2);
    ASSERT(NumKeys <= int64_t(capacity_));
    // The result repeats both tests so that callers can refuse the build without depending on
    // ASSERT to stop. The 64-bit comparison keeps a negative count from turning into a large
    // unsigned one.
    return NumKeys >= 2 && NumKeys <= int64_t(capacity_);
}

// ---- building ------------------------------------------------------------------------------

bool TcbSpline::Build()
{
    segmentCount_ = 0;
    totalLength_ = 0.0f;
    if (!CheckKeyCount())
        return false;

    segmentCount_ = keyCount_ - 1;
    for (int32_t k = 0; k < segmentCount_; ++k) {
        const Neighbours nb = NeighboursOf(k, keyCount_);
        const TcbKey& kp = keys_[size_t(nb.p)];
        const TcbKey& k0 = keys_[size_t(nb.k)];
        const TcbKey& k1 = keys_[size_t(nb.k1)];
        const TcbKey& kn = keys_[size_t(nb.n)];

        const Vec4 d = Sub(k1.value, k0.value);
        // Used as a divisor below, which is why key times must increase strictly.
        const float duration = k1.time - k0.time;

        const float t = k0.tension, c = k0.continuity, b = k0.bias;
        const float outIn = (1 - t) * (1 + c) * (1 + b) * 0.5f;
        const float outOut = (1 - t) * (1 - c) * (1 - b) * 0.5f;
        // Tangent leaving k0, a weighted mix of the steps before and after it. The last factor
        // converts it to this segment's own s when key spacing is uneven. With zero parameters,
        // even spacing and values 0, 2, 6 at kp, k0, k1 it is (0.5 * 2 + 0.5 * 4) * 1 = 3. On the
        // first segment the factor is 2, which makes the tangent d.
        const Vec4 t0 = Scale(Add(Scale(Sub(k0.value, kp.value), outIn), Scale(d, outOut)),
                              2.0f * duration / (k1.time - kp.time));

        const float t1p = k1.tension, c1p = k1.continuity, b1p = k1.bias;
        const float inIn = (1 - t1p) * (1 - c1p) * (1 + b1p) * 0.5f;
        const float inOut = (1 - t1p) * (1 + c1p) * (1 - b1p) * 0.5f;
        // Tangent arriving at k1. The continuity signs are swapped against t0, so a nonzero
        // continuity makes the arriving and leaving tangents of one key differ.
        const Vec4 t1 = Scale(Add(Scale(d, inIn), Scale(Sub(kn.value, k1.value), inOut)),
                              2.0f * duration / (kn.time - k0.time));

        TcbSegment& seg = segments_[size_t(k)];
        seg.startTime = k0.time;
        seg.endTime = k1.time;
        seg.inverseDuration = 1.0f / duration;
        seg.c[0] = k0.value;
        seg.c[1] = t0;
        // Hermite form rewritten as powers of s: the four coefficients sum to k1.value at s = 1,
        // and the slope there is t1. With t0 = t1 = d both higher terms vanish and the segment is
        // a straight line.
        seg.c[2] = Sub(Sub(Scale(d, 3.0f), Scale(t0, 2.0f)), t1);
        seg.c[3] = Add(Add(Scale(d, -2.0f), t0), t1);
    }

    cumulativeLengths_[0] = 0.0f;
    for (int32_t k = 0; k < segmentCount_; ++k)
        cumulativeLengths_[size_t(k) + 1] = cumulativeLengths_[size_t(k)] + SegmentArcLength(segments_[size_t(k)], 1.0f);
    totalLength_ = cumulativeLengths_[size_t(segmentCount_)];
    return true;
}

bool TcbSpline::BuildRotation()
{
    segmentCount_ = 0;
    // Neighbouring keys on one hemisphere, so every segment takes the shorter arc.
    const int32_t aligned = int32_t(std::min<int64_t>(keyCount_, capacity_));
    // Each key is compared with its already flipped predecessor, so the order must run forward.
    // The keys are changed in place, and as this precedes the count check, the loop is bounded by
    // the capacity too.
    for (int32_t i = 1; i < aligned; ++i) {
        if (Dot(keys_[size_t(i)].value, keys_[size_t(i) - 1].value) < 0.0f)
            keys_[size_t(i)].value = Scale(keys_[size_t(i)].value, -1.0f);
    }
    if (!CheckKeyCount())
        return false;

    segmentCount_ = keyCount_ - 1;
    for (int32_t k = 0; k < segmentCount_; ++k) {
        const Neighbours nb = NeighboursOf(k, keyCount_);
        const TcbKey& kp = keys_[size_t(nb.p)];
        const TcbKey& k0 = keys_[size_t(nb.k)];
        const TcbKey& k1 = keys_[size_t(nb.k1)];
        const TcbKey& kn = keys_[size_t(nb.n)];

        // Relative rotations between neighbouring keys as vectors; they play the part that value
        // differences play in Build.
        const Vec4 gp = QuatLog(Multiply(Conjugate(kp.value), k0.value));
        const Vec4 g = QuatLog(Multiply(Conjugate(k0.value), k1.value));
        const Vec4 gn = QuatLog(Multiply(Conjugate(k1.value), kn.value));
        const float duration = k1.time - k0.time;

        const float t = k0.tension, c = k0.continuity, b = k0.bias;
        const Vec4 t0 = Scale(Add(Scale(g, (1 - t) * (1 - c) * (1 - b) * 0.5f), Scale(gp, (1 - t) * (1 + c) * (1 + b) * 0.5f)),
                              2.0f * duration / (k1.time - kp.time));
        const float t1p = k1.tension, c1p = k1.continuity, b1p = k1.bias;
        const Vec4 t1 = Scale(Add(Scale(gn, (1 - t1p) * (1 + c1p) * (1 - b1p) * 0.5f), Scale(g, (1 - t1p) * (1 - c1p) * (1 + b1p) * 0.5f)),
                              2.0f * duration / (kn.time - k0.time));

        TcbSegment& seg = segments_[size_t(k)];
        seg.startTime = k0.time;
        seg.endTime = k1.time;
        seg.inverseDuration = 1.0f / duration;
        seg.c[0] = k0.value;
        // The inner control points bend the path by half the gap between tangent and direct step.
        // At constant turning speed with default parameters t0 equals g, the exponential is the
        // identity, and the control point is the key itself.
        seg.c[1] = Multiply(k0.value, QuatFromRotationVector(Scale(Sub(t0, g), 0.5f)));
        seg.c[2] = Multiply(k1.value, QuatFromRotationVector(Scale(Sub(g, t1), 0.5f)));
        seg.c[3] = k1.value;
    }
    return true;
}

// ---- evaluation ----------------------------------------------------------------------------

int32_t TcbSpline::Locate(float time, float* s) const
{
    // Written as a negation so that a NaN time also lands on the first key.
    if (!(time > segments_[0].startTime)) {
        *s = 0.0f;
        return 0;
    }
    const int32_t last = segmentCount_ - 1;
    if (time >= segments_[size_t(last)].endTime) {
        *s = 1.0f;
        return last;
    }
    int32_t k = 0;
    // A time equal to an inner key's time moves on to the segment that starts there, with s = 0.
    while (k < last && !(segments_[size_t(k)].endTime > time))
        ++k;
    *s = (time - segments_[size_t(k)].startTime) * segments_[size_t(k)].inverseDuration;
    return k;
}

Vec4 TcbSpline::Evaluate(float time) const
{
    if (segmentCount_ <= 0)
        return keys_.empty() ? Vec4{} : keys_[0].value;
    float s = 0.0f;
    const TcbSegment& seg = segments_[size_t(Locate(time, &s))];
    return Add(Scale(Add(Scale(Add(Scale(seg.c[3], s), seg.c[2]), s), seg.c[1]), s), seg.c[0]);
}

Quat TcbSpline::EvaluateRotation(float time) const
{
    if (segmentCount_ <= 0)
        return keys_.empty() ? Quat{0.0f, 0.0f, 0.0f, 1.0f} : keys_[0].value;
    float s = 0.0f;
    const TcbSegment& seg = segments_[size_t(Locate(time, &s))];
    // The blend between the key arc and the control arc weighs 0 at both ends and peaks at 0.5 for
    // s = 0.5, so the control points pull most in mid-segment.
    return QuatSlerp(QuatSlerp(seg.c[0], seg.c[3], s), QuatSlerp(seg.c[1], seg.c[2], s), 2.0f * s * (1.0f - s));
}

Vec4 TcbSpline::PointAt(int32_t segment, float s) const
{
    const bool valid = segment >= 0 && segment < segmentCount_;
    ASSERT(valid);
    if (!valid)
        return Vec4{};
    const TcbSegment& seg = segments_[size_t(segment)];
    return Add(Scale(Add(Scale(Add(Scale(seg.c[3], s), seg.c[2]), s), seg.c[1]), s), seg.c[0]);
}

Vec4 TcbSpline::TangentAt(int32_t segment, float s) const
{
    const bool valid = segment >= 0 && segment < segmentCount_;
    ASSERT(valid);
    if (!valid)
        return Vec4{};
    const TcbSegment& seg = segments_[size_t(segment)];
    // The slope is per unit of s; multiply by the segment's inverseDuration for the slope per unit
    // of time.
    return Add(seg.c[1], Scale(Add(Scale(seg.c[2], 2.0f), Scale(seg.c[3], 3.0f * s)), s));
}

float SegmentArcLength(const TcbSegment& segment, float s)
{
    float sum = 0.0f;
    for (int i = 0; i < 5; ++i) {
        const float u = s * kGaussNodes[i];
        const Vec4 derivative = Add(Add(segment.c[1], Scale(segment.c[2], 2.0f * u)), Scale(segment.c[3], 3.0f * u * u));
        sum += kGaussWeights[i] * Length(derivative);
    }
    // The nodes were scaled by s, so the sum is an average speed over 0..s. With constant speed 4
    // and s = 0.5 the length is 2.
    return s * sum;
}

SplineParameter TcbSpline::FindParameterAtDistance(float distance) const
{
    if (segmentCount_ <= 0)
        return {-1, 0.0f};
    if (distance <= 0.0f)
        return {0, 0.0f};
    if (distance >= totalLength_)
        return {segmentCount_ - 1, 1.0f};

    int32_t k = 0;
    // Stops at the segment that begins before the distance and ends at or after it. Its length is
    // therefore above zero, and the first guess below can divide by it.
    while (k < segmentCount_ - 1 && !(cumulativeLengths_[size_t(k) + 1] >= distance))
        ++k;
    const float begin = cumulativeLengths_[size_t(k)];
    const float local = distance - begin;
    float s = local / (cumulativeLengths_[size_t(k) + 1] - begin);
    // The cap ends the search when rounding on long segments keeps the error above the tolerance.
    for (int iteration = 0; iteration < 32; ++iteration) {
        const float e = SegmentArcLength(segments_[size_t(k)], s) - local;
        if (std::fabs(e) <= 0.000001f)
            break;
        // Newton step: arc length grows with s at the rate of the tangent's length, so the length
        // error over that rate is the correction.
        s -= e / Length(TangentAt(k, s));
    }
    return {k, s};
}

// ---- quaternions -----------------------------------------------------------------------------

Quat QuatFromRotationVector(const Vec4& v)
{
    const float a = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    const float sinA = std::sin(a);
    const float cosA = std::cos(a);
    // For a tiny angle sin(a) / a is practically 1, so the vector is used unscaled; this also
    // avoids 0 / 0 for a zero vector. (0, 0, 0.7854) gives (0, 0, 0.7071, 0.7071), undoing
    // QuatLog.
    if (std::fabs(sinA) >= 0.0001f) {
        const float f = sinA / a;
        return {v.x * f, v.y * f, v.z * f, cosA};
    }
    return {v.x, v.y, v.z, cosA};
}

Quat QuatSlerp(const Quat& q0, const Quat& q1, float u)
{
    const float d = std::clamp(Dot(q0, q1), -1.0f, 1.0f);
    const float a = std::acos(d);
    const float n = std::sin(a);
    if (n < 0.0001f)
        return q1;
    return Add(Scale(q0, std::sin((1.0f - u) * a) / n), Scale(q1, std::sin(u * a) / n));
}

// ---- matrices --------------------------------------------------------------------------------

void MatrixInverse(const float* source, float* destination)
{
    // Blocks of the matrix [A B; C D] and their determinants.
    const Mat2 a = Block(source, 0, 0);
    // Blocks are copied by value before anything is written, which lets destination be the source.
    const Mat2 b = Block(source, 0, 2);
    const Mat2 c = Block(source, 2, 0);
    const Mat2 d = Block(source, 2, 2);
    const float detA = Det(a), detB = Det(b), detC = Det(c), detD = Det(d);

    const Mat2 adjAB = Mul(Adj(a), b); // A# B
    const Mat2 adjDC = Mul(Adj(d), c); // D# C

    // Blocks of the adjugate, each still to be taken as its own 2x2 adjugate.
    const Mat2 x = Sub(Scale(a, detD), Mul(b, adjDC));       // |D| A - B D# C
    const Mat2 w = Sub(Scale(d, detA), Mul(c, adjAB));       // |A| D - C A# B
    const Mat2 y = Sub(Scale(c, detB), Mul(d, Adj(adjAB)));  // |B| C - D (A# B)#
    const Mat2 z = Sub(Scale(b, detC), Mul(a, Adj(adjDC)));  // |C| B - A (D# C)#

    // Determinant of the whole matrix from the 2x2 pieces, without inverting a block, so A or D
    // alone may be singular.
    const float det = detA * detD + detB * detC - TraceOfProduct(adjAB, adjDC);
    const float r = Reciprocal(det);

    float result[16];
    StoreBlock(result, 0, 0, Scale(Adj(x), r));
    // The off-diagonal results cross over: y, built from C, fills the top right and z, built from
    // B, the bottom left. For diag(2, 4, 1, 1), x is diag(2, 4), its adjugate diag(4, 2) and det
    // 8, giving diag(0.5, 0.25) at the top left.
    StoreBlock(result, 0, 2, Scale(Adj(y), r));
    StoreBlock(result, 2, 0, Scale(Adj(z), r));
    StoreBlock(result, 2, 2, Scale(Adj(w), r));
    std::copy(result, result + 16, destination);
}
