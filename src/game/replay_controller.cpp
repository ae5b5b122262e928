// The replay recorder: the ring of snapshots, pose keys and inputs, its record and playback
// steps inside the physics step, and the record formats.
#include "game/replay_controller.h"

#include "core/logger.h"
#include "game/mission/replay_config.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/mng_car_tire_skid.h"
#include "ai/gs_ai.h"
#include "physics/fade_requests.h"
#include "physics/gs_physics.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/gs_camera.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

ReplayController gReplayController;
// The one controller is the replay every service follows from the start of the program: the
// physics service's start sets its ring up.
[[maybe_unused]] const bool gReplayControllerActive = (SetActiveReplay(&gReplayController), true);
// PreparePlayback raises this when a requested playback is about to begin; nothing in the
// recorder's own steps lowers it.
bool gReplayEnterPending = false;
bool gReplayFadeActive = false;

namespace {

// Field offsets of the vehicle's 41-byte driver-input record.
constexpr size_t kRplMode = 0, kRplFloats = 4, kRplIgnition = 28, kRplStop = 29, kRplShiftUp = 30,
                 kRplShiftDown = 31, kRplInput12 = 32, kRplEvent = 33, kRplHeadlight = 34, kRplPrevHeadlight = 35,
                 kRplParts = 36, kRplCamera = 37, kRplLight = 39, kRplGear = 40;

// Copied with memcpy because the input record is a plain byte block, so a float in it must not be
// read through a cast pointer.
float RplFloat(const uint8_t* block, int i)
{
    float v;
    std::memcpy(&v, block + kRplFloats + 4 * i, 4);
    return v;
}

void RplSetFloat(uint8_t* block, int i, float v) { std::memcpy(block + kRplFloats + 4 * i, &v, 4); }

// Truncates after clamping, so 0.5 gives 127 and decodes as 127/255, about 0.498. Only the two
// ends, 0 and 1, are sure to come back exactly.
uint8_t RplUnit(float v) { return uint8_t(std::clamp(v, 0.0f, 1.0f) * 255.0f); }
// The range is symmetric: -1 is stored as -127 (byte 129) and -128 never occurs, so full
// deflection decodes to exactly -1 or 1.
uint8_t RplSigned(float v) { return uint8_t(int8_t(std::clamp(v, -1.0f, 1.0f) * 127.0f)); }
// Any non-zero byte becomes 1, which lets the result be shifted into a single bit without spilling
// into its neighbours.
uint8_t RplBit(const uint8_t* block, size_t at) { return block[at] != 0 ? 1 : 0; }

bool RplActive(const PhysicsVehicle& v) { return v.HasChassis() && v.replayFlag != 0; }

// Runs `f` (vehicle, n) for the first `limit` recorded vehicles.
template <typename F> void RplForRecorded(int32_t limit, F&& f)
{
    if (!gpPhysics)
        return;
    // `n` counts recorded vehicles, not slots: if slots 0 and 2 are recorded and slot 1 is not,
    // they get 0 and 1. Records are addressed by this number, so playback matches them to the
    // right cars only if the same vehicles are recorded in the same slot order.
    int32_t n = 0;
    for (int32_t i = 0; i < gpPhysics->GetVehicleSlotCount() && n < limit; ++i) {
        PhysicsVehicle* v = gpPhysics->GetVehicleSlot(i);
        if (v && RplActive(*v))
            f(*v, n++);
    }
}

PhysicsVehicle* RplPlayerVehicle()
{
    return gpScenaric && gpScenaric->localPlayer.carState ? gpScenaric->localPlayer.carState->physicsVehicle : nullptr;
}

} // namespace

