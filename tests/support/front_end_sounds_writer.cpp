/*
 * Builds sound banks in memory, using a generated tone for the GPS prompts and for samples that
 * bring no data of their own.
 */
#include "support/front_end_sounds_writer.h"

#include "support/wav_writer.h"

#include <cstdio>

namespace testsupport {

std::vector<uint8_t> FrontEndToneWav(uint32_t frames)
{
    WavSpec wav;
    wav.rate = 48000;
    wav.samples = ToneSamples(frames, 1, 16384.0f, 48);
    return WriteWav(wav);
}

std::vector<uint8_t> WriteFrontEndSoundBank(const std::string& soundsIni, const std::vector<FrontEndSample>& samples)
{
    std::vector<BnkEntrySpec> entries;
    entries.push_back({"sounds.ini", 1, 1, std::vector<uint8_t>(soundsIni.begin(), soundsIni.end())});
    for (const FrontEndSample& sample : samples)
        entries.push_back({sample.name, 10, 6, sample.wav.empty() ? FrontEndToneWav() : sample.wav});
    return WriteBnk(entries);
}

std::vector<uint8_t> WriteGpsPromptBank(const std::vector<std::string>& names)
{
    std::vector<BnkEntrySpec> entries;
    // At 48000 Hz, 4800 frames last a tenth of a second, against half a second for the default
    // 24000.
    for (const std::string& name : names)
        entries.push_back({name, 10, 6, FrontEndToneWav(4800)});
    return WriteBnk(entries);
}

std::vector<std::string> GpsPromptNames(int count)
{
    std::vector<std::string> names;
    // Numbers are padded to three digits, so 7 gives V_F_GPS_Voice_007.wav; a count below 1 leaves
    // the list empty.
    for (int i = 1; i <= count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "V_F_GPS_Voice_%03d.wav", i);
        names.push_back(name);
    }
    return names;
}

} // namespace testsupport
