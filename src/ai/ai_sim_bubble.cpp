/*
 * Keeps a circle around the player, or around the camera when there is no player, and decides
 * where on its rim new traffic, police and bots come in. Each Update moves the circle and scores
 * how visible every traffic car is. While no spawn is pending it also rebuilds the weighted list
 * of points where roads cross the rim. Police, traffic and bots then draw from that list in turn
 * and hand their spawn or removal requests to the pool. The steps share the point list, the counts
 * and the zone lengths, so their order in Update matters.
 */
#include "ai/ai_sim_bubble.h"

#include "ai/ai_bot_manager.h"
#include "ai/ai_config.h"
#include "ai/ai_cop_manager.h"
#include "ai/ai_pool.h"
#include "ai/ai_random.h"
#include "ai/ai_road_map.h"
#include "ai/ai_road_occupants.h"
#include "ai/ai_road_path.h"
#include "ai/ai_route_search.h"
#include "ai/gs_ai.h"
#include "core/logger.h"
#include "database/car_physics_row.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_resources.h"
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"
#include "player_data/saved_road_discovery.h"
#include "render/camera/gs_camera.h"

#include <algorithm>
#include <cmath>

// Each hook replaces one engine source when it is set: the ray cast, the active camera or the
// streamed road pieces. A null hook leaves the physics or camera singleton in use.
AiSimBubbleTestSeam gAiSimBubbleTestSeam;

namespace {
// Linear congruential step modulo 2^32, relying on unsigned wraparound. The increment is odd and
// the multiplier is one more than a multiple of four, so the state runs through all 2^32 values
// and zero is a valid seed.
uint32_t AiBubbleNext(uint32_t& state)
{
    state = state * 2147001325u + 715136305u;
    return state;
}

// Scales the state by 2^-32 in double and then rounds to float, so the top 128 states come out as
// exactly 1.0. Callers must accept the closed range 0 to 1; PickInsertionPoint has a fallback for
// it.
float AiBubbleUniform(uint32_t& state) { return float(double(AiBubbleNext(state)) * (1.0 / 4294967296.0)); }

float AiBubbleHorizontalSq(const AiVec4& a, const AiVec4& b)
{
    const float dx = a.x - b.x, dz = a.z - b.z;
    return dx * dx + dz * dz;
}

// Bernstein form over all four control points, with u from 0 to 1. w is set back to 1 so that the
// result is a point whatever the control points carry in w.
AiVec4 AiBubbleCubic(const AiVec4 p[4], float u)
{
    const float v = 1.0f - u;
    AiVec4 r = p[0] * (v * v * v) + p[1] * (3.0f * u * v * v) + p[2] * (3.0f * u * u * v) + p[3] * (u * u * u);
    r.w = 1.0f;
    return r;
}

AiVec4 AiBubbleCubicDerivative(const AiVec4 p[4], float u)
{
    const float v = 1.0f - u;
    return (p[1] - p[0]) * (3.0f * v * v) + (p[2] - p[1]) * (6.0f * u * v) + (p[3] - p[2]) * (3.0f * u * u);
}

// Uses only the first three control points; p[3] is ignored.
AiVec4 AiBubbleQuadratic(const AiVec4 p[4], float u)
{
    const float v = 1.0f - u;
    AiVec4 r = p[0] * (v * v) + p[1] * (2.0f * u * v) + p[2] * (u * u);
    r.w = 1.0f;
    return r;
}

AiVec4 AiBubbleQuadraticDerivative(const AiVec4 p[4], float u)
{
    return (p[1] - p[0]) * (2.0f * (1.0f - u)) + (p[2] - p[1]) * (2.0f * u);
}

int32_t AiBubbleLanes(const AiRoadSegment* segment, bool forward)
{
    return segment ? (forward ? segment->forwardLanes : segment->backwardLanes) : 0;
}

// The zone number sits in the first unused20 entry of the segment. A null segment, or a number of
// kZones or more, counts as zone 0 so that it cannot run past the end of zoneLength.
int32_t AiBubbleSegmentZone(const AiRoadSegment* segment)
{
    const int32_t zone = segment ? segment->unused20[0] : 0;
    return zone < AiSimBubble::kZones ? zone : 0;
}

// The road position of a streamed piece: the road of its id, segment and piece clamped to
// the road's.
AiRoadPos AiBubblePosOfPiece(const RoadCurveRecord& piece, float t)
{
    AiRoadPos position;
    AiRoad* road = AiOccupantRoad(int32_t(piece.road));
    if (!road || road->SegmentCount() <= 0)
        return position;
    position.road = road;
    position.segment = std::clamp(int32_t(piece.firstSection), 0, road->SegmentCount() - 1);
    const AiRoadSegment* segment = road->Segment(position.segment);
    position.piece = std::clamp(int32_t(piece.secondSection), 0, segment ? segment->LastPiece() : 0);
    // The position is built facing forward; FindInsertionPoints derives the opposite direction
    // from it.
    position.forward = 1;
    // The sign of t only tells an entering crossing from a leaving one, so it is dropped here.
    position.t = std::fabs(t);
    return position;
}

// Copies the curves while the physics lock is held, so the caller can walk them after it is
// released. Without physics the output is left as it was.
void AiBubbleDefaultPieces(std::vector<RoadCurveRecord>& out)
{
    if (!gpPhysics)
        return;
    PhysicsLock lock;
    out = gpPhysics->GetRoadCurves();
}

// A position flipped when its segment has no lane in its travel direction.
AiRoadPos AiBubbleDriveable(AiRoadPos position)
{
    // t runs along the travel direction, so turning round mirrors it: 0.3 forward and 0.7 backward
    // are the same spot.
    if (AiBubbleLanes(position.Segment(), position.forward != 0) <= 0) {
        position.forward = position.forward ? 0 : 1;
        position.t = 1.0f - position.t;
    }
    return position;
}
} // namespace