// Packs the input record into nine bytes: six quantised floats, then three bytes of flags and
// small numbers. Bit positions must stay in step with DecodeReplayInputs.
void EncodeReplayInputs(const uint8_t* in, uint8_t* out)
{
    out[0] = RplUnit(RplFloat(in, 0));
    out[1] = RplUnit(RplFloat(in, 1));
    out[2] = RplUnit(RplFloat(in, 2));
    out[3] = RplSigned(RplFloat(in, 3));
    out[4] = RplSigned(RplFloat(in, 4));
    out[5] = RplUnit(RplFloat(in, 5));
    out[6] = uint8_t(RplBit(in, kRplShiftUp) | RplBit(in, kRplShiftDown) << 1 | RplBit(in, kRplInput12) << 2 |
                     (in[kRplEvent] & 3) << 3 | RplBit(in, kRplHeadlight) << 5 | RplBit(in, kRplPrevHeadlight) << 6 |
                     RplBit(in, kRplCamera) << 7);
    // The signed byte is limited to -1..2 and stored one higher, so it fits two bits: -1 becomes 0
    // and 2 becomes 3. The decoder subtracts the one again.
    const int32_t parts = std::clamp(int32_t(int8_t(in[kRplParts])), -1, 2);
    out[7] = uint8_t(RplBit(in, kRplCamera + 1) | RplBit(in, kRplLight) << 1 | uint32_t(parts + 1) << 2 |
                     (in[kRplMode] & 15) << 4);
    // Four bits are kept for the gear, so only 0 to 15 survive the round trip.
    out[8] = uint8_t(RplBit(in, kRplIgnition) | RplBit(in, kRplStop) << 1 | (in[kRplGear] & 15) << 2);
}

// Writes just the fields that the packed form carries, straight into a vehicle's pending input;
// bytes 1 to 3 of the block keep what they held.
void DecodeReplayInputs(const uint8_t* r, uint8_t* block)
{
    RplSetFloat(block, 0, float(r[0]) / 255.0f);
    RplSetFloat(block, 1, float(r[1]) / 255.0f);
    RplSetFloat(block, 2, float(r[2]) / 255.0f);
    RplSetFloat(block, 3, float(int8_t(r[3])) / 127.0f);
    RplSetFloat(block, 4, float(int8_t(r[4])) / 127.0f);
    RplSetFloat(block, 5, float(r[5]) / 255.0f);
    block[kRplShiftUp] = r[6] & 1;
    block[kRplShiftDown] = (r[6] >> 1) & 1;
    block[kRplInput12] = (r[6] >> 2) & 1;
    // An event already waiting in the block wins; the recorded one only fills an empty place.
    if (block[kRplEvent] == 0)
        block[kRplEvent] = (r[6] >> 3) & 3;
    block[kRplHeadlight] = (r[6] >> 5) & 1;
    block[kRplPrevHeadlight] = (r[6] >> 6) & 1;
    block[kRplCamera] = (r[6] >> 7) & 1;
    block[kRplCamera + 1] = r[7] & 1;
    block[kRplLight] = (r[7] >> 1) & 1;
    block[kRplParts] = uint8_t(int8_t(((r[7] >> 2) & 3) - 1));
    block[kRplMode] = (r[7] >> 4) & 15;
    block[kRplIgnition] = r[8] & 1;
    block[kRplStop] = (r[8] >> 1) & 1;
    block[kRplGear] = (r[8] >> 2) & 15;
}

// Lays a pose out in 65 bytes: nine 16-bit rotation values at 0, position at 20, the two
// velocities at 32 and 48, and the mark at 64. Bytes 18 and 19 are not written.
void EncodeReplayPose(const ReplayPose& pose, uint8_t* out)
{
    int16_t rotation[9];
    // The clamp keeps a rotation element slightly over 1 from overflowing 16 bits. An element of
    // 0.5 is stored as 16383.
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 3; ++c)
            rotation[row * 3 + c] = int16_t(std::clamp(pose.rows[row][c], -1.0f, 1.0f) * 32767.0f);
    std::memcpy(out, rotation, sizeof rotation);
    // The position stays in full floats, since world coordinates do not fit the -1..1 scale of the
    // rotation. Its fourth component is dropped and put back as 1 on decoding.
    std::memcpy(out + 20, pose.rows[3], 12);
    std::memcpy(out + 32, pose.linear, 16);
    std::memcpy(out + 48, pose.angular, 16);
    out[64] = pose.mark;
}

