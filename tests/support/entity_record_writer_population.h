#pragma once
// Writers of the passenger, prop and craft records: the passengers' animation lists ("AVCO",
// "AVHI", "AVSG", "AVTR"), the cloth flag, the house and music descriptions, the lit
// interior prop, the locked barrier, the microphone, the goods on a seat, the scenario
// pedestrian, and the aircraft, livery, flight path, boat, boat route and boat tour records.

#include "support/entity_record_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// "AVCO", "AVHI", "AVSG", "AVTR": the actor's payload, a count and the references, then the
// two extra references when the version is above the class threshold (convoy 28, hitch-hiker
// 27, shopping girl 25, transporter 29).
struct PassengerRecordSpec {
    std::vector<uint64_t> keys;
    uint64_t extraKeys[2] = {0, 0};
    uint32_t tag = 1;
};
uint32_t PassengerExtraThreshold(uint32_t typeCode);
std::vector<uint8_t> WritePassengerRecord(const EntityRecordSpec& spec, const ActorPayloadSpec& actor,
                                          const PassengerRecordSpec& lists, uint32_t version);

// "FLAG": size, four cloth parameters, pin mode and whole edges, the references (a count
// that overrides theirs when not negative).
struct FlagSpec {
    float width = 4.0f, height = 2.0f, depth = 0.0f;
    float parameters[4] = {1, 1, 1, 1};
    uint32_t pinMode = 0;
    uint32_t wholeEdges = 0;
    std::vector<uint64_t> references;
    int64_t countOverride = -1;
};
std::vector<uint8_t> WriteFlagPayload(const FlagSpec& spec);
// "HODA": two entity references and a path reference list.
std::vector<uint8_t> WriteHouseDataPayload(uint64_t entityA, uint64_t entityB, const std::vector<uint64_t>& paths);
// "MUSD" and "PTDR" (after the actor payload): a text, padded.
std::vector<uint8_t> WriteTextPayload(const std::string& text);
// "INAC" (after the actor payload): flag A, and flag B above version 34.
std::vector<uint8_t> WriteItacPayload(uint32_t flagA, uint32_t flagB, uint32_t version);
// "ASLB" (after the actor payload): the barrier kind.
std::vector<uint8_t> WriteBarrierPayload(uint32_t kind);

// "AIRC" (after the actor payload): the livery count (overridable), the references, the kind.
std::vector<uint8_t> WriteAircraftPayload(const std::vector<uint64_t>& liveries, int32_t kind,
                                          int64_t countOverride = -1);
// "AACM": the key count and keys (material file first).
std::vector<uint8_t> WriteAircraftMaterialsPayload(const std::vector<uint64_t>& keys);
struct AircraftPathPointSpec {
    uint64_t key = 0;
    uint32_t marker = 0;
};
struct AircraftPathSpec {
    std::vector<AircraftPathPointSpec> points;
    int64_t countOverride = -1;
    uint32_t category = 0;
    float spacing[2] = {100.0f, 200.0f};
    float values[2] = {50.0f, 20.0f};
    uint64_t sounds[2] = {0, 0}; // a presence word, then the key when non-zero
    uint64_t cinematic = 0;
};
// "ACPA": 12-byte points from version 33 on, 48-byte ones (marker at 40) before.
std::vector<uint8_t> WriteAircraftPathPayload(const AircraftPathSpec& spec, uint32_t version);
// "BOAT" (after the actor payload): the descriptor hashcode, the water-level model record,
// the kind and the horn (presence word, key when non-zero).
std::vector<uint8_t> WriteBoatPayload(uint64_t descriptor, const std::vector<uint64_t>& waterModel, int32_t kind,
                                      uint64_t horn, uint32_t version);
struct BoatPathPointSpec {
    uint64_t key = 0;
    uint32_t mode = 0;
    float value = 0.0f;
};
struct BoatPathSpec {
    std::vector<BoatPathPointSpec> points;
    int64_t countOverride = -1;
    int32_t category = 0;
    float spacing[2] = {50.0f, 80.0f};
    float routeValue = 6.0f;
    uint32_t closed = 1;
};
std::vector<uint8_t> WriteBoatPathPayload(const BoatPathSpec& spec);
// "BOTO": the path, two entities and the tour value.
std::vector<uint8_t> WriteBoatTourPayload(uint64_t path, uint64_t entityA, uint64_t entityB, int32_t value);

// A passenger voice bank: one wave entry (kind 10, type 6) per name, stored under
// "Sound\Voices\", each a mono tone of `frames` frames at 48 kHz.
std::vector<uint8_t> WriteVoiceBank(const std::vector<std::string>& names, uint32_t frames = 4800);

} // namespace testsupport
