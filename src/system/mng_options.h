#pragma once
// MngOptions ("Options"): the manager of the retail CONFIGPC option pages. It holds the values
// being edited in gauges and fields, writes them into the common player data when the movie
// confirms a page and restores them when the page is left without confirmation; it owns the
// video model (display modes, selection, apply with a 10-second confirmation and revert), the
// audio volumes and the multi-frame language switch. One instance exists (the pause-menu
// service owns it); `gpMngOptions` reaches it while it lives.

#include "flash/entities/flash_widget.h"
#include "flash/flash_entity.h"
#include "flash/flash_popup.h"
#include "game_system.h"
#include "player_data/display_settings.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class FlashPlayer;
struct AudioMixerConfig;
struct DisplayModeEntry;

// A test seam: what the manager asks of the system layer; an absent function uses the program's own
// (the system object's display modes, focus and event pump, the render module's frame, a
// steady clock).
struct MngOptionsTestSeam {
    std::function<void(std::vector<DisplayModeEntry>& modes)> displayModes;
    std::function<bool()> hasFocus;
    std::function<void()> pumpAndRender;
    std::function<double()> seconds;
    // The render device's capability byte of a texture format.
    std::function<uint8_t(uint32_t format)> formatCaps;
};

class MngOptions : public Manager, public PopupCallback, public FlashEntity {
public:
    static constexpr int32_t kWindowed = kDisplayModeWindowed;
    static constexpr int32_t kFullscreen = kDisplayModeFullscreen;
    static constexpr int32_t kBorderless = kDisplayModeBorderless;
    static constexpr int32_t kGaugeCount = 13;
    static constexpr int32_t kVolumeCount = 9;
    static constexpr int32_t kOnlineCount = 9;
    // The longest wait for the window focus before a video revert.
    static constexpr double kRevertFocusWait = 5.0;

    // One size of the full-screen modes with the refresh rates offered at it (ascending).
    struct DisplayModeEntry {
        int32_t width = 0;
        int32_t height = 0;
        std::vector<int32_t> rates;
    };

    struct VolumeGauge : FlashGauge {
        AudioMixerConfig* mixer = nullptr; // null: the record is inert
        int32_t row = 0;
        FlashPlayer* owner = nullptr;
        bool muted = false;
        bool bound = false;
    };

    struct VideoState {
        int32_t width = 0;
        int32_t height = 0;
        int32_t refreshRate = 0;
        int32_t antiAliasing = 0;
        int32_t displayMode = kWindowed;
        bool hdrRendering = false;
        bool vsync = false;
        bool hdrOutput = false;
    };

    class VideoRevertedCallback : public PopupCallback {
    public:
        explicit VideoRevertedCallback(MngOptions* owner) : manager(owner) {}
        void OnPopupAnswer(int32_t answer, void* userData, int32_t type) override;
        MngOptions* manager;
    };
    class VideoApplyCallback : public PopupCallback {
    public:
        explicit VideoApplyCallback(MngOptions* owner) : manager(owner) {}
        void OnPopupAnswer(int32_t answer, void* userData, int32_t type) override;
        MngOptions* manager;
    };

    MngOptions();
    ~MngOptions() override;

    const char* GetName() const override { return "Options"; }
    void Update(float delta, float time) override;
    bool Init(EngineInstance* engineInstance) override;
    void Release() override;
    void OnPopupAnswer(int32_t answer, void* userData, int32_t type) override;
    bool OnMessage(const uint32_t* words, FlashPlayer* player) override { return OnFlashMessage(words, player); }

    void SetHooks(MngOptionsTestSeam newHooks) { hooks = std::move(newHooks); }

    void BindGauges(FlashPlayer* player, int32_t widgetId);
    void RefreshFromPlayerData();
    bool OnFlashMessage(const uint32_t* words, FlashPlayer* player);
    void StoreOptionValues();

    // The language of the two-letter code: the multi-frame switch, or (synchronous) run to
    // its end inside the call.
    void SetLanguage(const char* code, bool synchronous);
    void BeginLanguageSwitch(int32_t languageIndex);
    void StepLanguageSwitch(bool synchronous);
    int32_t GetLanguageSwitchState() const { return languageState; }
    // Each state the switch entered, in order (cleared by BeginLanguageSwitch; tests read it).
    const std::vector<int32_t>& GetLanguageSwitchTrace() const { return languageTrace; }

