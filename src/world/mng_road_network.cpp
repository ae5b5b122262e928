/*
 * Draws the roads around the camera's target as flat ribbons or as lines, rebuilt by each Update.
 * The distance from eye to target picks a row of kBands, which sets how each road class is drawn,
 * how it fades and how large an area is collected. Update makes one record per collected segment,
 * counts vertices and indices, reserves one primitive for lines and one for ribbons, and has
 * BuildRecord fill them. The counting in Update and the points from RoadSegmentPoints must agree,
 * or the reserved room does not match. Draw then adds the list to the main view.
 */
#include "world/mng_road_network.h"

#include "core/matrix44.h"
#include "render/camera/camera_views.h"
#include "render/draw_list.h"
#include "render/material.h"
#include "render/render_2dm.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "world/draw_list_streams.h"
#include "world/gs_world_streaming.h"
#include "world/road_queries.h"

#include <algorithm>
#include <cmath>
#include <new>

// The three modes belong to road classes 0, 1 and 2. From row to row a class goes from ribbon to
// lines to hidden and never back, class 2 first; class 0 is still drawn in the last row. Update
// takes the first row whose upper exceeds the distance, so the rows must stay in ascending order.
const MngRoadNetwork::Band MngRoadNetwork::kBands[4] = {
    {1666.0f, 1000.0f, 600.0f, {kRibbon, kRibbon, kRibbon}, 0.6f},
    {7666.0f, 2400.0f, 1700.0f, {kRibbon, kRibbon, kLines}, 1.0f},
    {38833.0f, 28249.0f, 8212.0f, {kRibbon, kLines, kHidden}, 1.0f},
    {99999.0f, 99999.0f, 30000.0f, {kLines, kHidden, kHidden}, 1.0f},
};

// One segment to be drawn. The segment pointer leads into the collected window, so the window must
// not change until all records are built. For lines a cap is an invisible extra vertex; for
// ribbons only endCap counts and stands for two joining indices.
struct MngRoadNetwork::Record {
    Record* next = nullptr;
    const RoadMapSegment* segment = nullptr;
    uint16_t segmentIndex = 0;
    uint16_t pointsPerPiece = 0;
    uint8_t startCap = 0;
    uint8_t endCap = 0;
    uint8_t roadClass = 0;
    int32_t mode = kHidden;
};

namespace {

// Indexed by road class, then 0 for a segment that is shown and 1 for one that is not, as red,
// green, blue.
constexpr uint8_t kRoadColours[3][2][3] = {
    {{0, 0, 255}, {40, 40, 40}}, {{0, 100, 255}, {60, 60, 60}}, {{0, 200, 255}, {80, 80, 80}}};

// A zero vector comes back unchanged instead of being divided by zero; a ribbon has no width at
// such a point.
Vec4 RoadNormalised(const Vec4& v)
{
    const float length = std::sqrt(Dot3(v, v));
    return length > 0.0f ? v * (1.0f / length) : v;
}

// A point of piece p of the segment's Bezier chain at u, and the curve's derivative there.
Vec4 RoadBezierPoint(const Vec4* p, float u)
{
    float v = 1.0f - u;
    Vec4 r = p[0] * (v * v * v) + p[1] * (3.0f * u * v * v) + p[2] * (3.0f * u * u * v) + p[3] * (u * u * u);
    r.w = 1.0f;
    return r;
}

Vec4 RoadBezierDerivative(const Vec4* p, float u)
{
    float v = 1.0f - u;
    Vec4 r = (p[1] - p[0]) * (3.0f * v * v) + (p[2] - p[1]) * (6.0f * u * v) + (p[3] - p[2]) * (3.0f * u * u);
    r.w = 0.0f;
    return r;
}

// The points of a segment with their unit directions; the count is returned.
uint32_t RoadSegmentPoints(const MngRoadNetwork::Record& r, const Vec4* controlPoints, Vec4* points, Vec4* directions,
                           uint32_t room)
{
    // Yields 1 + (n - 1) * (pieceEnds - 1) points, with or without junctions, as long as room
    // allows. Seven control points give three piece ends and so two pieces; with n = 4 that makes
    // 1 + 3 + 3 = 7 points.
    const RoadMapSegment* s = r.segment;
    const int32_t pieceEnds = (s->controlPointCount + 2) / 3;
    const int32_t n = r.pointsPerPiece;
    // Only the outer ends of a whole road are moved to a junction; segments inside the road meet
    // on the curve itself.
    const bool firstOfRoad = r.segmentIndex == 0 && s->hasStartJunction;
    const bool lastOfRoad = r.segmentIndex + 1 == s->roadSegmentCount && s->hasEndJunction;
    const Vec4* pieces = controlPoints + s->firstControlPoint;
    uint32_t count = 0;
    auto put = [&](const Vec4& p, const Vec4& d) {
        if (count < room) {
            points[count] = p;
            directions[count] = RoadNormalised(d);
            ++count;
        }
    };
    const Vec4 curveStart = RoadBezierPoint(pieces, 0.0f);
    if (firstOfRoad) {
        // The junction replaces the curve's first point, and the direction leads from it to the
        // curve.
        const Vec4 junction = s->startJunction;
        put(junction, curveStart - junction);
    } else {
        put(curveStart, RoadBezierDerivative(pieces, 0.0f));
    }
    Vec4 last = curveStart;
    for (int32_t piece = 0; piece <= pieceEnds - 2; ++piece) {
        // Before an end junction the last piece gives one point less, because the junction takes
        // its place and the count stays the same. With n = 2 the last piece then adds no curve
        // point at all.
        const int32_t steps = (piece == pieceEnds - 2 && lastOfRoad) ? n - 2 : n - 1;
        // k starts at 1 because u = 0 is the point already written by the start or by the piece
        // before. With n = 4 the steps are 1/3, 2/3 and 1.
        for (int32_t k = 1; k <= steps; ++k) {
            const float t = std::min(1.0f, float(k) / float(n - 1));
            last = RoadBezierPoint(pieces + 4 * piece, t);
            put(last, RoadBezierDerivative(pieces + 4 * piece, t));
        }
    }
    if (lastOfRoad) {
        const Vec4 junction = s->endJunction;
        put(junction, junction - last);
    }
    return count;
}

} // namespace