// Cuts the curve into nine chords between ten samples, flattened to the ground plane, and
// intersects each chord that changes side with the circle. Returns the number of parameters
// written and adds up the chord length inside. Example: a straight, evenly spaced piece from x = 0
// to 180 with radius 110 about the origin changes side between samples 5 (100) and 6 (120). There
// f is 0.5, so t is 5.5 / 9 = 0.611 and the inside length is 110.
int32_t AiBezierCircleCrossings(const AiVec4 control[4], const AiVec4& centre, float r2, int32_t maxCount,
                                float* parameters, float* insideLength)
{
    constexpr int32_t kSamples = 10;
    AiVec4 q[4];
    for (int32_t i = 0; i < 4; ++i)
        q[i] = AiVec4{control[i].x, 0.0f, control[i].z, 1.0f};
    AiVec4 points[kSamples];
    float d2[kSamples];
    for (int32_t i = 0; i < kSamples; ++i) {
        points[i] = AiBubbleCubic(q, float(i) / float(kSamples - 1));
        d2[i] = AiBubbleHorizontalSq(points[i], centre);
    }
    int32_t count = 0;
    float inside = 0.0f;
    for (int32_t i = 0; i + 1 < kSamples; ++i) {
        const AiVec4 a = points[i], b = points[i + 1];
        const float chord = std::sqrt(AiBubbleHorizontalSq(a, b));
        const bool inA = d2[i] <= r2, inB = d2[i + 1] <= r2;
        if (inA && inB) {
            inside += chord;
            continue;
        }
        // Both ends are outside here. A curve that dips into the circle and out again between two
        // samples gives neither a crossing nor a length.
        if (inA == inB)
            continue;
        // Where the chord meets the circle: |a + f (b - a) - c|^2 = r2.
        const float dx = b.x - a.x, dz = b.z - a.z, ox = a.x - centre.x, oz = a.z - centre.z;
        const float qa = dx * dx + dz * dz, qb = 2.0f * (ox * dx + oz * dz), qc = ox * ox + oz * oz - r2;
        float f = 0.0f;
        if (qa > 0.0f) {
            // Rounding can push the discriminant slightly below zero when the chord barely touches
            // the circle; clamping it keeps the square root valid.
            const float disc = std::max(qb * qb - 4.0f * qa * qc, 0.0f);
            const float root = std::sqrt(disc);
            const float f1 = (-qb - root) / (2.0f * qa), f2 = (-qb + root) / (2.0f * qa);
            // On the way out the larger root is the crossing, on the way in the smaller one. The
            // clamp keeps it on this chord.
            f = std::clamp(inA ? f2 : f1, 0.0f, 1.0f);
        }
        inside += inA ? f * chord : (1.0f - f) * chord;
        // Once maxCount is reached further crossings are dropped, but their lengths are still
        // added above.
        if (count < maxCount) {
            const float t = (float(i) + f) / float(kSamples - 1);
            // Entering the circle: the parameter is given negative.
            parameters[count++] = inA ? t : -t;
        }
    }
    if (insideLength)
        *insideLength = inside;
    return count;
}

void AiVisibilityStats::AddSample(float value, float now)
{
    // Takes at most one sample a second. A negative lastSampleTime, or one later than now because
    // the clock went back, lets the sample through at once instead of blocking until time catches
    // up.
    if (!(lastSampleTime < 0.0f || lastSampleTime > now || now - lastSampleTime >= 1.0f))
        return;
    lastSampleTime = now;
    // A full window drops its oldest sample by shifting the rest down, so the samples stay in time
    // order.
    if (count >= kSamples) {
        std::copy(samples + 1, samples + kSamples, samples);
        samples[kSamples - 1] = value;
    } else {
        samples[count++] = value;
    }
    lastValue = value;
    const int32_t recent = std::min(count, 60);
    float sumRecent = 0.0f, sum = 0.0f;
    for (int32_t i = 0; i < count; ++i) {
        sum += samples[i];
        if (i < recent)
            sumRecent += samples[i];
    }
    recentMean = recent > 0 ? sumRecent / float(recent) : 0.0f;
    mean = count > 0 ? sum / float(count) : 0.0f;
}

// Faster travel gives a larger circle, between the two configured limits. SpawnDistanceMin must
// not exceed SpawnDistanceMax, as std::clamp requires.
float AiSimBubble::RadiusForSpeed(float speed)
{
    return std::clamp(speed * gAiConfig.SpawnMinDistanceFactor, gAiConfig.SpawnDistanceMin, gAiConfig.SpawnDistanceMax);
}

// Both widths must be in the same unit. With a police car 2 wide, a road of 6 or more gives -0.66,
// one from 4 up to 6 gives -0.5, and a narrower one gives 0.
float AiSimBubble::RoadBlockLateral(float roadWidth, float policeWidth)
{
    // A road of exactly three (two) widths takes the three (two) cars.
    if (roadWidth >= 3.0f * policeWidth)
        return -0.66f;
    if (roadWidth >= 2.0f * policeWidth)
        return -0.5f;
    return 0.0f;
}

// Takes effect once; later calls return at once. The spawn probability and delays are copied, so
// later changes to those settings do not reach the bubble, while zone points into gAiConfig and
// follows its table.
void AiSimBubble::Install(float now)
{
    if (installed)
        return;
    installed = true;
    for (float& length : zoneLength)
        length = 0.0f;
    zoneIndex = 0;
    zone = &gAiConfig.zones[0];
    spawnProbability = gAiConfig.SpawnProbability;
    spawnDelayMin = gAiConfig.SpawnDelayMin;
    spawnDelayMax = gAiConfig.SpawnDelayMax;
    centre = AiVec4{0.0f, 0.0f, 0.0f, 1.0f};
    radius = gAiConfig.SpawnDistanceMin;
    roadLengthInside = laneLengthInside = 0.0f;
    insertionPoints.reserve(kMaxPoints);
    // A fixed seed makes the bubble draw the same sequence after each install.
    randomState = 0x12345678u;
    installTime = lastSwapTime = now;
}

