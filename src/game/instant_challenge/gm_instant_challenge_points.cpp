// The check points of the challenge being edited: their numbering along the route, the route
// table, the orientation of the start and its car start, the spot queries the movie asks
// before a placement and the validity and counters the screen shows.
#include "ai/ai_road_lookup.h"
#include "ai/ai_road_map.h"
#include "ai/ai_route_request.h"
#include "ai/gs_ai.h"
#include "core/logger.h"
#include "database/gs_database.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "flash/implementation/flash_sprite.h"
#include "game/freeride/freeride_settings.h"
#include "game/instant_challenge/gm_instant_challenge.h"
#include "game/map/map_projection.h"
#include "game/scenaric/entity/entity_check_point.h"
#include "game/scenaric/scenaric_bank.h"
#include "render/camera/camera_gps.h"
#include "world/mng_sector_name.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr float kEditorTwoPi = 6.28318530718f;
constexpr float kEditorPi = 3.14159265359f;

// The angle of a ground-plane direction: acos of its normalised x, mirrored for negative z.
float GroundAngle(float x, float z)
{
    const float length = std::sqrt(x * x + z * z);
    // A zero vector has no angle and counts as pointing along +x, which also keeps the division
    // below from running on a zero length.
    if (length <= 0.0f)
        return 0.0f;
    // Rounding can push the quotient just past 1 in size, where acos gives NaN, hence the clamp.
    // The result runs from 0 to two pi: (0, 1) gives a quarter turn, and (0, -1) gives the same
    // acos, mirrored below to three quarters.
    float angle = std::acos(std::clamp(x / length, -1.0f, 1.0f));
    if (z < 0.0f)
        angle = kEditorTwoPi - angle;
    return angle;
}

Matrix44 EditorFrameMatrix(const AiFrame& frame)
{
    Matrix44 m;
    // The three axis rows get w = 0 as directions, the last row w = 1 as a position.
    for (int r = 0; r < 4; ++r)
        m.row[r] = Vec4{frame.row[r].x, frame.row[r].y, frame.row[r].z, r == 3 ? 1.0f : 0.0f};
    return m;
}

// The nearest road to a point into a route record: its position and the frame there; without
// a road the record keeps the point's own matrix.
void EditorRoadRecord(const Matrix44& at, RoutePoint& out)
{
    // The record counts as used even when the lookup below finds no road. Code that needs the road
    // therefore tests road.position.road, not this flag.
    out.used = 1;
    out.frame = at;
    // Cleared before the lookup, so that a failed one does not leave the road of the point that
    // held this record before.
    out.road = TracRoadCheckpoint{};
    AiRoadLocator locator;
    const Vec4& p = at.row[3];
    if (AiFindNearestRoadPos(AiPoint(p.x, p.y, p.z), nullptr, nullptr, false, &locator)) {
        out.road.position = locator.position;
        out.road.snappedT = locator.t;
    }
}

} // namespace

// The depth is not computed on either path: a caller that passes the pointer gets 0. The hook
// comes first, so a projection can be supplied without a map camera.
bool ProjectToMapScreen(const Vec4& point, float* x, float* y, float* depth)
{
    if (depth)
        *depth = 0.0f;
    if (gpInstantChallenge && gpInstantChallenge->hooks.project)
        return gpInstantChallenge->hooks.project(point, x, y);
    return ProjectWorldToScreen(point, nullptr, x, y);
}

// Compares the direction with the negated row 2, so a point whose row 2 runs along the route
// counts as facing away. Forward (0, 0, 1) with direction (0, 0, 1) gives angles of three quarters
// and one quarter, half a turn apart, hence true. Callers then flip the point, which leaves row 2
// pointing back against the route.
bool GMInstantChallenge::IsFacingAway(const Matrix44& point, const Vec4& direction)
{
    const float a = GroundAngle(-point.row[2].x, -point.row[2].z);
    const float b = GroundAngle(direction.x, direction.z);
    // fmod keeps the sign, so the difference lies within one turn either side of zero and a single
    // correction brings it into half a turn. Angles 6.2 and 0.1 differ by -6.1, which becomes
    // about 0.18: nearly the same heading, as it should be.
    float d = std::fmod(b - a, kEditorTwoPi);
    if (d < -kEditorPi)
        d += kEditorTwoPi;
    else if (d >= kEditorPi)
        d -= kEditorTwoPi;
    return std::fabs(d) >= kEditorPi * 0.5f;
}

// The up axis and the position stay, and negating two axes keeps the matrix a proper rotation.
// Only the matrix changes, so a caller flipping an entity's world matrix has to hand it to
// SetTransformAndNode afterwards.
void GMInstantChallenge::FlipPoint(Matrix44& point)
{
    // Half a turn about the own up axis negates the side and forward axes.
    for (Vec4* axis : {&point.row[0], &point.row[2]}) {
        axis->x = -axis->x;
        axis->y = -axis->y;
        axis->z = -axis->z;
    }
}

// Once a start is oriented its row 2 points against the route, so the car lands behind it and
// looks along the route. A start at the origin with forward (0, 0, -1) puts the car at (0, 1, -5)
// with forward (0, 0, 1). Anything that moves or flips a start must compute this again.
Matrix44 GMInstantChallenge::CarStartFor(const Matrix44& start)
{
    Matrix44 car = start;
    const Vec4& forward = start.row[2];
    car.row[3] = Vec4{start.row[3].x + 5.0f * forward.x, start.row[3].y + 5.0f * forward.y + 1.0f,
                      start.row[3].z + 5.0f * forward.z, 1.0f};
    // Half a turn about the vertical axis.
    for (int r = 0; r < 3; ++r) {
        car.row[r].x = -start.row[r].x;
        car.row[r].z = -start.row[r].z;
    }
    return car;
}

// The order of the tests matters. With the finish placed, the last point shows the finish marker
// even if its kind is still a check point. Radars are counted without the start, so the point
// numbered 2 is "p_radar_01" as a radar but "p_check_02" as a check point. The clamps hold the
// number to two digits, which keeps the name inside 16 bytes. Relies on lastPoint being current.
const char* GMInstantChallenge::PointSpriteName(const EntityCheckPoint& point, char (&out)[16]) const
{
    if (point.kind == EntityCheckPoint::kKindStart)
        std::snprintf(out, sizeof out, "p_start");
    else if (point.kind == EntityCheckPoint::kKindFinish || (finishPlaced && &point == lastPoint))
        std::snprintf(out, sizeof out, "p_finish");
    else if (point.kind == EntityCheckPoint::kKindRadar)
        std::snprintf(out, sizeof out, "p_radar_%02d", std::clamp(point.index - 1, 0, 99));
    else
        std::snprintf(out, sizeof out, "p_check_%02d", std::clamp(point.index, 0, 99));
    return out;
}

