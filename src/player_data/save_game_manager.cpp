/*
 * Turns a requested save into files and ranks the saves found at load. RequestOne only counts a
 * request; Prepare serialises and enciphers the career into one shared buffer, and Write or
 * WriteBeforeExit puts that buffer into the context not used last, together with the common data
 * as it stands then. The buffer, the request counts and the last result sit in one state record,
 * and an image is dropped after one write, successful or not. EnumerateContexts needs just the
 * first eight bytes of a career file to rank its context.
 */
#include "player_data/save_game_manager.h"

#include "core/logger.h"
#include "filesystem/block_decipher.h"
#include "filesystem/file_direct_access.h"
#include "filesystem/gs_file.h"
#include "player_data/enciphered_block.h"
#include "player_data/gs_player_data.h"
#include "player_data/local_player_data.h"
#include "player_data/player_save.h"
#include "player_data/user_profile.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <strings.h>

namespace {

// A save is open while requests and done differ. Prepare reuses the fixed buffer, and imageSize
// tells how much of it counts; 0 with imageReady set means that no career could be serialised.
struct SaveManagerState {
    uint32_t requests = 0;
    uint32_t done = 0;
    uint32_t lastResult = 0;
    bool imageReady = false;
    std::vector<uint8_t> image = std::vector<uint8_t>(SaveGameManager::kImageSize);
    uint32_t imageSize = 0;
    SaveGameManager::Summary summary;
};

SaveManagerState& SaveState()
{
    static SaveManagerState state;
    return state;
}

std::function<std::string()>& SaveFolderFunction()
{
    static std::function<std::string()> folder;
    return folder;
}

std::string SaveGameFolder()
{
    if (SaveFolderFunction())
        return SaveFolderFunction()();
    return gpFile ? gpFile->SaveFolderPath(GSFile::kSaveGame) : std::string();
}

// Longer folder names match too, so "Xplayersave" counts as a first context. "playersave2" does
// not end in "playersave", which keeps the two groups apart.
bool EndsWithNoCase(const std::string& name, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return name.size() >= n && strcasecmp(name.c_str() + name.size() - n, suffix) == 0;
}

// The first bytes of a file (at most `size`): how many were read.
uint32_t ReadHead(const std::string& path, uint8_t* out, uint32_t size)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return 0;
    in.read(reinterpret_cast<char*>(out), std::streamsize(size));
    return uint32_t(in.gcount());
}

