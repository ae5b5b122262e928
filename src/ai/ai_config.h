#pragma once
// The one record of global AI settings (`gAiConfig`): vehicle counts, traffic zones with their
// car mix, per-car AI driving coefficients, the traffic drivers' value distributions, the
// pedestrians, the path optimiser, police pursuit and capture, offence scoring, fines and the
// race opponents. Every field carries the name of its key in AIConfig.xml (or of the .ini
// command that writes it); the defaults are those of a fresh process. The game command file
// writes some fields first, then the AI service reads the file over them.

#include "ai/ai_value_distribution.h"
#include "database/ai_car_list.h"

#include <cstdint>

class Markup;

// The racing-line optimiser's view of the record.
struct AiPathOptConfig {
    bool PathOptFixedNormals = true;     // road corridor normals follow the road
    float PathOptMinAngle = 0.1f;
    float PathOptTrackDistance = 20.0f; // line point spacing (m), bend force factor
    float PathOptForceFactor = 0.1f;
    float PathOptDamping = 0.1f;
    float PathOptCoeffMaxValue = 0.5f;
    int32_t PathOptNbPasses = 10; // passes per frame shared by all lines
    int32_t PathOptMethod = 0;
    int32_t PathOptMethodPower = 1;
    float PathOptMinAmpFactor = 1.0f;
    float PathOptMaxAmpFactor = 191.0f;
    float PathOptReduceFactor = 0.01f;
    float PathOptUncurveToExtractCoeff = 0.5f;
    float Speed1 = 25.0f, Speed2 = 50.0f, Speed3 = 75.0f;
    float Coeff1 = 1.0f, Coeff2 = 1.0f, Coeff3 = 1.0f;
    bool PathOptEnableAmp = false;
};

// One traffic zone: the relative weights of its cars and its density.
struct AiTrafficZone {
    static constexpr int32_t kEntryCount = 34;
    struct Entry {
        float frequency = 0.0f;
        int32_t database_id = 0; // unused when both are 0
    };
    Entry entries[kEntryCount];
    float nb_traffic_per_lane_kilometer = 10.0f;
};

// A sector of the world grid forced into a traffic zone.
struct AiHardcodedZone {
    int32_t areaX = 0;   // 0..10
    int32_t areaY = 0;   // 0..8
    int32_t sectorX = 0; // 0..7
    int32_t sectorY = 0; // 0..7
    int32_t zone = 0;    // 0..nb_zones - 1
};

// The AI driving coefficients of one car.
struct AiVehiclePhysics {
    float braking_dist_c1 = 0.0f;
    float braking_dist_c2 = 0.0f;
    float turning_speed_c1 = 0.0f;
    float turning_speed_c2 = 0.0f;
    float handling_mark = 0.0f;
    int32_t database_id = 0;
    float log_max_speed = 0.0f;
};

struct AiConfig : AiPathOptConfig {
    static constexpr int32_t kZoneCount = 6;
    static constexpr int32_t kHardcodedZoneCount = 128;
    static constexpr int32_t kVehiclePhysicsCount = 256;

    // Vehicle counts and bots.
    int32_t VehicleMaxCount = 8;
    int32_t TrafficMaxCount = 8;
    int32_t ParkedMaxCount = 4;
    int32_t PoliceMaxCount = 3;
    int32_t PoliceDamMaxCount = 3;
    int32_t BotMaxCount = 5;
    int32_t BotMaxCountDistrict5 = 1;
    bool PoliceCountFromIni = false; // the file's police counts are then not read

    // Police pursuit.
    float PoliceDeleteDistance = 1000.0f;
    float PoliceSearchDistance = 500.0f;
    float PoliceCaptureDistance = 50.0f;
    float PoliceCaptureSpeed = 10.0f;
    float PoliceCaptureTime = 5.0f;
    bool PoliceForceChase = false;
    float PoliceSpawnProba = 0.5f;
    float PoliceSearchSpawnProba = 1.0f;
    bool PoliceForceDensity = true;
    float PoliceSearchMinTime = 20.0f;
    float PoliceSearchMinTimeStep = 0.0f;
    bool PoliceCanBackOnTrack = false;
    bool OutsideAllowed = true;
    bool CaptureByTime = false;
    bool CaptureBySpeed = true;
    bool NeedSpeedANDTime = true;
    bool CanCollide = true;
    bool CanCollideFromBehind = true;
    bool CanCollideFromAhead = false;
    bool CanChaseFromAhead = true;
    bool PoliceVoicesEnabled = true;
    bool EnableJail = false;
    bool PoliceWitnessOffences = false;

