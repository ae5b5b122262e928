// Seeds of the entity table target: tables of base, actor and countdown records at each bank
// version the readers tell apart, written with the test fixture writers.
#include "fuzz_seeds.h"

#include "support/binary_array_writer.h"
#include "support/entity_record_writer.h"
#include "support/entity_record_writer_population.h"

#include <array>

using namespace testsupport;

namespace {
// Builds six entity tables for each of 22 bank versions, 132 seeds in all, and puts the version's
// list position in front of each table. In a pass of the loop, record writers turn small spec
// objects into bytes, WriteArrayObject joins them into a table, and WithVersionByte adds the
// leading byte before emit. One table variable serves all six, so each table must be emitted
// before the next is built. The actor payload is shared too, so a change to it alters several
// tables.
std::vector<uint8_t> WithVersionByte(uint8_t v, std::vector<uint8_t> table)
{
    table.insert(table.begin(), v);
    return table;
}
} // namespace

RUVANE_FUZZ_SEEDS(entity_table_fuzz)
{
    // The seed carries the position in this list and not the version itself: byte 3 goes with
    // version 16, byte 7 with version 10. Reordering the list therefore changes what an existing
    // first byte stands for; add new versions at the end and raise the loop's limit of 22 with
    // them.
    const uint32_t versions[] = {1, 4, 5, 16, 17, 18, 24, 10, 14, 21, 22, 32, 23, 25, 27, 31, 26, 28, 29, 33, 34, 35};
    for (uint8_t v = 0; v < 22; ++v) {
        const uint32_t version = versions[v];
        EntityRecordSpec base;
        base.nodeFlag = 0;
        base.soundKey = 0x51;
        EntityRecordSpec actor;
        actor.name = "Crate";
        actor.typeCode = EntityTypeCode("ACTS");
        ActorPayloadSpec payload;
        payload.animationKeys = {0xA1};
        payload.modelReferences = {0x10, 0x20, 0x30};
        payload.skeletonKeys = {0x5E};
        EntityRecordSpec go;
        go.typeCode = EntityTypeCode("321G");
        EntityRecordSpec unknown;
        unknown.typeCode = EntityTypeCode("ZONE");
        // Four records share this table: a plain one, an actor, one from Write321GoRecord and a
        // ZONE. The ZONE record is written here with no payload of its own, while a later table
        // gives the same type code the output of WriteZonePayload.
        std::vector<uint8_t> table = WriteArrayObject({WriteEntityRecord(base, version),
                                                       WriteActorRecord(actor, payload, version),
                                                       Write321GoRecord(go, 1, {0x61, 0x62}, 0x63, 0, version),
                                                       WriteEntityRecord(unknown, version)});
        emit(WithVersionByte(v, table));
        // Avatars and drivers: the driver's lists around the seven it keeps.
        DriverRecordSpec lists;
        // Eight bike keys are one more than the seven kept, the two car keys fall short of seven,
        // and the stance list has a zero between two set keys. Shortening the bike list to seven
        // would lose the overlong case.
        lists.bikeKeys = {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8};
        lists.carKeys = {0xD1, 0xD2};
        lists.stanceKeys = {0xE1, 0, 0xE3};
        EntityRecordSpec avatar;
        avatar.typeCode = EntityTypeCode("AVAT");
        EntityRecordSpec driver;
        driver.typeCode = EntityTypeCode("AVPL");
        table = WriteArrayObject({WriteAvatarRecord(avatar, payload, version),
                                  WriteDriverRecord(driver, payload, lists, version)});
        emit(WithVersionByte(v, table));
        // Cameras, the car position and the data entities.
        const auto spec = [](const char(&code)[5]) {
            // The parameter is a reference to an array of five chars, so only a literal of four
            // characters plus its terminator compiles. Each call returns a new record, so nothing
            // set for one entity carries over to the next.
            EntityRecordSpec s;
            s.typeCode = EntityTypeCode(code);
            return s;
        };
        LifeSetSpec life;
        life.minimum = 1;
        life.maximum = 3;
        LifeSetCandidateSpec scene;
        scene.cinematicKey = 0x4C;
        scene.placements = {{{1.0f, 0.0f, 2.0f}}};
        // Two groups, the first with two equal candidates and the second with one. The candidate
        // has to be filled in before this line, since later changes to scene would not reach the
        // groups.
        life.groups = {{scene, scene}, {scene}};
        CinematicRecordSpec cine;
        cine.flags = 0x12;
        cine.legacy[0] = 0x61;
        cine.musicLeft = 0x62;
        cine.dataReferences = {0x63};
        cine.keys = {0x64, 0x65};
        // The middle list holds two zero keys, between lists whose keys are all set, so that empty
        // references occur inside an otherwise filled record.
        cine.namedLists = {{"w", {0x66, 0x67}}, {"x", {0, 0}}, {"whh", {0x68, 0x69}}};
        // SDEM appears twice, once with key 0x91 and once with 0, and the second ANMS pair also
        // has a zero key. The version goes both to some payload writers and to
        // WriteEntityRecordWith; the two must get the same value or a record would mix two
        // layouts.
        table = WriteArrayObject({
            WriteEntityRecordWith(spec("CINE"), WriteCinematicPayload(cine, version), version),
            WriteEntityRecordWith(spec("LSET"), WriteLifeSetPayload(life, version), version),
            WriteEntityRecordWith(spec("_CAM"), WriteCameraPayload(0.8f, 1.77f), version),
            WriteEntityRecordWith(spec("POCA"), WritePosCamPayload({0x71, 0x72, 0x73, 0x74}, 2, version), version),
            WriteEntityRecordWith(spec("CARP"), WriteCarPositionPayload(1001, 5), version),
            WriteEntityRecordWith(spec("PDRS"), WritePedestrianResourcesPayload(0x99, 2), version),
            WriteEntityRecordWith(spec("CPNJ"), WritePnjPayload("Hostess"), version),
            WriteEntityRecordWith(spec("SHDA"), WriteShopDataPayload(0x81, 0x82, {0x83}), version),
            WriteEntityRecordWith(spec("ANMS"), WriteAnmSetPayload({{1, 0xA1}, {2, 0}}, version), version),
            WriteEntityRecordWith(spec("SDEM"), WriteSoundEmitterPayload(0x91, {}), version),
            WriteEntityRecordWith(spec("SDEM"), WriteSoundEmitterPayload(0, {}), version),
            WriteEntityRecordWith(spec("SDEN"), WriteSoundDensityPayload("intro_l.wav", {}), version),
        });
        emit(WithVersionByte(v, table));

        // Trigger shapes, world objects, check points and the extra challenges.
        const std::array<float, 16> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        CheckPointSpec checkPoint;
        // Just the first post and the first resource are set; the other slots keep the defaults of
        // CheckPointSpec.
        checkPoint.volumeKey = 0xA1;
        checkPoint.posts[0] = 0xA2;
        checkPoint.resources[0] = 0xA3;
        ExtraChallengeSpec challenge;
        challenge.triggerKey = 0xB1;
        // The two conditions differ in form: brand has a name and a zero number, group has the
        // number 3 and an empty name. HIHI takes the first, SHOG and TRAN the second.
        const VehicleConditionSpec brand{2, 0, "Dauer"}, group{1, 3, ""};
        // The one challenge spec goes into HIHI, CVOY, SHOG and TRAN, so these four records differ
        // by their type code and by the further arguments of their payload writers.
        table = WriteArrayObject({
            WriteEntityRecordWith(spec("VELU"), WriteVolumePayload(identity, 2), version),
            WriteEntityRecordWith(spec("ZONE"), WriteZonePayload({0xA1, 0}, {0xA4}), version),
            WriteActorRecordWith(spec("SPTM"), payload, WriteSpotMeshPayload(7, 1), version),
            WriteActorRecordWith(spec("TRLI"), payload, WriteTrafficLightPayload(3), version),
            WriteEntityRecordWith(spec("WTHD"), WriteWeatherPayload("int_rain"), version),
            WriteActorRecordWith(spec("CHPT"), payload, WriteCheckPointPayload(checkPoint, version), version),
            WriteEntityRecordWith(spec("HIHI"), WriteHitchHikerPayload(challenge, 1, "Bay", brand, 0xB2), version),
            WriteEntityRecordWith(spec("CVOY"), WriteConvoyPayload(challenge, 2, "Lead", "Second"), version),
            WriteEntityRecordWith(spec("SHOG"), WriteShoppingGirlPayload(challenge, "Mall", group, 0xB3), version),
            WriteEntityRecordWith(spec("TRAN"), WriteTransporterPayload(challenge, "Airport", "Second", group, 0xB4),
                                  version),
        });
        emit(WithVersionByte(v, table));

        // Passengers, data and prop entities, the scenario pedestrian.
        PassengerRecordSpec seated;
        // The same passenger spec is written under four type codes, AVCO, AVHI, AVSG and AVTR, so
        // a difference in how these are read cannot come from their keys.
        seated.keys = {0xC1, 0xC2, 0xC3};
        seated.extraKeys[0] = 0xC4;
        FlagSpec flag;
        flag.references = {0xD1, 0xD2};
        flag.pinMode = 2;
        // INTE and PAGO are actors with empty braces in place of a payload, and MICR goes through
        // WriteEntityRecord, which takes none. They cover records that end after the shared
        // fields.
        table = WriteArrayObject({
            WritePassengerRecord(spec("AVCO"), payload, seated, version),
            WritePassengerRecord(spec("AVHI"), payload, seated, version),
            WritePassengerRecord(spec("AVSG"), payload, seated, version),
            WritePassengerRecord(spec("AVTR"), payload, seated, version),
            WriteEntityRecordWith(spec("FLAG"), WriteFlagPayload(flag), version),
            WriteEntityRecordWith(spec("HODA"), WriteHouseDataPayload(0xD3, 0, {0xD4}), version),
            WriteEntityRecordWith(spec("MUSD"), WriteTextPayload("Ambient"), version),
            WriteActorRecordWith(spec("INTE"), payload, {}, version),
            WriteActorRecordWith(spec("INAC"), payload, WriteItacPayload(1, 0, version), version),
            WriteActorRecordWith(spec("ASLB"), payload, WriteBarrierPayload(1), version),
            WriteEntityRecord(spec("MICR"), version),
            WriteActorRecordWith(spec("PAGO"), payload, {}, version),
            WriteActorRecordWith(spec("PTDR"), payload, WriteTextPayload("walk"), version),
        });
        emit(WithVersionByte(v, table));

        // The sky and the sea.
        AircraftPathSpec flight;
        // The last of the three points has a zero key, as has the second point of the boat route
        // below, so both paths contain a point without a reference.
        flight.points = {{0xE1, 0}, {0xE2, 1}, {0, 2}};
        flight.sounds[0] = 0xE3;
        flight.cinematic = 0xE4;
        BoatPathSpec route;
        route.points = {{0xF1, 0, 0.0f}, {0, 1, 2.5f}};
        // BOAT comes twice: first with three keys in its list and nonzero values around it, then
        // with an empty list and zeros, so the shortest form is covered as well as the filled one.
        table = WriteArrayObject({
            WriteActorRecordWith(spec("AIRC"), payload, WriteAircraftPayload({0xE5, 0xE6}, 2), version),
            WriteEntityRecordWith(spec("AACM"), WriteAircraftMaterialsPayload({0xE7, 0xE8}), version),
            WriteEntityRecordWith(spec("ACPA"), WriteAircraftPathPayload(flight, version), version),
            WriteActorRecordWith(spec("BOAT"), payload, WriteBoatPayload(0xF2, {0x10, 0x20, 0x30}, 2, 0xF3, version), version),
            WriteActorRecordWith(spec("BOAT"), payload, WriteBoatPayload(0xF4, {}, 0, 0, version), version),
            WriteEntityRecordWith(spec("BOPA"), WriteBoatPathPayload(route), version),
            WriteEntityRecordWith(spec("BOTO"), WriteBoatTourPayload(0xF5, 0xF6, 0, 3), version),
        });
        emit(WithVersionByte(v, table));
    }
}