// Points are found by number because the list is not in route order: a replaced or inserted point
// goes to its end. Null when no point carries the number, as for the one before the start.
EntityCheckPoint* GMInstantChallenge::FindPoint(int32_t number) const
{
    for (EntityCheckPoint* point : points)
        if (point && point->index == number)
            return point;
    return nullptr;
}

// Builds the table from the points' own numbers, point n going into record n - 1. The count is the
// highest number accepted, so a gap in the numbering leaves an unused record inside the route, and
// of two points with the same number the later in the list keeps the record.
void GMInstantChallenge::RebuildRoute()
{
    for (RoutePoint& r : route)
        r = RoutePoint{};
    routeCount = 0;
    finishPlaced = 0;
    for (EntityCheckPoint* point : points) {
        if (!point)
            continue;
        if (point->kind == EntityCheckPoint::kKindFinish)
            finishPlaced = 1;
        // Numbers come from files the players swap: one outside the table is left out.
        const int32_t number = point->index;
        // Record indexes run from 0 to 100, so the numbers 1 to 101 fit. Anything else would write
        // outside the table. The warning is logged once per run of the program, not once per
        // point.
        if (number < 1 || number > kRouteRecords) {
            static bool reported = false;
            if (!reported)
                LOG_WARN("check point numbered %d left out of the route", number);
            reported = true;
            continue;
        }
        EditorRoadRecord(point->world, route[number - 1]);
        routeCount = std::max(routeCount, number);
    }
    // Tracing reads the records filled above and comes before the refresh, which measures the
    // route through the tracer.
    tracer.ComputeSegmentPaths(1);
    if (editorMovie)
        editorMovie->SetVariableInt("/:IsFinishLine", description.gmth.value != kKindSpeed ? 1 : 0);
    static_assert(sizeof gChallengeEditorGlobals.fileName == sizeof description.code);
    std::memcpy(gChallengeEditorGlobals.fileName, description.code, sizeof description.code);
    // The copied code may fill its whole array without a terminator, so the last byte is forced to
    // zero.
    gChallengeEditorGlobals.fileName[sizeof gChallengeEditorGlobals.fileName - 1] = 0;
    RefreshChallengeState();
}

// Settles what the next click would place, from lastPoint, the radars present and the kind of
// challenge: a start first, then check points, or radars for a speed challenge with ChST set. A
// speed challenge without it gets nothing after its start. lastPoint must be current, so
// RefreshChallengeState sets it before calling here.
void GMInstantChallenge::ChooseNextTemplate()
{
    int32_t radars = 0;
    for (const EntityCheckPoint* point : points)
        if (point && point->kind == EntityCheckPoint::kKindRadar)
            ++radars;
    nextKind = 0;
    if (!lastPoint)
        nextKind = EntityCheckPoint::kKindStart;
    else if (description.gmth.value != kKindSpeed)
        nextKind = EntityCheckPoint::kKindCheckpoint;
    else if (radars < 8 && description.ChST.value)
        nextKind = EntityCheckPoint::kKindRadar;
    // With a template bank a kind needs its template; without one (nothing loaded) the kind
    // alone tells what comes next.
    const ScenaricBank* bank = banks[1].get();
    const bool bankHolds = bank && bank->entities.GetCount() > 0;
    currentTemplate = nextKind ? FindCheckPointTemplate(nextKind) : nullptr;
    if (bankHolds && !currentTemplate)
        nextKind = 0;
    FlashPlayer* hud = GetHudMovie() ? GetHudMovie() : editorMovie;
    if (currentTemplate && nextKind) {
        // This runs on every refresh, so the preview is given the template only if it is neither
        // shown nor already waiting to be shown.
        if (preview.entity != currentTemplate && preview.pendingEntity != currentTemplate)
            preview.SetEntity(currentTemplate, hud);
    } else {
        preview.entity = preview.pendingEntity = nullptr;
        if (editorMovie)
            editorMovie->SetVariableString("/:PointType", "");
    }
    // RequestMove stores the sprite name while the state is still 1, so the name survives the
    // refresh that switches to 2. A refresh that begins in state 2 drops it, and the marker is no
    // longer drawn half transparent.
    if (editState == 2)
        movingSprite[0] = 0;
    editState = moveRequested ? 2 : 1;
    ghostAllowed = 1;
}

// Call this after any change to the points, the finish flag or the description. It finds the last
// point again, since DestroyPoint may have cleared it, then chooses the next template, judges
// validity and sends the counters to the movie.
void GMInstantChallenge::RefreshChallengeState()
{
    lastPoint = nullptr;
    for (EntityCheckPoint* point : points)
        if (point && (!lastPoint || point->index > lastPoint->index))
            lastPoint = point;
    ChooseNextTemplate();
    // Without a movie the function returns below, so the length is measured here; with one it is
    // measured further down, among the other values sent.
    if (!editorMovie)
        UpdateLength();
    const bool speed = description.gmth.value == kKindSpeed;
    // A speed challenge needs its start, plus one more point when ChST is set. The other kinds
    // need two points and an end, either a placed finish or the loop flag.
    const bool valid = speed ? routeCount > (description.ChST.value ? 1 : 0)
                             : routeCount >= 2 && (finishPlaced || description.loop35.value);
    challengeValid = valid ? 1 : 0;
    if (!editorMovie)
        return;
    editorMovie->SetVariableString("/:IsChaValid", valid ? "1" : "0");
    editorMovie->SetVariableInt("/:IsFinishLinePosable", routeCount > 0 && !description.loop35.value ? 1 : 0);
    editorMovie->SetVariableString("/:GME_Help", " ");
    editorMovie->SetVariableInt("/:NbCheckpoints", routeCount);
    // The start is not a radar, hence one less than the count, held at 0 for an empty route.
    editorMovie->SetVariableInt("/:NbRadars", std::max(routeCount - 1, 0));
    UpdateLength();
    editorMovie->SetVariableInt("/:IsRadar", description.ChST.value ? 1 : 0);
    editorMovie->SetVariableString("/:WhatInfos", !speed ? "check" : description.ChST.value ? "radar" : "none");
}