uint32_t BigEndianWord(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

void FillSummary(SaveGameManager::Summary& summary, IPlayerData& career)
{
    Garage& garage = career.GetGarage();
    const Driver& driver = career.GetDriver();
    // Pending money is counted in, so money that Driver::Update merely moves from pending to held
    // does not look like a change.
    summary.money = driver.GetMoney() + driver.GetPendingMoney();
    summary.houses = garage.CountOwnedHouses();
    summary.cars = garage.GetCount();
    const GarageSlot& current = garage.slots[driver.currentCar < Garage::kAllSlots ? driver.currentCar : 0];
    summary.currentCar = current.IsValid() ? current.GetCarId() : 0;
    summary.partValue = current.IsValid() ? current.GetValue() : 0;
    // Ids are packed in slot order and stop at 500, the size of carIds. Entries past n keep what
    // an earlier summary left there.
    uint32_t n = 0;
    for (uint32_t s = 0; s < Garage::kSlots && n < 500; ++s)
        if (garage.slots[s].IsValid())
            summary.carIds[n++] = uint16_t(garage.slots[s].GetCarId());
}

bool SummaryChanged(const SaveGameManager::Summary& a, const SaveGameManager::Summary& b)
{
    if (a.money != b.money || a.houses != b.houses || a.cars != b.cars || a.currentCar != b.currentCar ||
        a.partValue != b.partValue)
        return true;
    // Both counts are equal here, and ids past the count are leftovers that must not be compared.
    // As the ids stand in slot order, two different cars that swap slots count as a change.
    const int32_t n = std::min(a.cars, 500);
    for (int32_t i = 0; i < n; ++i)
        if (a.carIds[i] != b.carIds[i])
            return true;
    return false;
}

uint32_t NextCounter(uint32_t value)
{
    // The sum is made in 64 bits so that it cannot wrap before the test: 0xFFFFFFED gives
    // 0xFFFFFFEE, and 0xFFFFFFEE gives 0.
    const uint64_t next = uint64_t(value) + 1;
    return next > SaveGameManager::kCounterLimit ? 0 : uint32_t(next);
}

// The folder of a context of the profile, made when missing; empty when it cannot be.
std::string MadeContextFolder(uint64_t profileKey, const char* context)
{
    const std::string folder = SaveContextFolder(profileKey, context);
    if (folder.empty())
        return folder;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return error ? std::string() : folder;
}

// The stored form of the common data (null: the live record): padded and enciphered; empty
// without player data or when it does not fit.
std::vector<uint8_t> CommonDataImage(LocalPlayerData* record)
{
    if (!gpPlayerData)
        return {};
    std::vector<uint8_t> image(LocalPlayerData::kImageCapacity, 0);
    // The cipher works on blocks of eight bytes, so the length is rounded up: 13 becomes 16, and
    // 16 stays 16. The added bytes are zeros from the buffer's fill. A length of 0 stays 0 and
    // yields the empty image that callers take as failure.
    const uint32_t length = (gpPlayerData->WriteCommonData(image.data(), uint32_t(image.size()), record) + 7) / 8 * 8;
    image.resize(length);
    if (length != 0) {
        const XteaKey key = CurrentSaveBlockKey();
        XteaEncipherBlocks(image.data(), length, key);
    }
    return image;
}

bool WriteWhole(const std::string& path, const uint8_t* data, uint32_t size)
{
    return GSFile::WriteFileReplacing(path, data, size);
}

} // namespace

void SetSaveGameFolderFunction(std::function<std::string()> folder)
{
    SaveFolderFunction() = std::move(folder);
}

std::string SaveContextFolder(uint64_t profileKey, const char* context)
{
    const std::string folder = SaveGameFolder();
    ProfileList& profiles = GetProfileList();
    const std::string name = profileKey == 0 ? profiles.ActiveName() : profiles.NameOfKey(profileKey);
    // The name becomes part of a path, so one that IsSafeFolderName refuses gives the same empty
    // result as a missing folder.
    if (folder.empty() || name.empty() || !FileDirectAccess::IsSafeFolderName(name.c_str(), false))
        return std::string();
    std::string path = folder + "/" + name;
    if (context)
        path += std::string("/") + context;
    return path;
}

