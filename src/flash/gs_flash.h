#pragma once
// GSFlash: the service that owns every user-interface movie. It keeps the table of known
// movies, a fixed pool of movie slots and a stack of levels (0 the global movies such as
// "GENERAL", 1 those of the running game mode); each frame it turns the menu input into one
// movie key, moves the mouse cursor sprite, advances every loaded movie and draws them into
// the render scene "2D". Messages a movie emits go to the service's own receiver first and
// then to the owner of the movie's slot.

#include "flash/flash_entity.h"
#include "flash/flash_input_ui_hooks.h"
#include "flash/audio/flash_sounds.h"
#include "game_system.h"
#include "mode_loop_followers.h"
#include "render/render_settings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class BankFlash;
class FileCollection2D;
class FlashBankServices;
class FlashFontBank;
class Render2DM;
class FlashPlayer;
class FlashStreamListener;
class Device;
struct DeviceControl;

struct FlashMovieDescriptor {
    std::string name;
    int32_t mode = -1;      // -1 global of the game data, -2 global of the system's own data
    int32_t variables = 0;  // action variable count
    int32_t primitives = 0; // draw list capacity
    int32_t vertices = 0;
    std::string folder;     // empty: the root path
};

// The mouse cursor record.
struct FlashCursor {
    enum Kind : int32_t { kArrow = 0, kHand = 1, kCamera = 2 };
    uint8_t shown = 0;
    uint8_t kindLocked = 0;
    int32_t kind = kArrow;
    float pixelX = 0.0f, pixelY = 0.0f;
    float x = 0.0f, y = 0.0f; // normalised
    FlashPlayer* movie = nullptr;
    Device* mouse = nullptr;
    DeviceControl* left = nullptr;
    DeviceControl* up = nullptr;
    DeviceControl* button0 = nullptr;
    DeviceControl* button2 = nullptr;
    DeviceControl* button1 = nullptr;
};

// It refreshes the movies' texts when the engine's mode loop starts.
class GSFlash : public GameSystem, public RenderConfigurationChangeListener, public ModeLoopFollower {
public:
    static constexpr int32_t kSlotCount = 33;
    static constexpr int32_t kFontBankCount = 4;
    // Flag words of a slot.
    enum Word : int32_t { kInputLock = 0, kTimeFreeze = 1, kHidden = 2, kPause = 3 };
    // The popup driver's bit of the input lock.
    static constexpr uint32_t kPopupLockBit = 1u << 4;
    static constexpr uint8_t kFlagInstalled = 1u << 0;
    static constexpr uint8_t kFlagLevelLoading = 1u << 1;
    static constexpr uint8_t kFlagMapCursorDirections = 1u << 2;

    struct Slot {
        std::unique_ptr<BankFlash> bank;
        FlashEntity* owner = nullptr;
        int32_t level = -1;
        // Holds a movie of every mode (descriptor mode -1): it serves the running mode's owner.
        bool global = false;
        uint32_t words[4] = {};
        int32_t drawLayer = 0;
    };

    GSFlash();
    ~GSFlash() override;

    const char* GetName() const override { return "Service : Flash"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float time, float delta) override;
    void Draw(float delta) override;
    void Release() override;
    void OnStop() override;
    void DrawDebug(float delta) override;
    bool OnRenderConfigurationChange(int32_t eventCode) override;
    void ModeLoopStarting() override { RefreshMovieTexts(); }

    // Configuration commands.
    void SetCommonPath(const std::string& folder);
    void SetRootPath(const std::string& folder);
    void RegisterMovie(const FlashMovieDescriptor& descriptor);
    void SetMaxMovies(int32_t count);
    void SetIceSolo(bool on) { iceSolo = on; }
    // Back to the paths, movie table and limits of a fresh start (no level may be loaded).
    void ResetConfiguration();
    bool IsIceSolo() const { return iceSolo; }
    // The service's 2D file collection, which links the font banks' and the interface
    // pictures' bitmaps to their materials: null before the install and when the banks'
    // side is not the render side.
    FileCollection2D* GetCollection2D() const;
    const std::vector<FlashMovieDescriptor>& Movies() const { return movies; }
    const std::string& CommonPath() const { return commonPath; }
    const std::string& RootPath() const { return rootPath; }
    int32_t MaxMovies() const { return maxMovies; }

    // Lookups; names ignore case.
    bool FindMovie(const char* name, int32_t& level, int32_t& index) const;
    Slot* FindMoviePlayer(int32_t level, int32_t index);
    FlashPlayer* GetPlayer(const char* name);
    FlashPlayer* GetPlayerAt(int32_t level, int32_t index);
    uint32_t CountPlayers(int32_t level) const;
    // Calls fn with the player and level of every ready movie; answers how many.
    uint32_t ForEachLoadedPlayer(const std::function<void(FlashPlayer*, int32_t)>& fn);
    // The player of a known, ready movie; null otherwise (no warning when unknown).
    FlashPlayer* GetLoadedMovie(const char* name);
    // The level (0 or 1) holding the player, -1 when none does.
    int32_t LevelOfPlayer(const FlashPlayer* player) const;

    // Flag words: "on" is the unrestricted state for words 0, 2 and 3, frozen for word 1.
    bool IsMovieEnabled(const char* name, int32_t word);
    bool AnyPlayerEnabled(int32_t word, int32_t level) const;
    void SetMovieFlag(const char* name, int32_t word, bool on, uint32_t bit);
    void SetLevelFlag(int32_t level, int32_t word, uint32_t bit, bool on);
    // One bit of the hidden word of every in-use slot of the level, movies still loading
    // included; each hider owns its bit, so a movie shows again only when none holds it.
    void SetLevelHidden(int32_t level, uint32_t bit, bool hidden);
    void ClearInputLock(const char* name);
    void SetMovieOwner(FlashEntity* owner, const char* name);
    FlashEntity* GetMovieOwner(const char* name);
    void SetDrawLayer(const char* name, int32_t layer);
    // While held, every movie advances by one frame at most per update, however long the
    // update took: the steps a mode runs before anything is drawn may take seconds each on a
    // slow machine, and a movie catching up on them would play through frames nobody sees.
    void HoldCatchUp(bool held) { catchUpHeld = held; }
    bool IsCatchUpHeld() const { return catchUpHeld; }

