#pragma once
// Writers of scenario entity records and the tables that hold them: the record header as the
// bank version lays it out, the base payload (node flag with its physics description, sound
// key), the actor's and the countdown's payloads, and the path, scenery and sound records.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A type code as the entity code helper spells it (first character in the high byte).
constexpr uint32_t EntityTypeCode(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

struct EntityRecordSpec {
    std::string name = "Entity01";
    uint32_t typeCode = EntityTypeCode("_ENT");
    float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float position[3] = {0.0f, 0.0f, 0.0f};
    // The node flag (0: a node with the physics description follows; written above version 1).
    uint32_t nodeFlag = 1;
    uint64_t physicsKey = 0;
    float bodyParameters[2] = {0.0f, 0.0f};
    uint32_t poseLock = 0;
    // Written above version 17.
    uint64_t soundKey = 0;
};

// The name, its padding and the header (52 bytes below version 5, 56 from 5 on).
std::vector<uint8_t> WriteEntityHeader(const EntityRecordSpec& spec, uint32_t version);
// A record of that name and type at (x, y, z), the other fields as constructed.
EntityRecordSpec EntityRecordAt(const std::string& name, uint32_t typeCode, float x, float y, float z);
// The header and the base payload.
std::vector<uint8_t> WriteEntityRecord(const EntityRecordSpec& spec, uint32_t version);

struct ActorPayloadSpec {
    uint32_t animationValue = 0;
    std::vector<uint64_t> animationKeys;
    // The model record's references (scene, geometry, material, bitmaps...).
    std::vector<uint64_t> modelReferences;
    std::vector<uint64_t> skeletonKeys;
    // Overrides the skeleton key count (a count that does not fit).
    int64_t skeletonCountOverride = -1;
};
std::vector<uint8_t> WriteActorRecord(const EntityRecordSpec& spec, const ActorPayloadSpec& actor, uint32_t version);

// "AVAT": the actor's payload (an avatar reads nothing more).
std::vector<uint8_t> WriteAvatarRecord(const EntityRecordSpec& spec, const ActorPayloadSpec& actor, uint32_t version);
// "AVPL": the actor's payload, then the motorbike and car animation lists (a count and the
// references from versions 27 and 23 on, else two references each), 4 bytes below version 25
// and the seven stance references from version 31 on (missing keys: empty references).
struct DriverRecordSpec {
    std::vector<uint64_t> bikeKeys;
    std::vector<uint64_t> carKeys;
    std::vector<uint64_t> stanceKeys;
    uint32_t tag = 1;
    // Overrides the written counts (a count that does not fit).
    int64_t bikeCountOverride = -1;
};
std::vector<uint8_t> WriteDriverRecord(const EntityRecordSpec& spec, const ActorPayloadSpec& actor,
                                       const DriverRecordSpec& lists, uint32_t version);

// "321G": a word, a path reference list and two path references.
std::vector<uint8_t> Write321GoRecord(const EntityRecordSpec& spec, uint32_t word, const std::vector<uint64_t>& list,
                                      uint64_t pathA, uint64_t pathB, uint32_t version);

// The header, the base payload and the class payload as given.
std::vector<uint8_t> WriteEntityRecordWith(const EntityRecordSpec& spec, const std::vector<uint8_t>& payload,
                                           uint32_t version);

// "_CAM" / "CACI": field of view and aspect ratio.
std::vector<uint8_t> WriteCameraPayload(float fieldOfView, float aspectRatio);
// "POCA": the references the version stores, taken in their stored order from keys (missing
// ones 0): path, entity 1, [2], [3, 4 or 11, 5, 6], [7 to 10, count], secondary.
std::vector<uint8_t> WritePosCamPayload(const std::vector<uint64_t>& keys, uint32_t count, uint32_t version);
// "CARP": car id and tag.
std::vector<uint8_t> WriteCarPositionPayload(uint32_t carId, uint32_t tag);
// "PDRS": model hashcode and value.
std::vector<uint8_t> WritePedestrianResourcesPayload(uint64_t hashcode, uint32_t value);
// "CPNJ": the configuration name, padded.
std::vector<uint8_t> WritePnjPayload(const std::string& configuration);
// "SHDA": path, entity, and the list.
std::vector<uint8_t> WriteShopDataPayload(uint64_t path, uint64_t entity, const std::vector<uint64_t>& list);
// "ANMS": entries {id, key}; below version 16 a zero key writes a key count of 0.
std::vector<uint8_t> WriteAnmSetPayload(const std::vector<std::pair<int32_t, uint64_t>>& entries, uint32_t version);

// The settings both sound records share after their sound field.
struct SoundSettingsSpec {
    float volume = 1.0f;
    float volumeVariation = 0.0f;
    float pitch = 1.0f;
    float pitchVariation = 0.0f;
    float doppler = 0.0f;
    float nearDistance = 5.0f;
    float farDistance = 1000.0f;
    uint32_t loop = 0;
};
// "SDEM": has-sound (1 when the key is non-zero) and the key, then the settings.
std::vector<uint8_t> WriteSoundEmitterPayload(uint64_t key, const SoundSettingsSpec& settings);
// "SDEN": the file name, padded, then the settings.
std::vector<uint8_t> WriteSoundDensityPayload(const std::string& fileName, const SoundSettingsSpec& settings);

struct LifeSetCandidateSpec {
    uint32_t mandatory = 0;
    uint32_t randomStart = 0;
    uint32_t periodMask = 0xFFFFFFFFu;
    // Positions of the placements (identity rotations).
    std::vector<std::array<float, 3>> placements;
    uint64_t cinematicKey = 0;
    uint32_t spareValue = 2; // written above version 33
};
struct LifeSetSpec {
    uint32_t automatic = 0;
    int32_t minimum = 0;
    int32_t maximum = 0;
    std::vector<std::vector<LifeSetCandidateSpec>> groups;
    uint32_t period = 0;
};
// "LSET": the counts, the groups of candidates and the current period.
std::vector<uint8_t> WriteLifeSetPayload(const LifeSetSpec& spec, uint32_t version);

// "CINE" in every version form: fields a version does not store are left out.
struct CinematicRecordSpec {
    uint32_t flags = 0;
    uint32_t endMode = 3;      // version 13 on
    uint64_t referenceA = 0, referenceB = 0;
    float nearClip = -1.0f, farClip = -1.0f; // version 9 on
    uint64_t musicLeft = 0, musicRight = 0;  // version 19 on, with the listener and anchor
    uint64_t listener = 0, streamAnchor = 0; // 12 / 10 to 18 as legacy forms
    // 9 to 18: the two legacy references (written with presence word 1 when non-zero).
    uint64_t legacy[2] = {0, 0};
    std::vector<uint64_t> dataReferences;
    // Version 32 on: the main keys, then the named lists (each with as many keys).
    std::vector<uint64_t> keys;
    std::vector<std::pair<std::string, std::vector<uint64_t>>> namedLists;
};
std::vector<uint8_t> WriteCinematicPayload(const CinematicRecordSpec& spec, uint32_t version);

// ---- trigger shapes, world objects, check points and extra challenges

// "VELU": the world-to-local matrix (row-major) and the shape kind.
std::vector<uint8_t> WriteVolumePayload(const std::array<float, 16>& worldToLocal, uint32_t shape);
// "ZONE": list A, then list B (a count that overrides the list's own, when not negative).
std::vector<uint8_t> WriteZonePayload(const std::vector<uint64_t>& listA, const std::vector<uint64_t>& listB,
                                      int64_t countBOverride = -1);
// An actor record followed by more payload ("SPTM": spot kind and variant; "TRLI": light index;
// "CHPT": the check-point payload).
std::vector<uint8_t> WriteActorRecordWith(const EntityRecordSpec& spec, const ActorPayloadSpec& actor,
                                          const std::vector<uint8_t>& extra, uint32_t version);
std::vector<uint8_t> WriteSpotMeshPayload(int32_t kind, int32_t variant);
std::vector<uint8_t> WriteTrafficLightPayload(int32_t lightIndex);
// "WTHD": the weather configuration name, padded.
std::vector<uint8_t> WriteWeatherPayload(const std::string& name);
struct CheckPointSpec {
    uint64_t volumeKey = 0;
    int32_t index = 1;
    uint64_t posts[2] = {0, 0};     // version 24 on
    uint64_t resources[2] = {0, 0}; // version 15 on: a presence word, then the key when non-zero
    // Cuts the 24-byte block to this many bytes (the record then ends there).
    int32_t blockBytes = 24;
    // The kind (0 a plain check point) and the wide variant's flag, at 16 and 20 of the block.
    int32_t kind = 0;
    int32_t wide = 0;
};
std::vector<uint8_t> WriteCheckPointPayload(const CheckPointSpec& spec, uint32_t version);

// The payload every extra challenge shares (after the base payload).
struct ExtraChallengeSpec {
    uint32_t word = 0;
    float startRotation[4] = {0, 0, 0, 1};
    float startPosition[3] = {0, 0, 0};
    float targetRotation[4] = {0, 0, 0, 1};
    float targetPosition[3] = {0, 0, 0};
    uint64_t triggerKey = 0;
    uint32_t triggerWord = 0;
    std::string configuration = "Passenger";
};
// A vehicle condition: kind 2 a text, others a u32.
struct VehicleConditionSpec {
    uint32_t kind = 0;
    uint32_t value = 0;
    std::string text;
};
std::vector<uint8_t> WriteExtraChallengePayload(const ExtraChallengeSpec& spec);
// "HIHI"
std::vector<uint8_t> WriteHitchHikerPayload(const ExtraChallengeSpec& spec, uint32_t kindWord, const std::string& destination,
                                            const VehicleConditionSpec& condition, uint64_t destinationKey);
// "CVOY"
std::vector<uint8_t> WriteConvoyPayload(const ExtraChallengeSpec& spec, uint32_t convoyWord, const std::string& text,
                                        const std::string& secondConfiguration);
// "SHOG"
std::vector<uint8_t> WriteShoppingGirlPayload(const ExtraChallengeSpec& spec, const std::string& text,
                                              const VehicleConditionSpec& condition, uint64_t destinationKey);
// "TRAN"
std::vector<uint8_t> WriteTransporterPayload(const ExtraChallengeSpec& spec, const std::string& text,
                                             const std::string& secondConfiguration,
                                             const VehicleConditionSpec& condition, uint64_t destinationKey);

std::vector<uint8_t> WritePathRecord(const uint32_t (&words)[3], uint32_t countA, uint32_t countB);
// A path whose first list holds a boat tour's points (parameter, x, y, z; the unread value,
// tension, continuity and bias 0) and whose second list is empty.
std::vector<uint8_t> WriteTourPathRecord(const std::vector<std::array<float, 4>>& points);
std::vector<uint8_t> WriteSceneryRecord(const std::string& name, const std::vector<std::pair<uint32_t, uint32_t>>& pairs,
                                        uint32_t version);
// tag 0x54445344 ("DSDT") makes a sound; a zero key writes the key flag 0 and no key.
std::vector<uint8_t> WriteSoundRecord(uint32_t tag, uint64_t key, const uint32_t (&params)[8]);

} // namespace testsupport