std::vector<SaveContextCandidate> EnumerateContexts(uint64_t profileKey)
{
    const bool current = profileKey == 0 || profileKey == GetProfileList().ActiveKey();
    std::vector<SaveContextCandidate> careers;
    std::vector<SaveContextCandidate> commonOnly;
    const std::string profile = SaveContextFolder(profileKey, nullptr);
    std::vector<std::string> first, second;
    std::error_code error;
    if (!profile.empty())
        for (const auto& entry : std::filesystem::directory_iterator(profile, error)) {
            if (!entry.is_directory(error))
                continue;
            const std::string name = entry.path().filename().string();
            if (EndsWithNoCase(name, SaveGameManager::kFirstContext))
                first.push_back(name);
            else if (EndsWithNoCase(name, SaveGameManager::kSecondContext))
                second.push_back(name);
        }
    // Directory order is unspecified; sorting fixes which names survive the cut to four per group.
    // The second group follows the first and so counts as the later one when counters tie.
    std::sort(first.begin(), first.end());
    std::sort(second.begin(), second.end());
    first.resize(std::min<size_t>(first.size(), 4));
    second.resize(std::min<size_t>(second.size(), 4));
    first.insert(first.end(), second.begin(), second.end());
    LOG_DEBUG("EnumerateContext() => %d items\n", int(first.size()));
    const XteaKey key = CurrentSaveBlockKey();
    // Starts at the counter in use and rises with each accepted folder. It only decides which line
    // is logged: both outcomes keep the folder as a candidate.
    uint32_t held = current ? GetSaveCounters().save : 0;
    for (size_t order = 0; order < first.size(); ++order) {
        const std::string& name = first[order];
        LOG_INFO("  -Found SaveGame: Name:%s\n", name.c_str());
        const std::string folder = profile + "/" + name;
        uint8_t head[8];
        if (ReadHead(folder + "/" + SaveGameManager::kCareerFile, head, 8) == 8) {
            // Eight bytes are one cipher block, so version and counter can be read without
            // deciphering the rest of the career.
            XteaDecipherBlocks(head, 8, key);
            const uint32_t version = BigEndianWord(head);
            const uint32_t counter = BigEndianWord(head + 4);
            if (version != PlayerSave::kVersion) {
                LOG_INFO("  -NOT OK: not the right one (too old version)\n");
                // The common file is not tried either, so a career of another version keeps its
                // folder out of the result altogether.
                continue;
            }
            if (current && int32_t(counter) < int32_t(held)) {
                LOG_INFO("  -NOT OK: not the right one (not the last one according to the savefile we found)\n");
            } else {
                LOG_INFO("  -SAVE GAME OK\n");
                if (current)
                    held = counter;
            }
            // Kept behind the chosen one: it is what the load falls back to.
            careers.push_back({name, counter, false});
        } else if (ReadHead(folder + "/" + SaveGameManager::kCommonFile, head, 8) == 8) {
            LOG_INFO("  -SAVE GAME OK\n");
            commonOnly.push_back({name, 0, true});
        } else {
            LOG_INFO("  -NOT OK: cannot read\n");
        }
    }
    // Higher counters first (compared as the signed values the files hold); of equal ones the
    // later folder. A folder with only the common data never beats a readable career.
    std::reverse(careers.begin(), careers.end());
    // The stable sort keeps the reversed order among equals: with "playersave" and "playersave2"
    // both at 7 the latter comes first, while 8 beats 7 from either place.
    std::stable_sort(careers.begin(), careers.end(), [](const SaveContextCandidate& a, const SaveContextCandidate& b) {
        return int32_t(a.counter) > int32_t(b.counter);
    });
    std::reverse(commonOnly.begin(), commonOnly.end());
    careers.insert(careers.end(), commonOnly.begin(), commonOnly.end());
    return careers;
}

bool EnumerateContext(uint64_t profileKey, char outName[128])
{
    outName[0] = '\0';
    const std::vector<SaveContextCandidate> found = EnumerateContexts(profileKey);
    if (found.empty())
        return false;
    std::strncpy(outName, found.front().name.c_str(), 127);
    outName[127] = '\0';
    return true;
}

bool WriteSaveContext(const char* name)
{
    SaveManagerState& state = SaveState();
    // Without a career image nothing is written: a common data file alone would make the
    // context look like the newest one at the next load.
    if (state.imageSize == 0 || !SaveKeyConfigured())
        return false;
    const std::string folder = MadeContextFolder(0, name);
    if (folder.empty())
        return false;
    // Serialised before either file is written, so a failure here leaves both files of the context
    // as they were.
    const std::vector<uint8_t> common = CommonDataImage(nullptr);
    if (common.empty())
        return false;
    // The career file goes last: it is what the load judges a context by, so a context cut
    // before it still shows its older career.
    if (!WriteWhole(folder + "/" + SaveGameManager::kCommonFile, common.data(), uint32_t(common.size())))
        return false;
    return WriteWhole(folder + "/" + SaveGameManager::kCareerFile, state.image.data(), state.imageSize);
}

void SaveGameManager::Init()
{
    SaveManagerState& state = SaveState();
    state.requests = state.done = 0;
    state.imageReady = false;
    state.imageSize = 0;
}

Mutex& SaveGameManager::GetMutex()
{
    // Shared by WriteImage and WriteCommonData, which hold it while they write, so their files are
    // not written at the same time.
    static Mutex mutex;
    return mutex;
}

bool SaveGameManager::IsBusy()
{
    return SaveState().requests != SaveState().done;
}

void SaveGameManager::RequestOne()
{
    ++SaveState().requests;
}

uint32_t SaveGameManager::LastResult()
{
    // 1 after a save that wrote both files; 0 after a failed one, during a write and before the
    // first.
    return SaveState().lastResult;
}