MngRoadNetwork::MngRoadNetwork()
    : drawList(std::make_unique<DrawList>()), materialFile(std::make_unique<Render2DM>()),
      records(std::make_unique<Record[]>(kMaxRecords))
{
    // The newest manager takes over the global pointer, and the destructor clears it only if it
    // still is its own.
    gpMngRoadNetwork = this;
}

MngRoadNetwork::~MngRoadNetwork()
{
    Release();
    if (gpMngRoadNetwork == this)
        gpMngRoadNetwork = nullptr;
}

bool MngRoadNetwork::Init(EngineInstance*)
{
    DrawListFormat format;
    format.normals = 0;
    format.shortIndices = 1;
    // A list or material image that already exists is kept, so calling Init again does not
    // allocate a second one.
    if (!drawList->IsCreated() && !drawList->Create(4, kMaxVertices, kMaxIndices, true, &format, "MngRoadNetwork", true))
        return false;
    if (!materialImage) {
        materialImage = static_cast<uint8_t*>(::operator new(kMaterialBytes, std::align_val_t(16), std::nothrow));
        if (!materialImage)
            return false;
        Material* m = Render2DM::BuildInMemory(materialImage, kMaterialHashcode, 0, 0, 0, 1);
        uint8_t* bytes = reinterpret_cast<uint8_t*>(m);
        const uint8_t at[8] = {24, 25, 27, 29, 31, 32, 33, 34};
        const uint8_t values[8] = {2, 2, 3, 0, 10, 5, 6, 1};
        for (int32_t i = 0; i < 8; ++i)
            bytes[at[i]] = values[i];
        if (!materialFile->LoadBuilt(materialImage, kMaterialBytes))
            return false;
        m->bucketId = 34;
        material = m;
    }
    ready = 1;
    return true;
}

void MngRoadNetwork::Start()
{
    current = next = nullptr;
}

void MngRoadNetwork::Release()
{
    // The file was loaded from materialImage and has to let go of it before the memory is freed.
    if (materialFile->IsBound())
        materialFile->Unload();
    material = nullptr;
    ::operator delete(materialImage, std::align_val_t(16));
    materialImage = nullptr;
    if (drawList->IsCreated())
        drawList->Destroy();
    ready = 0;
}

void MngRoadNetwork::AdvanceStamp()
{
    // The stamp skips 0, which no frame uses; when it wraps every segment's stamp is cleared,
    // so a stamp left from 255 frames ago is never taken for this frame's.
    if (++stamp != 0)
        return;
    stamp = 1;
    if (gRoadQueries.clearStamps)
        gRoadQueries.clearStamps();
}