// The early exits leave `out` untouched. Callers rely on this: they fill it with the straight line
// between two points, ignore the result and keep that line when the segment is not traced. Speed
// challenges leave at the first test, so they are oriented by straight lines.
bool GMInstantChallenge::TracedDirection(int32_t segment, bool atStart, Vec4& out)
{
    if (!HasRaceHud() || segment < 0 || segment >= MngTracRoad::kSegments)
        return false;
    const AiRouteRequest& r = tracer.segments[segment];
    const AiRouteSpan* span = atStart ? r.firstSpan : r.lastSpan;
    if (r.status != AiRouteRequest::kStatusFound || !span)
        return false;
    const AiRoadPos at = AiUnpackRoutePoint(atStart ? span->start : span->end);
    if (!at.road || !at.Segment())
        return false;
    // The height is dropped because the facing test works in the ground plane.
    const AiVec4 t = at.GetTangent();
    out = Vec4{t.x, 0.0f, t.z, 0.0f};
    return out.x != 0.0f || out.z != 0.0f;
}

// AddPoint and InsertPoint call this for whatever point they placed. It acts just when that is
// point 2, the one that gives the start its direction; other numbers return at once.
void GMInstantChallenge::OrientStart(EntityCheckPoint* second)
{
    EntityCheckPoint* start = FindStartPoint();
    if (!second || second->index != 2 || !start)
        return;
    // The traced path's direction where the route leaves the start, else the straight line.
    Vec4 direction{second->world.row[3].x - start->world.row[3].x, 0.0f,
                   second->world.row[3].z - start->world.row[3].z, 0.0f};
    if (route[0].road.position.road)
        TracedDirection(0, true, direction);
    if (IsFacingAway(start->world, direction)) {
        // The flip changes the matrix in place, the next call hands it to the entity, and the car
        // start is derived last because it depends on the flipped axes.
        FlipPoint(start->world);
        start->SetTransformAndNode(start->world, true);
        carStart = CarStartFor(start->world);
        if (carStartEntity)
            carStartEntity->SetTransformAndNode(carStart, true);
    }
}

// Gives the point the number after the last one, replacing whatever number it came with. The
// record is written and the route traced before the two orientation calls, because both ask the
// tracer for the direction. For the start itself neither turns anything, as there is no point
// before it or after it.
void GMInstantChallenge::AddPoint(EntityCheckPoint* point)
{
    if (!point)
        return;
    RefreshChallengeState();
    const int32_t number = lastPoint ? lastPoint->index + 1 : 1;
    // Past the route's table nothing is placed.
    if (number > kRouteRecords - 1)
        return;
    point->index = number;
    // The point may already be listed; a second entry would be counted and drawn twice.
    if (std::find(points.begin(), points.end(), point) == points.end())
        points.push_back(point);
    SetRoutePoint(number - 1, *point);
    if (point->kind == EntityCheckPoint::kKindStart) {
        carStart = CarStartFor(point->world);
        carStartPlaced = 1;
    }
    OrientStart(point);
    OrientFromPrevious(point);
    // Finish mode lasts for one placement: the point just added counts as the finish, and the next
    // one is ordinary again.
    if (finishMode) {
        finishPlaced = 1;
        finishMode = 0;
    }
    RefreshChallengeState();
}

// Segment s joins the points numbered s + 1 and s + 2, so the new point becomes s + 2. Inserting
// on segment 0 of a three-point route turns points 2 and 3 into 3 and 4, and the new one is 2. A
// refusal changes nothing, and InsertAtCursor recognises it by the unchanged route count.
void GMInstantChallenge::InsertPoint(int32_t segment, EntityCheckPoint* point)
{
    if (!point || segment < 0 || segment + 1 >= routeCount || routeCount >= kRouteRecords - 1)
        return;
    for (EntityCheckPoint* p : points)
        if (p && p->index >= segment + 2)
            ++p->index;
    point->index = segment + 2;
    if (std::find(points.begin(), points.end(), point) == points.end())
        points.push_back(point);
    // Copies from the end backwards so that no record is overwritten before it has moved. With
    // three records and segment 0, record 2 goes to 3, then 1 to 2, and record 1 is free for the
    // new point.
    for (int32_t i = routeCount; i > segment + 1; --i)
        route[i] = route[i - 1];
    EditorRoadRecord(point->world, route[segment + 1]);
    ++routeCount;
    MarkModified();
    tracer.ComputeSegmentPaths(1);
    OrientStart(point);
    OrientFromPrevious(point);
    RefreshChallengeState();
}

// Removes the point and closes the gap in both places that hold the order: the route table and the
// numbers of the points. These two must stay in step, since records are looked up by number.
void GMInstantChallenge::DeletePoint(EntityCheckPoint* point)
{
    if (point && std::find(points.begin(), points.end(), point) != points.end()) {
        const bool start = point->index == 1;
        // With just a start and a finish, removing the start would leave a finish alone, so the
        // request is ignored.
        if (start && finishPlaced && routeCount == 2)
            return;
        if (start)
            DestroyCarStart();
        if (point == lastPoint)
            finishPlaced = 0;
        // Kept in a local because the point is gone after DestroyPoint, while the renumbering
        // still needs its number.
        const int32_t number = point->index;
        if (number >= 1 && number <= routeCount) {
            // Deleting number 2 of four moves record 2 to 1 and 3 to 2; the last record is then
            // cleared and the count becomes 3.
            for (int32_t i = number - 1; i + 1 < routeCount; ++i)
                route[i] = route[i + 1];
            route[routeCount - 1] = RoutePoint{};
            --routeCount;
        }
        DestroyPoint(point);
        for (EntityCheckPoint* p : points)
            if (p && p->index > number)
                --p->index;
        MarkModified();
        tracer.ComputeSegmentPaths(1);
        // After the renumbering the former second point is number 1. Unless it is the finish, it
        // has to become a start, or the route would have no start and no car start.
        EntityCheckPoint* next = FindPoint(1);
        if (start && next && next->kind != EntityCheckPoint::kKindFinish)
            ReplacePoint(next, EntityCheckPoint::kKindStart); // the next point starts, with a car start
    }
    description.loop35.SetValue(0, true);
    RefreshChallengeState();
}

// Clears the points, the pointers to them, the car start and the table, but neither traces nor
// refreshes. What was derived from the old route, such as nextKind or challengeValid, stays until
// RefreshChallengeState or RebuildRoute runs.
void GMInstantChallenge::EraseAllPoints()
{
    while (!points.empty())
        DestroyPoint(points.back());
    hovered = movingPoint = lastPoint = nullptr;
    moveRequested = 0;
    DestroyCarStart();
    for (RoutePoint& r : route)
        r = RoutePoint{};
    routeCount = 0;
}

