#pragma once
// MngFlashLocalize: expands the tokens of the interface texts ("§1§" arguments, career
// values such as "§PLNA§", and named parameters a screen sets just before it writes a
// text) into a caller's buffer or straight into a movie variable. Expanded variables keep
// their text in one of the manager's slots, so that the movie can hold a pointer to it.

#include "game_system.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

class FlashPlayer;

class MngFlashLocalize : public Manager {
public:
    static constexpr int kSlotCount = 32;
    static constexpr int kParamCount = 10;
    static constexpr size_t kSlotNameSize = 64;
    static constexpr size_t kSlotTextSize = 512;
    static constexpr size_t kParamNameSize = 18;
    static constexpr size_t kParamValueSize = 64;

    MngFlashLocalize();
    ~MngFlashLocalize() override;

    const char* GetName() const override { return "MngFlashLocalize"; }
    bool Init(EngineInstance* engineInstance) override;

    // The highest of the consecutive argument numbers 1, 2, ... the text refers to; -1 when
    // it refers to a number above them (a gap); 0 without numbered tokens.
    static int32_t CountArguments(const char* text);
    // Writes the expanded text into out (capacity bytes, terminated); true when a token
    // was replaced.
    bool Expand(char* out, size_t capacity, const char* text, const char* const* args, int32_t count) const;
    // The text expanded with the arguments it refers to; a null argument ends the list.
    void Format(char* out, size_t capacity, const char* text, std::initializer_list<const char*> args = {}) const;
    // The same for the database text of the hashcode in the current string table.
    void FormatText(char* out, size_t capacity, uint64_t hashcode, std::initializer_list<const char*> args = {}) const;

    // Expands a text into a movie variable, the argument being argument 1.
    void SetVariableText(FlashPlayer* player, const char* text, const char* variable, const char* argument);
    void SetVariableFromDB(FlashPlayer* player, const char* variable, uint64_t hashcode, const char* argument);

    void SetParam(const char* name, const char* value);
    void SetParamInt(const char* name, int32_t value);
    void SetParamFloat(const char* name, float value);
    void ClearParams();

    // Binds "/:Version" of every ready movie of levels 0 and 1 to the version text.
    void PublishVersion();
    static const char* VersionText();

    int32_t stringTable = 0;

private:
    struct Slot {
        char name[kSlotNameSize];
        char text[kSlotTextSize];
    };
    struct Param {
        char name[kParamNameSize];
        char value[kParamValueSize];
    };
    void NamedValue(const char* token, size_t length, char* out, size_t capacity) const;

    Slot slots_[kSlotCount];
    Param params_[kParamCount];
};

// The first manager constructed while none exists.
inline MngFlashLocalize* gpMngFlashLocalize = nullptr;