ReplayPose DecodeReplayPose(const uint8_t* in)
{
    ReplayPose pose;
    int16_t rotation[9];
    std::memcpy(rotation, in, sizeof rotation);
    for (int row = 0; row < 3; ++row) {
        for (int c = 0; c < 3; ++c)
            pose.rows[row][c] = float(rotation[row * 3 + c]) / 32767.0f;
        pose.rows[row][3] = 0.0f;
    }
    std::memcpy(pose.rows[3], in + 20, 12);
    pose.rows[3][3] = 1.0f;
    std::memcpy(pose.linear, in + 32, 16);
    std::memcpy(pose.angular, in + 48, 16);
    // Whatever was recorded in the fourth components, velocities come back as pure directions.
    pose.linear[3] = pose.angular[3] = 0.0f;
    pose.mark = in[64];
    return pose;
}

// A zero in either shot frequency leaves the recorder without a ring, and RecordStep and
// PlaybackStep then do no work.
void ReplayController::StartRecorder()
{
    if (gReplayRecorderConfig.shotFrequency[0] != 0 && gReplayRecorderConfig.shotFrequency[1] != 0)
        Init(gReplayRecorderConfig.recorderConfig[0]);
}

bool ReplayController::Init(uint32_t size)
{
    const uint32_t* config = gReplayRecorderConfig.recorderConfig;
    // The intervals are nested products: settings of 4, 5 and 3 in entries 1 to 3 give inputs
    // every 3 frames, poses every 15 and snapshots every 60. A snapshot frame is therefore also a
    // pose and an input frame, which playback relies on when it starts at one.
    const uint64_t d = config[3], p = uint64_t(config[2]) * d, s = p * config[1];
    if (size == 0 || d == 0 || p == 0 || s == 0 || s > 0x7FFFFFFFu)
        return false;
    // The new memory is obtained before the old ring is released, so a failed allocation leaves
    // the present recorder as it was.
    void* memory = std::malloc(size);
    if (!memory)
        return false;
    Release();
    inputInterval = int32_t(d);
    poseInterval = int32_t(p);
    snapshotInterval = int32_t(s);
    keyBlendPercent = config[4];
    snapshotSize = kReplaySnapshotBytes;
    poseSize = kReplayPoseBytes;
    inputSize = kReplayInputBytes;
    bufferSize = size;
    buffer = static_cast<uint8_t*>(memory);
    initialised = true;
    // Blanks the new memory. The ring has no usable layout for it until Configure has divided it
    // among the vehicles.
    Reset();
    return true;
}

void ReplayController::Release()
{
    if (!initialised)
        return;
    // Must come before the free: it writes to the buffer and detaches vehicles from the staged
    // records.
    Reset();
    std::free(buffer);
    buffer = snapshotArea = poseArea = inputArea = nullptr;
    bufferSize = 0;
    groundReady = leaving = paused = stopRequest = false;
    initialised = false;
}

void ReplayController::Reset()
{
    slowFactor = slowDivisor = subSteps = 1;
    startFrame = writeFrame = frame = recordedFrames = replayFinished = state = vehicleCount = 0;
    paused = groundReady = fadedOut = false;
    if (buffer)
        std::memset(buffer, 0, bufferSize);
    // A vehicle still holding a staged record lets it go: the ring it pointed into is blank.
    if (gpPhysics)
        for (int32_t i = 0; i < gpPhysics->GetVehicleSlotCount(); ++i)
            if (PhysicsVehicle* v = gpPhysics->GetVehicleSlot(i))
                for (auto& record : staged)
                    if (v->inputSnapshotTarget == &record)
                        v->inputSnapshotTarget = nullptr;
    // Staged inputs not yet packed are dropped here, so no later flush writes them into the blank
    // ring.
    std::fill(std::begin(stagedTarget), std::end(stagedTarget), nullptr);
    ClearFadeRequests();
}