// A position needs a road under the cursor, something to place or move, and no other point nearby.
// The strict form adds the route length limits for an instant challenge, lifted by the gmeDesigner
// setting.
bool GMInstantChallenge::CanPlaceAtCursor(bool strict) const
{
    if (!(hoverFlags & kHoverRoad))
        return false;
    if (!((editState == 1 && nextKind) || (editState == 2 && movingPoint)))
        return false;
    // Being close to a point is accepted when it is the one being moved, so it can be put down
    // next to its old place.
    if ((hoverFlags & kHoverNearPoint) && hovered != movingPoint)
        return false;
    if (IsInstantChallenge() && strict && !gFreerideSettings.gmeDesigner &&
        (routeLengthKm < kInstantMinKm || routeLengthKm > kInstantMaxKm))
        return false;
    return true;
}

// Answers the movie with "1" for a usable spot, "0" for a refused one and "2" for a full route.
// The question also has an effect: it sets or clears finishMode, which ConfirmPoint and
// PlaceAtCursor read afterwards, so the last query decides whether the next click places a finish.
bool GMInstantChallenge::SpotQuery(uint32_t message, FlashPlayer* sender)
{
    const char* answer = "0";
    if (message == FlashCode("fish")) {
        finishMode = 1;
        if (CanPlaceAtCursor(false) && routeCount >= 1 && editState == 1)
            answer = "1";
    } else {
        finishMode = 0;
        const bool speed = description.gmth.value == kKindSpeed;
        // The route is full at 49 points, or at 9 for a speed challenge. Moving a point adds none,
        // so the limit is tested in state 1 alone.
        if ((routeCount > kMaxRoutePoints - 1 || (speed && routeCount > kMaxSpeedPoints - 1)) && editState == 1)
            answer = "2";
        else if (CanPlaceAtCursor(false) && !(finishPlaced && editState != 2 && message == FlashCode("chkp")))
            answer = "1";
    }
    if (sender)
        sender->SetVariableString("/:IsSpotOK", answer);
    return true;
}

// Places the finish when there is a start, the length lies strictly between the limits or
// gmeDesigner is set, and the cursor is on a road away from other points. A given candidate is
// added directly; otherwise the current template is placed at the cursor.
void GMInstantChallenge::PlaceInstantFinish(EntityCheckPoint* candidate)
{
    const bool inRange = routeLengthKm > kInstantMinKm && routeLengthKm < kInstantMaxKm;
    bool placed = false;
    if (FindStartPoint() && (inRange || gFreerideSettings.gmeDesigner) &&
        (hoverFlags & (kHoverRoad | kHoverNearPoint)) == kHoverRoad) {
        if (!host)
            UNIMPLEMENTED(); // the other players hear of the finish
        if (candidate) {
            // AddPoint reads this flag to mark the new point as the finish, then resets it.
            finishMode = 1;
            AddPoint(candidate);
            placed = true;
        } else {
            placed = PlaceAtCursor(currentTemplate, nullptr) != nullptr;
        }
    }
    if (editorMovie) {
        editorMovie->SetVariableString("/:IsPointOK", placed ? "1" : "0");
        if (!placed) {
            const uint64_t id = routeLengthKm > kInstantMinKm ? kLengthTooLongText : kLengthTooShortText;
            const char* text = DatabaseText(0, id);
            editorMovie->SetVariableString("/:m_IceAvert", text ? text : "");
        }
    }
    // Written on both outcomes, so a refused placement also clears the flag. The refresh has to
    // follow, because validity depends on it.
    finishPlaced = placed ? 1 : 0;
    RefreshChallengeState();
}

// May return null, when there is no database service for instance, so callers put an empty string
// in its place.
const char* GMInstantChallenge::DatabaseText(int32_t table, uint64_t id) const
{
    if (hooks.databaseText)
        return hooks.databaseText(table, id);
    return gpDatabase ? gpDatabase->GetString(table, id) : nullptr;
}

// Turns the last point into a finish before saving. Speed challenges have none, and a route that
// is just a start is left alone. lastPoint takes ReplacePoint's result because the old entity may
// have been destroyed in the exchange.
void GMInstantChallenge::FinaliseLastPoint()
{
    RefreshChallengeState();
    if (description.gmth.value == kKindSpeed || !lastPoint || lastPoint->index < 2)
        return;
    if (lastPoint->kind != EntityCheckPoint::kKindFinish)
        lastPoint = ReplacePoint(lastPoint, EntityCheckPoint::kKindFinish);
    finishPlaced = 1;
}

// ---- placing from the templates -------------------------------------------------------------

int32_t GMInstantChallenge::TemplateKind(const EntityCheckPoint& templatePoint)
{
    return EntityCheckPoint::TemplateKind(templatePoint);
}

EntityCheckPoint* GMInstantChallenge::FindCheckPointTemplate(int32_t kind) const
{
    // The first of the kind (no secondary flag is kept on the templates).
    return EntityCheckPoint::FindTemplate(banks[1].get(), kind);
}

// An edit makes an earlier validation void, so both flags change together.
void GMInstantChallenge::MarkModified()
{
    gChallengeEditor.modified = 1;
    gChallengeEditor.validated = 0;
    if (editorMovie)
        editorMovie->GotoLabel("red", "/infos/fire", true);
}

// Writes one zero-based record and traces the route again. The count grows if needed but does not
// shrink, so rewriting the record of a moved point leaves the route's length in points unchanged.
void GMInstantChallenge::SetRoutePoint(int32_t i, const EntityCheckPoint& point)
{
    if (i < 0 || i >= kRouteRecords)
        return;
    EditorRoadRecord(point.world, route[i]);
    routeCount = std::max(routeCount, i + 1);
    MarkModified();
    tracer.ComputeSegmentPaths(1);
}

// Takes the point out of the list and out of the pointers kept here, then destroys it. The numbers
// of the other points and the route table are left as they are; closing the gap is up to the
// caller.
void GMInstantChallenge::DestroyPoint(EntityCheckPoint* point)
{
    if (!point)
        return;
    points.erase(std::remove(points.begin(), points.end(), point), points.end());
    // Destroying a point unhovers it, so nothing holds on to it.
    if (hovered == point)
        hovered = nullptr;
    if (movingPoint == point)
        movingPoint = nullptr;
    if (lastPoint == point)
        lastPoint = nullptr;
    if (hooks.destroyPoint)
        hooks.destroyPoint(point);
    else if (GetActors().Contains(point))
        MngActor::DestroyEntity(&GetActors(), point);
}