    // The video model, also used by the system's own display pages.
    void RefreshDisplayModes();
    int32_t GetPendingDisplayMode() const { return pending.displayMode; }
    static const char* GetDisplayModeName(int32_t mode);
    bool IsHdrOutputAvailable() const;
    void ApplyVideoWith(int32_t displayMode, bool vsync, bool hdrOutput);
    void ApplyVideo();
    void RevertVideo();
    void ResetVideoSelection();
    std::string GetResolutionText() const;
    std::string GetRefreshRateText() const;
    std::string GetAntiAliasingText() const;
    std::string GetDetailText() const;
    void StepResolution(int32_t direction);
    void StepRefreshRate(int32_t direction);
    void StepAntiAliasing(int32_t direction);
    void StepDetail(int32_t direction);
    void ToggleHdrRendering();
    void ClampAntiAliasing();
    bool IsHdrRenderingPending() const { return pending.hdrRendering; }
    const std::vector<DisplayModeEntry>& GetDisplayModes() const { return displayModes; }
    int32_t GetSelectedResolution() const { return selectedResolution; }
    int32_t GetSelectedRefresh() const { return selectedRefresh; }
    const VideoState& GetCurrentVideo() const { return current; }
    const VideoState& GetPendingVideo() const { return pending; }

    // The configuration's window mode: windowed sets its windowed switch; full screen and
    // borderless clear it and set the full-screen kind 1 or 2. Nothing without a configuration.
    static void SetDisplayMode(int32_t mode);
    // Windowed when the switch is set or no configuration exists.
    static int32_t GetDisplayMode();
    // On: the render service presents every configured vertical blank (1 to 4); off: at once.
    // Nothing without the render service and the configuration.
    static void SetVSync(bool on);

    // The value a typed stake stands for: its digits only, saturating at the largest stake.
    static int32_t ParseStakeValue(const char* text);

    FlashGauge& Gauge(int32_t i) { return gauges[i]; }
    VolumeGauge& Volume(int32_t i) { return volumes[i]; }
    int32_t GetMovingGauge() const { return movingGauge; }
    int32_t GetLanguageRow() const { return languageRow; }
    int32_t GetGearboxChoice() const { return gearboxChoice; }
    int32_t GetDrivingHelp() const { return drivingHelp; }
    int32_t GetSpeakersChoice() const { return speakersChoice; }
    bool IsAudioPageActive() const { return audioPageActive; }
    FlashPlayer* GetMovie() const { return movie; }

private:
    void ReleaseGauges();
    void ReloadOnlineNames();
    void ShowDrivingHelp(bool stepping);
    void ShowGearbox(bool stepping);
    void ShowLanguage(bool stepping);
    void ShowUnits(bool stepping);
    void ShowHudSwitches();
    void ShowSpeakers();
    void ShowResolution();
    void ShowRefreshRate(bool alsoChoice);
    void ShowAntiAliasing(const char* variable);
    void ShowDetail();
    bool AntiAliasingSupported(int32_t level) const;
    bool ApplyVideoState(const VideoState& state);
    void SendChoiceLabel(const char* label);
    void AfterVideoAnswer(bool accepted);
    void SetGeneralTimeOut(bool on);
    void MoveGauge(int32_t index, bool seat);
    void MoveVolume(int32_t index);
    void OnDataRequest(bool validate);
    double Now() const;
    uint8_t FormatCaps(uint32_t format) const;

    MngOptionsTestSeam hooks;
    FlashPlayer* movie = nullptr;
    FlashGauge gauges[kGaugeCount];
    float* stored[kGaugeCount] = {};
    VolumeGauge* volumes = nullptr; // the block of nine, built by Init
    bool audioPageActive = false;
    int32_t movingGauge = -1;
    int32_t movingVolume = -1;
    std::vector<DisplayModeEntry> displayModes;
    int32_t selectedResolution = 0;
    int32_t selectedRefresh = 0;
    int32_t languageRow = 0;
    int32_t gearboxChoice = 0;
    int32_t drivingHelp = 0;
    int32_t speakersChoice = 0;
    bool imperialUnits = false;
    int32_t languageState = 0;
    int32_t targetLanguage = -1;
    std::vector<int32_t> languageTrace;
    int32_t savedCameraView = -1;
    int32_t dataRequestState = 0;
    char onlineNames[kOnlineCount][64] = {};
    VideoState current;
    VideoState pending;
    int32_t detailAtOpening = 0;
    bool videoPageInitialised = false;
    bool hdrRenderingAvailable = false;
    bool appliedFromProjectPages = false;
    VideoRevertedCallback revertedCallback{this};
    VideoApplyCallback applyCallback{this};
};

extern MngOptions* gpMngOptions;
