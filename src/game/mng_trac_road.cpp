/*
 * Routes the legs between a race's checkpoints over the road network and draws them as a flat
 * ribbon for the map. ComputeSegmentPaths fills the segments and their lengths in rising order,
 * since each leg starts where the one before arrived. Update then rebuilds the draw list each
 * frame: it measures the visible area, walks the spans that touch it, collects lane points in one
 * shared buffer and turns them into triangle strips, which Draw submits. Init has to run first, as
 * Update does nothing without the list and the buffer. The map subclass decides from the game
 * mode, zoom, spot filter and selected challenge whether a route shows, and the distance functions
 * at the end read the same segment lengths.
 */
#include "game/mng_trac_road.h"

#include "ai/ai_road_map.h"
#include "ai/ai_road_path.h"
#include "database/gs_database.h"
#include "game/map/map_projection.h"
#include "game/map/mng_map_viewer.h"
#include "game/overlay_draw_list.h"
#include "game/scenaric/game_mode_description.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/mng_spots.h"
#include "game/scenaric/spots.h"
#include "krv_instance.h"
#include "player_data/gs_player_data.h"
#include "player_data/local_player_data.h"
#include "render/camera/camera_gps.h"
#include "render/camera/gs_camera.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr uint32_t kTracRoadScene = 43;

int32_t TracRoadZoom()
{
    const TracRoadTestSeam& h = GetTracRoadTestSeam();
    if (h.mapZoom)
        return h.mapZoom();
    // The map camera's zoom level; 4 without one.
    const auto* gps =
        gpCamera ? dynamic_cast<const CameraGPS*>(gpCamera->FindCamera(GSCamera::kGpsCameraId, nullptr)) : nullptr;
    // The fallback 4 gives style 3 in Update, the one with the most points.
    return gps ? gps->zoomLevel : 4;
}

float TracRoadCameraDistance()
{
    const TracRoadTestSeam& h = GetTracRoadTestSeam();
    if (h.cameraDistance)
        return h.cameraDistance();
    const auto* camera = gpCamera ? dynamic_cast<const CameraGame*>(gpCamera->GetActiveCamera()) : nullptr;
    if (!camera)
        return 665.0f;
    const Vec4 d = camera->target - camera->position;
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

int32_t TracRoadMode()
{
    const TracRoadTestSeam& h = GetTracRoadTestSeam();
    if (h.modeId)
        return h.modeId();
    return gpEngineInstance ? gpEngineInstance->GetActiveGameMode() : -1;
}

Vec4 TracRoadOriginTranslation()
{
    const TracRoadTestSeam& h = GetTracRoadTestSeam();
    Vec4 origin{};
    if (h.floatingOrigin) {
        // The hook may have written to the vector before answering false, so it is set back to
        // zero.
        if (!h.floatingOrigin(&origin))
            origin = Vec4{};
    } else {
        origin = WorldOrigin();
    }
    return origin;
}

// Vertices stay in the coordinates of the lane points and this matrix takes the floating origin
// off. A moved origin therefore needs new matrices only, not new vertices.
Matrix44 TracRoadTranslation(const Vec4& origin)
{
    Matrix44 m;
    m.row[3] = {-origin.x, -origin.y, -origin.z, 1.0f};
    return m;
}

Vec4 TracRoadUnit(const Vec4& v)
{
    const float l2 = Dot3(v, v);
    // Vectors shorter than about 0.1 (squared length 0.01), such as the step between two
    // coinciding points, give the x axis instead of a division by almost zero.
    if (l2 <= 0.01f)
        return {1.0f, 0.0f, 0.0f, 0.0f};
    const float inv = 1.0f / std::sqrt(l2);
    return {v.x * inv, v.y * inv, v.z * inv, 0.0f};
}

bool TracRoadLapSwitch(GameModeDescription* d) { return d && d->loop35.value != 0; }

} // namespace

TracRoadTestSeam& GetTracRoadTestSeam()
{
    static TracRoadTestSeam hooks;
    return hooks;
}

MngTracRoad::MngTracRoad() { gpMngTracRoad = this; }