void GMInstantChallenge::DestroyCarStart()
{
    carStartPlaced = 0;
    if (carStartEntity && GetActors().Contains(carStartEntity))
        MngActor::DestroyEntity(&GetActors(), carStartEntity);
    carStartEntity = nullptr;
}

// The new point is not in the points list yet: the caller has to add it, or destroy it if it is
// refused. Its number is provisional, and AddPoint, InsertPoint, MovePointToCursor and
// ReplacePoint each set their own. Returns null without a template or when the clone is not a
// check point.
EntityCheckPoint* GMInstantChallenge::SpawnCheckPoint(const EntityCheckPoint* templatePoint, const Matrix44* matrix)
{
    if (!templatePoint)
        return nullptr;
    Entity* entity = hooks.spawn ? hooks.spawn(templatePoint) : GetActors().SpawnEntity(templatePoint);
    auto* point = dynamic_cast<EntityCheckPoint*>(entity);
    if (!point) {
        // A clone of another type is destroyed at once, since nothing would refer to it after the
        // return.
        if (entity && GetActors().Contains(entity))
            MngActor::DestroyEntity(&GetActors(), entity);
        return nullptr;
    }
    const Matrix44 at = matrix ? *matrix : cursorFrame;
    point->kind = TemplateKind(*templatePoint);
    point->SetTransformAndNode(at, true);
    point->world = at;
    point->placementFlags |= Entity::kPlacementEditor;
    if (point->kind == EntityCheckPoint::kKindStart) {
        // There is a single car start, so the one of an earlier start goes before the new one is
        // made.
        DestroyCarStart();
        carStart = CarStartFor(point->world);
        carStartPlaced = 1;
        // The last car-start entity of the template bank stands behind the start.
        const Entity* carTemplate = nullptr;
        if (const ScenaricBank* bank = banks[1].get())
            for (uint32_t i = 0; i < bank->entities.GetCount(); ++i)
                if (const Entity* e = bank->entities.GetEntity(i); e && e->record && e->TypeCode() == EntityCodeOf("CARP"))
                    carTemplate = e;
        if (carTemplate) {
            carStartEntity = hooks.spawn ? hooks.spawn(carTemplate) : GetActors().SpawnEntity(carTemplate);
            if (carStartEntity) {
                carStartEntity->SetTransformAndNode(carStart, true);
                carStartEntity->placementFlags |= Entity::kPlacementEditor;
            }
        }
        // The district's name is taken only while the challenge still has its preset name, so a
        // name that was typed or derived earlier is kept.
        if (std::strcmp(ownName, "Vevidov Evovodoz") == 0) {
            const Vec4& p = at.row[3];
            const char* district = gpMngSectorName ? gpMngSectorName->GetSectorName(p.x, p.y, p.z) : "Zazi";
            CopyInputText(ownName, district ? district : "Zazi");
        }
    }
    int32_t highest = 0;
    for (const EntityCheckPoint* p : points)
        if (p)
            highest = std::max(highest, p->index);
    point->index = highest + 1;
    return point;
}

EntityCheckPoint* GMInstantChallenge::PlaceAtCursor(const EntityCheckPoint* templatePoint, const Matrix44* matrix)
{
    if (!templatePoint)
        return nullptr;
    // When a finish already stands and finish mode is on, that finish is moved instead of a second
    // one being added.
    if (finishPlaced && finishMode) {
        // The finish follows the cursor (none numbered the route's count: nothing to move).
        EntityCheckPoint* finish = FindPoint(routeCount);
        if (!finish)
            return nullptr;
        MovePointToCursor(finish);
        // Looked up again because moving usually destroys the point and makes a new one, which
        // leaves the old pointer dangling.
        return FindPoint(routeCount);
    }
    int32_t highest = 0;
    for (const EntityCheckPoint* p : points)
        if (p)
            highest = std::max(highest, p->index);
    // Past the route's table nothing is placed.
    if (highest + 1 > kRouteRecords - 1)
        return nullptr;
    EntityCheckPoint* point = SpawnCheckPoint(templatePoint, matrix);
    if (!point)
        return nullptr;
    AddPoint(point);
    return point;
}

// Moves a point by destroying it and cloning its template at the cursor, so pointers to it are
// invalid afterwards. The number, kind and forward axis are read first for that reason. The route
// is then traced before the moved point and the start are oriented.
void GMInstantChallenge::MovePointToCursor(EntityCheckPoint* point)
{
    if (!point)
        return;
    const bool speed = description.gmth.value == kKindSpeed;
    // The start of a speed challenge without ChST has no second point to take a direction from, so
    // the direction it had is kept through the move.
    const bool keepDirection = point->kind == EntityCheckPoint::kKindStart && speed && !description.ChST.value;
    const Vec4 keptForward = point->world.row[2];
    const int32_t number = point->index;
    const int32_t kind = point->kind;
    const EntityCheckPoint* templatePoint = dynamic_cast<const EntityCheckPoint*>(point->templateEntity);
    if (!templatePoint)
        templatePoint = FindCheckPointTemplate(kind);
    EntityCheckPoint* moved = nullptr;
    if (templatePoint) {
        if (kind == EntityCheckPoint::kKindStart)
            DestroyCarStart();
        DestroyPoint(point);
        moved = SpawnCheckPoint(templatePoint, nullptr);
        if (!moved) {
            // The old point is already gone, so the table is built again from those that remain.
            RebuildRoute();
            return;
        }
        // The clone came with the template's kind and the next free number; both are set back so
        // that it takes the old point's place in the route.
        moved->kind = kind;
        moved->index = number;
        points.push_back(moved);
    } else {
        // A point without a template (made by hand) moves itself.
        moved = point;
        moved->SetTransformAndNode(cursorFrame, true);
        moved->world = cursorFrame;
        if (kind == EntityCheckPoint::kKindStart) {
            carStart = CarStartFor(moved->world);
            carStartPlaced = 1;
        }
    }
    SetRoutePoint(number - 1, *moved);
    if (EntityCheckPoint* second = FindPoint(2))
        OrientStart(second);
    if (!keepDirection) {
        // The road's frame at the new place may run either way. A negative dot product means it is
        // more than a quarter turn off the old direction: old (0, 0, 1) against new (0.6, 0, -0.8)
        // gives -0.8, so it is flipped to (-0.6, 0, 0.8).
        OrientFromPrevious(moved);
    } else if (Dot3(moved->world.row[2], keptForward) < 0.0f) {
        FlipPoint(moved->world);
        moved->SetTransformAndNode(moved->world, true);
        carStart = CarStartFor(moved->world);
        if (carStartEntity)
            carStartEntity->SetTransformAndNode(carStart, true);
    }
}