// Sums two fading memories of being seen, floors the sum at 1 and scales it down with camera
// distance. A car in the first view now scores 3, or 1.5 at half of CullingDistance3. One not seen
// within either memory scores at most 1, and at CullingDistance3 or beyond the score is 0.
// Negative seen times mean never seen, and both memory lengths must be above zero.
float AiSimBubble::VisibilityScore(float now, float seen1, float seen2, float cameraDistance) const
{
    const float s1 = seen1 >= 0.0f ? 3.0f * (1.0f - std::min(std::max(now - seen1, 0.0f), seenMemory1) / seenMemory1) : 0.0f;
    const float s2 = seen2 >= 0.0f ? 2.0f * (1.0f - std::min(std::max(now - seen2, 0.0f), seenMemory2) / seenMemory2) : 0.0f;
    float s = std::max(1.0f, s2 + s1);
    // A negative distance stands for no camera and leaves the score unscaled.
    if (cameraDistance >= 0.0f && gAiConfig.CullingDistance3 > 0.0f)
        s *= 1.0f - std::min(cameraDistance, gAiConfig.CullingDistance3) / gAiConfig.CullingDistance3;
    return s;
}

// A null view sees nothing. Only results 1 and 2 of ClassifySphere count as in view.
bool AiSimBubble::InView(const Camera* view, const AiVec4& c, float r) const
{
    if (!view)
        return false;
    const int kind = view->ClassifySphere(Vec4{c.x, c.y, c.z, 1.0f}, r);
    return kind == 1 || kind == 2;
}