MngTracRoad::~MngTracRoad()
{
    // The newest tracer takes the pointer over, so an older one destroyed later must not clear it.
    if (gpMngTracRoad == this)
        gpMngTracRoad = nullptr;
    for (AiRouteRequest& s : segments)
        s.Clear();
    if (drawList)
        drawList->Destroy();
}

bool MngTracRoad::Init(EngineInstance*)
{
    drawList = NewOverlayDrawList();
    drawList->Create(kMaxStrips, kMaxVertices, 0, false, "MngTracRoad");
    points = std::make_unique<Vec4[]>(kMaxPoints);
    std::fill(std::begin(segmentLength), std::end(segmentLength), 0.0f);
    return true;
}

void MngTracRoad::Release()
{
    // Both pointers are null afterwards, which Update and Draw test for, and which keeps the
    // destructor from destroying the list a second time.
    points.reset();
    if (drawList)
        drawList->Destroy();
    drawList.reset();
}

AiRoadPos MngTracRoad::CheckpointPosition(int32_t index)
{
    TracRoadCheckpoint* c = GetCheckpoint(index);
    if (!c)
        return AiRoadPos::Empty();
    c->position.t = c->snappedT;
    return c->position;
}

void MngTracRoad::ComputeSegmentPath(int32_t index, uint8_t option)
{
    if (index < 0 || index >= kSegments)
        return;
    AiRouteRequest& r = segments[index];
    // The last checkpoint's leg closes the lap. The lap start counts from 1, hence the -1: with 5
    // checkpoints and lap start 2, segment 4 runs from checkpoint 4 to checkpoint 1.
    const int32_t goalCheckpoint = index == GetCheckpointCount() - 1 ? GetLapStartCheckpoint() - 1 : index + 1;
    if (index == 0) {
        r.SetStart(CheckpointPosition(0), 0);
    } else {
        const AiRouteRequest& before = segments[index - 1];
        // Taking over the previous goal together with its arrival side joins the legs into one
        // route, so segment index - 1 must have been set up first.
        r.SetStart(before.goalPosition, before.goalArrivalSide);
    }
    r.SetGoal(CheckpointPosition(goalCheckpoint));
    r.ignoreOneWay = option;
    if (r.Search(index != 0) == AiRouteRequest::kStatusFound) {
        segmentLength[index] = float(r.length);
        r.ComputeBounds();
    }
}

void MngTracRoad::ComputeSegmentPaths(uint8_t option)
{
    const int32_t n = GetCheckpointCount();
    if (!IsActive()) {
        for (int32_t i = 0; i < std::min(n, kSegments); ++i)
            segments[i].Clear();
        return;
    }
    if (n < 1)
        return;
    // The segments beyond the 101 the tracer holds are never routed: a longer course keeps
    // its first 100 legs (and no lap segment).
    for (int32_t i = 0; i <= LastOpenSegment(n); ++i)
        ComputeSegmentPath(i, option);
    // The lap leg comes last because it starts from the goal of segment n - 2. It has room only up
    // to 101 checkpoints.
    if (IsLapRace() && LapSegmentFits(n))
        ComputeSegmentPath(n - 1, option);
}

void MngTracRoad::PrepareSegmentRoadPaths(int32_t index)
{
    if (index < 0 || index >= kSegments || segments[index].status != AiRouteRequest::kStatusFound)
        return;
    const AiRouteRequest& r = segments[index];
    for (const AiRouteSpan* s = r.firstSpan; s; s = s->next) {
        // Only roads the route passes between its first and last span are prepared, so a route of
        // one or two spans does nothing here. The returned path is dropped; the call is made for
        // its effect alone.
        if (s == r.firstSpan || s == r.lastSpan)
            continue;
        if (AiRoad* road = AiUnpackRoutePoint(s->start).road)
            AiGetRoadPath(road);
    }
}

