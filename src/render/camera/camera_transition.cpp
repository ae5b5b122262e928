/*
 * Poses a temporary camera between two others and hands over when the blend ends. Activate wakes
 * the incoming camera and makes empty splines; Start stores kind and length and fills the splines
 * for the kinds that follow keys. Update then advances progress, updates both cameras and calls
 * Evaluate, which turns progress into a curve value and sets pose and lens from it. At a progress
 * of 1, Finish passes the pose on and runs the completion callback. Key lists or a path must be
 * set before Start, and Start must follow Activate, which throws away splines already filled.
 */
#include "render/camera/camera_transition.h"

#include "core/logger.h"
#include "render/camera/gs_camera.h"
#include "world/gs_world_streaming.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>

namespace {

constexpr float kTransitionPi = 3.14159265358979f;

Vec4 TransitionPoint(const Vec4& v)
{
    return {v.x, v.y, v.z, 1.0f};
}

// Kind-3 points may be given with Z up.
Vec4 TransitionKeyPoint(const CameraTransitionKey& key, bool zUp)
{
    // Turns Z-up into Y-up without mirroring: (1, 2, 3) becomes (1, 3, -2).
    return zUp ? Vec4{key.x, key.z, -key.y, 1.0f} : Vec4{key.x, key.y, key.z, 1.0f};
}

} // namespace

Vec4 CameraRotationQuaternion(const Matrix44& world)
{
    // The rows go in untransposed; transposing them would give the conjugate, the opposite
    // rotation. StartTwoKeys relies on this order matching what SetFromPositionRotation reads
    // back.
    Eigen::Matrix3f m;
    for (int r = 0; r < 3; ++r)
        m.row(r) << (&world.row[r].x)[0], (&world.row[r].x)[1], (&world.row[r].x)[2];
    Eigen::Quaternionf q(m);
    q.normalize();
    return {q.x(), q.y(), q.z(), q.w()};
}

float CameraTransition::Curve(int32_t kind, float p)
{
    switch (kind) {
    case 2:
    case 6:
        return (1.0f - std::cos(kTransitionPi * p)) * 0.5f;
    case 7:
        // The fourth power holds the start back: at p = 0.5 the curve has reached only about 0.01,
        // so nearly the whole move falls in the second half.
        return (1.0f - std::cos(kTransitionPi * p * p * p * p)) * 0.5f;
    case 8: {
        const float q = 1.0f - p;
        // Kind 7 mirrored in time: at p = 0.5 it already stands at about 0.99 and then settles
        // slowly.
        return (1.0f + std::cos(kTransitionPi * q * q * q * q)) * 0.5f;
    }
    default:
        return p;
    }
}

CameraTransition::CameraTransition() = default;
CameraTransition::~CameraTransition() = default;

void CameraTransition::SetCameras(CameraGame* outgoingCamera, CameraGame* incomingCamera)
{
    outgoing = outgoingCamera;
    incoming = incomingCamera;
}

void CameraTransition::SetKeyLists(const CameraTransitionKey* positions, int32_t positionCount,
                                   const CameraTransitionKey* targets, int32_t targetCount, bool zUp)
{
    // The lists are kept as pointers, not copied. They must live until Start, which copies the
    // keys into the splines.
    positionList = positions;
    positionListCount = positionCount;
    targetList = targets;
    targetListCount = targetCount;
    zUpKeys = zUp;
}

void CameraTransition::SetCompletionCallback(void (*callback)(void*, int32_t), void* user, int32_t value)
{
    completion = callback;
    completionUser = user;
    completionValue = value;
}

void CameraTransition::AllocateSplines()
{
    positionSpline = std::make_unique<TcbSpline>();
    targetSpline = std::make_unique<TcbSpline>();
    rotationSpline = std::make_unique<TcbSpline>();
    // Room for kMaxKeys each; KeyInputUsable turns away longer lists, so the fill loops stay
    // within it.
    positionSpline->Allocate(kMaxKeys);
    targetSpline->Allocate(kMaxKeys);
    rotationSpline->AllocateRotation(kMaxKeys);
}

void CameraTransition::Activate()
{
    if (incoming)
        incoming->Activate();
    AllocateSplines();
    progress = 0.0f;
}

void CameraTransition::Deactivate()
{
    positionSpline.reset();
    targetSpline.reset();
    rotationSpline.reset();
}