// Exchanges a point for one of another kind at the same place and number. The route record stays
// valid because the position does not change. With a template the old pointer is dead on return,
// so use the result; null means the old point is gone and nothing took its place.
EntityCheckPoint* GMInstantChallenge::ReplacePoint(EntityCheckPoint* point, int32_t kind)
{
    if (!point)
        return nullptr;
    const EntityCheckPoint* templatePoint = FindCheckPointTemplate(kind);
    if (!templatePoint) {
        // Without the bank's template the point takes the kind itself.
        point->kind = kind;
        if (kind == EntityCheckPoint::kKindStart) {
            carStart = CarStartFor(point->world);
            carStartPlaced = 1;
        }
        return point;
    }
    // Copied out because the point that owns the matrix is destroyed before the clone is placed.
    const Matrix44 at = point->world;
    const int32_t number = point->index;
    if (point->kind == EntityCheckPoint::kKindStart)
        DestroyCarStart();
    DestroyPoint(point);
    EntityCheckPoint* replaced = SpawnCheckPoint(templatePoint, &at);
    if (!replaced)
        return nullptr;
    replaced->index = number;
    points.push_back(replaced);
    return replaced;
}

// Turns a point to suit the direction in which the route arrives. Point 3 has record 2 and is
// reached by segment 1, so that segment's end is asked for. A start has no previous point and is
// left alone.
void GMInstantChallenge::OrientFromPrevious(EntityCheckPoint* point)
{
    if (!point)
        return;
    const EntityCheckPoint* previous = FindPoint(point->index - 1);
    if (!previous)
        return;
    // The traced path's direction where the route arrives here, else the straight line.
    Vec4 direction{point->world.row[3].x - previous->world.row[3].x, 0.0f,
                   point->world.row[3].z - previous->world.row[3].z, 0.0f};
    const int32_t record = point->index - 1;
    if (record >= 0 && record < kRouteRecords && route[record].road.position.road)
        TracedDirection(point->index - 2, false, direction);
    if (IsFacingAway(point->world, direction)) {
        FlipPoint(point->world);
        point->SetTransformAndNode(point->world, true);
    }
}

// An end whose road pointer is null has no junction. The position is probed by advancing the
// margin towards it; if that fails or leaves the road, the end is too close. With a margin of 15,
// a position 6 units from such an end is set on the end and then moved back 15.
bool GMInstantChallenge::KeepAwayFromDeadEnd(AiRoadPos& position, float margin, Matrix44* frame)
{
    if (!position.road)
        return false;
    // The end the position travels towards first, then the other one.
    for (const bool ahead : {true, false}) {
        // Ahead means the road's end when the position travels forward, and its start otherwise;
        // the second pass covers the opposite end.
        const bool towardEnd = (position.forward != 0) == ahead;
        if (towardEnd ? position.road->end : position.road->start)
            continue;
        AiRoadPos probe = position;
        if (probe.Advance(ahead ? margin : -margin, false) && probe.road == position.road)
            continue;
        // Closer than the margin to a road end without junction: margin away from it.
        AiRoadPos moved = position;
        // The travel direction is passed on unchanged, so the signed step below still leads away
        // from the end.
        if (towardEnd)
            moved.SetAtRoadEnd(position.road, position.forward != 0);
        else
            moved.SetAtRoadStart(position.road, position.forward != 0);
        moved.Advance(ahead ? -margin : margin, false);
        position = moved;
        AiFrame road;
        if (frame && position.GetFrame(&road, -1))
            *frame = EditorFrameMatrix(road);
        return true;
    }
    return false;
}

bool GMInstantChallenge::SnapCursorTo(const Vec4& point, float* distanceSq)
{
    AiRoadLocator locator;
    if (!AiFindNearestRoadPos(AiPoint(point.x, point.y, point.z), nullptr, distanceSq, false, &locator)) {
        // cursorFrame keeps its old value here, so readers test cursorRoad.road before they trust
        // the frame.
        cursorRoad = AiRoadPos::Empty();
        return false;
    }
    cursorRoad = locator.position;
    cursorFrame = EditorFrameMatrix(locator.frame);
    return true;
}

// Works out from the cursor what it is over. The flags and the segment start afresh, but `hovered`
// keeps its last point, so it means the point under the cursor only together with kHoverPoint.
void GMInstantChallenge::UpdateHover()
{
    hoverFlags = 0;
    routeSegment = -1;
    // The cursor counts y upwards and the screen downwards, hence 1 - y here and below.
    cursorGroundPoint = hooks.cursorGround ? hooks.cursorGround() : PickWorldPointFromScreen(cursor.x, 1.0f - cursor.y);
    float distanceSq = 0.0f;
    if (!SnapCursorTo(cursorGroundPoint, &distanceSq))
        return;
    KeepAwayFromDeadEnd(cursorRoad, 15.0f, &cursorFrame);
    // The distance is squared, so this is 100 units. Further away no flag is set, though the
    // snapped road position and frame stay available.
    if (distanceSq >= 10000.0f)
        return;
    hoverFlags |= kHoverRoad;
    const int32_t segment = tracer.FindSegmentOfPosition(cursorRoad);
    if (segment >= 0) {
        hoverFlags |= kHoverSegment;
        routeSegment = segment;
    }
    const Vec4& snap = cursorFrame.row[3];
    EntityCheckPoint* nearest = nullptr;
    float best = 1e9f;
    for (EntityCheckPoint* p : points) {
        if (!p)
            continue;
        // The nearest point is chosen in the ground plane around the snapped position, and the two
        // screen tests below look at that one alone.
        const float dx = p->world.row[3].x - snap.x, dz = p->world.row[3].z - snap.z;
        if (dx * dx + dz * dz < best) {
            best = dx * dx + dz * dz;
            nearest = p;
        }
    }
    if (!nearest)
        return;
    float px = 0.0f, py = 0.0f, sx = 0.0f, sy = 0.0f;
    const bool pointOn = ProjectToMapScreen(nearest->world.row[3], &px, &py, nullptr);
    // Squared screen distances again: within 0.07 of the snap counts as near, and within 0.04 of
    // the cursor itself, further down, as on the point. The first blocks placing, the second
    // selects.
    if (pointOn && ProjectToMapScreen(snap, &sx, &sy, nullptr) && (px - sx) * (px - sx) + (py - sy) * (py - sy) < 0.0049f)
        hoverFlags |= kHoverNearPoint;
    const float cx = cursor.x, cy = 1.0f - cursor.y;
    if (pointOn && (px - cx) * (px - cx) + (py - cy) * (py - cy) < 0.0016f) {
        hoverFlags |= kHoverPoint;
        hovered = nearest;
    }
}