int32_t MngTracRoad::FindSegmentOfPosition(const AiRoadPos& q)
{
    const int32_t n = GetCheckpointCount();
    for (int32_t i = 0; i <= LastOpenSegment(n); ++i) {
        AiRouteRequest& r = segments[i];
        if (!r.firstSpan)
            continue;
        // CompareAlongRoad takes pointers to non-const positions, so it is given copies and the
        // stored request and the caller's q stay as they are.
        AiRoadPos s = r.startPosition, g = r.goalPosition, qs = q, qg = q;
        if (q.road && q.road == s.road) {
            if (!AiRoadPos::CompareAlongRoad(&s, &qs, qs.forward != 0))
                continue;
            if (!(q.road == g.road && AiRoadPos::CompareAlongRoad(&qg, &g, qg.forward != 0)))
                return i;
            continue;
        }
        if (q.road && q.road == g.road) {
            if (!AiRoadPos::CompareAlongRoad(&qg, &g, qg.forward != 0))
                return i;
            continue;
        }
        // On a road that holds neither end of the leg, sharing the road with the start of a span
        // is enough; the place along it is not compared. The lowest matching leg wins.
        for (const AiRouteSpan* span = r.firstSpan; span; span = span->next)
            if (q.road && AiUnpackRoutePoint(span->start).road == q.road)
                return i;
    }
    return -1;
}

