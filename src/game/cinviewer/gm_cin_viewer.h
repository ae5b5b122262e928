#pragma once
// The cinematic viewer (game mode 20, "CIN VIEWER"): lists the spot banks of
// "Level/Rided/Spots/" and the interior banks of "Interior/", the cinematics of the chosen
// bank, and plays the chosen one with play, pause, frame steps and speed in the movie
// "VIEWER".

#include "flash/entities/flash_list.h"
#include "core/matrix44.h"
#include "game/gm_world.h"
#include "game/scenaric/scenaric_bank.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Bank;
class EntityCinematic;
class FlashPlayer;
class SceneInterior;

// The 8-byte key spot records are compared by: up to 8 characters before the first ".",
// lower-case letters upper-cased, zero-filled.
std::array<char, 8> MakeSpotKey(const char* name);
// The interior kind of a bank key: 10 for "G", 16 for "I", "D" and "R", else -1.
int32_t CinViewerInteriorKind(const std::array<char, 8>& key);
// One entry of a scenario bank as the resource search sees it: its name and its bytes.
struct CinViewerBankEntry {
    std::string name;
    std::vector<uint8_t> data;
};
// The cinematic resource a cinematic entity plays: the entry beginning with "CIN!" whose
// upper-cased name (after the last separator, before the first ".") ends with the entity's
// name (a leading "C_" dropped, upper-cased); else the first cinematic resource; else "".
std::string FindCinematicResource(const char* cinematicName, const std::vector<CinViewerBankEntry>& entries);
// The value of the progress bar: playing time x 600, truncated, over the length.
int32_t CinViewerProgress(float time, float length);
// The spot key as the spot table compares it (the 8 bytes read as one little-endian word).
uint64_t CinViewerSpotKeyValue(const char* name);
// The ".bnk" file names of a folder of the working directory, in its listing order.
void AddCinViewerBankFiles(const char* folder, std::vector<std::string>& names);

// Both lists of the viewer: the lines show the strings of a list.
class FlashListCinViewer : public FlashList {
public:
    void SetStrings(const std::vector<std::string>* list) { strings = list; }
    int32_t getListLength() override { return strings ? int32_t(strings->size()) : 0; }
    void FillLine(int32_t row, int32_t line) override;
    // The string of the selected line; null when out of range.
    const char* GetSelectedText() const;

private:
    const std::vector<std::string>* strings = nullptr;
};

class GMCinViewer : public GameModeWorld {
public:
    static constexpr int32_t kCinematicCameraView = 10;
    static constexpr int32_t kPlaceWaitFrames = 600;
    static constexpr float kFrameStep = 1.0f / 60.0f;

    GMCinViewer();
    ~GMCinViewer() override;

    bool Init(EngineInstance* instance) override;
    void Start() override;
    void Update(float delta, float time) override;
    void Stop() override;
    void Release() override;
    bool OnFlashMessage(uint32_t message, FlashPlayer* movie) override;
    bool OnCinematicEvent(int32_t event, EntityCinematic* cinematic) override;

    static constexpr float kDefaultPlacement[3] = {9200.0f, 0.01f, 9300.0f};

    void GoToBankSpot(const std::string& bankName);
    // The names of the CINE entities of a scenario bank (the folder left out when null).
    void ListCinematics(const char* folder, const std::string& name);
    void PlayCinematic(const std::string& name);
    void StopCinematic();
    void ReleaseInterior();
    // Opens "Interior/<bank>.bnk" of the data root; false (logged) when it does not load.
    bool OpenInterior(const std::string& bankName);

    std::vector<std::string>& GetBankNames() { return bankNames; }
    std::vector<std::string>& GetCinematicNames() { return cinematicNames; }
    FlashListCinViewer& GetBankList() { return bankList; }
    FlashListCinViewer& GetCinematicList() { return cinematicList; }
    const std::string& GetCurrentBank() const { return currentBank; }
    const std::string& GetCurrentCinematic() const { return currentCinematic; }
    const SceneInterior* GetInterior() const { return interior.get(); }
    float GetSpeed() const { return speed; }
    bool IsPlayPending() const { return playPending || playRequested; }
    int32_t GetWaitFrames() const { return waitFrames; }
    // The cinematic the viewer plays (tests give their own).
    void SetCinematic(EntityCinematic* played) { cinematic = played; }
    EntityCinematic* GetCinematic() const { return cinematic; }
    bool IsPaused() const { return paused; }
    // The spot record of the current bank in the spot table, or null.
    const uint8_t* GetSpot() const { return spot; }
    ScenaricBank& GetViewerBank() { return bank; }
    bool IsBankLoaded() const { return bankLoaded; }

private:
    void SetPaused(bool pause);
    void FreezeClock();
    void RestoreClock();
    FlashPlayer* ViewerMovie() const;

    std::vector<std::string> bankNames;
    std::vector<std::string> cinematicNames;
    FlashListCinViewer bankList;
    FlashListCinViewer cinematicList;
    std::string currentBank;
    std::string currentCinematic;
    bool playRequested = false;
    bool playPending = false;
    int32_t waitFrames = 0;
    EntityCinematic* cinematic = nullptr;
    bool ownsCinematic = false;
    bool paused = false;
    float speed = 1.0f;
    float savedTimeScale = 1.0f;
    std::unique_ptr<Bank> interiorBank;
    std::unique_ptr<SceneInterior> interior;
    const uint8_t* spot = nullptr;
    ScenaricBank bank;
    bool bankLoaded = false;
};