void SaveGameManager::Prepare()
{
    SaveManagerState& state = SaveState();
    // An unwritten image blocks a second one, so the counter rises once per image. While the
    // player data is not ready the request stays open and is tried again at the next call.
    if (state.imageReady || state.requests - state.done < 1 || !gpPlayerData || !gpPlayerData->Get() ||
        !gPlayerDataReady)
        return;
    IPlayerData& career = *gpPlayerData->Get();
    if (!career.GetDriver().IsValid())
        return;
    SaveCounters& counters = GetSaveCounters();
    // Keeps the number that a failed write goes back to: with 11 in use, 11 becomes previous, 12
    // is the new save, and a failure restores 11.
    counters.previous = counters.save;
    counters.save = NextCounter(counters.save);
    const Summary previous = state.summary;
    state.summary.save = counters.save;
    FillSummary(state.summary, career);
    if (SummaryChanged(previous, state.summary))
        counters.change = NextCounter(counters.change);
    state.summary.change = counters.change;
    uint32_t length = gpPlayerData->WritePlayerSave(state.image.data(), kImageSize);
    if (length != 0) {
        length = (length + 7) / 8 * 8;
        const XteaKey key = CurrentSaveBlockKey();
        XteaEncipherBlocks(state.image.data(), length, key);
    }
    state.imageSize = length;
    // Set even when the length is 0: WriteImage has to run to give the counter back and close the
    // request.
    state.imageReady = true;
}

void SaveGameManager::Write()
{
    if (PlayerDataEngineExiting())
        return;
    WriteImage();
}

void SaveGameManager::WriteBeforeExit()
{
    SaveManagerState& state = SaveState();
    // An image that the last frame's write refused (the quit came in that frame) lacks the
    // frame's play: it gives its counter back and is made anew.
    if (state.imageReady) {
        // Only WriteImage closes requests, so the one behind this image is still open and Prepare
        // can serve it again. With the counter put back from 12 to 11, the new image gets 12 as
        // well.
        SaveCounters& counters = GetSaveCounters();
        counters.save = counters.previous;
        state.imageReady = false;
        state.imageSize = 0;
    }
    Prepare();
    WriteImage();
}

void SaveGameManager::WriteImage()
{
    SaveManagerState& state = SaveState();
    if (!state.imageReady)
        return;
    MutexGuard guard(GetMutex());
    state.lastResult = 0;
    // One image answers all requests made so far: with 5 requested and 2 done, 3 are closed at
    // once. The number is taken before writing, so a request made meanwhile stays open.
    const uint32_t served = state.requests - state.done;
    SaveCounters& counters = GetSaveCounters();
    const char* target = std::strcmp(counters.contextName, kFirstContext) == 0 ? kSecondContext : kFirstContext;
    if (WriteSaveContext(target)) {
        // The context is switched only after both files are written. After a failure the next save
        // aims at the same target again and leaves the last good context alone.
        std::strncpy(counters.contextName, target, sizeof counters.contextName - 1);
        state.lastResult = 1;
    } else {
        counters.save = counters.previous;
    }
    // An image is written once: a later write needs a new one.
    state.imageReady = false;
    state.imageSize = 0;
    // A failed save is closed as well, so IsBusy ends and nothing is tried again until the next
    // request.
    state.done += served;
}

bool SaveGameManager::WriteCommonData(uint64_t profileKey, LocalPlayerData* record)
{
    MutexGuard guard(GetMutex());
    if (!SaveKeyConfigured() || !gpPlayerData)
        return false;
    // Unlike WriteImage this aims at the context named in the counters, not at the other one; an
    // empty or unknown name means the first.
    const char* context =
        std::strcmp(GetSaveCounters().contextName, kSecondContext) == 0 ? kSecondContext : kFirstContext;
    const std::string folder = MadeContextFolder(profileKey, context);
    const std::vector<uint8_t> image = CommonDataImage(record);
    if (folder.empty() || image.empty())
        return false;
    return WriteWhole(folder + "/" + kCommonFile, image.data(), uint32_t(image.size()));
}