void MngTracRoad::Update(float, float)
{
    if (!drawList || !points)
        return;
    // Emptied before the IsActive test, so that a tracer that has just gone inactive does not
    // leave last frame's ribbon in the list.
    drawList->Reset();
    alpha = 255;
    const int32_t zoom = TracRoadZoom();
    // Zoom 2 gives the coarsest style 1, zoom 3 gives style 2 and all other levels style 3. Style
    // 1 thins out the road points; 2 and 3 differ only in the points of the junction curves.
    style = zoom == 2 ? 1 : zoom == 3 ? 2 : 3;
    const float d = TracRoadCameraDistance() - 665.0f;
    // Width grows evenly from 15 at camera distance 665 to 150 at 15000, and height from 2 to 261,
    // so the ribbon stays readable from afar. Halfway, at 7832.5, they are 82.5 and 131.5.
    ribbonWidth = std::clamp(d * 135.0f / 14335.0f + 15.0f, 15.0f, 150.0f);
    ribbonHeight = std::clamp(d * 259.0f / 14335.0f + 2.0f, 2.0f, 261.0f);
    stripCount = vertexTotal = 0;
    if (!IsActive())
        return;
    // The box starts inside out so that the first picked corner replaces all four limits. Index 0
    // is world x and index 1 world z.
    viewMin[0] = viewMin[1] = 999999.0f;
    viewMax[0] = viewMax[1] = -999999.0f;
    static const float kCorners[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    const TracRoadTestSeam& h = GetTracRoadTestSeam();
    for (const auto& c : kCorners) {
        const Vec4 p = h.pickWorldPoint ? h.pickWorldPoint(c[0], c[1]) : PickWorldPointFromScreen(c[0], c[1]);
        viewMin[0] = std::min(viewMin[0], p.x);
        viewMin[1] = std::min(viewMin[1], p.z);
        viewMax[0] = std::max(viewMax[0], p.x);
        viewMax[1] = std::max(viewMax[1], p.z);
    }
    const int32_t n = GetCheckpointCount();
    if (n < 1)
        return;
    for (int32_t i = 0; i <= LastOpenSegment(n); ++i)
        DrawSegment(i);
    if (IsLapRace() && LapSegmentFits(n))
        DrawSegment(n - 1);
}

void MngTracRoad::DrawSegment(int32_t index)
{
    const AiRouteRequest& r = segments[index];
    if (r.status != AiRouteRequest::kStatusFound)
        return;
    for (const AiRouteSpan* s = r.firstSpan; s; s = s->next) {
        // Spans whose bounds miss the view box are skipped, together with the curve that leads
        // from them to the next span.
        if (s->minX > viewMax[0] || s->minZ > viewMax[1] || viewMin[0] > s->maxX || viewMin[1] > s->maxZ)
            continue;
        const AiRoadPos a = AiUnpackRoutePoint(s->start), b = AiUnpackRoutePoint(s->end);
        DrawRoadPiece(a, b);
        if (s->next)
            DrawJunctionCurve(b, AiUnpackRoutePoint(s->next->start));
    }
}

void MngTracRoad::AddWalkPoint(const AiRoadPos& p, const AiRoadPos& b)
{
    if (pointCount >= kMaxPoints)
        return;
    AiRoadPos end = p;
    end.t = 1.0f;
    // b lies between p and the end of p's piece: this call adds nothing.
    if (p.IsBehind(b) && !end.IsBehind(b) && p.t < 1.0f)
        return;
    // Adds the far end of the piece while that is still behind b, otherwise b itself, so the
    // ribbon stops at b and does not run on to the end of the piece.
    points[size_t(pointCount++)] = end.IsBehind(b) ? end.GetLanePoint(-1) : b.GetLanePoint(-1);
}

void MngTracRoad::DrawRoadPiece(const AiRoadPos& a, const AiRoadPos& b)
{
    if (!a.road || !b.road)
        return;
    pointCount = 0;
    points[size_t(pointCount++)] = a.GetLanePoint(-1);
    AiRoadPos p = a;
    // The point of a is already stored, so the walk goes on from the end of its piece.
    p.t = 1.0f;
    AddWalkPoint(p, b);
    while (p.IsBehind(b) && !p.IsOnLastPiece()) {
        // Style 1 keeps one point per road segment: it steps out of a finished segment, then runs
        // through the next one to its last piece. The inner loop needs no body because StepPiece
        // itself moves p.
        if (style == 1) {
            if (p.IsOnSegmentLastPiece() && !p.StepPiece(false))
                break;
            while (!p.IsOnSegmentLastPiece() && p.StepPiece(false)) {
            }
        } else if (!p.StepPiece(false)) {
            break;
        }
        AddWalkPoint(p, b);
        // DrawRibbon refuses a full buffer of 400 points as well, so walking on would gain
        // nothing.
        if (pointCount >= kMaxPoints)
            return; // the piece is dropped
    }
    if (pointCount >= 2) {
        // The road's own tangents at both ends replace the direction between neighbouring points,
        // so the ribbon's end edges lie square to the road.
        const Vec4 ta = a.GetTangent(), tb = b.GetTangent();
        DrawRibbon(pointCount, &ta, &tb);
    }
}

void MngTracRoad::DrawJunctionCurve(const AiRoadPos& b, const AiRoadPos& c)
{
    if (!b.road || !c.road)
        return;
    const Vec4 pb = b.GetLanePoint(-1), pc = c.GetLanePoint(-1);
    const Vec4 tb = b.GetTangent(), tc = c.GetTangent();
    const Vec4 d = pc - pb;
    // Half the gap between the two spans is the length of both Bezier handles; a gap of 20 units
    // gives handles of 10.
    const float e = std::sqrt(Dot3(d, d)) * 0.5f;
    const Vec4 p1 = pb - tb * e, p2 = pc - tc * e;
    const int32_t k = style == 1 ? 3 : style == 2 ? 4 : 5;
    for (int32_t i = 0; i < k; ++i) {
        // u runs evenly from 0 to 1 with both ends included. With k = 3 the middle point has u =
        // 0.5 and weighs the four control points 1/8, 3/8, 3/8 and 1/8. k is at least 3, so the
        // divisor is never zero.
        const float u = float(i) / float(k - 1), v = 1.0f - u;
        Vec4 q = pb * (v * v * v) + p1 * (3 * v * v * u) + p2 * (3 * v * u * u) + pc * (u * u * u);
        q.w = 1.0f;
        // Overwrites the buffer DrawRoadPiece used; its points have already gone into the draw
        // list by now.
        points[size_t(i)] = q;
    }
    pointCount = k;
    const Vec4 start = -tb;
    DrawRibbon(k, &start, &tc);
}

void MngTracRoad::DrawRibbon(int32_t m, const Vec4* startDirection, const Vec4* endDirection)
{
    // Counted before the test, so a refused ribbon still uses up the budget, and once a total is
    // over its limit the later ribbons of this frame are refused too. Ribbons of 50 points cost
    // 100 vertices each: 45 of them just fit into 4500.
    stripCount += 1;
    vertexTotal += 2u * uint32_t(m);
    if (stripCount > kMaxStrips || vertexTotal > kMaxVertices || m < 2 || m >= kMaxPoints)
        return;
    drawList->SetMatrix(TracRoadTranslation(TracRoadOriginTranslation()));
    drawList->SetMaterial(nullptr);
    if (!drawList->Begin(OverlayDrawList::kTriangleStrip, 2u * uint32_t(m)))
        return;
    // Alpha fills the top byte, so 255 gives 0xffff3232.
    drawList->SetColor(uint32_t(alpha) << 24 | 0xff3232u);
    // Inner points take the direction from the point before to the point after, which spreads a
    // bend over both of its sides; the ends use the given direction or their one neighbour.
    for (int32_t i = 0; i < m; ++i) {
        Vec4 dir;
        if (i == 0 && startDirection)
            dir = *startDirection;
        else if (i == m - 1 && endDirection)
            dir = *endDirection;
        else if (i == 0)
            dir = points[1] - points[0];
        else if (i == m - 1)
            dir = points[size_t(i)] - points[size_t(i - 1)];
        else
            dir = points[size_t(i + 1)] - points[size_t(i - 1)];
        dir = TracRoadUnit(dir);
        // The direction turned a quarter in the ground plane. For (1, 0, 0) it is (0, 0, -1), so
        // with a width of 20 the two vertices lie at z + 10 and z - 10.
        const Vec4 side{dir.z, 0.0f, -dir.x, 0.0f};
        const Vec4& p = points[size_t(i)];
        const float half = ribbonWidth * 0.5f;
        drawList->Vertex(p.x - side.x * half, p.y + ribbonHeight, p.z - side.z * half);
        drawList->Vertex(p.x + side.x * half, p.y + ribbonHeight, p.z + side.z * half);
    }
    drawList->End();
}

void MngTracRoad::Draw()
{
    if (!drawList)
        return;
    // In lobby mode the list is built by Update as usual but handed over only while the lobby map
    // is open.
    if (TracRoadMode() == MngTracRoadMap::kLobbyMode && !(gpScenaric && gpScenaric->lobbyMapOpen))
        return;
    const TracRoadTestSeam& h = GetTracRoadTestSeam();
    DrawList* list = drawList->GetDrawList();
    if (h.submit) {
        h.submit(list);
        return;
    }
    if (list)
        if (RenderScene* scene = GetManagerScene(kTracRoadScene))
            scene->AddDrawList(list);
}

void MngTracRoad::OnOriginShift(const Vec4*, const Vec4*, const Vec4* newOrigin)
{
    // Moves the strips already built to the new origin between two updates. The matrix is made
    // from the absolute origin, so neither the shift nor the old origin is needed.
    if (drawList && drawList->IsCreated() && newOrigin)
        drawList->SetAllMatrices(TracRoadTranslation(*newOrigin));
}

// ---- the map screens' tracer

TracRoadCheckpoint* MngTracRoadMap::GetCheckpoint(int32_t index)
{
    // Null outside the array; CheckpointPosition turns that into an empty road position.
    return index >= 0 && index < kMaxCheckpoints ? &checkpoints[index] : nullptr;
}

namespace {

// What the map tracer reads of the spot filter and the spot manager, unless its source says.
bool TracMapChallengesShown(const MngTracRoadMap& t)
{
    if (t.source.challengesShown)
        return t.source.challengesShown();
    return (gSpotFilter.menu & SpotFilterBlock::kCategoryChallenge) != 0;
}

// A challenge spot whose editor file the spot manager has loaded, with its sub-kind.
bool TracMapLoadedChallenge(const MngTracRoadMap& t, int32_t* subKind)
{
    if (t.source.loadedChallenge)
        return t.source.loadedChallenge(subKind);
    const MngSpots* s = t.spots;
    constexpr uint8_t kBoth = MngSpots::kInfoLoading | MngSpots::kInfoLoaded;
    // Both state bits must be set; one alone does not count as loaded. On this path subKind is
    // written only when the answer is true.
    if (!s || (s->infoState & kBoth) != kBoth || !s->current || !s->current->spot ||
        SpotData::Kind(s->current->spot) != SpotData::kChallenge)
        return false;
    *subKind = SpotData::SubKind(s->current->spot);
    return true;
}

// The current item is an instant challenge (bit 0x10 of its challenge bits).
bool TracMapInstantChallenge(const MngTracRoadMap& t)
{
    if (t.source.instantChallenge)
        return t.source.instantChallenge();
    return t.spots && t.spots->current && (t.spots->current->filter.challengeBits & 0x10u) != 0;
}

GameModeDescription* TracMapDescription(MngTracRoadMap& t)
{
    if (t.source.description)
        return t.source.description();
    return t.spots ? &t.spots->description : nullptr;
}

} // namespace

bool MngTracRoadMap::IsActive()
{
    // In the lobby the route shows while its map viewer is closed (its plain state 0).
    if (TracRoadMode() == kLobbyMode)
        return source.lobbyMapPlain ? source.lobbyMapPlain()
                                    : gpMapViewer && gpMapViewer->state == MngMapViewer::kClosed;
    // Outside the lobby either a spot manager or the challengesShown hook must be there to answer
    // the questions below.
    if (!spots && !source.challengesShown)
        return false;
    if (TracRoadZoom() == 1)
        return false;
    if (!TracMapChallengesShown(*this))
        return false;
    int32_t subKind = 0;
    // A loaded challenge decides alone, by the high four bits of its sub-kind: 0x12 gives 1 and
    // hides the route, 0x23 gives 2 and shows it. The instant challenge is asked only when none is
    // loaded.
    if (TracMapLoadedChallenge(*this, &subKind))
        return (subKind >> 4 & 0xF) != 1;
    return TracMapInstantChallenge(*this);
}

bool MngTracRoadMap::IsLapRace()
{
    // Outside the lobby an instant challenge is never a lap race, whatever the description says;
    // in the lobby the description alone decides.
    if (TracRoadMode() != kLobbyMode && TracMapInstantChallenge(*this))
        return false;
    return TracRoadLapSwitch(TracMapDescription(*this));
}

int32_t MngTracRoadMap::GetLapStartCheckpoint()
{
    GameModeDescription* d = TracMapDescription(*this);
    // The default 1 makes a lap close on checkpoint 0.
    return d ? d->lcpi.value : 1;
}

// ---- distances

float ComputeRouteDistance(GameModeDescription* description, MngTracRoad* tracer)
{
    if (!description || !tracer)
        return 0.0f;
    const bool lap = TracRoadLapSwitch(description);
    const int32_t s = description->lcpi.value;
    // NbIA stands in as the number of laps when nblp is zero.
    const int32_t laps = description->nblp.value != 0 ? description->nblp.value : description->NbIA.value;
    const int32_t n = tracer->GetCheckpointCount();
    // Only the segments the tracer routes count: the first 101 legs at most.
    const int32_t last = MngTracRoad::LastOpenSegment(n);
    if (lap) {
        if (n < 1)
            return 0.0f;
        float approach = 0.0f, lapLength = 0.0f;
        for (int32_t i = 0; i < n && i < MngTracRoad::kSegments; ++i) {
            const bool routed = i <= last || (i == n - 1 && MngTracRoad::LapSegmentFits(n));
            if (!routed)
                continue;
            (i < s - 1 ? approach : lapLength) += tracer->segmentLength[i];
        }
        // The legs before the lap start count once, the rest once per lap. With lap start 2, legs
        // of 100, 200, 300 and 400 and 3 laps, this is 3 * 900 + 100 = 2800.
        return float(laps) * lapLength + approach;
    }
    if (n < 2)
        return 0.0f;
    float sum = 0.0f;
    for (int32_t i = 0; i <= last; ++i)
        sum += tracer->segmentLength[i];
    return sum;
}

void FormatDistance(float kilometres, char* out, size_t size)
{
    // The input is in kilometres whatever the setting, so a result of ComputeRouteDistance has to
    // be divided by 1000 first.
    const TracRoadTestSeam& h = GetTracRoadTestSeam();
    const int32_t unit = h.unitSetting ? h.unitSetting()
                                       : (gpPlayerData ? gpPlayerData->GetCommonData().imperialUnits : 0);
    const bool imperial = unit == 1;
    const uint64_t text = imperial ? MngTracRoad::kMileText : MngTracRoad::kKilometreText;
    const char* name = h.databaseText ? h.databaseText(text) : (gpDatabase ? gpDatabase->GetString(0, text) : nullptr);
    // Under the imperial setting 10 km print as 6.2. A missing unit text leaves the number and a
    // space, and snprintf cuts the result to the given size.
    std::snprintf(out, size, "%.1f %s", double(imperial ? kilometres * 0.621504f : kilometres), name ? name : "");
}
