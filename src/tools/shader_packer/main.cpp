// ruvane_shaderPacker: packs compiled shader modules into the shader table the renderer
// reads, or unpacks such a table into one module file per record.
#include "core/arg_parser.h"
#include "core/logger.h"
#include "tools/console_tool.h"
#include "tools/shader_packer/shader_packer.h"

namespace {

// Filled by the callbacks in kOptions. It is global because those lambdas capture nothing and
// still have to reach it.
ShaderPackerOptions gOptions;

// The same seven names appear in the list main gives to ArgumentsAreWellFormed, so an option added
// here needs its entry there as well.
const ArgRegistration kOptions[] = {
    {"list", [](const char* v) { gOptions.list = consoletool::BoundedValue(v); }},
    {"input", [](const char* v) { gOptions.input = consoletool::BoundedValue(v); }},
    {"output", [](const char* v) { gOptions.output = consoletool::BoundedValue(v); }},
    {"unpack", [](const char* v) { gOptions.unpack = consoletool::BoundedValue(v); }},
    {"help", [](const char*) { gOptions.help = true; }},
    {"break_on_assert_failure", [](const char*) { GetLogSettings().breakOnAssertFailure = true; }},
    {"disable_assert", [](const char*) { GetLogSettings().disableAssert = true; }},
};

} // namespace

int main(int argc, char** argv)
{
    consoletool::SetUpConsoleLog();
    // Checked before Parse, so a malformed command line stores no option. The flag is true for the
    // four options whose callback uses its argument and false for the three plain switches.
    const bool wellFormed = consoletool::ArgumentsAreWellFormed(argc, argv,
        {{"list", true}, {"input", true}, {"output", true}, {"unpack", true}, {"help", false},
         {"break_on_assert_failure", false}, {"disable_assert", false}});
    if (!wellFormed) {
        LogMessage("%s", ShaderPackerUsage());
        return 1;
    }
    ArgParser::Instance().Parse(argv, uint32_t(argc));
    return RunShaderPacker(gOptions);
}
