#pragma once
// Banks of the front-end sounds: "fe_snd.bnk" with its "sounds.ini" text and WAV samples,
// and the GPS prompt bank "GPS.bnk" of type-10, subtype-6 WAV entries.

#include "support/bnk_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A mono 16-bit tone of the given length at 48000 Hz, loud enough to hear on the mix.
std::vector<uint8_t> FrontEndToneWav(uint32_t frames = 24000);

struct FrontEndSample {
    std::string name;
    std::vector<uint8_t> wav; // empty: a tone
};

// "sounds.ini" first, then the samples under their names.
std::vector<uint8_t> WriteFrontEndSoundBank(const std::string& soundsIni, const std::vector<FrontEndSample>& samples);

// One entry per name, each a short tone (type 10, subtype 6).
std::vector<uint8_t> WriteGpsPromptBank(const std::vector<std::string>& names);

// "V_F_GPS_Voice_001.wav" .. for prompts 1 to count.
std::vector<std::string> GpsPromptNames(int count = 17);

} // namespace testsupport