// Divides the buffer for the given number of vehicles, discarding what was recorded. With no
// vehicles or no ring the frame count stays 0, which keeps both step methods away from the
// records.
void ReplayController::Configure(int32_t vehicles)
{
    Reset();
    vehicleCount = std::clamp(vehicles, 0, kMaxVehicles);
    frameCount = 0;
    if (vehicleCount == 0 || !initialised)
        return;
    // In 64 bits: large buffers with many vehicles would wrap a 32-bit sum.
    const uint64_t v = uint64_t(vehicleCount);
    // Bytes needed for `n` frames. Whole intervals only are charged, so the cost rises in steps
    // and many neighbouring frame counts cost the same.
    auto cost = [&](uint64_t n) {
        return v * (uint64_t(kReplaySnapshotBytes) * (n / uint64_t(snapshotInterval)) +
                    uint64_t(kReplayPoseBytes) * (n / uint64_t(poseInterval)) +
                    uint64_t(kReplayInputBytes) * (n / uint64_t(inputInterval)));
    };
    uint64_t n = 0;
    while (cost(n) < bufferSize)
        ++n;
    // The loop above stops at the first count that fills or exceeds the buffer; one more frame may
    // still cost the same, so the search steps back from there to a count that fits.
    uint64_t fit = n + 1;
    while (fit > 0 && cost(fit) > bufferSize)
        --fit;
    fit = std::min<uint64_t>(fit, 0x7FFFFFFFu);
    inputSlots = int32_t(fit / uint64_t(inputInterval));
    poseSlots = int32_t(fit / uint64_t(poseInterval));
    snapshotSlots = int32_t(fit / uint64_t(snapshotInterval));
    auto down = [fit](int32_t interval) { return int32_t(fit - fit % uint64_t(interval)); };
    // Cutting to whole intervals makes the ring wrap onto a snapshot frame. With intervals 3, 15
    // and 60, a fit of 130 gives 129, 120 and 120, so 120 frames are used. A buffer too small for
    // one snapshot interval gives 0, and nothing is recorded.
    frameCount = std::min({down(inputInterval), down(poseInterval), down(snapshotInterval)});
    const uint64_t inputBytes = uint64_t(inputSlots) * kReplayInputBytes * v;
    const uint64_t poseBytes = uint64_t(poseSlots) * kReplayPoseBytes * v;
    const uint64_t snapshotBytes = uint64_t(snapshotSlots) * kReplaySnapshotBytes * v;
    inputAreaBytes = int32_t(std::min<uint64_t>(inputBytes, 0x7FFFFFFFu));
    poseAreaBytes = int32_t(std::min<uint64_t>(poseBytes, 0x7FFFFFFFu));
    snapshotAreaBytes = int32_t(std::min<uint64_t>(snapshotBytes, 0x7FFFFFFFu));
    // Inputs come first, then poses, then snapshots. The offsets use the 64-bit sizes, not the
    // capped area fields.
    inputArea = buffer;
    poseArea = buffer ? inputArea + inputBytes : nullptr;
    snapshotArea = buffer ? poseArea + poseBytes : nullptr;
}

// Goes further than Reset by dropping the vehicle and frame counts, and lets the AI run again
// after PreparePlayback suspended it. The buffer itself stays allocated.
void ReplayController::Detach()
{
    movie = nullptr;
    Reset();
    vehicleCount = frameCount = 0;
    if (gpAI)
        gpAI->replaySuspended = 0;
}

uint8_t* ReplayController::SnapshotRecord(int32_t n, int32_t f) const
{
    // Records of one frame lie side by side, one per vehicle. With two vehicles and an interval of
    // 60, vehicle 1 at frame 120 uses record 1 + 2 * 2 = 5. The pose and input records follow the
    // same scheme.
    return snapshotArea + size_t(n + (f / snapshotInterval) * vehicleCount) * kReplaySnapshotBytes;
}

uint8_t* ReplayController::PoseRecord(int32_t n, int32_t f) const
{
    return poseArea + size_t(n + (f / poseInterval) * vehicleCount) * kReplayPoseBytes;
}

uint8_t* ReplayController::InputRecord(int32_t n, int32_t f) const
{
    return inputArea + size_t(n + (f / inputInterval) * vehicleCount) * kReplayInputBytes;
}

// Spaces out playback: PlaybackStep advances only while the counter is 0. With a factor of 3 the
// counter runs 0, 2, 1, 0, so one tick in three advances; with 1 it stays at 0. A changed factor
// is taken up when the counter has run out.
void ReplayController::SlowTick()
{
    if (slowDivisor == 0) {
        slowDivisor = slowFactor;
    } else if (slowCounter == 0) {
        slowDivisor = slowFactor;
        slowCounter = slowFactor - 1;
    } else {
        --slowCounter;
    }
}

