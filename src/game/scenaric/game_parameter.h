#pragma once
// The typed, integer-valued parameters that describe a race or challenge: a value with a
// range and a step, the frame label under which the editor movie shows it, the text of its
// value, the links by which one parameter enables or bounds another, and the big-endian
// records of a stored parameter list. The choice, database and vehicle-restriction kinds are
// game/scenaric/game_parameter_choice.

#include "flash/entities/flash_list.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class GameParameter;

// A growable big-endian byte writer (the editor files and the serialised descriptions).
class GameDataWriter {
public:
    std::vector<uint8_t> bytes;
    size_t Size() const { return bytes.size(); }
    void U8(uint8_t v) { bytes.push_back(v); }
    void U16BE(uint16_t v);
    void U32BE(uint32_t v);
    void U64BE(uint64_t v);
    void U32LE(uint32_t v);
    void Bytes(const void* data, size_t size);
    void PatchU32LE(size_t at, uint32_t v);
};

// The owner's list: singly linked through `next`, with a head, a tail and a count.
struct GameParameterList {
    GameParameter* head = nullptr;
    GameParameter* tail = nullptr;
    int32_t count = 0;
    void Append(GameParameter* parameter);
    // The first parameter with that id, else null.
    GameParameter* Find(uint32_t id) const;
};

// The parameter lists show and edit them (`toggleState`: 1 held, 2 set).
class GameParameter : public FlashListParameter {
public:
    static constexpr int32_t kMaxDependents = 6;
    // Frame-label indices the rules test.
    static constexpr int32_t kWidgetText = 0;
    static constexpr int32_t kWidgetTime = 1;
    static constexpr int32_t kWidgetLevel = 2;
    static constexpr int32_t kWidgetCheckOff = 13;
    static constexpr int32_t kWidgetCheckOn = 14;
    static constexpr int32_t kWidgetChoice = 15;
    static constexpr int32_t kWidgetLevelFree = 16;
    static constexpr int32_t kWidgetBrand = 17;
    static constexpr int32_t kWidgetSpeed = 18;
    static constexpr int32_t kWidgetLabels = 21;

    GameParameter() = default;
    GameParameter(const GameParameter&) = delete;
    GameParameter& operator=(const GameParameter&) = delete;
    virtual ~GameParameter() = default;

    // The text of the value, or null (shown by frame label only).
    const char* GetText() override { return nullptr; }
    // One step up (capped at max) or down (floored at min), notified; the text after it.
    const char* Increment() override;
    const char* Decrement() override;
    const char* GetFrameLabel() override;
    uint32_t GetToggleState() const override { return toggleState; }
    uint64_t GetLabelId() const override { return labelId; }
    bool IsSpecialMenu() const override { return specialMenu != 0; }
    virtual uint32_t GetDataSize() { return 4; }
    virtual bool WriteData(GameDataWriter& out);
    // Reads GetDataSize() bytes, which the caller has made sure are there.
    virtual bool ReadData(const uint8_t* in);
    virtual void SetValue(int32_t v, bool notify);
    virtual void SetRangeAndValue(int32_t newMin, int32_t newMax, int32_t v);
    virtual void SetRange(int32_t newMin, int32_t newMax);
    virtual void Configure(int32_t newMin, int32_t newMax, int32_t v, int32_t newStep, bool clamp);
    virtual int64_t GetValue() { return value; }
    virtual bool OnMasterChanged();
    virtual bool OnDependentChanged(GameParameter* dependent);
    // Called by the owner right after it appended this parameter to the list.
    virtual bool Register(GameParameterList& list);

    // By frame label: the check boxes and input fields step, other labels toggle
    // `toggleState` between 1 and 2. The label after the change.
    const char* Activate(int32_t& outAction);
    void RefreshDependents();
    // The master's `OnDependentChanged`, then `RefreshDependents`.
    void Notify();
    // Appended only when the dependent had no master; nothing at six dependents.
    static void LinkDependent(GameParameter* master, GameParameter* dependent);
    static const char* FrameLabel(int32_t widgetKind);

