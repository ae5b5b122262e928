#pragma once
// The two alternating save contexts of a profile, folders "playersave" and "playersave2" in the
// profile's folder, each with the career "playersave" and the common data "commondt.sav". Every
// write goes to the context that was not loaded or written last, so a write cut short leaves
// the previous one whole; at load the context with the highest save counter wins, and one that
// does not load gives way to the next.

#include "core/mutex.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct LocalPlayerData;

// One context found at load, in the order they are to be tried.
struct SaveContextCandidate {
    std::string name;
    uint32_t counter = 0;
    // Only "commondt.sav" could be read: no career to load.
    bool commonOnly = false;
};

class SaveGameManager {
public:
    static constexpr uint32_t kImageSize = 524288;
    static constexpr uint32_t kCounterLimit = 0xFFFFFFEEu;
    static constexpr const char* kFirstContext = "playersave";
    static constexpr const char* kSecondContext = "playersave2";
    static constexpr const char* kCareerFile = "playersave";
    static constexpr const char* kCommonFile = "commondt.sav";

    static void Init();
    // Serialises the career when a save was requested (start of the engine's frame step).
    static void Prepare();
    // Writes a prepared image into the other context (end of the game mode's frame); nothing
    // once the engine is exiting.
    static void Write();
    // The last save of a program that is ending: prepares the image of the requested save and
    // writes it although the engine is exiting. The engine calls it once its modes are over,
    // while every service still stands.
    static void WriteBeforeExit();
    static bool IsBusy();
    static void RequestOne();
    // Only "commondt.sav" of a profile (0: the active one), into its current context.
    static bool WriteCommonData(uint64_t profileKey, LocalPlayerData* record);
    static uint32_t LastResult();
    static Mutex& GetMutex();

    // A summary of the career compared between saves: a change raises the change counter.
    struct Summary {
        uint32_t change = 0;
        uint32_t save = 0;
        int32_t money = 0;
        int32_t houses = 0;
        int32_t cars = 0;
        uint32_t currentCar = 0;
        uint32_t partValue = 0;
        uint16_t carIds[500] = {};
    };

private:
    // A prepared image into the context not written last; the counter given back on failure.
    static void WriteImage();
};

// The contexts of the profile (0: the active one) in the order the load tries them: careers by
// save counter, the higher first (on equal counters the later folder), then folders that hold
// only "commondt.sav". Logs what it found.
std::vector<SaveContextCandidate> EnumerateContexts(uint64_t profileKey);
// The first of them; false when there is none.
bool EnumerateContext(uint64_t profileKey, char outName[128]);
// Writes both files of the active profile into the context: false, writing nothing, without a
// career image.
bool WriteSaveContext(const char* name);

// The folder of a profile's save context (empty without a savegame folder or profile).
std::string SaveContextFolder(uint64_t profileKey, const char* context);
// The savegame folder: the file service's, unless a test names one.
void SetSaveGameFolderFunction(std::function<std::string()> folder);