bool CameraTransition::KeyInputUsable() const
{
    auto listUsable = [](const CameraTransitionKey* list, int32_t count) {
        // The last key's time is the divisor that scales the list to 0..1, so it may not be 0.
        return list && count > 0 && uint32_t(count) <= kMaxKeys && list[count - 1].time != 0;
    };
    if (kind == 3)
        return listUsable(positionList, positionListCount) && listUsable(targetList, targetListCount);
    // StartPath divides key times by this duration.
    if (!path || path->duration == 0.0f)
        return false;
    auto pathListUsable = [](const TcbKey* keys, int32_t count) {
        return keys && count > 0 && uint32_t(count) <= kMaxKeys;
    };
    return pathListUsable(path->positionKeys, path->positionCount) &&
           pathListUsable(path->rotationKeys, path->rotationCount);
}

void CameraTransition::Start(float seconds, int32_t transitionKind)
{
    // Must be stored before KeyInputUsable runs, which picks the input to check by kind.
    kind = transitionKind;
    duration = seconds;
    progress = 0.0f;
    // A start without an activation still has splines to fill.
    if (!positionSpline)
        AllocateSplines();
    if ((kind == 3 || kind == 4) && !KeyInputUsable()) {
        // Without keys to follow, the blend goes straight from one camera to the other.
        ASSERT_ONCE(false && "camera transition keys missing, over 16 or of no length: linear blend");
        kind = 1;
    }
    switch (kind) {
    case 3:
        StartKeyLists();
        break;
    case 4:
        StartPath();
        break;
    case 5:
    case 6:
        StartTwoKeys();
        break;
    case 9:
        if (custom)
            custom->Start(this, kind);
        break;
    // The remaining kinds need no preparation: Evaluate blends the live poses of the two cameras
    // on each update.
    default:
        break;
    }
}

void CameraTransition::StartKeyLists()
{
    // Stands at the first key from the start, before any Evaluate has run.
    SetPosition(TransitionKeyPoint(positionList[0], zUpKeys));
    SetTarget(TransitionKeyPoint(targetList[0], zUpKeys));
    LookAt(position, up, target);
    auto fill = [this](TcbSpline* spline, const CameraTransitionKey* list, int32_t count) {
        const float last = float(list[count - 1].time);
        for (int32_t i = 0; i < count; ++i) {
            TcbKey& key = spline->Keys()[i];
            // Times become fractions of the last one, matching the 0..1 curve value: 0, 50 and 200
            // become 0, 0.25 and 1.
            key.time = float(list[i].time) / last;
            key.value = TransitionKeyPoint(list[i], zUpKeys);
            key.tension = list[i].tension;
            key.continuity = list[i].continuity;
            key.bias = list[i].bias;
        }
        spline->SetKeyCount(count);
        spline->Build();
    };
    fill(positionSpline.get(), positionList, positionListCount);
    fill(targetSpline.get(), targetList, targetListCount);
}

void CameraTransition::StartPath()
{
    SetFromPositionRotation(path->positionKeys[0].value, path->rotationKeys[0].value, true, 1.0f);
    auto fill = [this](TcbSpline* spline, const TcbKey* keys, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            spline->Keys()[i] = keys[i];
            // Scaled to 0..1, so the path can play at another length: a key at 1 s of a 4 s path
            // sits at 0.25 and is reached after 0.5 s when the blend lasts 2 s.
            spline->Keys()[i].time = keys[i].time / path->duration;
        }
        spline->SetKeyCount(count);
    };
    fill(positionSpline.get(), path->positionKeys, path->positionCount);
    fill(rotationSpline.get(), path->rotationKeys, path->rotationCount);
    positionSpline->Build();
    rotationSpline->BuildRotation();
    // A negative length asks for the path's own.
    if (duration < 0.0f)
        duration = path->duration;
}

void CameraTransition::StartTwoKeys()
{
    // Both ends are sampled once, here. Later movement of the two cameras no longer bends a kind 5
    // or 6 blend; Evaluate reads just their lens.
    const CameraGame* ends[2] = {outgoing, incoming};
    for (int i = 0; i < 2; ++i) {
        TcbKey& p = positionSpline->Keys()[i];
        TcbKey& r = rotationSpline->Keys()[i];
        p.time = r.time = float(i);
        p.value = ends[i] ? TransitionPoint(ends[i]->relPosition) : Vec4{0, 0, 0, 1};
        r.value = ends[i] ? CameraRotationQuaternion(ends[i]->world) : Vec4{0, 0, 0, 1};
        // In the standard TCB form a tension of 1 zeroes the tangents, so nothing overshoots
        // between the two keys.
        p.tension = r.tension = 1.0f;
        p.continuity = r.continuity = -1.0f;
        p.bias = r.bias = -1.0f;
    }
    positionSpline->SetKeyCount(2);
    rotationSpline->SetKeyCount(2);
    positionSpline->Build();
    rotationSpline->BuildRotation();
    if (outgoing) {
        SetRelativePosition(outgoing->relPosition);
        SetRelativeTarget(outgoing->relTarget);
        up = outgoing->up;
    }
    LookAt(position, up, target);
}

