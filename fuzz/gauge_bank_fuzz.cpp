// A gauges bank of the driving HUD as the HUD reads it: any bytes are refused or parsed, and
// its token text (or the input itself read as a token text) is applied to a HUD without
// movies, within its needles' six values.
#include "filesystem/bank.h"
#include "game/mng_hud.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

class GaugeFuzzFiles : public BankFileSource {
public:
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool LoadInto(const char*, void** image, uint32_t* outSize, uint32_t capacity) override
    {
        if (!*image || size + 1 > capacity)
            return false;
        std::memcpy(*image, data, size);
        static_cast<uint8_t*>(*image)[size] = 0;
        *outSize = uint32_t(size);
        return true;
    }
    bool LoadBankAsync(const char*, void**, uint32_t*, Bank*, BankLoadCallback, uint32_t) override { return false; }
    bool LoadFile(const char*, void**, uint32_t*) override { return false; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > HudGaugesBank::kBufferSize)
        return 0;
    MngHud hud;
    ParseGaugeTokens(&hud, reinterpret_cast<const char*>(data), size);
    // Banks with material or bitmap files need the render context: only their token texts
    // are read here.
    std::vector<uint8_t> copy(data, data + size);
    BankData view;
    if (view.Parse(copy.data(), uint32_t(copy.size())) == BankData::kOk) {
        bool renderFiles = false;
        BankEntry entry;
        for (uint32_t i = 0; i < view.GetEntryCount(); ++i)
            if (view.GetEntry(int32_t(i), entry) == BankData::kOk && entry.type == 1)
                renderFiles = true;
        if (!renderFiles) {
            GaugeFuzzFiles files;
            files.data = data;
            files.size = size;
            hud.Init(nullptr);
            hud.gaugesBank.files = &files;
            hud.gaugesBank.exists = [](const char*) { return false; };
            hud.gaugesBank.Load("x", hud.gaugesBuffer, 800.0f);
            if (hud.gaugesBank.bankState != 0 && hud.gaugesBank.bankState != 2)
                __builtin_trap();
            hud.Release();
        }
    }
    const HudNeedle* needles[] = {&hud.rpmNeedleOuter, &hud.rpmNeedleInner, &hud.speedNeedleInner};
    for (const HudNeedle* n : needles)
        if (n->player)
            __builtin_trap();
    return 0;
}
