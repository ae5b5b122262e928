/*
 * Moves a profile's options between memory and the enciphered save file. Saving runs from
 * SaveCommonDataFile through BuildCommonDataFile to WriteCommonData, which lays down the file id,
 * the record, then the audio and radio parts; loading retraces that path through
 * ReadCommonDataFile. The stream carries no field names, so Write and Read must handle the same
 * fields in the same order and widths, and so must CommonWriteParts and CommonReadParts. The
 * player-data lock is held while the record is serialised or filled, and the cipher works on a
 * private image outside it.
 */
#include "player_data/local_player_data.h"

#include "audio/gs_audio.h"
#include "config/gs_config.h"
#include "core/ka_store.h"
#include "core/logger.h"
#include "core/mutex.h"
#include "filesystem/block_decipher.h"
#include "filesystem/gs_file.h"
#include "player_data/common_save_hooks.h"
#include "player_data/enciphered_block.h"
#include "render/camera/camera_views.h"
#include "render/gs_render.h"
#include "render/ka_render.h"
#include "render/vulkan/render_device.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <strings.h>

namespace {

// Flags written here take a whole integer, while the online options and the last voice flags take
// one byte each; the two forms cannot be swapped without shifting every later field.
void CommonPushBool(kaStore& store, bool value)
{
    store.push_int(value ? 1u : 0u);
}

bool CommonPopBool(kaStore& store)
{
    return store.pop_int() != 0;
}

// A fixed text field: at most its stored size is kept (a longer stored buffer is skipped
// past); the spare byte behind it stays a terminator.
template <size_t N>
void CommonPopText(kaStore& store, char (&field)[N])
{
    // Clearing all N bytes and then reading at most N - 1 leaves the last byte zero, so even a
    // name that fills its stored size ends in a terminator.
    std::memset(field, 0, N);
    store.pop_buffer_noalloc(field, uint32_t(N - 1));
}

template <size_t N>
void CommonPushText(kaStore& store, const char (&field)[N])
{
    // The spare terminator byte stays out of the file: languageCode has 17 bytes in memory and 16
    // are pushed.
    store.push_buffer(field, uint32_t(N - 1));
}

// The adapter the video mode was chosen on: device id, 0, driver version, vendor id.
bool CommonDisplayIdentity(uint32_t identity[4])
{
    // Without a device or an answer from its first adapter the caller's four words are left
    // untouched, so SetDefaults then keeps the identity it had.
    RenderDevice* device = gKaRender.GetDevice();
    AdapterInfo info;
    if (!device || !device->GetAdapterInfo(0, &info))
        return false;
    identity[0] = info.deviceId;
    identity[1] = 0;
    identity[2] = info.driverVersion;
    identity[3] = info.vendorId;
    return true;
}

void CommonWriteParts(kaStore& store)
{
    if (gpAudio) {
        gpAudio->SaveSettings(store);
    } else {
        // Stand in for the audio part when there is no audio service: the second zero is the
        // channel count, so CommonReadParts skips no channels and finds the radio part right
        // behind.
        store.push_int(0);
        store.push_int(0);
    }
    if (const auto save = GetCommonSaveHooks().saveRadio) {
        save(store);
    } else {
        // Hold the radio's place with an empty entry of one 64-bit value and one float when no
        // radio hook is installed.
        store.push_ulonglong(0);
        store.push_float(0.0f);
    }
}

void CommonReadParts(kaStore& store)
{
    if (gpAudio) {
        gpAudio->LoadSettings(store);
    } else {
        // Skipped past, so that the radio finds its part behind it.
        store.pop_uint();
        const uint32_t channels = store.pop_uint();
        // Each channel is a float and an integer. The error test ends the loop once the data runs
        // out, so a damaged count cannot keep it spinning up to four billion times.
        for (uint32_t i = 0; i < channels && !store.has_error(); ++i) {
            store.pop_float();
            store.pop_int();
        }
    }
    // The radio part is the last in the image, so without a hook it can stay unread; a part added
    // behind it would need a skip here like the one for audio.
    if (const auto load = GetCommonSaveHooks().loadRadio)
        load(store);
}

} // namespace