void MngRoadNetwork::Update(float, float)
{
    if (!ready)
        return;
    // Everything of the last frame is dropped before the first early return below, so without a
    // view, a road grid or a matching band the list stays empty and Draw adds nothing.
    recordCount = 0;
    drawList->Reset();
    lines = Reserved();
    ribbons = Reserved();
    band = -1;
    if (!CurrentCameraViews() || !gRoadQueries.roadGridLoaded || !gRoadQueries.roadGridLoaded())
        return;
    const CameraGame& camera = CurrentCameraViews()->mainCamera;
    const Vec4 look = camera.target - camera.position;
    dist = std::sqrt(Dot3(look, look));
    for (int32_t b = 0; b < 4 && band < 0; ++b)
        if (kBands[b].upper > dist)
            band = b;
    // The camera is farther away than the last band reaches.
    if (band < 0)
        return;
    current = &kBands[band];
    next = band < 3 ? &kBands[band + 1] : nullptr;
    far = band == 3 ? 1 : 0;

    // c is 1 up to fadeStart and falls evenly to 0 at the band's upper end. The division is
    // reached only when dist lies between the two, so it is never by zero.
    const float c = dist <= current->fadeStart ? 1.0f
                                               : 1.0f - (dist - current->fadeStart) / (current->upper - current->fadeStart);
    // Blends from nearAlpha to opaque as c falls: with nearAlpha 0.6 and c = 0.5 the result is 0.3
    // + 0.5 = 0.8, an alpha of about 204.
    const float d = c * current->nearAlpha + (1.0f - c);
    ribbonAlpha = uint8_t(std::clamp(d * 255.0f, 0.0f, 255.0f));
    for (int32_t k = 0; k < 3; ++k) {
        lineAlpha[k] = 255;
        widthFactor[k] = 1.0f;
        // Only a class whose mode changes in the next band prepares for it: lines fade out through
        // lineAlpha, and ribbons narrow through widthFactor, though never below 0.3. With
        // nearAlpha 1 and c = 0.5 the line alpha is 127 and the width is halved.
        if (dist > current->fadeStart && next && next->modes[k] != current->modes[k]) {
            lineAlpha[k] = uint8_t(std::clamp(d * c * 255.0f, 0.0f, 255.0f));
            widthFactor[k] = std::max(0.3f, c);
        }
    }
    const Vec4 centre{camera.target.x, camera.target.y, camera.target.z, 1.0f};
    windowHalfHeight = current->windowHalfHeight;
    const uint32_t width = GetManagerRenderWidth(), height = GetManagerRenderHeight();
    // The area has the picture's proportions: a half height of 900 on a 1600 by 900 picture gives
    // a half width of 1600. Without a picture size it is square.
    windowHalfWidth = windowHalfHeight * (width && height ? float(width) / float(height) : 1.0f);
    AdvanceStamp();

    const Vec4 boxMin{centre.x - windowHalfWidth, 0.0f, centre.z - windowHalfHeight, 1.0f};
    const Vec4 boxMax{centre.x + windowHalfWidth, 0.0f, centre.z + windowHalfHeight, 1.0f};
    uint8_t drawnClasses = 0;
    // Bit k stands for class k, so the modes ribbon, lines, hidden give the mask 3 and the hidden
    // class is not asked for.
    for (int32_t k = 0; k < 3; ++k)
        if (current->modes[k] != kHidden)
            drawnClasses = uint8_t(drawnClasses | (1u << k));
    window.Clear();
    if (gRoadQueries.collectWindow)
        gRoadQueries.collectWindow(boxMin, boxMax, stamp, drawnClasses, kMaxBuckets, kMaxRecords, &window);

    // Records, in bucket order.
    for (size_t i = 0; i < window.segments.size() && recordCount < kMaxRecords; ++i) {
        const RoadMapSegment& segment = window.segments[i];
        const uint8_t roadClass = segment.roadClass;
        const int32_t mode = current->modes[roadClass];
        const uint8_t density = segment.density;
        uint16_t points;
        // Denser segments get more points per piece, and lines need fewer than ribbons: density 30
        // gives 3 points as lines and 4 as a ribbon. The result is at least 2, which
        // RoadSegmentPoints needs to divide by n - 1.
        if (mode == kLines)
            points = (far || density < 20) ? 2 : density < 40 ? 3 : 4;
        else
            points = density <= 4 ? 2 : density <= 9 ? 3 : density >= 128 ? 5 : 4;
        Record& r = records[recordCount];
        r = Record();
        r.segment = &segment;
        r.segmentIndex = segment.segmentIndex;
        r.pointsPerPiece = points;
        r.roadClass = roadClass;
        r.mode = mode;
        r.endCap = 1;
        r.startCap = 1;
        if (recordCount == 0) {
            r.startCap = 0;
        } else {
            Record& previous = records[recordCount - 1];
            // A segment that continues the record before it on the same road starts where that one
            // ended, so neither side needs a cap.
            if (previous.segment->road == segment.road && previous.segmentIndex + 1 == r.segmentIndex) {
                r.startCap = 0;
                previous.endCap = 0;
            }
        }
        ++recordCount;
    }

    // Counts: records taken while they fit, chained per class; class 2 first, class 0 last.
    Record* heads[3] = {};
    Record* tails[3] = {};
    uint32_t lineVertices = 0, lineIndices = 0, ribbonVertices = 0, ribbonIndices = 0;
    totalVertices = totalIndices = 0;
    for (uint32_t i = 0; i < recordCount; ++i) {
        Record& r = records[i];
        const uint32_t pieces = uint32_t((r.segment->controlPointCount + 2) / 3);
        // The same number of points as RoadSegmentPoints yields. One piece with 4 points needs 8
        // vertices and, with an end cap, 10 indices as a ribbon; as lines with both caps it needs
        // 6 of each.
        const uint32_t m = r.pointsPerPiece + (r.pointsPerPiece - 1u) * (pieces - 2u);
        const uint32_t v = r.mode == kRibbon ? 2 * m : m + r.startCap + r.endCap;
        const uint32_t x = r.mode == kRibbon ? 2 * m + 2u * r.endCap : v;
        // The first record that does not fit ends the list, and the later ones are dropped even if
        // they are smaller.
        if (totalVertices + v > kMaxVertices || totalIndices + x > kMaxIndices) {
            recordCount = i;
            break;
        }
        totalVertices += v;
        totalIndices += x;
        (r.mode == kRibbon ? ribbonVertices : lineVertices) += v;
        (r.mode == kRibbon ? ribbonIndices : lineIndices) += x;
        r.next = nullptr;
        if (tails[r.roadClass])
            tails[r.roadClass]->next = &r;
        else
            heads[r.roadClass] = &r;
        tails[r.roadClass] = &r;
    }
    Record* first = nullptr;
    Record* last = nullptr;
    // Joins the class chains into one and passes over empty classes: without class 1, the tail of
    // class 2 leads straight to the head of class 0.
    for (int32_t k = 2; k >= 0; --k) {
        if (!heads[k])
            continue;
        if (last)
            last->next = heads[k];
        else
            first = heads[k];
        last = tails[k];
    }

    drawList->SetMaterial(material);
    Matrix44 matrix;
    const Vec4 origin = WorldOrigin();
    // Vertices hold world positions, and the matrix moves them to the current world origin.
    matrix.row[3] = {-origin.x, -origin.y, -origin.z, 1.0f};
    drawList->SetMatrix(matrix);
    // Reserves exactly the counted room and keeps the stream pointers for BuildRecord. If the
    // primitive or one of its streams is missing, primitive becomes negative and BuildRecord skips
    // the records of that kind.
    auto reserve = [&](Reserved& out, uint8_t kind, uint32_t v, uint32_t x) {
        if (!v)
            return;
        out.primitive = drawList->ReservePrimitive(kind, v, x);
        if (out.primitive < 0)
            return;
        const DrawListStreams s = GetDrawListStreams(*drawList, uint32_t(out.primitive));
        out.positions = s.positions;
        out.colours = s.colours;
        out.indices = s.indices16;
        out.vertexRoom = v;
        out.indexRoom = x;
        if (!out.positions || !out.colours || !out.indices)
            out.primitive = -1;
    };
    // Both primitives are reserved before any record is built, since the chain can mix lines and
    // ribbons.
    reserve(lines, 2, lineVertices, lineIndices);
    reserve(ribbons, 4, ribbonVertices, ribbonIndices);

    for (Record* r = first; r; r = r->next)
        BuildRecord(*r);
    // The ribbon primitive's last joining index names the vertex after its last one: it is
    // kept on the vertices written.
    if (ribbons.primitive >= 0 && ribbons.indexCount > 0 && ribbons.vertexCount > 0 &&
        ribbons.indices[ribbons.indexCount - 1] >= ribbons.vertexCount)
        ribbons.indices[ribbons.indexCount - 1] = uint16_t(ribbons.vertexCount - 1);
}

