#pragma once
// Writers of scenario entity records and the tables that hold them: the record header as the
// bank version lays it out, the base payload (node flag with its physics description, sound
// key), the actor's and the countdown's payloads, and the path, scenery and sound records.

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

// "321G": a word, a path reference list and two path references.
std::vector<uint8_t> Write321GoRecord(const EntityRecordSpec& spec, uint32_t word, const std::vector<uint64_t>& list,
                                      uint64_t pathA, uint64_t pathB, uint32_t version);

std::vector<uint8_t> WritePathRecord(const uint32_t (&words)[3], uint32_t countA, uint32_t countB);
std::vector<uint8_t> WriteSceneryRecord(const std::string& name, const std::vector<std::pair<uint32_t, uint32_t>>& pairs,
                                        uint32_t version);
// tag 0x54445344 ("DSDT") makes a sound; a zero key writes the key flag 0 and no key.
std::vector<uint8_t> WriteSoundRecord(uint32_t tag, uint64_t key, const uint32_t (&params)[8]);

} // namespace testsupport