// Refreshes the last-seen times before computing the score, so a car in view this tick is scored
// with its full memory. A vehicle without a car keeps its former values. With count set,
// visibleCount goes up once per view, so a car in two views adds two.
void AiSimBubble::ScoreVehicle(AiVehicle& vehicle, float now, bool count)
{
    CarState* car = vehicle.Car();
    if (!car)
        return;
    AiVec4 c;
    float r = 0.0f;
    car->GetBoundingSphere(&c, &r);
    if (InView(camera, c, r)) {
        vehicle.lastSeen1 = now;
        if (count)
            ++visibleCount;
    }
    if (InView(secondCamera, c, r)) {
        vehicle.lastSeen2 = now;
        if (count)
            ++visibleCount;
    }
    float distance = -1.0f;
    if (camera) {
        const Vec4& eye = camera->world.row[3];
        const AiVec4 p = car->GetPosition();
        const float dx = p.x - eye.x, dy = p.y - eye.y, dz = p.z - eye.z;
        distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    vehicle.visibility = VisibilityScore(now, vehicle.lastSeen1, vehicle.lastSeen2, distance);
    // Without the ray test every car counts as seen.
    vehicle.rayVisible = !rayVisibility || RayVisible(*car);
}

// Casts rays from the camera to eight points inside the car's box and reports true at the first
// one that nothing else blocks. Points outside the view are skipped, so a car with none of them in
// view is not visible.
bool AiSimBubble::RayVisible(const CarState& car) const
{
    if (!camera)
        return false;
    auto cast = gAiSimBubbleTestSeam.rayCast;
    if (!cast && !gpPhysics)
        return false;
    const AiFrame frame = car.GetMatrix();
    const Vec4& d = car.GetDimensions();
    const AiVec4 half{0.5f * d.x, 0.5f * d.y, 0.5f * d.z, 0.0f};
    // The box stands on the car's frame: its centre half its height up.
    const AiVec4 centre = frame.Position() + frame.Up() * half.y;
    const Vec4 eye{camera->world.row[3].x, camera->world.row[3].y, camera->world.row[3].z, 1.0f};
    // A hit inside the car's own box is the car itself.
    auto ownHit = [&](const Vec4& p) {
        const AiVec4 r{p.x - centre.x, p.y - centre.y, p.z - centre.z, 0.0f};
        const float slack = 1.01f;
        return std::fabs(AiDot3(r, frame.Side())) <= half.x * slack && std::fabs(AiDot3(r, frame.Up())) <= half.y * slack &&
               std::fabs(AiDot3(r, frame.Forward())) <= half.z * slack;
    };
    std::vector<RayHit> hits;
    for (int32_t corner = 0; corner < 8; ++corner) {
        // The three bits of corner choose the signs along side, up and forward: corner 5 is plus,
        // minus, plus. The points lie at 0.55 of the half size, well inside the box rather than on
        // its surface.
        const float sx = corner & 1 ? 0.55f : -0.55f, sy = corner & 2 ? 0.55f : -0.55f, sz = corner & 4 ? 0.55f : -0.55f;
        const AiVec4 p = centre + frame.Side() * (sx * half.x) + frame.Up() * (sy * half.y) + frame.Forward() * (sz * half.z);
        const Vec4 point{p.x, p.y, p.z, 1.0f};
        if (!InView(camera, p, 0.0f))
            continue;
        if (cast)
            cast(eye, point, hits);
        else
            gpPhysics->RayCastAll(eye, point, hits);
        // An empty hit list passes as well, since all_of is true for no elements: a ray that meets
        // nothing means a clear view.
        if (std::all_of(hits.begin(), hits.end(), [&](const RayHit& hit) { return ownHit(hit.position); }))
            return true;
    }
    return false;
}

void AiSimBubble::UpdateVisibility(AiPool& pool, float now)
{
    visibleCount = 0;
    // wantedVisible still holds the value of the last traffic tick; the cap keeps it in line if
    // the wanted traffic count has dropped since then.
    wantedVisible = std::min(wantedVisible, pool.GetWantedTrafficCount());
    const int32_t list = AiPool::kListLocomotion + AiVehicle::kLocomotionTraffic;
    trafficCount = pool.ListCount(list);
    int32_t rayVisibleCount = 0;
    for (int32_t i = 0; i < trafficCount; ++i) {
        AiVehicle& vehicle = *pool.ListAt(list, i);
        ScoreVehicle(vehicle, now, true);
        rayVisibleCount += vehicle.rayVisible ? 1 : 0;
    }
    // Sampled before the loop below adds other vehicles to visibleCount; after that loop the share
    // would no longer be one of traffic cars alone.
    estimatedVisibility.AddSample(trafficCount > 0 ? float(visibleCount) / float(trafficCount) : 0.0f, now);
    if (rayVisibility)
        rayVisibilityStats.AddSample(trafficCount > 0 ? float(rayVisibleCount) / float(trafficCount) : 0.0f, now);
    // Vehicles with traffic locomotion were scored above, and skipping them here keeps them from
    // being counted twice.
    for (int32_t i = 0; i < pool.VehicleCount(); ++i) {
        AiVehicle* vehicle = pool.VehicleAt(i);
        if (vehicle->kind != AiVehicle::kKindTraffic && vehicle->locomotionType != AiVehicle::kLocomotionTraffic)
            ScoreVehicle(*vehicle, now, true);
    }
}

// Takes the zone with the most road length inside the circle. The lengths come from the last
// FindInsertionPoints, which Update runs after this, so the choice trails by at least one update.
// Equal lengths go to the lower index, and an index beyond the configured zones falls back to 0.
void AiSimBubble::UpdateZone(AiPool& pool)
{
    int32_t best = 0;
    for (int32_t z = 1; z < kZones; ++z)
        if (std::max(zoneLength[z], 0.0f) > std::max(zoneLength[best], 0.0f))
            best = z;
    if (best >= gAiConfig.nb_zones)
        best = 0;
    if (best == zoneIndex && zone)
        return;
    const bool changed = best != zoneIndex;
    zoneIndex = best;
    zone = &gAiConfig.zones[best];
    pool.templates.zone = zone;
    // The template weights depend on the zone, so they are computed again only when its index
    // changes.
    if (changed)
        pool.templates.ComputeWeights();
}

// Appends one candidate for one travel direction and returns its raw weight, or 0 when it is
// refused. FindInsertionPoints sums these returns to normalise the list, so a refused point must
// add nothing.
float AiSimBubble::AddInsertionPoint(const AiRoadPos& position, const RoadCurveRecord& piece, float t, bool entering)
{
    const AiRoadSegment* segment = position.Segment();
    if (!position.road || !segment || !segment->laneProfile)
        return 0.0f;
    const float u = std::fabs(t);
    // The flag selects the curve type: set means cubic, clear means quadratic.
    const AiVec4 point = piece.flag ? AiBubbleCubic(piece.p, u) : AiBubbleQuadratic(piece.p, u);
    if (int32_t(insertionPoints.size()) >= kMaxPoints)
        return 0.0f;
    // Keeps points of the same road and direction at least 50 m apart (2500 is 50 squared). The
    // two directions of one spot do not exclude each other.
    for (const AiInsertionPoint& other : insertionPoints)
        if (other.position.road == position.road && other.position.forward == position.forward) {
            const float dx = other.point.x - point.x, dy = other.point.y - point.y, dz = other.point.z - point.z;
            if (dx * dx + dy * dy + dz * dz < 2500.0f)
                return 0.0f;
        }
    AiInsertionPoint entry;
    entry.position = position;
    entry.entering = entering;
    entry.point = point;
    AiVec4 d = piece.flag ? AiBubbleCubicDerivative(piece.p, u) : AiBubbleQuadraticDerivative(piece.p, u);
    const float h = std::sqrt(d.x * d.x + d.z * d.z);
    // Horizontal unit vector along the piece's own parameter, the same for both travel directions.
    // It is zero when the derivative has no horizontal part, which avoids a division by zero.
    entry.tangent = h > 0.0f ? AiVec4{d.x / h, 0.0f, d.z / h, 0.0f} : AiVec4{0.0f, 0.0f, 0.0f, 0.0f};
    entry.zone = AiBubbleSegmentZone(segment);
    // One unit per lane in the travel direction, ten times that on the player's own road: two
    // lanes there weigh 20 against 2 elsewhere. A direction without lanes is still stored, with
    // weight 0.
    float weight = float(AiBubbleLanes(segment, position.forward != 0));
    if (playerRoadPos.road && playerRoadPos.road == position.road)
        weight *= 10.0f;
    entry.weight = weight;
    // Without a camera each point counts as visible, so picks that ask for a visible one still
    // work.
    entry.visibleWeight = !camera || InView(camera, point, 1.0f) ? weight : 0.0f;
    maxPointWeight = std::max(maxPointWeight, weight);
    minPointWeight = std::min(minPointWeight, weight);
    insertionPoints.push_back(entry);
    return weight;
}

// Rebuilds the whole list and the length totals from the streamed pieces. Each crossing yields a
// forward and a backward candidate, and every piece adds the length it has inside the circle, with
// or without a crossing.
void AiSimBubble::FindInsertionPoints(const std::vector<RoadCurveRecord>& pieces)
{
    insertionPoints.clear();
    maxPointWeight = 0.0f;
    minPointWeight = 1.0f;
    totalVisibleWeight = roadLengthInside = laneLengthInside = 0.0f;
    for (float& length : zoneLength)
        length = 0.0f;
    const float r2 = radius * radius;
    float sum = 0.0f;
    for (const RoadCurveRecord& piece : pieces) {
        float parameters[8];
        float inside = 0.0f;
        int32_t count = AiBezierCircleCrossings(piece.p, centre, r2, 8, parameters, &inside);
        const AiRoadPos base = AiBubblePosOfPiece(piece, 0.0f);
        if (count == 0 && base.road) {
            // A piece wholly inside at a road end whose junction straddles the circle: that
            // end is where traffic comes in.
            bool allInside = true;
            // A Bézier curve stays within the hull of its control points, so if all of them are
            // inside the circle the curve is too.
            for (const Vec4& p : piece.p)
                allInside = allInside && AiBubbleHorizontalSq(p, centre) <= r2;
            const AiRoad* road = base.road;
            const AiRoadSegment* segment = base.Segment();
            const bool first = base.segment == 0 && base.piece == 0;
            const bool last = base.segment == road->SegmentCount() - 1 && segment && base.piece == segment->LastPiece();
            if (allInside && first && road->start && road->start->AreaStraddlesCircle(centre.x, centre.z, r2))
                parameters[count++] = 0.0f;
            else if (allInside && last && road->end && road->end->AreaStraddlesCircle(centre.x, centre.z, r2))
                parameters[count++] = 1.0f;
        }
        // Uses only the last and the first crossing, last one first: three crossings give indices
        // 2 and 0, a single one gives 0. The order matters because the 50 m rule keeps whichever
        // point was added earlier.
        const int32_t order[2] = {count >= 2 ? count - 1 : -1, count >= 1 ? 0 : -1};
        for (int32_t k : order) {
            if (k < 0)
                continue;
            const float t = parameters[k];
            AiRoadPos position = AiBubblePosOfPiece(piece, t);
            if (!position.road)
                continue;
            sum += AddInsertionPoint(position, piece, t, t < 0.0f);
            AiRoadPos backward = position;
            backward.forward = 0;
            // The mirrored t describes the same spot in the other direction, while the piece's own
            // t is still passed on to evaluate the curve.
            backward.t = 1.0f - position.t;
            sum += AddInsertionPoint(backward, piece, t, t < 0.0f);
        }
        if (inside > 0.0f && base.road && base.Segment()) {
            const AiRoadSegment* segment = base.Segment();
            roadLengthInside += inside;
            // Lane metres: 100 m of road with two lanes one way and one the other add 300.
            // UpdateTraffic turns this total into a car count.
            laneLengthInside += inside * float(segment->forwardLanes + segment->backwardLanes);
            zoneLength[AiBubbleSegmentZone(segment)] += inside;
        }
    }
    // Weights that sum to nothing stay as they are (nothing to share out).
    const float k = sum > 0.0f ? 1.0f / sum : 0.0f;
    // Scales the weights to sum to 1. The visible weights take the same factor, so
    // totalVisibleWeight is the visible share of the whole.
    for (AiInsertionPoint& point : insertionPoints) {
        point.weight *= k;
        point.visibleWeight *= k;
        totalVisibleWeight += point.visibleWeight;
    }
    maxPointWeight *= k;
    minPointWeight *= k;
}

// Marks the zones that could supply a car now: the zone has a density above zero, or density is
// forced, and one of the first eight loaded templates has an entry there with a frequency above
// zero.
void AiSimBubble::ZonesWithTemplates(const AiPool& pool, bool out[kZones]) const
{
    for (int32_t z = 0; z < kZones; ++z) {
        out[z] = false;
        const AiTrafficZone& table = gAiConfig.zones[z];
        if (!(table.nb_traffic_per_lane_kilometer > 0.0f) && !pool.forceTrafficDensity)
            continue;
        const int32_t n = std::min(pool.templates.LoadedCount(), 8);
        for (int32_t i = 0; i < n && !out[z]; ++i) {
            const AiTrafficTemplate* t = pool.templates.loaded[size_t(i)];
            for (const AiTrafficZone::Entry& entry : table.entries)
                if (entry.database_id == t->carId && entry.frequency > 0.0f)
                    out[z] = true;
        }
    }
}

// Weighted random choice among the points, limited to zones with a usable template. With visible
// set it weighs only points in view. Returns false, leaving out unchanged, when no weight is left
// to draw from.
bool AiSimBubble::PickInsertionPoint(AiPool& pool, AiRoadPos& out, bool visible)
{
    if (insertionPoints.empty() || (visible && totalVisibleWeight <= 0.0f))
        return false;
    bool passes[kZones];
    ZonesWithTemplates(pool, passes);
    const bool filter = !std::all_of(passes, passes + kZones, [](bool b) { return b; });
    const auto counts = [&](const AiInsertionPoint& p) {
        return !filter || (p.zone >= 0 && p.zone < kZones && passes[p.zone]);
    };
    float total = 0.0f;
    for (const AiInsertionPoint& p : insertionPoints)
        if (counts(p))
            total += visible ? p.visibleWeight : p.weight;
    // Drawn before the test of the total, so a pick that fails there still advances the random
    // state.
    const float u = AiBubbleUniform(randomState);
    if (!(total > 0.0f))
        return false;
    const AiInsertionPoint* taken = nullptr;
    float running = 0.0f;
    // Walks from the back and takes the first point where the running sum passes u times the
    // total. With weights 0.2, 0.3, 0.5 and u = 0.6 the sums are 0.5, then 0.8, so the middle
    // point is taken. The strict comparison keeps points of weight 0 from being taken here.
    for (size_t i = insertionPoints.size(); i-- > 0 && !taken;) {
        const AiInsertionPoint& p = insertionPoints[i];
        if (!counts(p))
            continue;
        running += visible ? p.visibleWeight : p.weight;
        if (running > u * total)
            taken = &p;
    }
    // Reached when u is 1 or rounding keeps the running sum from passing the total.
    if (!taken)
        taken = &insertionPoints.front();
    out = AiBubbleDriveable(taken->position);
    return true;
}

// Candidates are chosen by their route controller, not by their kind. The lowest score goes, and
// the first one found wins a tie.
void AiSimBubble::RemoveLeastVisibleTraffic(AiPool& pool, float now, const char* reason)
{
    AiVehicle* least = nullptr;
    for (int32_t i = 0; i < pool.VehicleCount(); ++i) {
        AiVehicle* vehicle = pool.VehicleAt(i);
        if (vehicle->controllerType != AiVehicle::kControllerRoute || !vehicle->Car())
            continue;
        if (!least || vehicle->visibility < least->visibility)
            least = vehicle;
    }
    // A car in view of the first camera within half of CullingDistance3 scores at least 1.5 and is
    // never taken, so a call may remove nothing. Only an actual removal restarts the swap timer.
    if (least && least->visibility < 1.5f) {
        pool.QueueRemoval(least, reason);
        lastSwapTime = now;
    }
}

// Runs once per random interval and makes at most one request: either remove a hardly visible car
// to free a slot, or spawn one car. It waits while templates are loading or a spawn is pending.
void AiSimBubble::UpdateTraffic(AiPool& pool, float now)
{
    if (pool.templates.LoadedCount() <= 0 || pool.templates.LoadingCount() > 0 || !pool.spawnRequest.Idle())
        return;
    // On the first call, or after the clock went back, the timer starts from now and a full
    // interval must pass before the first tick.
    if (lastTick < 0.0f || lastTick > now)
        lastTick = now;
    if (!(now > lastTick + tickInterval))
        return;
    lastTick = now;
    tickInterval = spawnDelayMin + AiBubbleUniform(randomState) * (spawnDelayMax - spawnDelayMin);
    const int32_t policeCars = pool.ListCount(AiPool::kListKind + AiVehicle::kKindCop);
    float n = 0.0f;
    const bool densityMode = !gAiConfig.PoliceForceDensity && !pool.copDensityOverride;
    if (densityMode) {
        const float density = pool.forceTrafficDensity ? 4.0f : (zone ? zone->nb_traffic_per_lane_kilometer : 0.0f);
        // Cars per lane kilometre times lane metres: density 4 with 2500 lane metres gives 10
        // cars, capped by the wanted traffic count.
        n = std::min(float(pool.GetWantedTrafficCount()), density * laneLengthInside * 0.001f);
        wantedTraffic = int32_t(std::lround(n));
    } else {
        // Here missing police are added to the traffic target: 4 cops wanted, 1 present and 10
        // traffic cars wanted give 13, limited to VehicleMaxCount.
        n = float(std::clamp(pool.GetWantedCopCount() - policeCars + pool.GetWantedTrafficCount(), 0,
                             gAiConfig.VehicleMaxCount));
        wantedTraffic = int32_t(n);
    }
    wantedVisible = int32_t(std::lround(n * spawnProbability));
    // After the clock went back, the swap interval counts as just served, so a swap can follow as
    // soon as time moves on.
    if (lastSwapTime > now)
        lastSwapTime = now - gAiConfig.VisibleSwapInterval;
    const int32_t fromTemplates = pool.ListCount(AiPool::kListFromTemplate);
    const bool canSpawn = fromTemplates < gAiConfig.VehicleMaxCount && trafficCount < wantedTraffic;
    // Too few cars are in view and no slot is free, so one car is given up. The replacement comes
    // at a later tick, once the count has dropped.
    if (wantedVisible > visibleCount && !canSpawn && trafficCount >= 1 && totalVisibleWeight > 0.0f &&
        now - lastSwapTime > gAiConfig.VisibleSwapInterval) {
        RemoveLeastVisibleTraffic(pool, now, "least visible traffic, need visible");
        return;
    }
    if (!canSpawn)
        return;
    bool police = false;
    int32_t trafficKindNotTraffic = 0;
    for (int32_t i = 0; i < pool.VehicleCount(); ++i) {
        const AiVehicle* vehicle = pool.VehicleAt(i);
        if (vehicle->kind == AiVehicle::kKindTraffic && vehicle->locomotionType != AiVehicle::kLocomotionTraffic)
            ++trafficKindNotTraffic;
    }
    const int32_t m = pool.GetWantedCopCount() - trafficKindNotTraffic - policeCars;
    const int32_t d = wantedTraffic - trafficCount;
    // m is the number of police still missing, d the number of open slots. With forced police
    // density and m = 3, d = 2, every slot must go to police and no random value is drawn; in the
    // other cases PoliceSpawnProba decides.
    if (m > 0 && d > 0)
        police = densityMode || m < d ? AiBubbleUniform(pool.randomState) < gAiConfig.PoliceSpawnProba : true;
    AiRoadPos position;
    bool picked = false;
    // Police and missing visible cars try points in view first; if that fails, any point will do.
    if (wantedVisible > visibleCount || police)
        picked = PickInsertionPoint(pool, position, true);
    if (!picked)
        picked = PickInsertionPoint(pool, position, false);
    if (picked)
        pool.RequestTrafficSpawn(position, police);
}

// Finds a point behind the player (a), ahead (b) or on either side (both set), with the direction
// to drive there. A reach search from the player's road finds a junction at least radius away, and
// the list is then walked from its end for the first match. Callers must have checked gpAI.
bool AiSimBubble::PickPointAroundPlayer(AiPool& pool, AiRoadPos& out, bool a, bool b)
{
    AiRoadMap* map = AiLoadedRoadMap();
    if (insertionPoints.empty() || !playerRoadPos.road || !map)
        return false;
    AiReachSearchContext& search = gpAI->reachSearch;
    search.ReleaseResult();
    search.start.Set(playerRoadPos, 0);
    search.allowBehind = a ? 1 : 0;
    search.allowAhead = b ? 1 : 0;
    search.PrepareReach(int32_t(radius));
    const int32_t result = search.FindReach();
    const AiRouteSearchNode* node = search.LastPopped();
    // The junction is looked up before the result is released, because nodes are zeroed when they
    // go back to the pool. Ids of 0 or below, such as the virtual start and goal, give no
    // junction, and then only points on the player's road can match.
    const AiJunction* junction =
        result == 3 && node && node->nodeId > 0 ? map->GetJunction(uint64_t(node->nodeId)) : nullptr;
    search.ReleaseResult();
    if (result != 3)
        return false;
    const AiRoad* playerRoad = playerRoadPos.road;
    for (auto it = insertionPoints.rbegin(); it != insertionPoints.rend(); ++it) {
        AiRoadPos candidate = it->position;
        const AiRoad* road = candidate.road;
        if (!road)
            continue;
        if (road == playerRoad) {
            const bool both = road->start && road->end;
            // A road with only one junction is driven towards that junction; one with both follows
            // the player's direction.
            bool forward = !road->end ? false : both ? playerRoadPos.forward != 0 : true;
            AiRoadPos player = playerRoadPos, point = candidate;
            if (b && !a) {
                if (!AiRoadPos::CompareAlongRoad(&player, &point, playerRoadPos.forward != 0))
                    continue; // not ahead of the player
                // On a road open at both ends, a car ahead comes towards the player or drives with
                // them at even odds.
                if (both)
                    forward = AiBubbleNext(pool.randomState) < 0x80000000u;
            } else if (a && !b) {
                if (!AiRoadPos::CompareAlongRoad(&point, &player, playerRoadPos.forward != 0))
                    continue; // not behind the player
            }
            out = candidate.TurnedTo(forward);
            return true;
        }
        if (!a && !b) {
            out = candidate;
            return true;
        }
        // Another road counts only at the junction the search reached: behind the player the
        // car drives away from it, ahead of the player towards it.
        if (!junction || (junction != road->end && junction != road->start))
            continue;
        const bool towardsEnd = junction == road->end;
        out = candidate.TurnedTo(a ? !towardsEnd : towardsEnd);
        return true;
    }
    return false;
}

// Either adds one car to a road block, when the police manager has authorised it, or sends one
// patrol car around a wanted player. When slots are short it gives up a traffic car instead and
// leaves the spawn to a later update.
void AiSimBubble::UpdatePolice(AiPool& pool, float now)
{
    if (!gpAI)
        return;
    AiCopMng& cops = gpAI->copManager;
    const int32_t fromTemplates = pool.ListCount(AiPool::kListFromTemplate);
    const int32_t vehicleMax = gAiConfig.VehicleMaxCount;
    const auto makeRoom = [&] {
        if (pool.ListCount(AiPool::kListTrafficWithCar) >= 1)
            RemoveLeastVisibleTraffic(pool, now, "least visible traffic, need cop");
    };
    const bool roadBlockMode = cops.enabled && cops.roadBlockAuthorised && pool.GetWantedCopCount() > 0;
    if (roadBlockMode) {
        // Keeps slots for a block of three cars, less those already standing: with a limit of 20
        // and one car placed, more than 18 vehicles means making room first.
        if (fromTemplates > vehicleMax - 3 + cops.roadBlockCarCount) {
            makeRoom();
            return;
        }
        if (fromTemplates >= vehicleMax)
            return;
    } else {
        if (!cops.NeedsMorePoliceCars())
            return;
        if (fromTemplates >= vehicleMax) {
            makeRoom();
            return;
        }
    }
    CarState* player = AiLocalPlayerCar();
    if (!playerRoadPos.road || !player)
        return;
    if (!roadBlockMode) {
        // Patrol: a police car comes in around a wanted player, at once while it is chased.
        if (pool.ListCount(AiPool::kListKind + AiVehicle::kKindCop) >= pool.GetWantedCopCount())
            return;
        // A chased player draws no random value.
        if (!player->infringement.chased && !(player->infringement.IsWanted() &&
                                              AiBubbleUniform(pool.randomState) < gAiConfig.PoliceSearchSpawnProba))
            return;
        // Behind, ahead, or either side, each with equal chance.
        static constexpr bool kWays[3][2] = {{true, false}, {false, true}, {true, true}};
        const int32_t k = AiRandomInt(gpAI->randomState, 0, 2);
        AiRoadPos position;
        if (PickPointAroundPlayer(pool, position, kWays[k][0], kWays[k][1]))
            pool.RequestTrafficSpawn(position, true);
        return;
    }
    if (pool.ListCount(AiPool::kListKind + AiVehicle::kKindRoadBlock) >= gAiConfig.PoliceDamMaxCount)
        return;
    AiRoadPos position;
    float lateral = 0.0f;
    // A block already under way keeps its place; only a new one looks for a point ahead of the
    // player.
    if (cops.GetRoadBlockPosition(&position)) {
        // The block's next car stands where the police manager says; without a word, mid-road.
        if (cops.roadBlockNextLateral != AiCopMng::kNoLateral)
            lateral = cops.roadBlockNextLateral;
    } else {
        if (!PickPointAroundPlayer(pool, position, false, true))
            return;
        const AiRoadSegment* segment = position.Segment();
        const CarPhysicsRow* policeCar = GetVehicleRowSource().FindCar(AiCopMng::kPoliceCarId);
        if (segment && segment->laneProfile && policeCar) {
            // The row's width is in thousandths of the road's unit, so 1900 becomes 1.9 before the
            // two are compared.
            lateral = RoadBlockLateral(segment->laneProfile->width, float(policeCar->width) * 0.001f);
            // A block of more than one car shortens the traffic interval to its minimum.
            if (lateral != 0.0f)
                tickInterval = spawnDelayMin;
        }
        // Hands the place to the police manager, which is asked for it first when the next car of
        // the block is due.
        cops.SetRoadBlockPosition(position);
    }
    if (!position.road)
        return;
    // Leaves slots for the cars the block still needs: with a limit of 20, three needed and one
    // placed, the spawn goes ahead at 18 vehicles or fewer.
    if (fromTemplates <= cops.roadBlockCarCount - cops.roadBlockCarsNeeded + vehicleMax)
        pool.RequestRoadBlockSpawn(position, lateral);
    else
        makeRoom();
}

// Requests at most one bot per call, and only while no other spawn is pending.
void AiSimBubble::UpdateBots(AiPool& pool, float dt)
{
    CarState* player = AiLocalPlayerCar();
    if (!(dt > 0.0f) || !pool.spawnRequest.Idle() || !gpAI || !gpAI->botManager.enabled || !player ||
        !gpAI->botManager.CanSpawn(pool, gpAI->forceBotsEnabled))
        return;
    // The first bots come in around the player, the next ones at a district road within a
    // kilometre, the last ones farther off.
    const int32_t bots = AiPoolBotCount(pool), most = gAiConfig.BotMaxCount;
    AiRoadPos position;
    // With a limit of 9, bots 0 to 2 come in around the player, 3 to 5 within 1024 m and the rest
    // between 1024 and 2048 m. The test for zero matters for limits below 3, where most / 3 is 0.
    if (bots == 0 || bots < most / 3) {
        if (!PickPointAroundPlayer(pool, position, true, false) && !PickPointAroundPlayer(pool, position, false, true))
            return;
    } else {
        const AiRoadMap* map = AiLoadedRoadMap();
        const AiVec4 at = player->GetPosition();
        const bool near = bots < 2 * most / 3;
        if (!map || !AiFindBotSpawnRoad(*map, AiDistrictOfPosition(at), at, near ? 0.0f : 1024.0f,
                                        near ? 1024.0f : 2048.0f, &position))
            return;
    }
    // Bots do not come in on road segments the player has not discovered yet.
    if (!position.road ||
        SavedRoadDiscovery::IsSegmentUndiscovered(SavedRoadDiscovery::Current(), position.road->id,
                                                  uint32_t(std::max(0, position.segment))))
        return;
    // A bot must have a junction ahead of it, so on a road open at one end it is turned to face
    // that end.
    if (!(position.forward ? position.road->end : position.road->start))
        position = position.TurnedTo(position.forward == 0);
    pool.RequestBotSpawn(position);
}

// Does nothing while dt is zero or negative. The position comes first because the radius and the
// points depend on it, and visibility is scored before the spawn steps compare its counts with
// their targets.
void AiSimBubble::Update(AiPool& pool, float dt, float now)
{
    if (dt <= 0.0f || !gpCarState || !gpAI)
        return;
    Camera* active = gAiSimBubbleTestSeam.activeCamera ? gAiSimBubbleTestSeam.activeCamera()
                                                    : (gpCamera ? gpCamera->GetActiveCamera() : nullptr);
    camera = active;
    // (A second view of the renderer comes with the split views.)
    secondCamera = nullptr;
    CarState* player = AiLocalPlayerCar();
    // Velocity and the player's road position stay as well, so the radius does not change during a
    // hold.
    if (hold) {
        // The centre stays where it was.
    } else if (!player || cameraMode) {
        // Zero velocity brings the radius down to its minimum, and the empty road position stops
        // police spawns and picks around the player.
        velocity = AiVec4{0.0f, 0.0f, 0.0f, 0.0f};
        if (camera)
            centre = AiVec4{camera->world.row[3].x, camera->world.row[3].y, camera->world.row[3].z, 1.0f};
        playerRoadPos = AiRoadPos::Empty();
    } else {
        const Vec4& v = player->GetLinearVelocity();
        velocity = AiVec4{v.x, 0.0f, v.z, 0.0f};
        centre = player->GetPosition();
        centre.w = 1.0f;
        playerRoadPos = AiRoadPos::Empty();
        if (player->location.Kind() == kGameLocationRoad) {
            AiRoad* road = AiOccupantRoad(player->location.id);
            if (AiRoadPath* path = road ? AiGetRoadPath(road) : nullptr) {
                // Takes the middle of the stretch the player's location covers: from 0.2 to 0.6
                // gives fraction 0.4.
                path->PosFromFraction(0.5f * (player->location.AlongFrom() + player->location.AlongTo()), &playerRoadPos);
                playerRoadPos = playerRoadPos.TurnedTo(player->location.Forward());
            }
        }
    }
    radius = RadiusForSpeed(std::sqrt(velocity.x * velocity.x + velocity.z * velocity.z));
    UpdateZone(pool);
    UpdateVisibility(pool, now);
    // While a spawn is pending, the points and zone lengths of the last rebuild stay in use.
    if (pool.spawnRequest.Idle()) {
        std::vector<RoadCurveRecord> pieces;
        if (gAiSimBubbleTestSeam.roadPieces)
            gAiSimBubbleTestSeam.roadPieces(pieces);
        else
            AiBubbleDefaultPieces(pieces);
        FindInsertionPoints(pieces);
    }
    // Police go first. Traffic and bots each test for a pending spawn themselves, so a police
    // request still waiting holds them back.
    UpdatePolice(pool, now);
    UpdateTraffic(pool, now);
    UpdateBots(pool, dt);
}
