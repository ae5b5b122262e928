// ruvane_modPacker: packs a content folder into the CarPack.big / CarPack.map pair of a
// mod pack and checks the result with the game's map reader.
#include "core/arg_parser.h"
#include "core/logger.h"
#include "tools/console_tool.h"
#include "tools/mod_packer/mod_packer.h"

namespace {

ModPackerOptions gOptions;

const ArgRegistration kOptions[] = {
    {"input", [](const char* v) { gOptions.input = consoletool::BoundedValue(v); }},
    {"output", [](const char* v) { gOptions.output = consoletool::BoundedValue(v); }},
    {"version", [](const char* v) { gOptions.version = ParseVersion(v); }},
    {"help", [](const char*) { gOptions.help = true; }},
    {"break_on_assert_failure", [](const char*) { GetLogSettings().breakOnAssertFailure = true; }},
    {"disable_assert", [](const char*) { GetLogSettings().disableAssert = true; }},
};

} // namespace

int main(int argc, char** argv)
{
    consoletool::SetUpConsoleLog();
    const bool wellFormed = consoletool::ArgumentsAreWellFormed(argc, argv,
        {{"input", true}, {"output", true}, {"version", true}, {"help", false}, {"break_on_assert_failure", false},
         {"disable_assert", false}});
    if (!wellFormed) {
        LogMessage("%s", ModPackerUsage());
        return 1;
    }
    ArgParser::Instance().Parse(argv, uint32_t(argc));
    return RunModPacker(gOptions);
}