CommonSaveHooks& GetCommonSaveHooks()
{
    // Built on the first call and shared by all later ones, so the radio can install its hooks at
    // any point of the start-up.
    static CommonSaveHooks hooks;
    return hooks;
}

void LocalPlayerData::Clear()
{
    *this = LocalPlayerData{};
}

// Sets the fields one by one on the existing record. Some values come from services, so the result
// depends on what is running: the key map is rebuilt from the devices, and the video mode is
// copied from the render service and the configuration.
void LocalPlayerData::SetDefaults()
{
    gearboxMode = true;
    stakeValue = 1000;
    linearity = 0.5f;
    quiverSensitivity = 0.5f;
    seatHeight = seatPosition = 0.0f;
    gamma = 0.5f;
    radialBlur = 0.5f;
    shakeCamera = 0.0f;
    drivingAidLevel = 1;
    autoClutch = true;
    mouseInvert = hShifter = headTracking = forceFeedbackInvert = false;
    padConfiguration = 1;
    reserved = 0;
    stakeSwitch = false;
    wheel = false;
    displayOption1 = displayOption4 = displayOption2 = gpsRotation = true;
    helpSystem = false;
    subtitles = false;
    languageCode[0] = '\0';
    imperialUnits = 0;
    onlineProfile = false;
    profileFormFlag = false;
    std::memset(nickname, 0, sizeof nickname);
    std::memset(email, 0, sizeof email);
    std::memset(password, 0, sizeof password);
    keyMap.RebuildFromDevices();
    const bool options[9] = {true, true, false, true, true, true, true, true, true};
    std::memcpy(onlineOptions, options, sizeof options);
    // Without a render service the size and detail level keep their present values; the refresh
    // rate depends on the configuration alone in the same way.
    if (gpRender) {
        videoWidth = gpRender->width;
        videoHeight = gpRender->height;
        detailLevel = uint32_t(gpRender->detailLevel);
    }
    if (gpConfig)
        refreshRate = uint32_t(gpConfig->refreshRate);
    antiAliasing = 0;
    hdrOutput = false;
    CommonDisplayIdentity(displayIdentity);
    voiceVolume = 1.0f;
    voiceThreshold = 0.16f;
    voiceInput = 0.5f;
    playerVoices = true;
    loopBack = false;
}

