// The check points of the challenge being edited: their numbering along the route, the route
// table, the orientation of the start and its car start, the spot queries the movie asks
// before a placement and the validity and counters the screen shows.
#include "core/logger.h"
#include "database/gs_database.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "game/freeride/freeride_settings.h"
#include "game/instant_challenge/gm_instant_challenge.h"
#include "game/scenaric/entity/entity_check_point.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr float kEditorTwoPi = 6.28318530718f;
constexpr float kEditorPi = 3.14159265359f;

// The angle of a ground-plane direction: acos of its normalised x, mirrored for negative z.
float GroundAngle(float x, float z)
{
    const float length = std::sqrt(x * x + z * z);
    if (length <= 0.0f)
        return 0.0f;
    float angle = std::acos(std::clamp(x / length, -1.0f, 1.0f));
    if (z < 0.0f)
        angle = kEditorTwoPi - angle;
    return angle;
}

} // namespace

bool GMInstantChallenge::IsFacingAway(const Matrix44& point, const Vec4& direction)
{
    const float a = GroundAngle(-point.row[2].x, -point.row[2].z);
    const float b = GroundAngle(direction.x, direction.z);
    float d = std::fmod(b - a, kEditorTwoPi);
    if (d < -kEditorPi)
        d += kEditorTwoPi;
    else if (d >= kEditorPi)
        d -= kEditorTwoPi;
    return std::fabs(d) >= kEditorPi * 0.5f;
}

void GMInstantChallenge::FlipPoint(Matrix44& point)
{
    // Half a turn about the own up axis negates the side and forward axes.
    for (Vec4* axis : {&point.row[0], &point.row[2]}) {
        axis->x = -axis->x;
        axis->y = -axis->y;
        axis->z = -axis->z;
    }
}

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

EntityCheckPoint* GMInstantChallenge::FindPoint(int32_t number) const
{
    for (EntityCheckPoint* point : points)
        if (point && point->index == number)
            return point;
    return nullptr;
}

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
        if (number < 1 || number > kRouteRecords) {
            static bool reported = false;
            if (!reported)
                LOG_WARN("check point numbered %d left out of the route", number);
            reported = true;
            continue;
        }
        route[number - 1].used = 1;
        route[number - 1].frame = point->world;
        routeCount = std::max(routeCount, number);
    }
    if (editorMovie)
        editorMovie->SetVariableInt("/:IsFinishLine", description.gmth.value != kKindSpeed ? 1 : 0);
    RefreshChallengeState();
}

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
    if (nextKind && hooks.hasTemplate && !hooks.hasTemplate(nextKind))
        nextKind = 0;
    if (!nextKind && editorMovie)
        editorMovie->SetVariableString("/:PointType", "");
    editState = movingPoint ? 2 : 1;
}

void GMInstantChallenge::RefreshChallengeState()
{
    lastPoint = nullptr;
    for (EntityCheckPoint* point : points)
        if (point && (!lastPoint || point->index > lastPoint->index))
            lastPoint = point;
    ChooseNextTemplate();
    const bool speed = description.gmth.value == kKindSpeed;
    const bool valid = speed ? routeCount > (description.ChST.value ? 1 : 0)
                             : routeCount >= 2 && (finishPlaced || description.loop35.value);
    challengeValid = valid ? 1 : 0;
    if (!editorMovie)
        return;
    editorMovie->SetVariableString("/:IsChaValid", valid ? "1" : "0");
    editorMovie->SetVariableInt("/:IsFinishLinePosable", routeCount > 0 && !description.loop35.value ? 1 : 0);
    editorMovie->SetVariableString("/:GME_Help", " ");
    editorMovie->SetVariableInt("/:NbCheckpoints", routeCount);
    editorMovie->SetVariableInt("/:NbRadars", std::max(routeCount - 1, 0));
    editorMovie->SetVariableInt("/:IsRadar", description.ChST.value ? 1 : 0);
    editorMovie->SetVariableString("/:WhatInfos", !speed ? "check" : description.ChST.value ? "radar" : "none");
}

void GMInstantChallenge::OrientStart(EntityCheckPoint* second)
{
    EntityCheckPoint* start = FindStartPoint();
    if (!second || second->index != 2 || !start)
        return;
    // The traced path's direction joins with the route tracer; the straight line stands in.
    Vec4 direction{second->world.row[3].x - start->world.row[3].x, 0.0f,
                   second->world.row[3].z - start->world.row[3].z, 0.0f};
    if (IsFacingAway(start->world, direction)) {
        FlipPoint(start->world);
        carStart = CarStartFor(start->world);
    }
}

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
    points.push_back(point);
    route[number - 1].used = 1;
    route[number - 1].frame = point->world;
    routeCount = std::max(routeCount, number);
    gChallengeEditor.modified = 1;
    gChallengeEditor.validated = 0;
    if (point->kind == EntityCheckPoint::kKindStart) {
        carStart = CarStartFor(point->world);
        carStartPlaced = 1;
    }
    OrientStart(point);
    if (finishMode) {
        finishPlaced = 1;
        finishMode = 0;
    }
    RefreshChallengeState();
}

