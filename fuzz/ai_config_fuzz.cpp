// The AI's two XML files over any text: AIConfig.xml read into a record, AIBotPers.xml into the
// personality table, then the record written back and its text read once more.
#include "ai/ai_bot_personality.h"
#include "ai/ai_config.h"
#include "platform/debugger.h"

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 18))
        return 0;
    platform::SetDebuggerOutputForced(false);
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto config = std::make_unique<AiConfig>();
    config->ReadXml(text.c_str());
    auto personalities = std::make_unique<AiBotPersonalityTable>();
    personalities->ReadXml(text.c_str());
    // One buffer for every input: a fresh megabyte each time cost more than the parse.
    static std::vector<char>& written = *new std::vector<char>(1u << 20);
    // Most inputs leave the record as it starts (a text that is not well formed, or holds no
    // AICONFIG, reads nothing into it), and such a record writes the same text each time: it
    // is written and read back once, and after that a record only when the input changed it.
    // Writing and reading back the same text for every input cost several times the parse.
    static_assert(std::is_trivially_copyable_v<AiConfig>);
    static const AiConfig& untouched = *new AiConfig();
    static bool untouchedWritten = false;
    const bool changed = std::memcmp(config.get(), &untouched, sizeof(AiConfig)) != 0;
    if (changed || !untouchedWritten) {
        untouchedWritten = untouchedWritten || !changed;
        if (config->WriteXml(written.data(), uint32_t(written.size())) > 0) {
            auto again = std::make_unique<AiConfig>();
            again->ReadXml(written.data());
        }
    }
    uint32_t state = uint32_t(size);
    config->speedDistribution.Sample(state);
    config->safetyDistanceDistribution.Sample(state);
    AiDriverProfile profile;
    if (const AiBotPersonality* p = personalities->Get(int32_t(size % 3), int32_t(size % 4), 0))
        profile.personality = *p;
    profile.Draw(state);
    return 0;
}