// The order of the pushes is the file format. A new, removed or moved field needs the same change
// in Read, and it makes existing files read wrongly from that point on.
void LocalPlayerData::Write(kaStore& store) const
{
    CommonPushText(store, languageCode);
    store.push_int(uint32_t(imperialUnits));
    for (bool option : {displayOption1, displayOption4, displayOption2, gpsRotation, helpSystem})
        CommonPushBool(store, option);
    store.push_float(gamma);
    store.push_float(radialBlur);
    store.push_float(shakeCamera);
    CommonPushBool(store, subtitles);
    CommonPushBool(store, gearboxMode);
    for (float sensitivity : {padSensitivity, barSensitivity, mouseSensitivity, quiverSensitivity})
        store.push_float(sensitivity);
    store.push_int(uint32_t(drivingAidLevel));
    store.push_int(uint32_t(reserved));
    CommonPushBool(store, stakeSwitch);
    store.push_int(uint32_t(stakeValue));
    CommonPushBool(store, wheel);
    store.push_float(linearity);
    for (bool option : {mouseInvert, autoClutch, hShifter, headTracking, forceFeedbackInvert})
        CommonPushBool(store, option);
    store.push_float(seatHeight);
    store.push_float(seatPosition);
    store.push_int(uint32_t(cameraViewId));
    store.push_int(uint32_t(padConfiguration));
    CommonPushBool(store, onlineProfile);
    CommonPushBool(store, profileFormFlag);
    CommonPushText(store, nickname);
    CommonPushText(store, email);
    // The password is never stored: its place keeps the file's layout.
    const char noPassword[kPasswordSize + 1] = {};
    CommonPushText(store, noPassword);
    keyMap.Write(store);
    for (bool option : onlineOptions)
        store.push_byte(option ? 1 : 0);
    for (uint32_t value : {videoWidth, videoHeight, refreshRate, antiAliasing, uint32_t(hdrOutput ? 1 : 0), detailLevel})
        store.push_int(value);
    // The four identity words are stored in mixed forms: the first whole, the second as two 16-bit
    // halves with the low one first, the last two byte by byte from the lowest. 0x12345678 in word
    // 2 goes out as 78, 56, 34, 12.
    store.push_int(displayIdentity[0]);
    store.push_ushort(uint16_t(displayIdentity[1]));
    store.push_ushort(uint16_t(displayIdentity[1] >> 16));
    for (int word = 2; word < 4; ++word)
        for (int i = 0; i < 4; ++i)
            store.push_byte(uint8_t(displayIdentity[word] >> (8 * i)));
    store.push_float(voiceVolume);
    store.push_float(voiceThreshold);
    store.push_float(voiceInput);
    store.push_byte(loopBack ? 1 : 0);
    store.push_byte(playerVoices ? 1 : 0);
}

bool LocalPlayerData::Read(kaStore& store)
{
    CommonPopText(store, languageCode);
    // A stored "gb", in either letter case, becomes "us" in memory, so the next save writes "us"
    // as well.
    if (strcasecmp(languageCode, "gb") == 0)
        std::snprintf(languageCode, sizeof languageCode, "us");
    imperialUnits = store.pop_int();
    for (bool* option : {&displayOption1, &displayOption4, &displayOption2, &gpsRotation, &helpSystem})
        *option = CommonPopBool(store);
    gamma = store.pop_float();
    radialBlur = store.pop_float();
    shakeCamera = store.pop_float();
    subtitles = CommonPopBool(store);
    gearboxMode = CommonPopBool(store);
    for (float* sensitivity : {&padSensitivity, &barSensitivity, &mouseSensitivity, &quiverSensitivity})
        *sensitivity = store.pop_float();
    drivingAidLevel = store.pop_int();
    reserved = store.pop_int();
    stakeSwitch = CommonPopBool(store);
    stakeValue = store.pop_int();
    wheel = CommonPopBool(store);
    linearity = store.pop_float();
    for (bool* option : {&mouseInvert, &autoClutch, &hShifter, &headTracking, &forceFeedbackInvert})
        *option = CommonPopBool(store);
    seatHeight = store.pop_float();
    seatPosition = store.pop_float();
    cameraViewId = store.pop_int();
    padConfiguration = store.pop_int();
    onlineProfile = CommonPopBool(store);
    profileFormFlag = CommonPopBool(store);
    CommonPopText(store, nickname);
    CommonPopText(store, email);
    CommonPopText(store, password);
    keyMap.Read(store);
    LOG_DEBUG("Restored %d input binding(s) from the savegame\n", keyMap.Count());
    for (bool& option : onlineOptions)
        option = store.pop_byte() != 0;
    videoWidth = store.pop_uint();
    videoHeight = store.pop_uint();
    refreshRate = store.pop_uint();
    antiAliasing = store.pop_uint();
    hdrOutput = store.pop_uint() != 0;
    detailLevel = store.pop_uint();
    displayIdentity[0] = store.pop_uint();
    // The low half must be popped in its own statement before the high one: halves 1 and 2 give
    // 0x00020001. Two pops in one expression would have no fixed order.
    const uint32_t low = store.pop_ushort();
    displayIdentity[1] = low | (uint32_t(store.pop_ushort()) << 16);
    for (int word = 2; word < 4; ++word) {
        // The bytes are merged with OR, so the word has to start from zero or bits of the previous
        // identity would remain.
        displayIdentity[word] = 0;
        for (int i = 0; i < 4; ++i)
            displayIdentity[word] |= uint32_t(store.pop_byte()) << (8 * i);
    }
    voiceVolume = store.pop_float();
    voiceThreshold = store.pop_float();
    voiceInput = store.pop_float();
    loopBack = store.pop_byte() != 0;
    playerVoices = store.pop_byte() != 0;
    return true;
}