void GMInstantChallenge::InsertPoint(int32_t segment, EntityCheckPoint* point)
{
    if (!point || segment < 0 || segment + 1 >= routeCount || routeCount >= kRouteRecords - 1)
        return;
    for (EntityCheckPoint* p : points)
        if (p && p->index >= segment + 2)
            ++p->index;
    point->index = segment + 2;
    points.push_back(point);
    for (int32_t i = routeCount; i > segment + 1; --i)
        route[i] = route[i - 1];
    route[segment + 1].used = 1;
    route[segment + 1].frame = point->world;
    ++routeCount;
    gChallengeEditor.modified = 1;
    gChallengeEditor.validated = 0;
    OrientStart(point);
    RefreshChallengeState();
}

void GMInstantChallenge::DeletePoint(EntityCheckPoint* point)
{
    if (point && std::find(points.begin(), points.end(), point) != points.end()) {
        const bool start = point->index == 1;
        if (start && finishPlaced && routeCount == 2)
            return;
        if (start)
            carStartPlaced = 0;
        if (point == lastPoint)
            finishPlaced = 0;
        const int32_t number = point->index;
        if (number >= 1 && number <= routeCount) {
            for (int32_t i = number - 1; i + 1 < routeCount; ++i)
                route[i] = route[i + 1];
            route[routeCount - 1] = RoutePoint{};
            --routeCount;
        }
        points.erase(std::find(points.begin(), points.end(), point));
        if (hovered == point)
            hovered = nullptr;
        if (hooks.destroyPoint)
            hooks.destroyPoint(point);
        for (EntityCheckPoint* p : points)
            if (p && p->index > number)
                --p->index;
        gChallengeEditor.modified = 1;
        gChallengeEditor.validated = 0;
        EntityCheckPoint* next = FindPoint(1);
        if (start && next && next->kind != EntityCheckPoint::kKindFinish) {
            // The next point takes the start's place, with a car start of its own.
            next->kind = EntityCheckPoint::kKindStart;
            carStart = CarStartFor(next->world);
            carStartPlaced = 1;
        }
    }
    description.loop35.SetValue(0, true);
    RefreshChallengeState();
}

void GMInstantChallenge::EraseAllPoints()
{
    for (EntityCheckPoint* point : points)
        if (hooks.destroyPoint)
            hooks.destroyPoint(point);
    points.clear();
    hovered = movingPoint = lastPoint = nullptr;
    carStartPlaced = 0;
    for (RoutePoint& r : route)
        r = RoutePoint{};
    routeCount = 0;
}

bool GMInstantChallenge::CanPlaceAtCursor(bool strict) const
{
    if (!(hoverFlags & kHoverRoad))
        return false;
    if (!((editState == 1 && nextKind) || (editState == 2 && movingPoint)))
        return false;
    if ((hoverFlags & kHoverNearPoint) && hovered != movingPoint)
        return false;
    if (IsInstantChallenge() && strict && !gFreerideSettings.gmeDesigner &&
        (routeLengthKm < kInstantMinKm || routeLengthKm > kInstantMaxKm))
        return false;
    return true;
}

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
        if ((routeCount > kMaxRoutePoints - 1 || (speed && routeCount > kMaxSpeedPoints - 1)) && editState == 1)
            answer = "2";
        else if (CanPlaceAtCursor(false) && !(finishPlaced && editState != 2 && message == FlashCode("chkp")))
            answer = "1";
    }
    if (sender)
        sender->SetVariableString("/:IsSpotOK", answer);
    return true;
}

void GMInstantChallenge::PlaceInstantFinish(EntityCheckPoint* candidate)
{
    const bool inRange = routeLengthKm > kInstantMinKm && routeLengthKm < kInstantMaxKm;
    bool placed = false;
    if (FindStartPoint() && (inRange || gFreerideSettings.gmeDesigner) &&
        (hoverFlags & (kHoverRoad | kHoverNearPoint)) == kHoverRoad && candidate) {
        finishMode = 1;
        AddPoint(candidate);
        placed = true;
    }
    if (editorMovie) {
        editorMovie->SetVariableString("/:IsPointOK", placed ? "1" : "0");
        if (!placed) {
            const uint64_t id = routeLengthKm > kInstantMinKm ? kLengthTooLongText : kLengthTooShortText;
            const char* text = DatabaseText(0, id);
            editorMovie->SetVariableString("/:m_IceAvert", text ? text : "");
        }
    }
    finishPlaced = placed ? 1 : 0;
    RefreshChallengeState();
}

const char* GMInstantChallenge::DatabaseText(int32_t table, uint64_t id) const
{
    if (hooks.databaseText)
        return hooks.databaseText(table, id);
    return gpDatabase ? gpDatabase->GetString(table, id) : nullptr;
}

void GMInstantChallenge::FinaliseLastPoint()
{
    RefreshChallengeState();
    if (description.gmth.value == kKindSpeed || !lastPoint || lastPoint->index < 2)
        return;
    // The template's finish takes the point's place once points spawn from the bank; the
    // point itself turns into the finish meanwhile.
    lastPoint->kind = EntityCheckPoint::kKindFinish;
    finishPlaced = 1;
}
