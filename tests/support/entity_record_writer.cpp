/*
 * Turns scenario record descriptions into the little-endian bytes a bank stores, with each
 * exported writer filling a local ByteWriter and returning its bytes. Records are built in layers:
 * the header goes into the base entity record, that into the actor record, and that into the
 * driver's. The payload writers give only the class part, to be appended with
 * WriteEntityRecordWith or WriteActorRecordWith. The version decides which fields exist at all, so
 * the pieces of one record must be written for the same version.
 */
#include "support/entity_record_writer.h"

#include "support/anim_writer.h"

#include <algorithm>
#include "support/byte_writer.h"
#include "support/render_file_writer.h"

namespace testsupport {

// After the padded name come 4 bytes of type code, 16 of rotation, 12 of position and 20 zeros, 52
// in all; the extra zero word makes it 56.
std::vector<uint8_t> WriteEntityHeader(const EntityRecordSpec& spec, uint32_t version)
{
    ByteWriter w;
    w.CString(spec.name).Align(4);
    w.U32LE(spec.typeCode);
    for (float q : spec.rotation)
        w.F32LE(q);
    for (float p : spec.position)
        w.F32LE(p);
    w.Zeros(20);
    if (version >= 5)
        w.Zeros(4);
    return w.bytes;
}

// The default node flag of 1 stays, so the record carries no physics description unless the caller
// changes it.
EntityRecordSpec EntityRecordAt(const std::string& name, uint32_t typeCode, float x, float y, float z)
{
    EntityRecordSpec r;
    r.name = name;
    r.typeCode = typeCode;
    r.position[0] = x;
    r.position[1] = y;
    r.position[2] = z;
    return r;
}

// Version 1 ends at the header. Above it the node flag is written, and a flag of 0 brings 28 more
// bytes: key, 8 zeros, two floats and the pose lock. With a flag of 1, version 18 adds 4 + 8 = 12
// bytes to the header, version 17 only 4.
std::vector<uint8_t> WriteEntityRecord(const EntityRecordSpec& spec, uint32_t version)
{
    ByteWriter w;
    w.Bytes(WriteEntityHeader(spec, version));
    if (version > 1) {
        w.U32LE(spec.nodeFlag);
        if (spec.nodeFlag == 0)
            w.U64LE(spec.physicsKey).Zeros(8).F32LE(spec.bodyParameters[0]).F32LE(spec.bodyParameters[1]).U32LE(
                spec.poseLock);
    }
    if (version > 17)
        w.U64LE(spec.soundKey);
    return w.bytes;
}

std::vector<uint8_t> WriteActorRecord(const EntityRecordSpec& spec, const ActorPayloadSpec& actor, uint32_t version)
{
    ByteWriter w;
    w.Bytes(WriteEntityRecord(spec, version));
    w.Bytes(WriteAnimStateRef(actor.animationValue, actor.animationKeys, version));
    // The model spec holds its count apart from its references, so both are set from the same list
    // to agree.
    ModelRecordSpec model;
    model.referenceCount = uint32_t(actor.modelReferences.size());
    model.references = actor.modelReferences;
    w.Bytes(WriteModelRecord(model, version));
    // Only the count is replaced; the keys below are still written as given. Any negative override
    // means none, while 0 is a real one. The 64-bit type leaves the full u32 range usable,
    // 0xFFFFFFFF included.
    w.U32LE(actor.skeletonCountOverride >= 0 ? uint32_t(actor.skeletonCountOverride)
                                             : uint32_t(actor.skeletonKeys.size()));
    for (uint64_t key : actor.skeletonKeys)
        w.U64LE(key);
    if (version < 24)
        w.Zeros(8);
    return w.bytes;
}

std::vector<uint8_t> WriteAvatarRecord(const EntityRecordSpec& spec, const ActorPayloadSpec& actor, uint32_t version)
{
    return WriteActorRecord(spec, actor, version);
}

// Each list changes from a fixed to a counted form at its own version. Version 25, for example,
// writes two uncounted motorbike references, then a counted car list, with neither the 4 zero
// bytes nor the stances.
std::vector<uint8_t> WriteDriverRecord(const EntityRecordSpec& spec, const ActorPayloadSpec& actor,
                                       const DriverRecordSpec& lists, uint32_t version)
{
    ByteWriter w;
    w.Bytes(WriteActorRecord(spec, actor, version));
    const auto list = [&](const std::vector<uint64_t>& keys, uint32_t countedFrom, int64_t countOverride) {
        // The old form has no count, so exactly two references must appear: missing keys become
        // empty references, keys past the second are dropped and the count override has no effect.
        if (version < countedFrom) {
            for (size_t i = 0; i < 2; ++i)
                w.Bytes(WriteAnimStateRef(lists.tag, i < keys.size() ? std::vector<uint64_t>{keys[i]}
                                                                     : std::vector<uint64_t>{},
                                          version));
            return;
        }
        w.U32LE(countOverride >= 0 ? uint32_t(countOverride) : uint32_t(keys.size()));
        for (uint64_t key : keys)
            w.Bytes(WriteAnimStateRef(lists.tag, {key}, version));
    };
    list(lists.bikeKeys, 27, lists.bikeCountOverride);
    list(lists.carKeys, 23, -1);
    if (version < 25)
        w.Zeros(4);
    // The seven stances have no count either, so short lists are filled with empty references and
    // further keys are ignored.
    if (version >= 31)
        for (size_t i = 0; i < 7; ++i)
            w.Bytes(WriteAnimStateRef(lists.tag, i < lists.stanceKeys.size() ? std::vector<uint64_t>{lists.stanceKeys[i]}
                                                                             : std::vector<uint64_t>{},
                                      version));
    return w.bytes;
}

// The version shapes only the base record; the payload after it is the same in every version.
std::vector<uint8_t> Write321GoRecord(const EntityRecordSpec& spec, uint32_t word, const std::vector<uint64_t>& list,
                                      uint64_t pathA, uint64_t pathB, uint32_t version)
{
    ByteWriter w;
    w.Bytes(WriteEntityRecord(spec, version));
    w.U32LE(word).U32LE(uint32_t(list.size()));
    for (uint64_t key : list)
        w.U64LE(key);
    w.U64LE(pathA).U64LE(pathB);
    return w.bytes;
}

// The payload is appended unchanged, so it must already have been written for this version.
std::vector<uint8_t> WriteEntityRecordWith(const EntityRecordSpec& spec, const std::vector<uint8_t>& payload,
                                           uint32_t version)
{
    ByteWriter w;
    w.Bytes(WriteEntityRecord(spec, version));
    w.Bytes(payload);
    return w.bytes;
}

std::vector<uint8_t> WriteCameraPayload(float fieldOfView, float aspectRatio)
{
    ByteWriter w;
    w.F32LE(fieldOfView).F32LE(aspectRatio);
    return w.bytes;
}

// The keys before the count number 2, then 3 from version 11, 7 from 14 and 11 from 21; one last
// key always follows. Version 12 thus takes keys[0] to keys[2] and then keys[3], 32 bytes, while
// version 21 takes twelve keys and the count, 100 bytes.
std::vector<uint8_t> WritePosCamPayload(const std::vector<uint64_t>& keys, uint32_t count, uint32_t version)
{
    size_t n = 2;
    if (version >= 11)
        n += 1;
    if (version >= 14)
        n += 4;
    if (version >= 21)
        n += 4;
    ByteWriter w;
    size_t next = 0;
    // Running past the end of the list yields zeros, so a short list still gives a payload of full
    // length.
    auto key = [&]() { return next < keys.size() ? keys[next++] : (next++, uint64_t(0)); };
    for (size_t i = 0; i < n; ++i)
        w.U64LE(key());
    // Below version 21 the count argument is dropped.
    if (version >= 21)
        w.U32LE(count);
    w.U64LE(key());
    return w.bytes;
}

std::vector<uint8_t> WriteCarPositionPayload(uint32_t carId, uint32_t tag)
{
    ByteWriter w;
    w.U32LE(carId).U32LE(tag);
    return w.bytes;
}

std::vector<uint8_t> WritePedestrianResourcesPayload(uint64_t hashcode, uint32_t value)
{
    ByteWriter w;
    w.U64LE(hashcode).U32LE(value);
    return w.bytes;
}

std::vector<uint8_t> WritePnjPayload(const std::string& configuration)
{
    ByteWriter w;
    w.CString(configuration).Align(4);
    return w.bytes;
}

std::vector<uint8_t> WriteShopDataPayload(uint64_t path, uint64_t entity, const std::vector<uint64_t>& list)
{
    ByteWriter w;
    w.U64LE(path).U64LE(entity).U32LE(uint32_t(list.size()));
    for (uint64_t key : list)
        w.U64LE(key);
    return w.bytes;
}

// From version 16 on an entry has a fixed 20 bytes: id, key (even when zero) and 8 zeros. Below
// that it takes 16 bytes with a key and 8 without, since the key count of 0 stands alone.
std::vector<uint8_t> WriteAnmSetPayload(const std::vector<std::pair<int32_t, uint64_t>>& entries, uint32_t version)
{
    ByteWriter w;
    w.U32LE(uint32_t(entries.size()));
    for (const auto& [id, key] : entries) {
        w.U32LE(uint32_t(id));
        if (version < 16) {
            w.U32LE(key ? 1u : 0u);
            if (key)
                w.U64LE(key);
        } else {
            w.U64LE(key).Zeros(8);
        }
    }
    return w.bytes;
}

namespace {
// Eight words, 32 bytes, in an order that the emitter and density payloads share; a change here
// alters both.
void WriteSoundSettings(ByteWriter& w, const SoundSettingsSpec& s)
{
    w.F32LE(s.volume).F32LE(s.volumeVariation).F32LE(s.pitch).F32LE(s.pitchVariation).F32LE(s.doppler);
    w.F32LE(s.nearDistance).F32LE(s.farDistance).U32LE(s.loop);
}
} // namespace

// A zero key leaves out its 8 bytes altogether, so the settings start at offset 4 instead of 12.
std::vector<uint8_t> WriteSoundEmitterPayload(uint64_t key, const SoundSettingsSpec& settings)
{
    ByteWriter w;
    w.U32LE(key ? 1u : 0u);
    if (key)
        w.U64LE(key);
    WriteSoundSettings(w, settings);
    return w.bytes;
}

std::vector<uint8_t> WriteSoundDensityPayload(const std::string& fileName, const SoundSettingsSpec& settings)
{
    ByteWriter w;
    w.CString(fileName).Align(4);
    WriteSoundSettings(w, settings);
    return w.bytes;
}

// Counts precede their contents at each level: groups, candidates, placements. A candidate with
// one placement takes 16 + 4 + 40 + 8 = 68 bytes, or 72 above version 33 with the spare value. The
// period comes after all groups, so its offset depends on everything before it.
std::vector<uint8_t> WriteLifeSetPayload(const LifeSetSpec& spec, uint32_t version)
{
    ByteWriter w;
    w.U32LE(spec.automatic).U32LE(uint32_t(spec.minimum)).U32LE(uint32_t(spec.maximum));
    w.U32LE(uint32_t(spec.groups.size()));
    for (const auto& group : spec.groups) {
        w.U32LE(uint32_t(group.size()));
        for (const LifeSetCandidateSpec& c : group) {
            w.U32LE(c.mandatory).U32LE(c.randomStart).U32LE(0).U32LE(c.periodMask);
            w.U32LE(uint32_t(c.placements.size()));
            for (const auto& p : c.placements) {
                // The identity rotation, x, y, z, w, then the position and 12 zeros make a 40-byte
                // placement.
                w.F32LE(0.0f).F32LE(0.0f).F32LE(0.0f).F32LE(1.0f);
                w.F32LE(p[0]).F32LE(p[1]).F32LE(p[2]);
                w.Zeros(12);
            }
            w.U64LE(c.cinematicKey);
            if (version > 33)
                w.U32LE(c.spareValue);
        }
    }
    w.U32LE(spec.period);
    return w.bytes;
}

// Fields that the version does not store are skipped without a placeholder, so later offsets move.
// Values set in the spec for another version form are silently ignored, such as the music keys
// below version 19 or the legacy references from 19 on.
std::vector<uint8_t> WriteCinematicPayload(const CinematicRecordSpec& spec, uint32_t version)
{
    ByteWriter w;
    w.U32LE(spec.flags);
    if (version >= 13)
        w.U32LE(spec.endMode);
    w.U64LE(spec.referenceA).U64LE(spec.referenceB);
    if (version >= 9)
        w.F32LE(spec.nearClip).F32LE(spec.farClip);
    if (version >= 19) {
        w.U64LE(spec.musicLeft).U64LE(spec.musicRight).U64LE(spec.listener).U64LE(spec.streamAnchor);
    } else if (version >= 9) {
        // Versions 9 to 18 grow in steps: version 9 has only the two legacy references, 10 and 11
        // add the stream anchor, and 12 puts the listener before it.
        for (uint64_t legacy : spec.legacy) {
            w.U32LE(legacy ? 1u : 0u);
            if (legacy)
                w.U64LE(legacy);
        }
        if (version >= 12)
            w.U64LE(spec.listener);
        if (version >= 10)
            w.U64LE(spec.streamAnchor);
    }
    w.U32LE(uint32_t(spec.dataReferences.size()));
    for (uint64_t key : spec.dataReferences)
        w.U64LE(key);
    if (version >= 32) {
        w.U32LE(uint32_t(spec.keys.size()));
        for (uint64_t key : spec.keys)
            w.U64LE(key);
        w.U32LE(uint32_t(spec.namedLists.size()));
        for (const auto& [listName, keys] : spec.namedLists) {
            // The word after the name is a constant 0, not a key count. Each named list must
            // therefore hold as many keys as spec.keys, which nothing here checks: with three main
            // keys, each list needs 24 bytes of keys.
            w.CString(listName).Align(4).U32LE(0);
            for (uint64_t key : keys)
                w.U64LE(key);
        }
    }
    return w.bytes;
}

// Both lists hold zeroed 32-byte entries behind their counts. Counts of 2 and 1 give 12 + 4 + 64 +
// 4 + 32 = 116 bytes; the size_t cast keeps the multiplication from wrapping at 32 bits.
std::vector<uint8_t> WritePathRecord(const uint32_t (&words)[3], uint32_t countA, uint32_t countB)
{
    ByteWriter w;
    for (uint32_t word : words)
        w.U32LE(word);
    w.U32LE(countA).Zeros(32 * size_t(countA));
    w.U32LE(countB).Zeros(32 * size_t(countB));
    return w.bytes;
}

std::vector<uint8_t> WriteTourPathRecord(const std::vector<std::array<float, 4>>& points)
{
    ByteWriter w;
    w.U32LE(0).U32LE(0).U32LE(0).U32LE(uint32_t(points.size()));
    for (const std::array<float, 4>& p : points) {
        for (float v : p)
            w.F32LE(v);
        // Fills the 16 floats' bytes up to the 32-byte entry size that WritePathRecord uses.
        w.Zeros(16);
    }
    // The count of the empty second list, which must be present even without entries.
    w.U32LE(0);
    return w.bytes;
}

std::vector<uint8_t> WriteSceneryRecord(const std::string& name, const std::vector<std::pair<uint32_t, uint32_t>>& pairs,
                                        uint32_t version)
{
    ByteWriter w;
    w.CString(name).Align(4);
    // Up to version 16 the record ends at the name: the count goes as well as the pairs.
    if (version > 16) {
        w.U32LE(uint32_t(pairs.size()));
        for (const auto& [a, b] : pairs)
            w.U32LE(a).U32LE(b);
    }
    return w.bytes;
}

std::vector<uint8_t> WriteSoundRecord(uint32_t tag, uint64_t key, const uint32_t (&params)[8])
{
    ByteWriter w;
    w.U32LE(tag).U32LE(key ? 1 : 0);
    if (key)
        w.U64LE(key);
    for (uint32_t p : params)
        w.U32LE(p);
    return w.bytes;
}

// ---- trigger shapes, world objects, check points and extra challenges

std::vector<uint8_t> WriteVolumePayload(const std::array<float, 16>& worldToLocal, uint32_t shape)
{
    ByteWriter w;
    for (float v : worldToLocal)
        w.F32LE(v);
    w.U32LE(shape);
    return w.bytes;
}

std::vector<uint8_t> WriteZonePayload(const std::vector<uint64_t>& listA, const std::vector<uint64_t>& listB,
                                      int64_t countBOverride)
{
    ByteWriter w;
    w.U32LE(uint32_t(listA.size()));
    for (uint64_t key : listA)
        w.U64LE(key);
    // Only list B's count can be overridden, and its keys are written regardless, so an override
    // of 0 leaves them as trailing bytes.
    w.U32LE(countBOverride >= 0 ? uint32_t(countBOverride) : uint32_t(listB.size()));
    for (uint64_t key : listB)
        w.U64LE(key);
    return w.bytes;
}

std::vector<uint8_t> WriteActorRecordWith(const EntityRecordSpec& spec, const ActorPayloadSpec& actor,
                                          const std::vector<uint8_t>& extra, uint32_t version)
{
    ByteWriter w;
    w.Bytes(WriteActorRecord(spec, actor, version));
    w.Bytes(extra);
    return w.bytes;
}

std::vector<uint8_t> WriteSpotMeshPayload(int32_t kind, int32_t variant)
{
    ByteWriter w;
    w.U32LE(uint32_t(kind)).U32LE(uint32_t(variant));
    return w.bytes;
}

std::vector<uint8_t> WriteTrafficLightPayload(int32_t lightIndex)
{
    ByteWriter w;
    w.U32LE(uint32_t(lightIndex));
    return w.bytes;
}

std::vector<uint8_t> WriteWeatherPayload(const std::string& name)
{
    ByteWriter w;
    w.CString(name).Align(4);
    return w.bytes;
}

// The first 24 bytes are the volume key, a zero word, index, kind and wide flag. After them,
// version 24 on always writes both posts, zero or not, whereas a zero resource shrinks to its
// presence word.
std::vector<uint8_t> WriteCheckPointPayload(const CheckPointSpec& spec, uint32_t version)
{
    ByteWriter w;
    w.U64LE(spec.volumeKey).U32LE(0).U32LE(uint32_t(spec.index)).U32LE(uint32_t(spec.kind)).U32LE(uint32_t(spec.wide));
    // A cut block ends the payload before any version-dependent field: 20 bytes lose just the wide
    // flag, a negative size gives an empty payload, and sizes above 24 change nothing.
    if (spec.blockBytes < 24) {
        w.bytes.resize(size_t(std::max(spec.blockBytes, 0)));
        return w.bytes;
    }
    if (version >= 24)
        w.U64LE(spec.posts[0]).U64LE(spec.posts[1]);
    if (version >= 15)
        for (uint64_t key : spec.resources) {
            w.U32LE(key ? 1u : 0u);
            if (key)
                w.U64LE(key);
        }
    return w.bytes;
}

namespace {

// Rotation, position and 12 zeros: 40 bytes, used for both start and target.
void WriteChallengeBlock(ByteWriter& w, const float (&q)[4], const float (&p)[3])
{
    for (float v : q)
        w.F32LE(v);
    for (float v : p)
        w.F32LE(v);
    w.Zeros(12);
}

// Kind 2 replaces the value word with a padded string, so the fields after the condition have no
// fixed offset; other kinds take 8 bytes and ignore the text.
void WriteChallengeCondition(ByteWriter& w, const VehicleConditionSpec& c)
{
    w.U32LE(c.kind);
    if (c.kind == 2)
        w.CString(c.text).Align(4);
    else
        w.U32LE(c.value);
}

} // namespace

// The common front part of the four challenge payloads below. The configuration name starts at
// byte 96: 4 + 2 * 40 + 8 + 4.
std::vector<uint8_t> WriteExtraChallengePayload(const ExtraChallengeSpec& spec)
{
    ByteWriter w;
    w.U32LE(spec.word);
    WriteChallengeBlock(w, spec.startRotation, spec.startPosition);
    WriteChallengeBlock(w, spec.targetRotation, spec.targetPosition);
    w.U64LE(spec.triggerKey).U32LE(spec.triggerWord);
    w.CString(spec.configuration).Align(4);
    return w.bytes;
}

std::vector<uint8_t> WriteHitchHikerPayload(const ExtraChallengeSpec& spec, uint32_t kindWord, const std::string& destination,
                                            const VehicleConditionSpec& condition, uint64_t destinationKey)
{
    ByteWriter w;
    w.Bytes(WriteExtraChallengePayload(spec));
    w.U32LE(kindWord).CString(destination).Align(4);
    // Constants that callers cannot set; as they differ, the two words can be told apart when read
    // back.
    w.U32LE(11).U32LE(12);
    WriteChallengeCondition(w, condition);
    w.U64LE(destinationKey);
    return w.bytes;
}

std::vector<uint8_t> WriteConvoyPayload(const ExtraChallengeSpec& spec, uint32_t convoyWord, const std::string& text,
                                        const std::string& secondConfiguration)
{
    ByteWriter w;
    w.Bytes(WriteExtraChallengePayload(spec));
    w.U32LE(convoyWord).CString(text).Align(4);
    // Seven words numbered by position, so each one read back shows which slot it came from.
    for (uint32_t i = 1; i <= 7; ++i)
        w.U32LE(i);
    w.CString(secondConfiguration).Align(4);
    return w.bytes;
}

std::vector<uint8_t> WriteShoppingGirlPayload(const ExtraChallengeSpec& spec, const std::string& text,
                                              const VehicleConditionSpec& condition, uint64_t destinationKey)
{
    ByteWriter w;
    w.Bytes(WriteExtraChallengePayload(spec));
    // The fixed words 5 and 6 stand on either side of the text, unlike the hitch-hiker's pair,
    // which follows it.
    w.U32LE(5).CString(text).Align(4).U32LE(6);
    WriteChallengeCondition(w, condition);
    w.U64LE(destinationKey);
    return w.bytes;
}

std::vector<uint8_t> WriteTransporterPayload(const ExtraChallengeSpec& spec, const std::string& text,
                                             const std::string& secondConfiguration,
                                             const VehicleConditionSpec& condition, uint64_t destinationKey)
{
    ByteWriter w;
    w.Bytes(WriteExtraChallengePayload(spec));
    // Here the text follows the shared part directly, with no word in front.
    w.CString(text).Align(4).U32LE(21).U32LE(22);
    w.CString(secondConfiguration).Align(4);
    WriteChallengeCondition(w, condition);
    w.U64LE(destinationKey);
    return w.bytes;
}

} // namespace testsupport
