/*
 * Carries a boat and the steady camera along one spline path. Init reads the tour bank into
 * entries, Start chooses one and takes over the camera, and Update spawns the boat if needed,
 * places it and advances the path parameter. Boat and camera both take their place from the path
 * frame at that parameter, which is held at the last key's time. Stop gives the camera back;
 * Release drops the bank together with the pointers into it.
 */
#include "game/freeride/gm_boat_tour.h"

#include "core/logger.h"
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/entity/entity_population.h"
#include "platform/file_system.h"
#include "render/camera/camera_steady_cam.h"
#include "render/camera/gs_camera.h"
#include "world/gs_world.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kBoatTourPi = 3.1415927f;
constexpr float kBoatTourTwoPi = 6.2831855f;

Vec4 BoatTourCross(const Vec4& a, const Vec4& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

// The segment of the path holding t and the local parameter there, held at both ends.
SplineParameter BoatTourLocate(const TcbSpline& path, float t)
{
    SplineParameter at;
    const int32_t count = path.SegmentCount();
    if (count <= 0) {
        // Segment -1 marks a path without segments; BoatTourFrame answers it with a default
        // matrix.
        at.segment = -1;
        return at;
    }
    // Written as a negation so that a NaN parameter also ends at the path's start.
    if (!(t > path.Segment(0).startTime))
        return at;
    const int32_t last = count - 1;
    if (t >= path.Segment(last).endTime) {
        at.segment = last;
        at.s = 1.0f;
        return at;
    }
    // A t equal to a segment's end belongs to the next one. With segments 0 to 10 and 10 to 25, t
    // = 10 gives segment 1 at s = 0, and t = 17.5 gives s = 0.5.
    while (at.segment < last && !(path.Segment(at.segment).endTime > t))
        ++at.segment;
    const TcbSegment& segment = path.Segment(at.segment);
    at.s = (t - segment.startTime) * segment.inverseDuration;
    return at;
}

} // namespace

Matrix44 BoatTourFrame(const TcbSpline& path, float t)
{
    Matrix44 frame;
    const SplineParameter at = BoatTourLocate(path, t);
    if (at.segment < 0)
        return frame;
    const Vec4 position = path.PointAt(at.segment, at.s);
    const Vec4 tangent = path.TangentAt(at.segment, at.s);
    const float length = std::sqrt(tangent.x * tangent.x + tangent.y * tangent.y + tangent.z * tangent.z);
    Vec4 forward{};
    if (length > 0.0f)
        forward = {-tangent.x / length, -tangent.y / length, -tangent.z / length, 0.0f};
    const Vec4 up{0.0f, 1.0f, 0.0f, 0.0f};
    // For a tangent (0, 0, -5), forward is (0, 0, 1), this row (1, 0, 0) and the next (0, 1, 0).
    // On a slope this row is shorter than 1, as it is not normalised.
    frame.row[0] = BoatTourCross(up, forward);
    frame.row[1] = BoatTourCross(forward, frame.row[0]);
    frame.row[2] = forward;
    frame.row[3] = position;
    return frame;
}

SteadyCameraAim ComputeSteadyCameraAim(const Matrix44& anchor, const Matrix44& frame)
{
    // The anchor is local to the path frame, so it is the left factor.
    const Matrix44 placed = MatrixMultiply(anchor, frame);
    SteadyCameraAim aim;
    aim.position = placed.row[3];
    const Vec4& a = placed.row[0];
    const Vec4& z = placed.row[2];
    // The rows are not normalised: rounding can carry the cosine past 1, and acos would
    // give no heading at all.
    aim.heading = std::acos(std::clamp(-a.z, -1.0f, 1.0f));
    // acos covers only 0 to pi; the sign of row 2's z picks the other half turn. An identity
    // matrix gives acos(0) = pi/2, then 2 pi - pi/2, about 4.71.
    if (-z.z < 0.0f)
        aim.heading = kBoatTourTwoPi - aim.heading;
    return aim;
}

GMBoatTour::GMBoatTour()
{
    SetFadeFlags(kFadeFlags);
}

GMBoatTour::~GMBoatTour() = default;

bool GMBoatTour::Init(EngineInstance* instance)
{
    GameModeWorldBase::Init(instance);
    // The tour bank is the system's own scenario bank, read from the working folder; none
    // ships with the install.
    const std::string source = std::string(kBankSource) + ".bnk";
    // Tours already put in through GetTours keep the bank from being read.
    if (tours.empty() && platform::PathExists(source.c_str())) {
        bank.RequestLoad(source.c_str(), nullptr, false);
        bank.UpdateLoad();
        bank.Activate(nullptr);
        if (!bank.IsEmpty())
            TakeBankTours();
    }
    if (tours.empty())
        LOG_DEBUG("Boat tour bank '%s.bnk' not loaded\n", kBankSource);
    return true;
}

void GMBoatTour::TakeBankTours()
{
    for (void* element : bank.entities.elements) {
        const auto* source = dynamic_cast<const EntityBoatTour*>(static_cast<Entity*>(element));
        if (!source)
            continue;
        BoatTourEntry& entry = bankTours.emplace_back();
        entry.path = source->spline;
        // Its references resolved and its path long enough for a spline.
        entry.ready = source->resolved && source->spline.KeyCount() >= 2;
        if (source->resolved) {
            Entity* first = ResolvedReference<Entity>(source->entitySlots[0]);
            if (first && first->TypeCode() == Entity::kTypeBoat) {
                // This points at the bank's own entity, while the path and the anchor matrix are
                // copies; Release therefore has to clear the boat.
                entry.boat = first;
                // A bank's boat is a template: the mode spawns its copy.
                entry.boatLive = first->templateEntity != nullptr;
                if (const auto* boat = dynamic_cast<const EntityBoat*>(first))
                    entry.boatKind = boat->boatKind;
            }
            if (const Entity* anchor = ResolvedReference<Entity>(source->entitySlots[1])) {
                entry.hasAnchor = true;
                entry.anchor = anchor->world;
            }
        }
        entry.tourValue = source->tourValue;
        tours.push_back(&entry);
    }
    LOG_DEBUG("Boat tour bank '%s.bnk': %d tour(s)\n", kBankSource, int(tours.size()));
}