    // Offence scoring and fines.
    float InfLimit = 6.0f;
    float InfACGraceDelay = 5.0f;
    float InfGracePeriod = 2.0f;
    float InfLoweringFactor = 1.0f;
    float InfCollisionValue = 12.0f;
    float InfSpeedLimitTolerance = 1.1f;
    float InfSpeedLimitFactor = 1.0f;
    float InfOncomingLaneFactor = 1.0f;
    float InfOncomingLaneValue = 3.0f;
    float InfRedLightValue = 3.0f;
    float InfStopValue = 3.0f;
    float InfYieldValue = 3.0f;
    float InfAllowedDistToStop = 10.0f;
    float InfAllowedSpeedToStop = 1.0f;
    float InfAllowedDurationOnControl = 7.0f;
    float InfYieldObsTimeToJunc = 1.0f;
    float InfCopMalusFactor = 1.0f;
    float InfPoliceDamLimit = 30.0f;
    float InfSecondCopLimit = 18.0f;
    float InfThirdCopLimit = 30.0f;
    float InfAggressiveLimit = 30.0f;
    float WitnessedOffenceTime = 0.1f;
    float WitnessedOffenceValue = 12.0f;
    bool InfAllButCollision = true;
    bool InfSpeedLimitEnabled = false;
    bool InfOncomingLaneEnabled = false;
    bool InfStopYieldEnabled = false;
    float InfCheckInterval = 1.0f;
    float GInfMaxValue = 100.0f;
    float GInfLoweringFactor = 0.1f;
    float GInfDestroyCar = 20.0f;
    int32_t FineCarValue = 100;
    int32_t FineSetValue = 25;
    float RecidiveTime = 180.0f;

    // Race opponents (written to the file, never read from it).
    float OpponentDifficulty = 1.0f;
    int32_t ForceNbOpponent = -1;
    bool IAReplacePlayer = false;
    bool SameCarThanPlayer = false;
    bool NavOppRespectLane = true;
    bool TraceModeEnabled = false;
    bool PlayerRaceTracker = true;
    int32_t WantedDifficulty = 2;
    int32_t WantedBehavior = 2;
    bool WantedFromIni = false;
    float OppSlowdownNearDistance = 100.0f;
    float OppSlowdownFarDistance = 300.0f;
    float OppSlowdownMaxDrop = 0.8f;

    // Spawning, culling and timing.
    float SpawnProbability = 0.2f;
    float SpawnDelayMin = 0.01f;
    float SpawnDelayMax = 0.2f;
    float VisibleSwapInterval = 0.5f;
    float FadeInDuration = 2.0f;
    float FadeOutDuration = 2.0f;
    float SpawnMinDistanceFactor = 2.0f;
    float SpawnDistanceMin = 100.0f;
    float SpawnDistanceMax = 300.0f;
    float OppSharpTurnLimit = 0.1f;
    float OppSharpTurnMaxSpeed = 10.0f;
    float OppSharpTurnClampValue = 0.7f;
    float CullingDistance1 = 100.0f;
    float CullingDistance2 = 250.0f;
    float CullingDistance3 = 200.0f;
    float CullingAngle = 45.0f; // degrees
    int32_t PhysicsMaxCount = 4;
    float TrafficRefreshInterval = 0.1f;
    float TrafficStopImpactLimit = 50000.0f;
    bool EnableBots = false;
    // Kept by CULLINGCONFIG beside the four values: the distances squared, the angle in radians.
    float cullingDistanceSquared[3] = {10000.0f, 62500.0f, 40000.0f};
    float cullingAngleRadians = 0.7853982f;

    // Tables.
    AiTrafficZone zones[kZoneCount];
    int32_t nb_zones = 1;
    AiHardcodedZone hardcodedZones[kHardcodedZoneCount];
    int32_t hardcodedZoneCount = 0;
    AiValueDistribution speedDistribution;
    AiValueDistribution safetyDistanceDistribution;
    AiVehiclePhysics vehiclePhysics[kVehiclePhysicsCount];
    int32_t vehiclePhysicsCount = 0;

    // Pedestrians.
    int32_t Max2Display = 40;
    float CollideSphereRadius = 0.25f;
    float CollideSphereDetectionRadius = 1.0f;
    float MinSpeed = 0.2f;
    float MaxSpeed = 2.0f;
    float MaxLength2Player = 300.0f;

    // One empty zone of density 10.
    void ResetZones();
    // Reads a deciphered AIConfig.xml document (zero-terminated) over the record.
    void ReadXml(const char* text);
    // Writes the document with its terminating zero into `out` when it fits `capacity`;
    // answers its length, or 0 (and writes nothing) when it does not fit.
    int32_t WriteXml(char* out, uint32_t capacity) const;
};

inline AiConfig gAiConfig;

// The racing-line optimiser's off switch (DISABLEPATHOPT).
inline bool gDisablePathOpt = false;

// The first physics entry of a car; null when it has none.
AiVehiclePhysics* AiFindVehiclePhysics(AiConfig& config, int32_t databaseId);
const AiVehiclePhysics* AiFindVehiclePhysics(const AiConfig& config, int32_t databaseId);

// The next usable car of the database car list after `carId`, cyclic; -1 when there is none.
int32_t AiNextAvailableCarId(int32_t carId);

struct AiHandlingNorms {
    float highestTopSpeed = 0.0f;
    float bestZeroToHundred = 0.0f;
    float smallestTurningRadius = 1000.0f; // 1000: not worked out yet
};

float AiTurningRadiusAtSpeed(float c1, float c2, float speed);
float AiSmallestTurningRadius(const AiConfig& config);
float AiHandlingMark(const AiConfig& config, int32_t carId, AiHandlingNorms& norms);
float AiShortestBrakingDistance(const AiConfig& config);
float AiHighestTopSpeed();
float AiBestZeroToHundredTime();