void GMInstantChallenge::UpdateLength()
{
    routeLengthKm = ComputeRouteDistance(&description, &tracer) * 0.001f;
    if (editorMovie) {
        char text[32] = {};
        FormatDistance(routeLengthKm, text, sizeof text);
        editorMovie->SetVariableString("/:Length", text);
    }
}

// Carries out the click: state 1 places a new point, state 2 puts down the one picked up by
// RequestMove. A missing template leaves the route as it is.
void GMInstantChallenge::ConfirmPoint()
{
    if (editState == 1) {
        const EntityCheckPoint* templatePoint = currentTemplate;
        if (finishMode)
            templatePoint = FindCheckPointTemplate(EntityCheckPoint::kKindFinish);
        PlaceAtCursor(templatePoint, nullptr);
    } else if (editState == 2) {
        if (editorMovie)
            editorMovie->SetVariableInt("/:IsFinishLine", description.gmth.value != kKindSpeed ? 1 : 0);
        MovePointToCursor(movingPoint);
        // A point without a template moves itself and is not destroyed, so the pointer is cleared
        // here. The request must be cleared before the refresh, which would otherwise stay in
        // state 2.
        movingPoint = nullptr;
        moveRequested = 0;
    }
    RefreshChallengeState();
}

// Only picks the point up; it stays in the route until ConfirmPoint moves it. The movie's
// finish-line switch is off meanwhile and is set again there.
void GMInstantChallenge::RequestMove()
{
    if (!(hoverFlags & kHoverPoint) || !hovered)
        return;
    if (editorMovie)
        editorMovie->SetVariableInt("/:IsFinishLine", 0);
    movingPoint = hovered;
    PointSpriteName(*movingPoint, movingSprite);
    moveRequested = 1;
    RefreshChallengeState();
}

void GMInstantChallenge::InsertAtCursor()
{
    // Without a segment under the cursor or a template nothing is inserted.
    if (routeSegment < 0 || !currentTemplate)
        return;
    EntityCheckPoint* point = SpawnCheckPoint(currentTemplate, nullptr);
    if (!point)
        return;
    const int32_t before = routeCount;
    InsertPoint(routeSegment, point);
    if (routeCount == before) {
        DestroyPoint(point); // refused (past the table's records)
        RefreshChallengeState();
    }
}

// Takes back a finish that stands as point 2, leaving the start. With two records the loop does
// nothing, record 1 is cleared and the count falls to 1; then the point itself is destroyed.
void GMInstantChallenge::CancelFinish()
{
    if (IsInstantChallenge() && !host)
        UNIMPLEMENTED(); // the other players hear of it
    if (mapCamera)
        mapCamera->ZoomIn();
    finishPlaced = 0;
    if (1 < routeCount) {
        for (int32_t i = 1; i + 1 < routeCount; ++i)
            route[i] = route[i + 1];
        route[routeCount - 1] = RoutePoint{};
        --routeCount;
    }
    MarkModified();
    tracer.ComputeSegmentPaths(1);
    if (EntityCheckPoint* second = FindPoint(2))
        DestroyPoint(second);
    RefreshChallengeState();
    cursorShown = 1;
}

// ---- the cursor and the markers -------------------------------------------------------------

namespace {

// The cursor label and ghost name of a point kind ("checkpoint" the ghost unless stated).
void EditorKindNames(int32_t kind, bool speedTraps, const char*& label, const char*& ghost)
{
    ghost = "checkpoint";
    switch (kind) {
    case EntityCheckPoint::kKindStart: label = "start"; break;
    case EntityCheckPoint::kKindFinish: label = "finish"; break;
    case EntityCheckPoint::kKindCheckpoint: label = ghost = "checkpoint"; break;
    case EntityCheckPoint::kKindRadar: label = ghost = speedTraps ? "radar" : "empty"; break;
    default: label = ghost = "empty"; break;
    }
}

} // namespace

// Chooses labels and visibility but no positions, which DrawCursorAndMarkers sets from
// ghostVisible. It reads the hover flags, so UpdateHover has to run before it.
void GMInstantChallenge::UpdateCursorDisplay()
{
    if (!editorMovie)
        return;
    FlashPlayer& m = *editorMovie;
    const bool speed = description.gmth.value == kKindSpeed;
    const bool traps = description.ChST.value != 0;
    const char* deroul = "default";
    if (cursorShown) {
        if (viewState <= 1) {
            m.GotoLabel("target", "/curseur", false);
        } else if (viewState == 2) {
            // While editing, the cursor shows "on" where the strict placement test passes and no
            // finish stands yet; a point being moved may still be put down after the finish.
            const bool on = (editState == 1 || editState == 2)
                                ? CanPlaceAtCursor(true) && (!finishPlaced || editState == 2)
                                : !(hoverFlags & kHoverPoint);
            m.GotoLabel(on ? "on" : "off", "/curseur/point", false);
        }
        const char* label = "empty";
        const char* ghost = "checkpoint";
        if (editState == 1) {
            const EntityCheckPoint* shown = (hoverFlags & kHoverPoint) && hovered ? hovered : nullptr;
            EditorKindNames(shown ? shown->kind : currentTemplate ? TemplateKind(*currentTemplate) : 0, traps, label, ghost);
        } else if (editState == 2) {
            EditorKindNames(movingPoint ? movingPoint->kind : 0, traps, label, ghost);
            // A check point that serves as the finish keeps its own kind, so the label is
            // corrected while it is moved.
            if (movingPoint && movingPoint == lastPoint && movingPoint->kind == EntityCheckPoint::kKindCheckpoint &&
                finishPlaced)
                label = "finish";
        }
        m.GotoLabel(label, "/curseur", false);
        m.GotoLabel(ghost, "/curseur_ghost", false);
        m.ShowSprite("/curseur/curseur_move", editState == 2);
        if (editState != 2) {
            deroul = "default";
            if ((hoverFlags & kHoverPoint) && hovered) {
                if (hovered->kind != EntityCheckPoint::kKindStart && hovered != lastPoint && HasRaceHud() && finishPlaced)
                    deroul = routeCount == 2 ? "rollover_start_2" : "rollover_start";
                else if (hovered->kind == EntityCheckPoint::kKindStart)
                    deroul = traps ? "rollover" : speed ? "rollover_speed" : deroulLabel[0] ? deroulLabel : "default";
                else if (traps)
                    deroul = "rollover";
            } else if ((hoverFlags & (kHoverNearPoint | kHoverSegment)) == kHoverSegment) {
                deroul = finishPlaced || description.loop35.value ? "insert_alone" : "insert";
            }
        } else {
            deroul = deroulLabel[0] ? deroulLabel : "default";
        }
        // The ghost follows the snap while it lies within 100 units of the cursor's ground.
        ghostVisible = 0;
        if (viewState == 2) {
            const float dx = cursorFrame.row[3].x - cursorGroundPoint.x, dz = cursorFrame.row[3].z - cursorGroundPoint.z;
            const float d = std::sqrt(dx * dx + dz * dz);
            if (cursorRoad.road && d <= 100.0f) {
                ghostVisible = 1;
                // The ghost shrinks with distance: 75 at 0 units, 50 at 50 and 25 at 100, where it
                // disappears.
                const float scale = std::clamp(75.0f - 0.5f * d, 25.0f, 75.0f);
                m.SetSpriteProperty("/curseur_ghost/icone", kFlashPropXScale, scale);
                m.SetSpriteProperty("/curseur_ghost/icone", kFlashPropYScale, scale);
            }
        }
    } else {
        ghostVisible = 0;
        m.ShowSprite("/curseur", false);
    }
    if (!ghostVisible)
        m.ShowSprite("/curseur_ghost", false);
    m.GotoFrame(description.loop35.value ? 1 : 0, "/deroul/checkbox_loop", false);
    if (pauseOpen || !cursorShown)
        deroul = "default";
    // The label goes to the movie only when it differs from the last one sent, which deroulLabel
    // remembers between updates.
    if (std::strcmp(deroul, deroulLabel) != 0) {
        char label[sizeof deroulLabel];
        std::snprintf(label, sizeof label, "%s", deroul);
        m.GotoLabel(label, "/deroul", std::strcmp(label, "default") != 0);
        std::snprintf(deroulLabel, sizeof deroulLabel, "%s", label);
    }
}

