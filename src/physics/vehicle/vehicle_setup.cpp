/*
 * Builds a complete vehicle model from a physics row, a tuning block and optional pack, torque and
 * tyre data, replacing absent or unusable values with defaults on the way. Lengths in the row are
 * in millimetres and many factors in percent; they become metres, radians and plain ratios here.
 * The suspension of both axles is worked out first, because the mount heights, the ground
 * clearance check and the wheel loop read it. The brake base, friction scales and tyre profile are
 * then settled before the wheels are filled. The gearbox follows, and the engine comes last
 * because its idle throttle and rev cut window are read back from the finished torque curve.
 */
#include "physics/vehicle/vehicle_setup.h"
#include "core/log_repeats.h"

#include "core/logger.h"
#include "database/car_physics_row.h"
#include "physics/physics_tuning.h"
#include "physics/vehicle/physics_vehicle.h"

#include <algorithm>
#include <cmath>
#include <cstring>

float gVehicleBrakeFactor = 20.0f;

namespace {

constexpr float kSetUpTwoPi = 6.2831855f;
// Radians per second for one revolution per minute, 2*pi/60.
constexpr float kSetUpRpm = 0.10472f;

// Zero and negative row values both count as absent, so a row field cannot ask for a real 0
// through this helper.
int32_t SetUpOr(int32_t v, int32_t fallback)
{
    return v < 1 ? fallback : v;
}

// The comparison is false for NaN as well, so NaN ends in the fallback just like zero and negative
// numbers.
float SetUpPositive(float v, float fallback)
{
    return v > 0.0f ? v : fallback;
}

// Goes through memcpy because the data pointer need not be aligned for T. No bytes are swapped, so
// the host has to share the data's little-endian order.
template <class T>
T ReadLe(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The blob's points when its count lies in 2..256 and its bytes hold them all.
int32_t TorqueBlobPoints(const EngineTorqueCurve* blob, TorquePoint* points)
{
    // The size is tested before the count is read, and the count before the points are. Three
    // points, for example, need 4 + 8 * 3 = 28 bytes.
    if (!blob || !blob->data || blob->size < 4)
        return 0;
    const int32_t count = ReadLe<int32_t>(blob->data);
    if (count < 2 || count > 256 || uint64_t(blob->size) < 4u + 8u * uint64_t(count))
        return 0;
    const int32_t used = std::min(count, VehicleEngine::kMaxCurvePoints);
    for (int32_t i = 0; i < used; ++i) {
        points[i].x = ReadLe<float>(blob->data + 4 + 8 * i);
        points[i].y = ReadLe<float>(blob->data + 8 + 8 * i);
    }
    // Returns the blob's own count, which can exceed the number of points written. A caller
    // indexing the array has to cap it at kMaxCurvePoints first.
    return count;
}

// The pointer must have kTyreProfileBytes bytes behind it, which the caller checks. The
// destination arrays' sizes decide how much is copied from each offset, so resizing one of them
// changes what is read from the profile.
void CopyTyreProfile(VehicleWheel& w, const uint8_t* p)
{
    w.loadCurveCount = std::min(ReadLe<int32_t>(p + 16), VehicleWheel::kMaxLoadCurvePoints);
    w.loadCurveMaxLoad = ReadLe<float>(p + 20);
    std::memcpy(w.b, p + 24, sizeof w.b);
    std::memcpy(w.a, p + 68, sizeof w.a);
    std::memcpy(w.slipAngleScale, p + 128, sizeof w.slipAngleScale);
    std::memcpy(w.slipRatioScale, p + 256, sizeof w.slipRatioScale);
}

void SetUpSteeringCurve(SteeringCurve& c, const float* speeds, const float* values, const float* fallback)
{
    // The tuning's points are taken when the speeds strictly rise. Otherwise speeds and values are
    // replaced together, so a curve never mixes the two sources: speeds of 0, 0, 0 give 1, 200,
    // 800 with the fallback values.
    if (speeds[1] > speeds[0] && speeds[1] < speeds[2]) {
        for (int32_t i = 0; i < 3; ++i) {
            c.speed[i] = speeds[i];
            c.value[i] = values[i];
        }
        return;
    }
    const float defaults[3] = {1.0f, 200.0f, 800.0f};
    for (int32_t i = 0; i < 3; ++i) {
        c.speed[i] = defaults[i];
        c.value[i] = fallback[i];
    }
}

} // namespace

// Works in rate, then length, then frequency. A car with mass 1200, even weight share, all scales
// 100, ride height 130 and multipliers of 1 gets a static load of 2943 N per wheel, a spring rate
// of 43200 N/m, a frequency of 12 / (2*pi) = 1.91 Hz and a damping ratio of 0.3125.
SuspensionSetup ComputeSuspensionSetup(bool front, bool bike, const CarPhysicsRow& row, const DrivingTuningBlock& t,
                                       const PerfPackMultipliers& mult)
{
    SuspensionSetup s;
    const float rawWeight = float(SetUpOr(row.mass, 1200));
    const float m = rawWeight * mult.weight;
    const float frontShare = row.frontWeightShare < 1 ? 0.5f : float(row.frontWeightShare) * 0.01f;
    const float share = front ? frontShare : 1.0f - frontShare;
    const float k = float(SetUpOr(front ? row.springFront : row.springRear, 100));
    const float d = float(SetUpOr(front ? row.damperFront : row.damperRear, 100));
    const float sp = float(SetUpOr(row.suspensionScale, 100));
    const float ride = float(SetUpOr(front ? row.rideHeightFront : row.rideHeightRear, 130));
    const float travel = float(SetUpOr(front ? row.suspensionTravelFront : row.suspensionTravelRear, 100));
    const float sc = SetUpPositive(t.springCoef, 1.0f);

    // A car's axle load is split over two wheels, while a bike has one wheel per axle and carries
    // the full share.
    s.staticLoad = share * m * 9.81f * (bike ? 1.0f : 0.5f);
    float rate0 = (bike ? 0.008f : 0.006f) * sp * m * share * k * mult.suspension;
    // The threshold looks at the row's mass before the pack's weight multiplier, so a pack cannot
    // move a car across it.
    if (!bike && rawWeight > 3500.0f)
        rate0 *= 2.5f;
    if (bike && !front)
        rate0 *= 2.0f;
    const float factor = bike ? (front ? 2.0f : 1.0f) : 1.2f;
    // The floor keeps the divisions by springRate below finite and the frequency above zero.
    const float springRate = std::max(rate0 * sc * factor, 1000.0f);
    // The spring's static sag is taken off here and added back for maxLength, so maxLength depends
    // on travel and ride height but not on load. With travel 100 and ride height 130 it is 0.26 +
    // 0.05 = 0.31 m, and a sag of 0.068 m leaves a rest length of 0.242 m.
    s.restLength = travel * 0.01f * ride * 0.001f * 2.0f - s.staticLoad / springRate + 0.05f;
    s.maxLength = s.restLength + s.staticLoad / springRate;
    s.castLength = s.maxLength;
    s.minLength = 0.05f;
    const float cornerMass = std::max(m * 0.25f, 1.0f);
    const float omega = std::sqrt(springRate / cornerMass);
    s.frequency = omega / kSetUpTwoPi;
    // Starts from rate0, which lacks the spring coefficient, the axle factor and the floor that
    // springRate has. The suspension scale and the pack's multiplier therefore act twice, once
    // through rate0 and once directly.
    s.dampingRatio = sp * 0.01f * (rate0 / 16.0f) * d * 0.01f * sc * mult.suspension /
                     (std::max(omega, 0.001f) * cornerMass * 2.0f);
    return s;
}

namespace {

LogCauseSet& VehicleSetUpFallbacksReported()
{
    // Being a function-local static, the set is built on the first call and then shared by later
    // set-ups until it is cleared.
    static LogCauseSet reported;
    return reported;
}

} // namespace

void ForgetVehicleSetUpReports()
{
    VehicleSetUpFallbacksReported().Clear();
}

// Every source pointer may be null. The row and multipliers then come from default-constructed
// locals, and the tuning from the global bike or car block. Besides the model, a hardcore set-up
// also writes the shared brake factor.
void SetUpVehicleModel(VehicleModel& model, const VehicleSetUpSources& src)
{
    const CarPhysicsRow zeroRow;
    const CarPhysicsRow& row = src.row ? *src.row : zeroRow;
    const PerfPackMultipliers noPack;
    const PerfPackMultipliers& mult = src.multipliers ? *src.multipliers : noPack;
    const DrivingTuningBlock& t = src.tuning ? *src.tuning : (src.bike ? gBikeTuning : gCarTuning);
    const bool bike = src.bike;
    const bool hardcore = gPhysicsDebug.hardcoreMode;
    const int32_t wheelCount = bike ? 2 : 4;

    // Discards whatever the model held before, running state such as gear and engine stage
    // included, so fields not assigned below end at their initial values.
    model = VehicleModel{};
    VehicleModel& v = model;

    // Clearances and the body box.
    const int32_t height = SetUpOr(row.height, 1300);
    const int32_t rideFront = SetUpOr(row.rideHeightFront, 130);
    const int32_t width = SetUpOr(row.width, 1800);
    v.groundClearanceFront = float(rideFront) * 0.001f;
    v.groundClearanceRear = float(SetUpOr(row.rideHeightRear, 130)) * 0.001f;
    v.droopFront = float(row.axleOffsetFront) * 0.001f;
    v.droopRear = float(row.axleOffsetRear) * 0.001f;
    v.steeringScale = float(row.steeringRatio) * 0.01f;
    // The box starts at the front ride height and stops another 100 mm short: 1300 - 130 - 100
    // gives 1.07 m.
    v.bodyHeight = float(height - rideFront - 100) * 0.001f;
    v.bodyWidth = float(width) * 0.001f;
    v.bodyLength = float(SetUpOr(row.length, 4000)) * 0.001f;
    v.displayHeight = src.chassisFromCollision ? src.chassisShapeHeight : v.bodyHeight;

    // Axles along z; length and wheelbase as stored.
    float frontEdgeToAxle;
    // An explicit front offset wins, then the rear overhang, and otherwise the two overhangs are
    // taken as equal. With length 4000 and wheelbase 2600, equal overhangs put the axles at z =
    // 1.3 and -1.3, while a rear overhang of 600 puts them at 1.2 and -1.4.
    if (row.frontAxleOffset != 0)
        frontEdgeToAxle = float(row.frontAxleOffset) * 0.001f;
    else if (row.rearOverhang != 0)
        frontEdgeToAxle = float(row.length - row.wheelbase - row.rearOverhang) * 0.001f;
    else
        frontEdgeToAxle = float(row.length - row.wheelbase) * 0.001f * 0.5f;
    const float frontAxleZ = float(row.length) * 0.0005f - frontEdgeToAxle;
    v.wheelbase = float(SetUpOr(row.wheelbase, 2600)) * 0.001f;
    const float rearAxleZ = frontAxleZ - v.wheelbase;

    // Tyre size.
    float frontRadius = 0.32f, rearRadius = 0.32f, frontWidth = 0.22f, rearWidth = 0.22f;
    if (row.hasRim) {
        // These rows store wheel diameters in millimetres, hence the factor 0.0005 to a radius in
        // metres. Other rows add the sidewall to half the rim: width 205, aspect 55 and 16 inches
        // give 0.113 + 0.203 = 0.316 m for both axles.
        if (row.trafficBrand) {
            frontRadius = float(row.frontWheelDiameter) * 0.0005f;
            rearRadius = float(row.rearWheelDiameter) * 0.0005f;
        } else {
            frontRadius = rearRadius =
                float(row.tyreWidth) * float(row.tyreAspect) * 0.01f * 0.001f + row.rimInches * 0.0127f;
        }
        frontWidth = float(row.tyreWidth) * 0.001f;
        rearWidth = float(row.rearTyreWidth) * 0.001f;
        // A rim row without tyre sizes keeps the default wheel rather than one of radius 0.
        if (!(frontRadius > 0.001f))
            frontRadius = 0.32f;
        if (!(rearRadius > 0.001f))
            rearRadius = 0.32f;
        if (!(frontWidth > 0.0f))
            frontWidth = 0.22f;
        if (!(rearWidth > 0.0f))
            rearWidth = 0.22f;
    }

    const SuspensionSetup axle[2] = {ComputeSuspensionSetup(true, bike, row, t, mult),
                                     ComputeSuspensionSetup(false, bike, row, t, mult)};
    // Places the wheel's lowest point, at rest length, one ground clearance below a box of
    // displayHeight centred on the origin. The rest length cancels out there, so a softer spring
    // moves the mount but not the ride height.
    const float frontMountY = frontRadius - v.groundClearanceFront - v.displayHeight * 0.5f + axle[0].restLength;
    const float rearMountY = rearRadius - v.groundClearanceRear - v.displayHeight * 0.5f + axle[1].restLength;
    if (bike) {
        const float mounts[2][3] = {{0.0f, frontMountY, frontAxleZ}, {0.0f, rearMountY, rearAxleZ}};
        std::memcpy(v.suspension[0].mountLocal, mounts[0], sizeof mounts[0]);
        std::memcpy(v.suspension[1].mountLocal, mounts[1], sizeof mounts[1]);
    } else {
        const float hf = float(SetUpOr(row.frontTrack, 1500)) * 0.0005f;
        const float hr = float(SetUpOr(row.rearTrack, 1500)) * 0.0005f;
        // This order, front pair before rear pair with +x first in each, is relied on by the wheel
        // loop, which takes the front from i < wheelCount / 2 and the side from i & 1.
        const float mounts[4][3] = {{hf, frontMountY, frontAxleZ},
                                    {-hf, frontMountY, frontAxleZ},
                                    {hr, rearMountY, rearAxleZ},
                                    {-hr, rearMountY, rearAxleZ}};
        for (int32_t i = 0; i < 4; ++i)
            std::memcpy(v.suspension[i].mountLocal, mounts[i], sizeof mounts[i]);
    }

    // Aerodynamics.
    const float area = std::max(float(width) * float(height - rideFront - 100) * 0.000001f, 0.0f) * 0.5f;
    // The area already contains the one half of the drag equation, so the step multiplies by
    // density and squared speed alone. A width of 1800 and a box height of 1070 give 1.926 * 0.5 =
    // 0.963.
    v.aeroDragArea = std::max(row.dragCoefficient, 0.0f) * mult.drag * area;
    v.aeroLiftArea = std::max(row.liftCoefficient, 0.0f) * 0.2f * (hardcore ? 2.0f : 1.0f) * area;
    v.aeroDensity = SetUpPositive(t.aeroDensity[0], 2.0f);

    // Drive and gearbox type.
    const bool frontDrive = row.driveType && row.driveType == src.frontDriveString;
    const bool rearDrive = !frontDrive && row.driveType && row.driveType == src.rearDriveString;
    const bool allDrive = !frontDrive && !rearDrive;
    const bool manual = row.gearboxType && (row.gearboxType == src.manualGearboxStrings[0] ||
                                            row.gearboxType == src.manualGearboxStrings[1]);
    v.aids.lowSpeedGrip = allDrive;
    v.aids.lowSpeedSteerGrip = rearDrive;

    // Brakes.
    float frontBrakeShare = row.brakeBalance < 1 ? 0.6f : float(row.brakeBalance) * 0.01f;
    float driveFactor;
    if (hardcore) {
        // Must be set before brakeBase is computed. The value stays in the global, so it also
        // scales later set-ups that are not hardcore.
        gVehicleBrakeFactor = bike ? 20.0f : 10.0f;
        frontBrakeShare = frontDrive ? 0.75f : rearDrive ? 0.7f : 0.72f;
        driveFactor = 1.0f;
    } else {
        driveFactor = allDrive ? 1.5f : 1.0f;
    }
    const float weight = float(SetUpOr(row.mass, 1200));
    // A torque per wheel before the front and rear split. Mass 1200, a factor of 20 and four
    // wheels give 6000, which a front share of 0.6 turns into 3600 for each front wheel and 2400
    // for each rear one.
    const float brakeBase = driveFactor * weight * mult.weight * gVehicleBrakeFactor / float(wheelCount);

    // Tyre profile.
    const int32_t profileCount = std::max(src.profileCount, 0);
    // Heavy vehicles ask for entry 5 and others for entry 1, limited to the last entry present:
    // with three profiles a heavy one gets index 2. With no profiles the index is -1 and nothing
    // is read.
    int32_t profileIndex = profileCount == 0 ? -1 : std::min(weight > 3250.0f ? 5 : 1, profileCount - 1);
    const uint8_t* profile = nullptr;
    if (profileIndex >= 0 && src.profiles && src.profiles[profileIndex].data &&
        src.profiles[profileIndex].size >= kTyreProfileBytes)
        profile = src.profiles[profileIndex].data;
    if (profile) {
        LOG_DEBUG("Vehicle tire: %d profiles, idx=%d curve=tires.bnk\n", profileCount, profileIndex);
    } else {
        // A profile entry too short for its layout is not read. Every car set up from the same
        // bank falls back alike: told once per profile count and index.
        if (VehicleSetUpFallbacksReported().First(LogCauseSet::Combine({uint64_t(uint32_t(profileCount)), uint64_t(uint32_t(profileIndex))})))
            LOG_WARN("Vehicle tire: no tires.bnk profile (%d available, idx=%d) -- falling back to PLACEHOLDER tire "
                     "curves\n",
                     profileCount, profileIndex);
    }
    v.tyreProfileIndex = profile ? profileIndex : -1;

    // Static clearance.
    const float contactPlaneY =
        std::min(frontMountY - axle[0].restLength - frontRadius, rearMountY - axle[1].restLength - rearRadius);
    // Feeds the log alone; a negative clearance is reported but the model is not altered.
    const float clearance = src.hullBottom - contactPlaneY;
    if (clearance < 0.0f)
        LOG_DEBUG("Vehicle chassis hull penetrates the ground plane by %.3f m at static ride height (hull bottom "
                  "y=%.3f, contact plane y=%.3f) -- expect the contact solver to fight the suspension\n",
                  -clearance, src.hullBottom, contactPlaneY);
    else
        LOG_DEBUG("Vehicle ground clearance: %.3f m (hull bottom y=%.3f, contact plane y=%.3f)\n", clearance,
                  src.hullBottom, contactPlaneY);

    v.maxSteerAngle = float(SetUpOr(row.maxSteerAngle, 30)) * 0.017453292f;

    // Steering curves and help.
    const float* curveValues[5] = {t.steeringLimit, t.steeringSpeed, t.steeringCenterSpeed, t.steeringStraightSpeed,
                                   t.steeringCounterSpeed};
    const float fallbacks[5][3] = {
        {1.5f, 0.5f, 0.1f}, {1.3f, 0.3f, 0.1f}, {4.0f, 4.0f, 0.1f}, {1.5f, 2.5f, 2.5f}, {3.2f, 3.0f, 3.0f}};
    // The index is a contract with ComputeSteering, which reads curve 0 as the steering limit and
    // curves 1 to 4 as the steering, centring, straight and counter-steer rates.
    for (int32_t i = 0; i < 5; ++i)
        SetUpSteeringCurve(v.steeringCurves[i], t.steeringFilterSpeed[i], curveValues[i], fallbacks[i]);
    // ComputeSteering reads pair 0/1 for ordinary steering, 2/3 when the input is centred and 4/5
    // when counter-steering.
    const float help[8] = {t.steeringUnset[0],        t.steeringUnset[1],       t.steeringHelpStraight[0],
                           t.steeringHelpStraight[1], t.steeringHelpTurn[0],    t.steeringHelpTurn[1],
                           t.steeringUnset[0],        t.steeringUnset[1]};
    std::memcpy(v.steeringHelp, help, sizeof help);
    v.steeringMode = gUseSteerControl ? 1 : 0;

    // The parameter block.
    v.wheelCount = wheelCount;
    v.substeps = src.aiDriven ? 5 : src.displayVehicle ? 1 : 10;
    v.isBike = bike;
    v.crashDamageEnabled = row.trafficBrand;
    v.aids.ApplyHelpProfile(t, src.aiDriven, src.displayVehicle, hardcore);

    // Wheels.
    const float m = weight * mult.weight;
    v.mass = v.baseMass = m;
    const float quarter = m / 4.0f;
    // z raises longitudinal friction and divides the lateral, brake and rolling values. A
    // frictionScale of 110 with no pack acceleration gives 1.1, so forward grip gains 10% and
    // lateral grip drops to 0.91 of its value.
    const float z = (row.frictionScale < 1 ? 1.0f : float(row.frictionScale) * 0.01f) + mult.acceleration;
    const float g = row.gripScale < 1 ? 1.0f : float(row.gripScale) * 0.001f;
    const float balance = row.gripBalance < 1 ? 1.0f : float(row.gripBalance) * 0.01f;
    const float brakeScale = row.brakeFrictionScale < 1 ? 1.0f : float(row.brakeFrictionScale) * 0.01f;
    for (int32_t i = 0; i < wheelCount; ++i) {
        const bool front = bike ? i == 0 : i < wheelCount / 2;
        const SuspensionSetup& s = axle[front ? 0 : 1];
        const AxleTuning& at = front ? t.front : t.rear;
        VehicleWheel& w = v.wheels[i];
        VehicleSuspension& su = v.suspension[i];
        const float radius = front ? frontRadius : rearRadius;
        const float omega = kSetUpTwoPi * s.frequency;
        // Undoes the frequency step of ComputeSuspensionSetup with the same quarter mass: 12 * 12
        // * 300 gives back 43200. The damping below becomes 0.3125 * 2 * 300 * 12 = 2250. Changing
        // the reference mass in one place alone would alter the stiffness.
        su.springRate = omega * omega * quarter;
        su.maxLength = s.maxLength;
        su.minLength = 0.05f;
        su.restLength = s.restLength;
        su.staticLoad = s.staticLoad;
        su.castLength = s.castLength;
        su.length = s.restLength;
        su.lengthPlusRadius = s.restLength + radius;
        su.bumpDamping = s.dampingRatio * 2.0f * quarter * omega;
        su.reboundDamping = su.bumpDamping * 1.6f * SetUpPositive(t.reboundCoef, 1.0f);
        su.compressionRate = 0.0f;
        su.tireWidth = front ? frontWidth : rearWidth;
        w.radius = radius;
        w.inertia = 2.5f * radius * radius;
        w.side = bike ? 0 : (i & 1);
        w.isRear = front ? 0 : 1;
        w.steered = front;
        w.driven = bike ? !front : frontDrive ? front : rearDrive ? !front : true;
        // 19.62 is twice 9.81, so the cap is double an even share of the weight: 5886 N for 1200
        // kg on four wheels.
        w.maxLoad = m * 19.62f / float(wheelCount);
        w.minLoad = 0.0f;
        w.restSpeedLong = w.restSpeedLat = 0.25f;
        w.restSpin = 0.1f;
        w.gripCommonA = w.gripCommonB = w.surfaceGrip = 1.0f;
        w.rollingDragCoef = 0.0f;
        // A balance of 110 multiplies the front by 1.1 and the rear by 0.91.
        const float axleBalance = front ? balance : 1.0f / balance;
        w.longFriction = w.longFrictionBase = SetUpPositive(at.frictionCoef, 1.7f) * axleBalance * z * g;
        const float packLateral = mult.fromPack ? (hardcore ? 1.01f : 1.05f) : 1.0f;
        w.latFriction = w.latFrictionBase = SetUpPositive(at.lateralFrictionCoef, 1.4f) * packLateral / z;
        w.brakeFriction = (1.0f / g) * SetUpPositive(at.lngBrakeFrictionCoef, 1.2f) * (1.0f / z) * brakeScale * mult.brake;
        w.latBrakeSlow = w.latBrakeFriction = SetUpPositive(at.latBrakeFrictionCoefSlow, 1.0f) / z;
        w.latBrakeFast = SetUpPositive(at.latBrakeFrictionCoefFast, 1.0f) / z;
        w.rollingResistance = at.resistiveCoef > 0.0f ? at.resistiveCoef / z : 1.0f / z;
        w.lateralResistance = at.resistiveLateralCoef;
        w.maxBrakeTorque = (front ? frontBrakeShare : 1.0f - frontBrakeShare) * brakeBase;
        w.maxSlipRatio = SetUpPositive(at.maxSlipRatio, 0.15f);
        w.maxSlipAngle = SetUpPositive(at.maxSlipAngle, 8.0f);
        w.lateralLossStart = SetUpPositive(at.slipRatioStartLooseLateral, 0.06f);
        w.maxLateralLoss = SetUpPositive(at.maxLateralLoss, 0.6f);
        if (profile)
            CopyTyreProfile(w, profile);
    }

    // Anti-roll and differentials.
    VehicleDrivetrain& d = v.drivetrain;
    d.layout.singleRear = bike;
    d.layout.front = !bike && frontDrive;
    d.layout.rear = !bike && rearDrive;
    d.layout.all = !bike && allDrive;
    for (DifferentialSettings* diff : {&d.frontDiff, &d.rearDiff, &d.centreDiff})
        *diff = DifferentialSettings{DifferentialSettings::kLocked, 0.5f, 0.0f, 1.0f, 0.0f, 4.0f};
    if (row.centreSplit > 0)
        d.centreDiff.split = std::clamp(float(row.centreSplit) * 0.01f, 0.0f, 1.0f);
    d.frontDiff.lockCoef = d.layout.front || d.layout.all ? 10.0f : 0.0f;
    d.rearDiff.lockCoef = d.layout.rear || d.layout.all ? 10.0f : 0.0f;
    d.frontDiff.ratioThreshold = 5.0f;
    d.rearDiff.ratioThreshold = 3.0f;
    d.centreDiff.ratioThreshold = 2.0f;
    v.drivetrainLimit = hardcore ? 1000.0f : 0.0f;
    v.brakeBase = brakeBase;

    // Gearbox.
    const int32_t forward = row.gearCount >= 1 && row.gearCount <= 7 ? row.gearCount : 5;
    d.gearCount = forward + 2;
    d.gearRatio[0] = bike ? -2.0f : -4.0f;
    d.gearRatio[1] = 0.0f;
    for (int32_t i = 0; i < forward; ++i)
        d.gearRatio[2 + i] = row.gearRatios[i] == 0.0f ? 1.0f : row.gearRatios[i];
    const float topRatio = d.gearRatio[d.gearCount - 1];
    const float topSpeed = float(SetUpOr(row.topSpeed, 200)) * 0.2777778f * mult.topSpeed;
    const int32_t maxRpm = SetUpOr(row.maxRpm, 7000);
    // Chooses the final drive so that top gear reaches the top speed at 90% of maximum rpm. With a
    // 0.32 m wheel, 7000 rpm, 200 km/h and a top ratio of 1 this is 0.32 * 659.7 / 55.56 = 3.80.
    // The row's own final drive serves when this division has no usable divisor.
    if (topRatio > 0.0001f && topSpeed > 1.0f)
        d.finalDrive = (rearRadius > 0.001f ? rearRadius : 0.32f) * float(maxRpm) * kSetUpRpm * 0.9f / (topSpeed * topRatio);
    else
        d.finalDrive = SetUpPositive(row.finalDrive, 4.0f);
    d.gear = 2;
    d.drivelineEfficiency = 1.0f;
    VehicleGearbox& box = v.gearbox;
    box.shownGear = 2;
    box.automatic = true;
    v.manualGearbox = box.holdAfterShift = manual;
    const float* shiftTimes = manual ? gShiftTimesManual : gShiftTimesSequential;
    box.upshiftDuration = SetUpPositive(shiftTimes[0], 0.3f);
    box.downshiftBaseDuration = SetUpPositive(shiftTimes[1], 0.3f);
    box.redlineShare = SetUpPositive(t.redlinePercent, 0.7f);
    // Accepted strictly between 0 and 1, and replaced by one half otherwise.
    box.secondToFirstShare = gShift2ndTo1st > 0.0f && gShift2ndTo1st < 1.0f ? gShift2ndTo1st : 0.5f;
    const float hardcoreInertia = hardcore ? 0.5f : 1.0f;
    d.baseDrivelineInertia = (row.drivelineInertia == 0 ? 0.25f : float(row.drivelineInertia) * 0.01f) * hardcoreInertia;
    VehicleEngine& e = d.engine;
    e.inertia = (row.engineInertia < 1 ? 0.4f : float(row.engineInertia) * 0.004f) * hardcoreInertia;
    e.crankTime = row.crankTime > 0.05f && row.crankTime < 3.0f ? row.crankTime : 0.5f;

    // Engine.
    e.revLimitSpeed = float(maxRpm) * kSetUpRpm;
    e.idleSpeed = 104.72f;
    e.stage = EngineStage::Off;
    e.speed = e.idleSpeed;
    e.throttle = 0.0f;
    e.ignitionRequest = e.stopRequest = false;
    e.torqueScale = 1.0f;
    e.frictionCoef = 0.01f;
    const float brakeFactor = SetUpPositive(t.engineBrakePower, 1.0f) * 0.2f;
    const float power = float(SetUpOr(row.enginePower, 200)) * mult.power;
    TorquePoint blob[VehicleEngine::kMaxCurvePoints];
    const int32_t blobCount = TorqueBlobPoints(src.torque, blob);
    if (blobCount > 0) {
        e.BuildCurves(blob, blobCount, power, 1.0f, brakeFactor);
        // The blob may announce more points than the local array holds, so the index for the log
        // is capped.
        const int32_t last = std::min(blobCount, VehicleEngine::kMaxCurvePoints) - 1;
        LOG_DEBUG("Engine curve: torque blob (%d pts, %.0f BHP) peakTq=%.1f@%.1f rad/s, omegaPeakPower=%.1f, "
                  "first=(%.1f,%.1f) last=(%.1f,%.1f)\n",
                  blobCount, double(power), double(e.peakTorque), double(e.speedAtPeakTorque),
                  double(e.speedAtPeakPower), double(blob[0].x), double(blob[0].y), double(blob[last].x),
                  double(blob[last].y));
    } else {
        const float torque = float(SetUpOr(row.torque, 300));
        const float powerSpeed = float(SetUpOr(row.powerRpm, 6000)) * kSetUpRpm;
        const float torqueSpeed = float(SetUpOr(row.torqueRpm, 4000)) * kSetUpRpm;
        // Torque that yields the rated power at its speed, at 735.5 W per metric horsepower: 200
        // hp at 6000 rpm is 147100 / 628.3 = 234 N.m. The synthesized curve then falls to 75% of
        // that at the rev limit.
        const float p = powerSpeed > 1.0f ? power * 735.5f / powerSpeed : torque;
        const TorquePoint points[4] = {
            {104.72f, torque * 0.5f}, {torqueSpeed, torque}, {powerSpeed, p}, {e.revLimitSpeed, p * 0.75f}};
        e.BuildCurves(points, 4, power, 1.0f, brakeFactor);
        LOG_DEBUG("Engine curve: synthesized (no torque blob, %.0f BHP)\n", double(power));
    }
    // The idle throttle is the opening that balances friction at idle, about 1.05 N.m. It is
    // solved after either branch has built the curves.
    const float idleTarget = e.frictionCoef * e.idleSpeed;
    e.idleThrottle = e.GetThrottleForTorque(idleTarget, e.idleSpeed);
    LOG_DEBUG("Engine idle: %.0f rpm, throttle %.4f (target %.2f N.m @ %.1f rad/s, frictionLoss=%.4f)\n",
              double(e.idleSpeed * 9.549296f), double(e.idleThrottle), double(idleTarget), double(e.idleSpeed),
              double(e.frictionCoef));

    // Rev limiter.
    const float hp = e.GetTorque(e.speedAtPeakPower, 1.0f, false) * e.speedAtPeakPower * 0.0013597f;
    const bool categoryG = row.category && std::strcmp(row.category, "G") == 0;
    // More powerful engines get a shorter cut: 0.25 s up to 250 hp, 0.175 s at 425 hp and 0.1 s
    // from 600 hp. Category "G" has no cut window. The power comes from the built curve rather
    // than from the row.
    e.revCutWindow = categoryG ? 0.0f : std::clamp(0.25f - (hp - 250.0f) * 0.15f / 350.0f, 0.1f, 0.25f);
    e.stageTimer = e.revCutWindow;
    LOG_DEBUG("Engine rev limiter: cut window %.3f s (%.0f hp from the curve, category '%s')\n",
              double(e.revCutWindow), double(hp), row.category ? row.category : "?");
}