void ReplayController::TakeMarks()
{
    if (!gpPhysics)
        return;
    for (int32_t i = 0; i < gpPhysics->GetVehicleSlotCount(); ++i) {
        PhysicsVehicle* v = gpPhysics->GetVehicleSlot(i);
        if (!v || !RplActive(*v))
            continue;
        // Mark 2 overrides 1, and 1 is set only on an unmarked vehicle. When recording, a mark
        // lasts until the next pose key takes it, so a placement between two keys is not lost.
        if (v->placedMark)
            v->replayMark = 2;
        else if (v->IsHeld() && v->replayMark == 0)
            v->replayMark = 1;
    }
}

void ReplayController::FlushStagedInputs()
{
    // A staged record whose vehicle has let it go holds that vehicle's inputs of the frame.
    for (int32_t n = 0; n < kMaxVehicles; ++n) {
        if (!stagedTarget[n])
            continue;
        bool held = false;
        RplForRecorded(kMaxVehicles, [&](PhysicsVehicle& v, int32_t) { held = held || v.inputSnapshotTarget == &staged[n]; });
        if (held)
            continue;
        // The destination was remembered when the record was staged, because the frame cursor has
        // since moved on.
        EncodeReplayInputs(staged[n], stagedTarget[n]);
        stagedTarget[n] = nullptr;
    }
}

// Records one frame and then changes state. A stop or playback request takes effect only at the
// end, so the frame of the request is still recorded.
void ReplayController::RecordStep(bool simulating)
{
    if (!initialised)
        return;
    FlushStagedInputs();
    if (stopRequest) {
        state = kStopRequested;
        stopRequest = false;
    }
    if (state == kPlaybackRequested)
        PreparePlayback();
    const bool recording = state == kRecording || state == kPlaybackRequested || state == kStopRequested;
    if (recording && simulating && frameCount > 0) {
        TakeMarks();
        if (frame % snapshotInterval == 0) {
            RplForRecorded(vehicleCount, [&](PhysicsVehicle& v, int32_t n) {
                VehicleSavedState saved;
                v.SaveState(saved);
                std::memcpy(SnapshotRecord(n, frame), &saved, sizeof saved);
            });
            lastSnapshotFrame = frame;
        }
        if (frame % poseInterval == 0) {
            RplForRecorded(vehicleCount, [&](PhysicsVehicle& v, int32_t n) {
                ReplayPose pose;
                const Matrix44 world = v.GetWorldMatrix();
                std::memcpy(pose.rows, &world, sizeof pose.rows);
                std::memcpy(pose.linear, &v.GetLinearVelocity(), 16);
                std::memcpy(pose.angular, &v.GetAngularVelocity(), 16);
                pose.mark = v.replayMark;
                // The mark now belongs to this key; clearing it lets the next interval collect its
                // own.
                v.replayMark = 0;
                EncodeReplayPose(pose, PoseRecord(n, frame));
            });
            lastPoseFrame = frame;
        }
        if (frame % inputInterval == 0) {
            RplForRecorded(vehicleCount, [&](PhysicsVehicle& v, int32_t n) {
                // The inputs of this frame are not packed here: the vehicle is handed a staging
                // block to fill, and FlushStagedInputs stores it at the start of a later step.
                v.inputSnapshotTarget = &staged[n];
                stagedTarget[n] = InputRecord(n, frame);
            });
            lastInputFrame = frame;
        }
        ++writeFrame;
        ++recordedFrames;
        if (writeFrame >= frameCount)
            writeFrame = 0;
        // The ring is full once the write cursor meets the start. With 600 frames, two vehicles
        // and an interval of 60, wrapping to 0 moves the start to 120, and reaching 120 moves it
        // to 240. The start stays on a snapshot frame, so playback can begin with a full state.
        if (writeFrame == startFrame) {
            // The oldest snapshots are overwritten: playback starts one snapshot record per
            // vehicle further on, wrapping at or past the end of the ring.
            startFrame += vehicleCount * snapshotInterval;
            if (startFrame >= frameCount)
                startFrame = 0;
        }
        frame = writeFrame;
    }
    if (state == kPlaybackRequested) {
        frame = startFrame;
        state = kPlaying;
        fadeInPending = true;
        PushFadeRequest(FadeRequest::kFadeOut);
        // Assumed ready so that the first playback step may place the vehicles; that step then
        // checks the ground for real.
        groundReady = true;
    } else if (state == kStopRequested) {
        state = kIdle;
    }
}

