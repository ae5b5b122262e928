#pragma once
// The tutorial service: short help messages on the HUD while the player drives, each one a
// hint built from a row of the database's tutorial table, shown with its button picture,
// text and recorded voice once its condition has held long enough; the context help of the
// menus; and the record of what has been seen, kept in the player's save.

#include "flash/front_end_game.h"
#include "game_system.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class AudioClient;
class AudioSampleData;
class Entity;
class FlashPlayer;
class TutorialHint;
class kaAudioStreamEntry;
class kaStore;

// A row of the tutorial table as the service reads it.
struct TutorialRow {
    std::string name;
    std::string button; // "none": no button
    std::string text;   // "text": no text
    std::string voice;  // "none": no voice
    int32_t delay = 0;  // hundredths of a second
};

class GSTutorial : public GameSystem, public FrontEndTutorial {
public:
    static constexpr int32_t kMaxMessages = 64;
    static constexpr int32_t kHelpKinds = 64;

    GSTutorial();
    ~GSTutorial() override;

    const char* GetName() const override { return "Service : Tutorial"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float time, float delta) override;
    void Release() override;
    void OnStop() override;

    // The rows of the database's tutorial table ("KRV_Tutorials"); none while it is not loaded.
    static std::vector<TutorialRow> ReadDatabaseRows();
    // Builds one hint per row whose name's code has a hint (at most 64).
    void BuildMessages(std::vector<TutorialRow> rows);
    // The builder of a hint from a row's code (CreateTutorialHint unless a test sets another).
    std::function<TutorialHint*(uint32_t code)> hintFactory;
    // What the hints are told of this frame: the nearest unlocked, enabled spot closer than 100
    // units that the scripted tutorial does not block, or in free ride outside the scripted
    // tutorial an extra challenge closer still (null when none).
    static void FindHintContext(const float position[3], bool freeRide, const uint8_t** spot, Entity** entity);

    // One step of the messages: count, show, hide, disable and re-enable.
    void UpdateHints(float delta);
    void StopVoice();
    void ResetProgress();
    void SaveProgress(kaStore& store) const;
    void LoadProgress(kaStore& store);
    // Told to every hint, unless the scripted tutorial runs: an extra challenge starting a
    // mission from free ride, a spot entered in free ride, the map opened from free ride.
    void OnMissionStart(void* mission);
    void OnSpotEntered(const uint8_t* spot);
    void OnMapOpened() override;
    // Loads the voice file of a database row and plays it; false when nothing is loaded.
    bool PlayVoice(const char* name);
    void ShowContextHelp(FlashPlayer* movie, int32_t kind) override;

    // The help index of a menu by the running mode (-1 for none), and the help names.
    static int32_t GetContextHelpIndex(int32_t modeId, int32_t kind);
    // The help index of the current spot record's kind (-1: none).
    static int32_t TutorialSpotHelpIndex(const uint8_t* spot);
    static const char* GetHelpName(int32_t index);

    void SetHintsEnabled(bool enabled) { hintsEnabled = enabled; }
    // The tutorial popup opened ("tuin") or closed ("tuou"): the scripted tutorial pauses.
    void SetPopupOpen(bool open) override;
    // A front-end movie received its database texts ("sbdd"): the scripted tutorial writes its
    // variables and may show its message.
    static void OnMovieTexts(FlashPlayer* movie);
    // The HUD movie the messages show in (null: the messages are counted but not drawn).
    void SetHudMovie(FlashPlayer* movie) { hud = movie; }
    // Whether the world is frozen (a shown message then hides at once).
    void SetWorldFrozen(bool frozen) { worldFrozen = frozen; }

    int32_t GetMessageCount() const { return messageCount; }
    TutorialHint* GetMessage(int32_t i) const { return i >= 0 && i < messageCount ? messages[size_t(i)] : nullptr; }
    bool IsMessageShown() const { return shownFlag != 0; }
    bool IsVoicePending() const { return voicePending; }
    bool HoldsVoiceBuffer() const { return voiceBuffer != nullptr; }
    const char* GetVoiceName() const { return voiceName; }
    bool IsHelpShown(int32_t index) const { return index >= 0 && index < kHelpKinds && helpShown[size_t(index)]; }

private:
    void HideMessage(TutorialHint& hint);
    void ShowMessage(TutorialHint& hint);
    void FreeVoice();
    void OnVoiceLoaded(int32_t status);

    int32_t messageCount = 0;
    uint32_t shownFlag = 0;
    std::array<TutorialHint*, kMaxMessages> messages = {};
    std::vector<TutorialRow> rows;
    bool hintsEnabled = false;
    bool popupOpen = false;
    bool worldFrozen = false;
    FlashPlayer* hud = nullptr;
    void* voiceBuffer = nullptr;
    uint32_t voiceSize = 0;
    std::unique_ptr<AudioSampleData> sample;
    // Handed by a weak reference to a pending load: a completion after Release finds it gone.
    std::shared_ptr<bool> liveness;
    AudioClient* client = nullptr;
    std::unique_ptr<kaAudioStreamEntry> voice;
    bool voicePending = false;
    std::array<uint8_t, kHelpKinds> helpShown = {};
    char voiceName[32] = {};
};

extern GSTutorial* gpTutorial;
