#pragma once
// The common player data of a profile: its options, account strings, key bindings and last
// video mode, kept as "commondt.sav" beside the career in each save context. The file is a
// big-endian kaStore image that starts with the file id 52, is padded to a multiple of 8
// and enciphered block by block under the save key; the audio service's and the radio's
// parts follow the record's fields.
//
// The account password is never written: its place in the file holds zeros. One read from
// an older file stays in memory only (for the career check of the online profile).

#include "player_data/saved_key_map.h"

#include <cstdint>
#include <string>
#include <vector>

class kaStore;

struct LocalPlayerData {
    static constexpr uint32_t kFileId = 52;
    static constexpr const char* kFileName = "commondt.sav";
    // Room for the longest image: 256 bindings of the longest names take about 90 KB.
    static constexpr uint32_t kImageCapacity = 128 * 1024;

    // Text fields hold their stored size and one spare byte, so that a field read at full
    // length still ends in a terminator; the files keep the stored sizes.
    static constexpr uint32_t kLanguageSize = 16;
    static constexpr uint32_t kNicknameSize = 32;
    static constexpr uint32_t kEmailSize = 52;
    static constexpr uint32_t kPasswordSize = 32;

    char languageCode[kLanguageSize + 1] = {};
    int32_t imperialUnits = 0;
    bool gearboxMode = true;
    float padSensitivity = 0.0f;
    float barSensitivity = 0.5f;
    float mouseSensitivity = 0.5f;
    float quiverSensitivity = 0.5f;
    int32_t padConfiguration = 1;
    int32_t drivingAidLevel = 1;
    int32_t reserved = 0;
    int32_t stakeValue = 1000;
    bool stakeSwitch = false;
    float seatHeight = 0.0f;
    float seatPosition = 0.0f;
    bool wheel = false;
    float linearity = 0.5f;
    bool subtitles = false;
    bool mouseInvert = false;
    bool autoClutch = true;
    bool hShifter = false;
    bool headTracking = false;
    bool forceFeedbackInvert = false;
    bool displayOption1 = true;
    bool displayOption4 = true;
    bool displayOption2 = true;
    bool gpsRotation = true;
    bool helpSystem = false;
    float gamma = 0.5f;
    float radialBlur = 0.5f;
    float shakeCamera = 0.0f;
    int32_t cameraViewId = 0;
    bool onlineProfile = false;
    bool profileFormFlag = false;
    char nickname[kNicknameSize + 1] = {};
    char email[kEmailSize + 1] = {};
    // In memory only: read from a file that still held one, never written.
    char password[kPasswordSize + 1] = {};
    SavedKeyMap keyMap;
    bool onlineOptions[9] = {true, true, false, true, true, true, true, true, true};
    uint32_t videoWidth = 0;
    uint32_t videoHeight = 0;
    uint32_t refreshRate = 0;
    uint32_t antiAliasing = 0;
    bool hdrOutput = false;
    uint32_t detailLevel = 0;
    uint32_t displayIdentity[4] = {};
    float voiceVolume = 1.0f;
    float voiceThreshold = 0.16f;
    float voiceInput = 0.5f;
    bool playerVoices = true;
    bool loopBack = false;

    // Every field zero but those the record starts with.
    void Clear();
    // The defaults of a new profile: the option values, the key map of the devices file and
    // the video mode of the render service.
    void SetDefaults();

    // The record's fields in the file's order (after the file id).
    bool Read(kaStore& store);
    void Write(kaStore& store) const;
};

// The plain image of "commondt.sav" (file id, record, audio and radio parts) into the
// caller's buffer: its length, or 0 when it does not fit (nothing of it is to be written).
// The record's camera view is first taken from the camera service, when there is one.
uint32_t WriteCommonData(void* buffer, uint32_t capacity, LocalPlayerData& record);
// The stored form: the plain image padded and enciphered; false without a configured save key
// (nothing can be saved) or when it does not fit.
bool BuildCommonDataFile(LocalPlayerData& record, std::vector<uint8_t>& out);
// Deciphers a copy of the stored form and reads it into the record, then the audio and radio
// parts; false (the record unchanged) when its file id is not 52.
bool ReadCommonDataFile(const void* data, uint32_t size, LocalPlayerData& record);

// The file at a path, written through a temporary file (a failed write keeps the old one).
bool SaveCommonDataFile(const std::string& path, LocalPlayerData& record);
bool LoadCommonDataFile(const std::string& path, LocalPlayerData& record);