void ReplayController::PreparePlayback()
{
    PushFadeRequest(FadeRequest::kFadeOut);
    // -1 records that there was no active camera to return to.
    savedCamera = gpCamera && gpCamera->GetActiveCamera() ? gpCamera->activeCameraId : -1;
    gReplayEnterPending = true;
    if (gpAI)
        gpAI->replaySuspended = 1;
}

bool ReplayController::IsOnLoadedGround(const PhysicsVehicle& vehicle)
{
    const Vec4 p = vehicle.GetWorldMatrix().row[3];
    // Without a hook the area counts as loaded, and the height test alone decides.
    if (gPhysicsWorldHooks.isAreaLoaded && !gPhysicsWorldHooks.isAreaLoaded(p, true, false))
        return false;
    return p.y > -2.0f;
}

// Places each vehicle on the pose key of the current frame and prepares two cubic curves through
// this key and the next two, from which positions between keys can be taken.
void ReplayController::ApplyPoseKeys()
{
    RplForRecorded(vehicleCount, [&](PhysicsVehicle& v, int32_t n) {
        PhysicsVehicle::ReplayKeyBlock& block = v.replayKeys;
        auto store = [&](int k, int32_t f) {
            const ReplayPose pose = DecodeReplayPose(PoseRecord(n, f));
            std::memcpy(&block.keys[k], pose.rows, sizeof pose.rows);
            block.linear[k] = Vec4{pose.linear[0], pose.linear[1], pose.linear[2], 0.0f};
            block.marks[k] = pose.mark;
            return pose;
        };
        const ReplayPose key0 = store(0, frame);
        v.SetWorldTransform(block.keys[0]);
        v.SetVelocities(block.linear[0], Vec4{key0.angular[0], key0.angular[1], key0.angular[2], 0.0f});
        block.keyCounter = 0;
        // The newest key has no successors, so the vehicle is only placed and no curves are built
        // from older data.
        if (frame == lastPoseFrame)
            return;
        block.keyInterval = poseInterval;
        // With poses every 15 frames and 40 percent, the blend time is 6.
        block.blendTime = float(poseInterval) * float(keyBlendPercent) * 0.01f;
        // Later keys wrap with the ring: in 120 frames, the key after frame 105 is frame 0.
        store(1, (frame + poseInterval) % frameCount);
        store(2, (frame + 2 * poseInterval) % frameCount);
        // Scales velocity to the distance of the inner control points: an interval of 15 gives
        // 0.05, so a speed of 20 puts them 1 unit from the key. Both curves use the same velocity
        // at the shared middle key, so they join without a kink.
        const float h = float(poseInterval) * (1.0f / 300.0f);
        for (int c = 0; c < 2; ++c) {
            const Vec4 a = block.keys[c].row[3], b = block.keys[c + 1].row[3];
            const Vec4 va = block.linear[c], vb = block.linear[c + 1];
            block.curves[c][0] = a;
            block.curves[c][1] = Vec4{a.x + h * va.x, a.y + h * va.y, a.z + h * va.z, 1.0f};
            block.curves[c][2] = Vec4{b.x - h * vb.x, b.y - h * vb.y, b.z - h * vb.z, 1.0f};
            block.curves[c][3] = b;
        }
    });
}

void ReplayController::ApplyInputs(bool snapshotRestored)
{
    RplForRecorded(vehicleCount, [&](PhysicsVehicle& v, int32_t n) {
        DecodeReplayInputs(InputRecord(n, frame), v.pendingInput);
        // A recorded upshift is not applied in the same frame as a restored snapshot.
        if (snapshotRestored)
            v.pendingInput[kRplShiftUp] = 0;
        v.pendingInputValid = true;
    });
}

