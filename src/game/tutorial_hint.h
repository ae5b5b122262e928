#pragma once
// The tutorial hints: one short help message of the database's tutorial table each, with the
// situation in which it shows, when it may show again and when the player has learnt it; and
// the factory that builds the hint of a row's four-character code. The tutorial service
// (game/gs_tutorial) owns and drives them.

#include <cstdint>
#include <functional>

class Entity;

// A test seam: the facts of the game the hints ask. An entry set answers instead of the services (tests
// install fakes); a null one reads them.
struct TutorialHintTestSeam {
    std::function<bool()> hasPlayerCar;
    // Wheels of the player's car touching the road.
    std::function<int32_t()> wheelsOnRoad;
    std::function<int32_t()> padConfig;
    // The state bits and the analog value of an action of the first input device.
    std::function<uint8_t(const char* action)> actionState;
    std::function<float(const char* action)> actionValue;
    std::function<uint32_t()> cameraFlags;
    std::function<float()> lookThreshold;
    std::function<bool()> radioPageShown;
    std::function<bool()> gearboxFlag;
    // Whether a world mode runs with its HUD hidden.
    std::function<bool()> worldHudHidden;
    std::function<float()> frameDelta;
    // The scripted tutorial: running, and its step.
    std::function<bool()> tutorialRunning;
    std::function<int32_t()> tutorialStep;
    // The spot and extra challenge the tutorial service hands the hints this frame.
    std::function<void(const uint8_t** spot, Entity** entity)> context;
};
TutorialHintTestSeam& GetTutorialHintTestSeam();

// Packs up to the first four characters of a name, the first in the high byte (empty: 0).
uint32_t MakeHintCode(const char* text);

class TutorialHint {
public:
    explicit TutorialHint(uint32_t hintCode) : code(hintCode) {}
    virtual ~TutorialHint() = default;
    virtual bool IsActive() = 0;
    virtual bool CanShow() { return true; }
    virtual bool CanRearm() { return false; }
    virtual bool IsCompleted() { return false; }
    virtual void OnSpotEntered(const uint8_t*) {}
    virtual void OnMissionStart(void*) {}
    virtual void OnMapOpened() {}
    virtual const char* GetName() const { return "UNKN"; }
    virtual void OnShown() {}
    virtual void SetContext(const uint8_t*, Entity*) {}

    uint32_t code = 0;
    uint32_t id = 0;       // the row name's hash, which the saved progress keys by
    int32_t rowIndex = -1; // database row, -1 for none
    float timer = 0.0f;
    float delay = 5.0f;
    float duration = 7.0f;
    bool waitingRearm = false;
    bool showing = false;
    bool done = false;
};

class TutorialHintBack : public TutorialHint {
public:
    using TutorialHint::TutorialHint;
    bool IsActive() override;
    bool CanRearm() override { return !IsActive(); }
    const char* GetName() const override { return "botr"; }
};

class TutorialHintBackView : public TutorialHint {
public:
    using TutorialHint::TutorialHint;
    bool IsActive() override;
    bool IsCompleted() override;
    const char* GetName() const override { return "bakv"; }
};

class TutorialHintCameraView : public TutorialHint {
public:
    using TutorialHint::TutorialHint;
    bool IsActive() override { return true; }
    bool IsCompleted() override;
    const char* GetName() const override { return "camv"; }
};

class TutorialHintDPad : public TutorialHint {
public:
    using TutorialHint::TutorialHint;
    bool IsActive() override { return true; }
    bool CanRearm() override { return true; }
    bool IsCompleted() override;
    const char* GetName() const override { return "dpad"; }
};

class TutorialHintGearbox : public TutorialHint {
public:
    using TutorialHint::TutorialHint;
    bool IsActive() override;
    bool IsCompleted() override;
    const char* GetName() const override { return "gear"; }
};

class TutorialHintInstantChallenge : public TutorialHint {
public:
    using TutorialHint::TutorialHint;
    bool IsActive() override;
    const char* GetName() const override { return "icha"; }
};

class TutorialHintLookAround : public TutorialHint {
public:
    using TutorialHint::TutorialHint;
    bool IsActive() override;
    bool CanRearm() override { return true; }
    bool IsCompleted() override;
    const char* GetName() const override { return "look"; }
};

class TutorialHintMap : public TutorialHint {
public:
    using TutorialHint::TutorialHint;
    bool IsActive() override;
    bool IsCompleted() override;
    void OnMapOpened() override;
    const char* GetName() const override { return "map "; }
    bool mapSeenOutsideTutorial = false;
};

class TutorialHintStar : public TutorialHint {
public:
    using TutorialHint::TutorialHint;
    bool IsActive() override;
    bool IsCompleted() override;
    const char* GetName() const override { return "star"; }
};

class TutorialHintTrigger : public TutorialHint {
public:
    static constexpr uint8_t kAnySubKind = 255;
    // A spot trigger of a kind and sub-kind.
    TutorialHintTrigger(uint32_t hintCode, uint8_t kind, uint8_t subKind);
    // An entity trigger of a type code.
    TutorialHintTrigger(uint32_t hintCode, uint32_t type);
    bool IsActive() override;
    bool CanRearm() override;
    const char* GetName() const override { return "spot"; }
    void OnShown() override;
    void SetContext(const uint8_t* spot, Entity* entity) override;

    const uint8_t* contextSpot = nullptr;
    Entity* contextEntity = nullptr;
    uint8_t spotKind = 0;
    uint8_t spotSubKind = kAnySubKind;
    uint32_t entityType = 0;
    bool entityTrigger = false;
    bool shownRecently = false;
    float rearmTimer = 0.0f;
};

// The hint of a code (delay 5 s, duration 7 s, no row; triggers start their timer at 100 s);
// null for a code no hint has. The caller owns it.
TutorialHint* CreateTutorialHint(uint32_t code);