    // Levels.
    void PushLevel(int32_t mode, FlashEntity* owner, bool async);
    void PopLevel();
    void ReleaseModeMovies();
    Slot* AddMovie(const FlashMovieDescriptor& descriptor, FlashEntity* owner);
    void LoadLevel(bool async);
    int32_t LevelCount() const { return levelCount; }
    void AddStreamListener(FlashStreamListener* listener);
    void RemoveStreamListener(FlashStreamListener* listener);

    // Texts and fonts.
    void RefreshMovieTexts();
    // Pushes the database's front-end strings into every loaded movie again (after the tables
    // were reloaded).
    void RefreshDatabaseStrings();
    void SetLanguage(int32_t languageId);
    int32_t GetFontLanguage() const;
    void UnbindFonts();
    void SetFontBankNames();
    static int32_t FontIdFromLanguageCode(const char* code);
    static const char* FontBankName(int32_t fontId);
    int32_t UnicodeFontId() const { return unicodeFontId; }
    const FlashFontBank& UnicodeFontBank() const { return *unicodeFonts; }

    // Input.
    int32_t TranslateMenuKey() const;
    // A movie message: the words are handed to the service's receiver, then to the slot owner.
    void OnMessage(const char* text);
    // Splits a message at ":" into 32-bit words, each part padded to whole words, ended by 0.
    static std::vector<uint32_t> SplitMessage(const char* text);

    std::recursive_mutex& GetMutex() { return mutex; }
    FlashCursor& GetCursor() { return cursor; }
    const char* GetContactType() const { return contactType; }
    void SetContactType(const char* text);
    Slot& SlotAt(int32_t index) { return slots[size_t(index)]; }
    Slot* CurrentSlot() const { return currentSlot; }
    void SetCurrentSlot(Slot* slot) { currentSlot = slot; }
    uint8_t GetFlags() const { return serviceFlags; }
    // The text of the message being delivered, null outside a delivery.
    const char* CurrentMessage() const { return currentMessage; }
    // The hover flag of the option screens: the cursor shows a hand while it is set.
    bool hoverFlag = false;
    // The global movie-suspend flag, set while the first-person walk owns the screen.
    bool moviesSuspended = false;
    // The display switch photo mode sets while its menu is hidden ("himo") and clears as it
    // shoots ("phcl").
    uint8_t displaySwitch = 0;
    // The service's pause switch: set while a mission restarts in place, cleared when its
    // movie resumes it or a results board shows.
    void Pause() { paused = true; }
    void Resume() { paused = false; }
    bool IsPaused() const { return paused; }

    // The service's own receiver of movie messages.
    class UnknownEntity : public FlashEntity {
    public:
        bool OnMessage(const uint32_t* words, FlashPlayer* player) override;
        uint8_t savedCursorShown = 0;
    };
    UnknownEntity& Receiver() { return receiver; }

private:
    Slot* FindSlot(const char* name);
    void MakeReady(Slot& slot);
    void ApplyViewport(Slot& slot);
    void BindFont(Slot& slot);
    void SetWord(Slot& slot, int32_t word, bool on, uint32_t bit);
    void UpdateCursor();
    static void MessageTrampoline(const char* message, FlashPlayer* player);
    void CreateSlots();
    void BuildMaterials();
    void FreeMaterials();

    std::string commonPath = "FRONTEND";
    std::string rootPath = "FRONTEND";
    std::vector<FlashMovieDescriptor> movies;
    std::vector<Slot> slots;
    std::vector<FlashStreamListener*> listeners;
    int32_t maxMovies = kSlotCount;
    int32_t levelCount = 0;
    int32_t unicodeFontId = 0;
    std::unique_ptr<FlashFontBank> commonFonts;
    std::unique_ptr<FlashFontBank> unicodeFonts;
    std::recursive_mutex mutex;
    Slot* currentSlot = nullptr;
    const char* currentMessage = nullptr;
    FlashSounds sounds;
    FlashInputUiHooks uiHooks;
    bool uiHooksInstalled = false;
    UnknownEntity receiver;
    FlashCursor cursor;
    char contactType[32] = {};
    uint8_t serviceFlags = kFlagMapCursorDirections;
    bool ownMovieRegistered = false;
    bool iceSolo = false;
    bool paused = false;
    bool catchUpHeld = false;
    bool listenerRegistered = false;
    // The render side the service installed for the banks (null when another was set).
    FlashBankServices* installedServices = nullptr;
    // The file collection of the font banks' bitmaps and materials, and the side that made it.
    void* fontCollection = nullptr;
    FlashBankServices* fontCollectionServices = nullptr;
    // The flat-colour and mask materials: each a one-material image and its file object.
    struct BuiltInMaterial;
    std::unique_ptr<BuiltInMaterial> materials[2];
};

// Hands a movie's draw list to the render scene "2D" (the render side installs the hook).
class FlashDrawTarget;
extern void (*gFlashSceneSubmit)(FlashDrawTarget* list);
void FlashSubmitDrawTarget(FlashDrawTarget* list);

// The one service object (static storage); null before it is built.
extern GSFlash* gpFlash;
extern GSFlash gFlash;
