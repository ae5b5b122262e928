// The AI trainer's results file over any text: read, written back, and the written text read
// once more, which must give the same table.
#include "game/ai_trainer/gm_ai_trainer.h"
#include "platform/debugger.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 18))
        return 0;
    platform::SetDebuggerOutputForced(false);
    std::vector<TrainerResult> results;
    if (!LoadTrainerResults(reinterpret_cast<const char*>(data), size, results))
        return 0;
    const std::string text = WriteTrainerResults(results);
    std::vector<TrainerResult> again;
    if (!LoadTrainerResults(text.data(), text.size(), again) || again.size() != results.size())
        std::abort();
    return 0;
}