bool CameraTransition::Update(float dt, bool selected, bool reset)
{
    // Taken before the step, so the update that reaches 1 still counts as running.
    bool running = progress < 1.0f;
    if (!hold)
        progress = progress + dt / duration;
    progress = std::min(progress, 1.0f);
    // Has to follow std::min, which returns its first argument when that is NaN. A positive dt
    // over zero gives infinity instead, which the clamp already brought to 1.
    if (!(progress == progress))
        progress = 1.0f; // 0 / 0 of a zero duration ends the blend at once
    // While selected is set these kinds are held at their start, yet still posed.
    if (selected && (kind == 1 || kind == 3 || kind == 4 || kind == 5)) {
        progress = 0.0f;
        running = true;
    }
    // Both cameras move before the blend reads them, so it uses this update's poses and lenses.
    if (outgoing)
        outgoing->Update(dt, selected, reset);
    if (incoming)
        incoming->Update(dt, selected, reset);
    if (progress < 1.0f || running) {
        if (kind == 9 && custom)
            custom->Curve(progress);
        // No pose is computed at 1; Finish hands on the one from the previous update.
        if (outgoing && incoming && progress < 1.0f)
            Evaluate(progress);
    }
    if (progress == 1.0f)
        Finish();
    return true;
}

void CameraTransition::Evaluate(float p)
{
    if (kind == 9) {
        if (custom)
            custom->Evaluate(this, p);
        return;
    }
    float s = Curve(kind, p);
    auto blendLens = [this](float t) {
        // Takes the curve value, not raw progress, so the lens eases in step with the position.
        SetFieldOfView((1.0f - t) * outgoing->fov + t * incoming->fov);
        aspect = (1.0f - t) * outgoing->aspect + t * incoming->aspect;
        invAspect = 1.0f / aspect;
    };
    if (kind == 3) {
        SetPosition(positionSpline->Evaluate(s));
        SetTarget(targetSpline->Evaluate(s));
        SetFieldOfView((1.0f - s) * outgoing->fov + s * incoming->fov);
        up = {0.0f, 1.0f, 0.0f, 0.0f};
        LookAt(position, up, target);
        return;
    }
    if (kind == 4 || kind == 5 || kind == 6) {
        // Flipped before splines and lens are read, so both run backwards together.
        if (reverse)
            s = 1.0f - s;
        const Vec4 where = positionSpline->Evaluate(s);
        const Vec4 rotation = rotationSpline->EvaluateRotation(s);
        SetFieldOfView((1.0f - s) * outgoing->fov + s * incoming->fov);
        SetRelativePosition(where);
        SetFromPositionRotation(position, rotation, kind == 4, 1.0f);
        return;
    }
    blendLens(s);
    const Vec4 o = WorldOrigin();
    // Blended relative to the floating origin, as the setters expect; s = 0.25 takes three
    // quarters of the outgoing point and one quarter of the incoming.
    SetRelativeTarget((outgoing->target - o) * (1.0f - s) + (incoming->target - o) * s);
    SetRelativePosition((outgoing->position - o) * (1.0f - s) + (incoming->position - o) * s);
    LookAt(position, up, target);
}

void CameraTransition::Finish()
{
    CameraGame* next = incoming;
    if (next) {
        next->SetRelativePosition(relPosition);
        next->SetRelativeTarget(relTarget);
        next->up = up;
        next->view = view;
        next->world = world;
        next->FitFieldOfView(aspect, fov);
        up = next->up;
        if (owner)
            owner->Activate(next, 0, 0.0f);
    }
    if (completion) {
        // Cleared before the call, so it fires once and the callback may register a new one. It
        // runs even without an incoming camera.
        auto callback = completion;
        completion = nullptr;
        callback(completionUser, completionValue);
    }
}
