// Game-mode editor files (".IGE"): a payload's parameter list and entity block, read into a
// description with the kinds of every parameter, with the entities bound to a bank or read
// past without one (the first byte chooses), and the save-context wrapper, stay inside the
// image copy whatever its counts, sizes, versions and offsets say.
#include "game/scenaric/editor_files.h"
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/entity/entity_factory.h"
#include "game/scenaric/game_parameter.h"
#include "game/scenaric/game_parameter_choice.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// One rig, built on the first input and kept for the whole process, holds a game mode description
// with parameters of many kinds and a bank with a single template entity. Each input is parsed as
// a bare payload, then as a wrapped save file if the wrapper is accepted, and last as a parameter
// list alone. All the passes work on the same description, and nothing here resets it between
// inputs.
constexpr uint32_t IgeFuzzCode(const char (&s)[5])
{
    // The first character lands in the top byte, so "TEST" gives 0x54455354. The uint8_t casts
    // keep a negative char from spreading its sign over the other bytes.
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint8_t(s[3]);
}

struct IgeFuzzRig {
    GSScenaric service;
    GameModeDescription description;
    GameParameterVersion version;
    GameParameter type, subKind;
    GameParameterBool test;
    GameParameterLevel level;
    GameParameterLaps laps;
    GameParameterSpeed speed;
    GameParameterTime time;
    GameParameterTeamCount teams;
    GameParameterString name;
    GameParameterVector vector;
    GameParameterDBString dbName;
    GameParameterChoice kind;
    GameParameterVehicleRestriction restriction;
    uint8_t header[EntityRecordHeader::kSize] = {};
    Entity templateEntity;
    ScenaricBank bank;

    IgeFuzzRig()
    {
        GameParameterList& list = description.parameters;
        // The id and version are set before Register, so it sees the final values. The list is
        // handed addresses of rig members, so the rig must stay where it was built.
        auto add = [&list](GameParameter& p, uint32_t id, uint32_t since) {
            list.Append(&p);
            p.id = id;
            p.sinceVersion = since;
            p.Register(list);
        };
        add(version, 0, 0);
        add(type, IgeFuzzCode("gmth"), 514);
        add(subKind, IgeFuzzCode("gmpm"), 514);
        add(test, IgeFuzzCode("TEST"), 534);
        add(level, IgeFuzzCode("trat"), 514);
        add(laps, IgeFuzzCode("nblp"), 514);
        add(speed, IgeFuzzCode("SP2R"), 517);
        add(time, IgeFuzzCode("timG"), 514);
        add(teams, IgeFuzzCode("nbtm"), 514);
        add(name, IgeFuzzCode("mnme"), 514);
        add(vector, 34, 514);
        add(dbName, IgeFuzzCode("dbna"), 529);
        add(kind, IgeFuzzCode("VTyp"), 532);
        // Set ahead of add, so that the flag is already in place when Register runs.
        restriction.fixedIds = true;
        add(restriction, IgeFuzzCode("VSpe"), 518);
        GameParameter::LinkDependent(&kind, &restriction);
        kind.SetChoices(0, 2, 0, &game_parameter_items::kVehicleKinds);
        restriction.SetChoices(0, 4, 0, &game_parameter_items::kRestrictionModes);
        GameParameter::LinkDependent(&time, &speed);
        // The template's record is the rig's own header array: the entity code in the first four
        // bytes, in host byte order, and zeros behind it.
        const uint32_t code = EntityCode::k_ENT;
        std::memcpy(header, &code, 4);
        templateEntity.record = header;
        bank.entities.elements.push_back(&templateEntity);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static IgeFuzzRig* rig = new IgeFuzzRig;
    const bool bound = size > 0 && (data[0] & 1);
    // A one-byte input serves as both selector and image, and an empty one gives an empty image.
    const std::vector<uint8_t> image(size > 1 ? data + 1 : data, data + size);
    // Assigned for every input, since the rig would otherwise keep the previous input's choice.
    rig->service.checkpointPack = bound ? &rig->bank : nullptr;
    MngActor actors;
    ParseGameModeEditorFile(&rig->description, image.data(), nullptr, &actors, uint32_t(image.size()), false);
    actors.Release();
    const uint8_t* payload = nullptr;
    uint32_t payloadSize = 0;
    if (UnwrapEditorSaveFile(image, &payload, &payloadSize))
        ParseGameModeEditorFile(&rig->description, payload, nullptr, nullptr, payloadSize, true);
    uint32_t version = 0;
    ReadParameterList(rig->description.parameters, image.data(), image.size(), version);
    return 0;
}
