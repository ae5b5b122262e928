#pragma once
// Photo mode of free ride: the photo camera orbits the player's car, a popup of nine gauges
// changes field of view, radial blur, colour filter, weather and hour, and a shot is captured,
// named, previewed and saved as a tagged JPEG into the save context "Photo". Also the photo
// camera set-up of the garage and showroom, the tag reader of the photo album and the
// time-of-day split of the weather service.

#include "flash/entities/flash_widget.h"
#include "game/freeride/mng_screenshots.h"
#include "game_system.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>

class CarDesc;
class CarState;
class FlashPlayer;
struct Material;
struct Matrix44;

// Seconds wrapped into one day and split.
void SplitTimeOfDay(float seconds, int32_t* hours, int32_t* minutes, int32_t* secondsOut);

// UTF-8 text copied with each occurrence of from[i] (one character) replaced by to[i]; stops
// at the first character that does not fit into size - 1 bytes; always terminated.
void ReplaceTagCharacters(char* out, size_t size, const char* text, const char* const from[2],
                          const char* const to[2]);

// A photo tag "(N:...)(ID:...)(FMT:...)": N into the name buffer (at most nameSize - 1 bytes,
// terminated), ID into the car description, FMT into the format, which keeps a value only when
// "FMT" is the last piece (-1 otherwise). False only without a car description.
bool ParsePhotoTag(const char* text, char* name, size_t nameSize, CarDesc* car, int32_t* format);
// The tag of a photo name: brackets stored as "²" and "µ", at most 127 bytes.
void BuildPhotoTag(char* out, size_t size, const char* photoName, int32_t carId, int32_t format);
// The photo file name of a local time: "%02d%02d%02d%02d%02d%02d.jpg", four-digit year.
void MakePhotoFileName(char* out, size_t size, const std::tm& local);

// The weather quarter (0..3, "A".."D") and the hour shown for a time of day: 07:00:00 plus
// twice the seconds into the quarter.
int32_t PhotoWeatherOf(float timeOfDay);
float PhotoShownHour(float timeOfDay);
// Next or previous weather (the position inside the quarter kept) and the shown hour moved by
// 30 minutes (900 s inside the quarter, wrapping inside it).
float PhotoStepWeather(float timeOfDay, int32_t delta);
float PhotoStepHour(float timeOfDay, int32_t delta);
// Frame of a gauge's slider sprite: floor(15 t), t the value's place in the range.
int32_t PhotoSliderFrame(float value, float minimum, float maximum);

// The photo camera around a car (showcase view 6); false without a car or camera service.
bool SetupCarPhotoCamera(Matrix44* carFrame, bool optionBit2, bool optionBit1, float maximumDistance,
                         bool useCurrentCamera, uint32_t transitionMode, float transitionTime, bool fitToBox,
                         CarState* car);

class MngPhotoMode : public Manager {
public:
    static constexpr int32_t kGaugeCount = 9;
    static constexpr uint64_t kWaitingText = 58435810;
    static constexpr uint64_t kAvatarShownText = 53485810;
    static constexpr uint64_t kAvatarHiddenText = 62385810;

    struct Filter {
        float saturation;
        float contrast;
        bool ownBalance;
        float balance[3];
        uint64_t nameText;
    };
    static const Filter kFilters[3];

    MngPhotoMode();
    ~MngPhotoMode() override;

    const char* GetName() const override { return "MngPhotoMode"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float delta, float time) override;
    void Release() override;

    void BindPhotoPopup(FlashPlayer* movie);
    // The popup's messages first, then photo mode's; true when handled.
    bool OnFlashMessage(const uint32_t* words);

    // Writes the mask-selected effects, the slider frames and the lock variables.
    void Apply();
    void SetTimeOfDay(float seconds);
    float GetTimeOfDay() const;

    FlashGauge gauges[kGaugeCount];
    float entryValues[kGaugeCount] = {};
    float popupValues[kGaugeCount] = {};
    int32_t popupFilter = 0;
    int32_t activeGauge = -1;
    int32_t filter = 0;
    uint32_t applyMask = 0x1E7;
    bool popupOpen = false;
    bool inPhotoMode = false;
    bool savePending = true;
    bool avatarShownAtOpening = true;
    bool savedPanBit = false;
    bool glowWasEnabled = false;
    char photoName[32] = {};
    FlashPlayer* menuMovie = nullptr;
    Material* preview = nullptr;
    MngScreenshots holder;
    // The local time of photo names (tests fix it) and the time of day when no weather service
    // runs.
    std::function<std::tm()> localTime;
    float fallbackTimeOfDay = 0.0f;
    // The wide-display switch of the tag.
    bool wideDisplay = false;

private:
    bool OnPopupMessage(uint32_t code);
    bool OnPhotoMessage(uint32_t code);
    void EnterPhotoMode();
    void LeavePhotoMode();
    void SaveShot();
    void TakePopupValues();
    void ShowHour();
    void ShowWeather();
    void SetActiveGauge(int32_t index);
};

inline MngPhotoMode* gpMngPhotoMode = nullptr;