// Plays one frame if allowed and returns whether the player's vehicle stands on loaded ground. It
// returns true when there is nothing to play, the step is paused or there is no player vehicle.
bool ReplayController::PlaybackStep(bool pausedStep)
{
    if (!initialised || state != kPlaying || pausedStep)
        return true;
    FlushStagedInputs();
    const bool advance = slowDivisor != 0 ? slowCounter == 0 : subSteps == 0;
    const int32_t request = PeekFadeRequest();
    // The replay holds its frame while the ground is not loaded, between slow-motion ticks, and
    // while a fade-out is still waiting.
    if (groundReady && advance && request != FadeRequest::kFadeOut && frameCount > 0) {
        if (frame == startFrame) {
            if (gpMngCarTireSkid)
                gpMngCarTireSkid->ClearTrails();
            RplForRecorded(kMaxVehicles * 2, [&](PhysicsVehicle& v, int32_t) {
                // A vehicle carries no attached controller whose start the replay could reset
                // (the README's "What it does not do yet"): only the car's motion starts over.
                if (CarState* car = gpCarState ? gpCarState->FindByPhysicsVehicle(&v) : nullptr)
                    car->ResetMotion();
            });
        }
        // Both are taken before the cursor moves, because the end test below is about the frame
        // just played.
        const int32_t played = frame, newest = writeFrame;
        TakeMarks();
        bool restored = false;
        // The order matters: the snapshot restores the whole vehicle, the pose key then sets its
        // transform and velocities, and the inputs need to know whether a snapshot was restored.
        if (frame % snapshotInterval == 0) {
            RplForRecorded(vehicleCount, [&](PhysicsVehicle& v, int32_t n) {
                VehicleSavedState saved;
                std::memcpy(&saved, SnapshotRecord(n, frame), sizeof saved);
                v.RestoreState(saved);
            });
            restored = true;
        }
        if (frame % poseInterval == 0)
            ApplyPoseKeys();
        if (frame % inputInterval == 0) {
            ApplyInputs(restored);
        } else {
            // Between input records the last decoded inputs stay in force, except the upshift,
            // which would otherwise repeat on each frame of the interval.
            RplForRecorded(vehicleCount, [](PhysicsVehicle& v, int32_t) {
                v.pendingInput[kRplShiftUp] = 0;
                v.pendingInputValid = true;
            });
        }
        // The first frame after a start or loop: the vehicles have just jumped, so the camera must
        // cut, and the picture waits for loading.
        if (fadeInPending) {
            fadeInPending = false;
            cameraCutPending = true;
            PushFadeRequest(FadeRequest::kWaitLoaded);
        }
        // At the write cursor the replay loops to the start behind a new fade-out. If leaving was
        // asked for, it ends here instead, at normal speed and with the finished flag set.
        if (played == newest) {
            frame = startFrame;
            fadeInPending = true;
            PushFadeRequest(FadeRequest::kFadeOut);
            if (leaving) {
                state = kIdle;
                subSteps = slowFactor = 1;
                PushFadeRequest(FadeRequest::kWaitLoaded);
                leaving = false;
                replayFinished = 1;
            }
        } else {
            ++frame;
        }
        if (frame >= frameCount)
            frame = 0;
    } else if (gpPhysics) {
        // On a held step recorded vehicles keep their last replayed inputs, and the others get
        // their current ones. Upshifts are cleared for both, so waiting does not shift gears.
        for (int32_t i = 0; i < gpPhysics->GetVehicleSlotCount(); ++i) {
            PhysicsVehicle* v = gpPhysics->GetVehicleSlot(i);
            if (!v || !v->HasChassis())
                continue;
            if (!RplActive(*v))
                v->GetInputRecord(v->pendingInput);
            v->pendingInput[kRplShiftUp] = 0;
            v->pendingInputValid = true;
        }
    }
    PhysicsVehicle* player = RplPlayerVehicle();
    if (!player)
        return true;
    // Kept for the next step, which holds the frame until this check passes again.
    groundReady = IsOnLoadedGround(*player);
    return groundReady;
}
