// Seeds of the gauges bank target: token texts and a bank holding one.
#include "fuzz_seeds.h"

#include "support/bnk_writer.h"

#include <string>

namespace {

std::vector<uint8_t> GaugeSeedText(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

} // namespace

RUVANE_FUZZ_SEEDS(gauge_bank_fuzz)
{
    const std::string tokens = "[HUD]\nSTYLE = sport\r\nADDHUD \"interior_kmh\" = 0, 300, 0, 270, 100, 120\n"
                               "addhud exterior_rpm 0 8000 -120 120 // rpm\n[OTHER]\nstyle x\n# end";
    emit(GaugeSeedText(tokens));
    emit(GaugeSeedText("[HUD\nstyle"));
    emit(testsupport::WriteBnk({{"gauges.txt", 3, 4, GaugeSeedText(tokens)}}));
}
