#pragma once
// A tutorial hint as the tutorial service drives it: the condition of one help message of
// the database's tutorial table, and the factory of the scenario services that builds a
// hint for a row's name. The hint kinds come with the scenario services; until then the
// factory answers null and no message is built.

#include <cstdint>
#include <functional>

class TutorialHint {
public:
    virtual ~TutorialHint() = default;
    virtual bool ConditionHolds() { return false; }
    virtual bool IsReady() { return true; }
    virtual bool MayReEnable() { return false; }
    virtual bool IsCompleted() { return false; }
    virtual void OnScenaricEvent(void* spot) {}
    virtual void OnGameEvent(int32_t event) {}
    virtual void Reset() {}
    virtual void OnShown() {}
    virtual void Update(void* spotEntity, void* object) {}

    uint32_t id = 0;       // the name's hash, which the saved progress keys by
    int32_t rowIndex = -1; // database row, -1 for none
    float delay = 0.0f;    // seconds before showing
    float displayTime = 5.0f;
    float time = 0.0f;
    bool completed = false;
    bool disabled = false;
    bool shown = false;
};

// Builds the hint of a name hash; null when the name has no hint kind.
using TutorialHintFactory = std::function<TutorialHint*(uint32_t nameHash)>;
void SetTutorialHintFactory(TutorialHintFactory factory);
TutorialHint* CreateTutorialHint(uint32_t nameHash);
