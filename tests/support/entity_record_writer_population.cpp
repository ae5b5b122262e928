/*
 * Turns spec structs and plain arguments into byte vectors that tests can use as record data. The
 * payload writers append fields to a fresh ByteWriter, so the order of the calls is the record
 * layout. Passenger and boat records also embed blocks from other writers and pass the version on
 * to them. Inputs are not checked against each other.
 */
#include "support/entity_record_writer_population.h"

#include "support/anim_writer.h"
#include "support/bnk_writer.h"
#include "support/byte_writer.h"
#include "support/render_file_writer.h"
#include "support/wav_writer.h"

namespace testsupport {

// Gives the last version without the extra references, since the caller tests with a strict
// greater-than: "AVCO" gains them at 29, not 28. Other codes get the largest 32-bit value, which
// no version exceeds, so they have no extras.
uint32_t PassengerExtraThreshold(uint32_t typeCode)
{
    switch (typeCode) {
    case EntityTypeCode("AVCO"): return 28;
    case EntityTypeCode("AVHI"): return 27;
    case EntityTypeCode("AVSG"): return 25;
    case EntityTypeCode("AVTR"): return 29;
    default: return 0xFFFFFFFFu;
    }
}

std::vector<uint8_t> WritePassengerRecord(const EntityRecordSpec& spec, const ActorPayloadSpec& actor,
                                          const PassengerRecordSpec& lists, uint32_t version)
{
    ByteWriter w;
    w.Bytes(WriteActorRecord(spec, actor, version));
    w.U32LE(uint32_t(lists.keys.size()));
    for (uint64_t key : lists.keys)
        w.Bytes(WriteAnimStateRef(lists.tag, {key}, version));
    // Both extra slots are written, with no count before them. A zero key still yields a
    // reference, with an empty key list, so the second slot keeps its place.
    if (version > PassengerExtraThreshold(spec.typeCode))
        for (uint64_t key : lists.extraKeys)
            w.Bytes(WriteAnimStateRef(lists.tag, key ? std::vector<uint64_t>{key} : std::vector<uint64_t>{}, version));
    return w.bytes;
}

std::vector<uint8_t> WriteFlagPayload(const FlagSpec& spec)
{
    ByteWriter w;
    w.F32LE(spec.width).F32LE(spec.height).F32LE(spec.depth);
    for (float p : spec.parameters)
        w.F32LE(p);
    w.U32LE(spec.pinMode).U32LE(spec.wholeEdges);
    // An override changes the count word alone, not the keys that follow: 5 with two references
    // gives a count of 5 and 16 bytes of keys. Zero is an override too.
    w.U32LE(spec.countOverride >= 0 ? uint32_t(spec.countOverride) : uint32_t(spec.references.size()));
    for (uint64_t key : spec.references)
        w.U64LE(key);
    return w.bytes;
}

std::vector<uint8_t> WriteHouseDataPayload(uint64_t entityA, uint64_t entityB, const std::vector<uint64_t>& paths)
{
    ByteWriter w;
    w.U64LE(entityA).U64LE(entityB).U32LE(uint32_t(paths.size()));
    for (uint64_t key : paths)
        w.U64LE(key);
    return w.bytes;
}

std::vector<uint8_t> WriteTextPayload(const std::string& text)
{
    ByteWriter w;
    w.CString(text).Align(4);
    return w.bytes;
}

std::vector<uint8_t> WriteItacPayload(uint32_t flagA, uint32_t flagB, uint32_t version)
{
    ByteWriter w;
    w.U32LE(flagA);
    if (version > 34)
        w.U32LE(flagB);
    return w.bytes;
}

std::vector<uint8_t> WriteBarrierPayload(uint32_t kind)
{
    ByteWriter w;
    w.U32LE(kind);
    return w.bytes;
}

std::vector<uint8_t> WriteAircraftPayload(const std::vector<uint64_t>& liveries, int32_t kind, int64_t countOverride)
{
    ByteWriter w;
    w.U32LE(countOverride >= 0 ? uint32_t(countOverride) : uint32_t(liveries.size()));
    for (uint64_t key : liveries)
        w.U64LE(key);
    // The kind follows the keys really written, at byte 4 + 8 * liveries.size(), whatever count
    // was claimed.
    w.U32LE(uint32_t(kind));
    return w.bytes;
}

std::vector<uint8_t> WriteAircraftMaterialsPayload(const std::vector<uint64_t>& keys)
{
    ByteWriter w;
    w.U32LE(uint32_t(keys.size()));
    for (uint64_t key : keys)
        w.U64LE(key);
    return w.bytes;
}

namespace {
// A zero key means absent and takes 4 bytes; any other takes 12, so later fields move by 8.
void WriteOptionalKey(ByteWriter& w, uint64_t key)
{
    w.U32LE(key ? 1u : 0u);
    if (key)
        w.U64LE(key);
}
} // namespace

std::vector<uint8_t> WriteAircraftPathPayload(const AircraftPathSpec& spec, uint32_t version)
{
    ByteWriter w;
    w.U32LE(spec.countOverride >= 0 ? uint32_t(spec.countOverride) : uint32_t(spec.points.size()));
    for (const AircraftPathPointSpec& p : spec.points) {
        if (version >= 33) {
            w.U64LE(p.key).U32LE(p.marker);
        } else {
            // Below version 33 the point's key is dropped, and only its marker reaches the record.
            w.Zeros(40);
            w.U32LE(p.marker).Zeros(4);
        }
    }
    w.U32LE(spec.category).F32LE(spec.spacing[0]).F32LE(spec.spacing[1]);
    w.F32LE(spec.values[0]).F32LE(spec.values[1]);
    WriteOptionalKey(w, spec.sounds[0]);
    WriteOptionalKey(w, spec.sounds[1]);
    w.U64LE(spec.cinematic);
    return w.bytes;
}

std::vector<uint8_t> WriteBoatPayload(uint64_t descriptor, const std::vector<uint64_t>& waterModel, int32_t kind,
                                      uint64_t horn, uint32_t version)
{
    ByteWriter w;
    w.U64LE(descriptor);
    ModelRecordSpec model;
    // The embedded model record has its own count, which must be set along with the list.
    model.referenceCount = uint32_t(waterModel.size());
    model.references = waterModel;
    w.Bytes(WriteModelRecord(model, version));
    w.U32LE(uint32_t(kind));
    WriteOptionalKey(w, horn);
    return w.bytes;
}

std::vector<uint8_t> WriteBoatPathPayload(const BoatPathSpec& spec)
{
    ByteWriter w;
    w.U32LE(spec.countOverride >= 0 ? uint32_t(spec.countOverride) : uint32_t(spec.points.size()));
    // A point takes 16 bytes and the fields after the list 20, so a one-point path is 40 bytes
    // with its count.
    for (const BoatPathPointSpec& p : spec.points)
        w.U64LE(p.key).U32LE(p.mode).F32LE(p.value);
    w.U32LE(uint32_t(spec.category)).F32LE(spec.spacing[0]).F32LE(spec.spacing[1]).F32LE(spec.routeValue);
    w.U32LE(spec.closed);
    return w.bytes;
}

std::vector<uint8_t> WriteBoatTourPayload(uint64_t path, uint64_t entityA, uint64_t entityB, int32_t value)
{
    ByteWriter w;
    w.U64LE(path).U64LE(entityA).U64LE(entityB).U32LE(uint32_t(value));
    return w.bytes;
}

std::vector<uint8_t> WriteVoiceBank(const std::vector<std::string>& names, uint32_t frames)
{
    std::vector<BnkEntrySpec> entries;
    for (const std::string& name : names) {
        WavSpec wav;
        // The tone depends only on the frame count, so entries differ in name but not in sound.
        wav.samples = ToneSamples(frames, 1, 16384.0f, 48);
        entries.push_back({"Sound\\Voices\\" + name, 10, 6, WriteWav(wav)});
    }
    return WriteBnk(entries);
}

} // namespace testsupport