// Appends one record to the primitive of its mode; vertexCount and indexCount in Reserved are the
// write positions and carry on from record to record.
void MngRoadNetwork::BuildRecord(const Record& r)
{
    Reserved& out = r.mode == kRibbon ? ribbons : lines;
    if (out.primitive < 0)
        return;
    const bool blue = r.segment->shown;
    const uint8_t* rgb = kRoadColours[r.roadClass][blue ? 0 : 1];
    const uint8_t alpha = r.mode == kRibbon ? ribbonAlpha : lineAlpha[r.roadClass];
    // Packed as alpha, red, green, blue from the top byte down: a shown road of class 0 at full
    // alpha is 0xFF0000FF.
    const uint32_t colour = (uint32_t(alpha) << 24) | (uint32_t(rgb[0]) << 16) | (uint32_t(rgb[1]) << 8) | rgb[2];
    // Room for a segment's points, kept from record to record: two arrays of this size made
    // (and cleared) for each record of each frame took a tenth of the frame.
    constexpr uint32_t kRoomPoints = 5 * 256;
    if (pointScratch.size() < 2 * kRoomPoints)
        pointScratch.resize(2 * kRoomPoints);
    // One buffer serves both arrays, with the directions in its second half. The pointers are
    // taken after the resize, which may move the storage.
    Vec4* const points = pointScratch.data();
    Vec4* const directions = points + kRoomPoints;
    const uint32_t count = RoadSegmentPoints(r, window.controlPoints.data(), points, directions, kRoomPoints);
    if (!count)
        return;
    auto vertex = [&](const Vec4& p, uint32_t c) {
        // A vertex beyond the reserved room is dropped together with its index, so nothing is
        // written past the streams.
        if (out.vertexCount >= out.vertexRoom || out.indexCount >= out.indexRoom)
            return;
        out.positions[3 * out.vertexCount] = p.x;
        out.positions[3 * out.vertexCount + 1] = p.y;
        out.positions[3 * out.vertexCount + 2] = p.z;
        out.colours[out.vertexCount] = c;
        out.indices[out.indexCount++] = uint16_t(out.vertexCount);
        ++out.vertexCount;
    };
    // All lines share one strip. Caps repeat the end points with alpha 0, so the stretch from one
    // road to the next runs between two invisible vertices.
    if (r.mode == kLines) {
        if (r.startCap)
            vertex(points[0], 0);
        for (uint32_t i = 0; i < count; ++i)
            vertex(points[i], colour);
        if (r.endCap)
            vertex(points[count - 1], 0);
        return;
    }
    // w is the offset to each side, so the ribbon is 2 * w wide: one lane each way at full width
    // gives w = 6 and a ribbon 12 wide.
    const float w = float(r.segment->backwardLanes + r.segment->forwardLanes) * 3.0f * widthFactor[r.roadClass];
    for (uint32_t i = 0; i < count; ++i) {
        // The direction turned by a quarter in the ground plane; height is ignored, so both edges
        // lie at the height of the centre point. Direction (1, 0, 0) gives (0, 0, 1).
        const Vec4 n = RoadNormalised({-directions[i].z, 0.0f, directions[i].x, 0.0f});
        vertex(points[i] - n * w, colour);
        vertex(points[i] + n * w, colour);
    }
    // Joins this ribbon to the next in the same strip by repeating the last vertex and naming the
    // one to come. After 8 vertices the indices 7 and 8 are added and the next ribbon begins with
    // 8, so the triangles between them have no area.
    if (r.endCap && out.indexCount + 2 <= out.indexRoom && out.vertexCount > 0) {
        out.indices[out.indexCount++] = uint16_t(out.vertexCount - 1);
        out.indices[out.indexCount++] = uint16_t(out.vertexCount);
    }
}

void MngRoadNetwork::Draw()
{
    // An empty list is not added to the scene.
    if (drawList->IsCreated() && drawList->GetNumPrimitives() > 0)
        if (RenderScene* scene = GetManagerMainView())
            scene->AddDrawList(drawList.get());
}