uint32_t WriteCommonData(void* buffer, uint32_t capacity, LocalPlayerData& record)
{
    MutexGuard guard(PlayerDataLock());
    // The live view is taken just before writing, which is why the record is not const; without a
    // camera service the id it already holds is saved.
    if (CurrentCameraViews())
        record.cameraViewId = CurrentCameraViews()->CycleView(CurrentCameraViews()->viewIndex); // -1 outside the cycle
    kaStore store;
    store.set_buffer(buffer, capacity);
    store.clear();
    store.push_int(LocalPlayerData::kFileId);
    record.Write(store);
    CommonWriteParts(store);
    // A cut image would lose the fields behind the cut: none of it is written.
    if (store.has_error()) {
        // One test after all the pushes covers the record and both parts, so the caller gets a
        // complete image or a length of 0.
        LOG_ERROR("The common player data does not fit its %u-byte buffer; it is not saved\n", capacity);
        return 0;
    }
    return store.get_size();
}

bool BuildCommonDataFile(LocalPlayerData& record, std::vector<uint8_t>& out)
{
    // Tested before anything is built, so without a key the caller's vector is left as it was;
    // when the image does not fit it is emptied instead.
    if (!SaveKeyConfigured())
        return false;
    out.assign(LocalPlayerData::kImageCapacity, 0);
    const uint32_t length = WriteCommonData(out.data(), uint32_t(out.size()), record);
    if (length == 0) {
        out.clear();
        return false;
    }
    // The cipher works on whole 8-byte blocks, so the length is rounded up: 1001 becomes 1008, and
    // 1000 stays 1000. The capacity is itself a multiple of 8, so this never grows the buffer.
    out.resize((length + 7) / 8 * 8);
    const XteaKey key = CurrentSaveBlockKey();
    XteaEncipherBlocks(out.data(), uint32_t(out.size()), key);
    return true;
}

bool ReadCommonDataFile(const void* data, uint32_t size, LocalPlayerData& record)
{
    // Deciphering works in place, and the caller's bytes are const, hence the copy.
    std::vector<uint8_t> image(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    const XteaKey key = CurrentSaveBlockKey();
    XteaDecipherBlocks(image.data(), uint32_t(image.size()), key);
    kaStore store;
    store.set_buffer(image.data(), uint32_t(image.size()));
    store.seek(0);
    // The id doubles as the check of the key: bytes deciphered with another key will hardly start
    // with 52. It comes before the lock and the first write to the record, so a refused file
    // changes nothing.
    if (store.pop_uint() != LocalPlayerData::kFileId || store.has_error())
        return false;
    MutexGuard guard(PlayerDataLock());
    record.Read(store);
    CommonReadParts(store);
    return true;
}

bool SaveCommonDataFile(const std::string& path, LocalPlayerData& record)
{
    std::vector<uint8_t> image;
    // A failed build returns before the path is touched, so the file already there survives.
    if (!BuildCommonDataFile(record, image))
        return false;
    return GSFile::WriteFileReplacing(path, image.data(), uint32_t(image.size()));
}

bool LoadCommonDataFile(const std::string& path, LocalPlayerData& record)
{
    // A missing file just gives false and leaves the record alone, so the caller can go on with
    // the values it has.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ReadCommonDataFile(bytes.data(), uint32_t(bytes.size()), record);
}