    int32_t value = 0;
    int32_t min = 0, max = 0;
    bool clampOnRead = true;
    int32_t step = 1;
    int32_t widgetKind = kWidgetText;
    bool enabled = false;
    bool followMaster = false;
    uint32_t toggleState = kPlain;
    GameParameter* master = nullptr;
    GameParameter* dependents[kMaxDependents] = {};
    int32_t dependentCount = 0;
    int32_t page = 0;
    uint32_t id = 0;
    uint64_t labelId = 0;
    uint32_t availabilityMask = 0;
    uint32_t sinceVersion = 0;
    uint32_t subKindMask = 0;
    GameParameter* next = nullptr;
    // The parameter lists draw such a line in their special-menu state.
    uint8_t specialMenu = 0;
};

// The version record: always stores 535.
class GameParameterVersion : public GameParameter {
public:
    static constexpr int32_t kVersion = 535;
    bool WriteData(GameDataWriter& out) override;
};

class GameParameterBool : public GameParameter {
public:
    GameParameterBool();
    const char* GetFrameLabel() override;
};

class GameParameterLevel : public GameParameter {
public:
    GameParameterLevel();
    const char* GetFrameLabel() override;
};

class GameParameterNumber : public GameParameter {
public:
    GameParameterNumber();
    const char* GetText() override;
    char text[32] = {};
    bool groupThousands = false;
};

class GameParameterTeamCount : public GameParameterNumber {
public:
    const char* Increment() override;
    const char* Decrement() override;
};

class GameParameterLaps : public GameParameter {
public:
    static constexpr uint64_t kNoLapsText = 6281797;
    GameParameterLaps();
    const char* GetText() override;
    virtual const char* DecrementLaps();
    char text[32] = {};
};

// Hundredths of km/h.
class GameParameterSpeed : public GameParameter {
public:
    GameParameterSpeed();
    const char* GetText() override;
    bool OnMasterChanged() override;
    bool OnDependentChanged(GameParameter* dependent) override;
    char text[32] = {};
};

// Milliseconds.
class GameParameterTime : public GameParameter {
public:
    GameParameterTime();
    const char* GetText() override;
    bool OnMasterChanged() override;
    bool OnDependentChanged(GameParameter* dependent) override;
    char text[32] = {};
};

class GameParameterString : public GameParameter {
public:
    static constexpr uint32_t kTextSize = 64;
    uint32_t GetDataSize() override { return kTextSize; }
    bool WriteData(GameDataWriter& out) override;
    bool ReadData(const uint8_t* in) override;
    // The address of the text.
    int64_t GetValue() override;
    void SetText(const char* newText);
    char text[kTextSize + 1] = {};
};

class GameParameterVector : public GameParameter {
public:
    uint32_t GetDataSize() override { return 16; }
    // Twelve zero bytes and 00 00 20 41, whatever the vector holds.
    bool WriteData(GameDataWriter& out) override;
    bool ReadData(const uint8_t* in) override;
    float x = -989898.0f, y = -989898.0f, z = -989898.0f, w = -1.0f;
};

// The count, then per parameter from the head: id, sinceVersion, size, the low 8 bits of
// `toggleState` and the payload. Answers the number written.
// What the parameters ask of the challenge editor while it runs: its refresh after a change
// and the game type of the challenge it edits. The editor mode fills them at its start and
// clears them at its end.
struct GameParameterEditorHooks {
    void (*refreshAfterChange)() = nullptr;
    int32_t (*gameType)() = nullptr;
};
GameParameterEditorHooks& GetGameParameterEditorHooks();

uint32_t WriteParameterList(const GameParameterList& list, GameDataWriter& out);
// Reads the records at data (size bytes); version is read and updated. The bytes read are
// added to outUsed. False when the reading stopped early: a record of the wrong size, or
// one that would run past the end.
bool ReadParameterList(GameParameterList& list, const uint8_t* data, size_t size, uint32_t& version,
                       size_t* outUsed = nullptr);
