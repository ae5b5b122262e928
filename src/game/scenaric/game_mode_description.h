#pragma once
// The description of one playable challenge or mission: its kind, its race rules
// (checkpoints, laps, opponents, police, traffic, times and speeds to beat, vehicle
// restriction, driving aids), its rewards and its names, as a fixed list of typed parameters
// identified by four-character ids, which is also how a set is stored (big-endian records of
// the game-mode editor files).

#include "game/scenaric/game_parameter.h"
#include "game/scenaric/game_parameter_choice.h"

#include <cstddef>
#include <cstdint>
#include <ctime>

class FlashPlayer;

class GameModeDescription {
public:
    static constexpr uint32_t kNameSize = 268;
    static constexpr int32_t kPages = 4;
    static constexpr int32_t kModeTypes = 4;
    static constexpr int32_t kRunModeSolo = 49344;
    static constexpr int32_t kRunModeMulti = 49345;
    static constexpr int32_t kRunModeClub = 49346;
    static constexpr int32_t kRunModeNone = 49347;

    // The local time GenerateCode reads (null: the system clock).
    static std::time_t (*clock)();

    GameModeDescription();
    GameModeDescription(const GameModeDescription&) = delete;
    GameModeDescription& operator=(const GameModeDescription&) = delete;

    // Keeps at most 267 characters.
    void SetName(const char* text);
    // Every default and range back (children of the page-1 switches are told).
    void SetDefaults();
    GameParameter* FindParameter(uint32_t id) const { return parameters.Find(id); }

    // Mode type letter, run mode letter, then the day-of-month seconds of the local time in
    // six upper-case hexadecimal digits.
    void GenerateCode();
    const char* GetMissionName() const;
    const char* GetAreaName() const;
    void SetNameVariable(FlashPlayer* movie, const char* variable) const;
    bool IsParameterShown(const GameParameter* parameter, int32_t page) const;
    void SetRestrictionTexts(FlashPlayer* movie) const;
    // The vehicle restriction in words (type, brand, model or groups) into out, terminated.
    const char* GetRestrictionSummary(char* out, size_t capacity, bool withGroups) const;
    // Whether the player's level is below the required one, the current garage car meets the
    // vehicle restriction and, when it does not, another car of the garage does.
    void EvaluateRequirements(bool* levelTooLow, bool* currentCarFits, bool* otherCarFits) const;
    // The page mask of the current mode type (0 for other types or pages).
    uint32_t PageMask(int32_t page) const;

    // The stored set: version in effect (0 for MDSC files, the file's for MDWV) is read and
    // updated; false when the reading stopped early.
    bool ReadSet(const uint8_t* data, size_t size, uint32_t& version, size_t* used = nullptr);
    uint32_t WriteSet(GameDataWriter& out) const { return WriteParameterList(parameters, out); }

    // The header word, the name, the challenge code and the spare word.
    uint32_t kind = 1;
    char name[kNameSize] = "onlineracetest";
    uint32_t tag = 0x04BA0BABu;
    char code[9] = {};
    GameParameterList parameters;

    GameParameterVersion version;
    GameParameter gmth, gmpm;
    GameParameterBool TEST, ChCD, offR, CCol, ChTR, ChCO, forc, ChST, ChGP, ChNC;
    GameParameterSpeed SP2R, SPSi, SPBr;
    GameParameterTime timG, timS, timB, CtDw, ChBo;
    GameParameterBool next;
    GameParameterNumber PeCr;
    GameParameterLevel trat;
    GameParameterLaps nblp;
    GameParameterSpeed tras;
    GameParameterLevel cops;
    GameParameterNumber NbIA;
    GameParameterChoice IAVT;
    GameParameterVehicleRestriction IAS0;
    GameParameterChoice DrAi;
    GameParameterBool Cock;
    GameParameterChoice Plvl, VTyp;
    GameParameterVehicleRestriction VSpe;
    GameParameterNumber fee1, rewm;
    GameParameterTeamCount nbtm;
    GameParameterVector vector34;
    GameParameterBool loop35;
    GameParameterString mnme, DesC;
    GameParameterNumber lcpi;
    GameParameterDBString dbna, dbd1;

private:
    uint32_t pageMasks[kModeTypes][kPages] = {};
};