void GMInstantChallenge::DrawCursorAndMarkers()
{
    if (!editorMovie)
        return;
    FlashPlayer& m = *editorMovie;
    if (cursorShown) {
        const float at[2] = {cursor.x, 1.0f - cursor.y};
        PlaceSpriteOnMovie(&m, "/curseur", at, nullptr, nullptr, nullptr);
        PlaceSpriteOnMovie(&m, "/deroul", at, nullptr, nullptr, nullptr);
        float snap[2];
        if (ghostVisible && ghostAllowed && ProjectToMapScreen(cursorFrame.row[3], &snap[0], &snap[1], nullptr))
            PlaceSpriteOnMovie(&m, "/curseur_ghost", snap, nullptr, nullptr, nullptr);
    }
    // Every marker hidden, then those of the points shown where they lie on the map.
    char name[40];
    // Markers are hidden by name before the visible ones are placed, so the marker of a deleted or
    // renumbered point does not stay on the map.
    const auto hide = [&m, &name](const char* format, int32_t count) {
        for (int32_t i = 1; i <= count; ++i) {
            std::snprintf(name, sizeof name, format, i);
            m.ShowSprite(name, false);
        }
    };
    hide("/p_check_%02d", 50);
    hide("/p_radar_%02d", 8);
    hide("/p_start_multi_%02d", 4);
    for (int32_t i = 1; i <= 4; ++i) {
        // Only a marker the movie holds takes its number.
        std::snprintf(name, sizeof name, "/p_start_multi_%02d", i);
        if (!m.HasSprite(name))
            continue;
        std::snprintf(name, sizeof name, "/p_start_multi_%02d:NumStart", i);
        m.SetVariableInt(name, i);
    }
    hide("/p_camp_%02d", 8);
    for (const char* sprite : {"/p_start", "/p_finish", "/p_flag", "/p_zone_center", "/loop_ic", "/sens"})
        m.ShowSprite(sprite, false);
    // Without a camera or a projection hook there are no screen positions, and the markers stay
    // hidden.
    if (!mapCamera && !hooks.project)
        return;
    const int32_t zoom = mapCamera ? mapCamera->zoomLevel : 0;
    const char* lod = zoom == 3 ? "lod" : zoom == 4 || zoom == 5 ? "off" : "lod2";
    const bool traps = description.ChST.value != 0;
    for (const EntityCheckPoint* point : points) {
        if (!point || (point->kind == EntityCheckPoint::kKindRadar && !traps))
            continue;
        float at[2];
        if (!ProjectToMapScreen(point->world.row[3], &at[0], &at[1], nullptr))
            continue;
        char sprite[16];
        PointSpriteName(*point, sprite);
        std::snprintf(name, sizeof name, "/%s", sprite);
        // The marker whose name RequestMove stored is drawn half transparent, to set the moving
        // point apart from the others.
        const float alpha = std::strcmp(sprite, movingSprite) == 0 ? 0.5f : 1.0f;
        PlaceSpriteOnMovie(&m, name, at, &alpha, nullptr, nullptr);
        m.GotoLabel(lod, name, false);
        if (description.loop35.value && point->index == description.lcpi.value)
            PlaceSpriteOnMovie(&m, "/loop_ic", at, nullptr, nullptr, nullptr);
        if (point->kind == EntityCheckPoint::kKindStart && description.gmth.value == kKindSpeed && !traps) {
            // The direction arrow: the screen angle towards 10 units ahead, as a frame.
            const Vec4& f = point->world.row[2];
            const Vec4 ahead{point->world.row[3].x + 10.0f * f.x, point->world.row[3].y + 10.0f * f.y,
                             point->world.row[3].z + 10.0f * f.z, 1.0f};
            float to[2];
            if (ProjectToMapScreen(ahead, &to[0], &to[1], nullptr)) {
                float theta = std::atan2(at[1] - to[1], to[0] - at[0]); // screen y counted upwards
                if (theta < 0.0f)
                    theta += kEditorTwoPi;
                // Maps a full turn to 99 steps. Pointing up is a quarter turn: 1.25 turns give
                // -123.75, cut to -123, so 2 - t is 125, which wraps to 25 and yields frame 74.
                // Left gives 49 and down 24.
                const int32_t t = int32_t((theta + kEditorTwoPi) * -15.756339f);
                // The remainder of a negative number is negative in C++, so adding 100 and
                // reducing again holds the frame between 0 and 99.
                const int32_t frame = 99 - (((2 - t) % 100) + 100) % 100;
                PlaceSpriteOnMovie(&m, "/sens", at, nullptr, nullptr, nullptr);
                m.GotoFrame(frame, "/sens/arrow", false);
            }
        }
    }
}