BoatTourEntry* GMBoatTour::ChooseTour() const
{
    int32_t index = 0;
    for (BoatTourEntry* entry : tours) {
        if (!entry || entry->tourValue != 0)
            continue;
        // Only tours of value 0 are counted: with values 0, 1, 0, 0, 0 the fifth entry is chosen.
        if (index++ == kChosenTour)
            return entry;
    }
    return nullptr;
}

bool GMBoatTour::IsSteadyCameraActive() const
{
    return steadyCamera && gpCamera && gpCamera->GetActiveCamera() == steadyCamera;
}

void GMBoatTour::Start()
{
    GameModeScene::Start();
    if (!steadyCamera && gpCamera)
        steadyCamera = dynamic_cast<CameraSteadyCam*>(gpCamera->FindCamera(kSteadyCameraView, nullptr));
    // Without a camera no tour is chosen here, and Update does nothing past its base call while
    // the tour is null.
    if (!steadyCamera)
        return;
    steadyCamera->externallyDriven = true;
    if (gpCamera)
        gpCamera->SetView(kSteadyCameraView, 0, 1.0f);
    // The world follows the eye through this pointer until Stop replaces the tracking with a set
    // position.
    if (gpWorld)
        gpWorld->TrackStreamPosition(&steadyCamera->eye);
    tour = ChooseTour();
    travelled = 0.0f;
    if (!tour)
        return;
    const int32_t keys = tour->path.KeyCount();
    LOG_DEBUG("Boat tour chosen: %d key(s) to parameter %.1f, boat '%s', camera anchor %s\n", int(keys),
              double(keys > 0 ? tour->path.Keys()[keys - 1].time : 0.0f), tour->boat ? tour->boat->name.c_str() : "",
              tour->hasAnchor ? "set" : "none");
    const Matrix44 frame = BoatTourFrame(tour->path, 0.0f);
    // Null on a first start, since Update does the spawning; a boat kept from an earlier run goes
    // back to the path's beginning.
    if (boat) {
        Matrix44 turned = frame;
        boat->SetTransform(MatrixRotateY(turned, kBoatTourPi), true);
    }
    AimSteadyCamera(frame, true);
}

void GMBoatTour::AimSteadyCamera(const Matrix44& frame, bool first)
{
    if (!tour || !tour->ready || !tour->hasAnchor || !steadyCamera)
        return;
    const SteadyCameraAim aim = ComputeSteadyCameraAim(tour->anchor, frame);
    // Cleared only on the first aim, so later frames leave the offset alone.
    if (first)
        steadyCamera->yawOffset = 0.0f;
    steadyCamera->eye = aim.position;
    steadyCamera->yaw = aim.heading;
}

void GMBoatTour::Update(float delta, float time)
{
    GameModeScene::Update(delta, time);
    // Tried again on each update until a boat is there.
    if (!boat && tour && tour->ready && tour->boat && tour->boatReady) {
        boat = tour->boatLive ? tour->boat : GetActors().SpawnEntity(tour->boat);
        if (boat) {
            speed = tour->boatKind == 1 ? kFastBoatSpeed : kSlowBoatSpeed;
            LOG_DEBUG("Boat tour: boat '%s' rides the path at %.0f a second\n", boat->name.c_str(), double(speed));
        }
    }
    if (!tour)
        return;
    const int32_t keys = tour->path.KeyCount();
    const float end = keys > 0 ? tour->path.Keys()[keys - 1].time : 0.0f;
    if (boat) {
        // Row 2 of the frame points against the direction of travel, hence the half turn.
        Matrix44 turned = BoatTourFrame(tour->path, travelled);
        boat->SetTransform(MatrixRotateY(turned, kBoatTourPi), true);
    }
    // Advances without a boat too, at the default speed, so the camera can ride alone. At 99 of
    // 100, a step of 0.1 s at speed 50 would reach 104 and is held at 100.
    travelled = std::min(travelled + delta * speed, end);
    if (IsSteadyCameraActive()) {
        AimSteadyCamera(BoatTourFrame(tour->path, travelled), false);
        steadyCamera->Update(delta, true, true);
    }
}

void GMBoatTour::Stop()
{
    GameModeScene::Stop();
    // The world goes on streaming around where the camera stood, not after the camera, which
    // the tour no longer drives.
    if (gpWorld && steadyCamera && gpWorld->GetStreamPosition() == &steadyCamera->eye)
        gpWorld->SetStreamPosition(&steadyCamera->eye);
    // If another camera has taken over by now, its view is not reset.
    if (IsSteadyCameraActive()) {
        steadyCamera->externallyDriven = false;
        steadyCamera->yawOffset = 0.0f;
        if (gpCamera)
            gpCamera->ResetView();
    }
}

void GMBoatTour::Release()
{
    GameModeWorldBase::Release();
    bank.Deactivate();
    bank.Unload();
    // The bank's tours go with it.
    if (!bankTours.empty()) {
        // These are pointers into bankTours, so they go with it; when no tour came from the bank,
        // the caller's entries stay listed.
        tours.clear();
        bankTours.clear();
    }
    tour = nullptr;
    boat = nullptr;
}
