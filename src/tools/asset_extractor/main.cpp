// ruvane_assetextractor: takes the six packed configuration files, and on request the retail
// shader bytecode, out of the retail game executable, as the game does on a start that misses
// one of the files.
#include "core/arg_parser.h"
#include "core/logger.h"
#include "platform/file_system.h"
#include "render/shaders/shader_descriptor_table.h"
#include "tools/asset_extractor/asset_extractor.h"
#include "tools/console_tool.h"

#include <string>

namespace {

// The initial values serve as the defaults when an option is not given. RunAssetExtractor reads an
// empty output as the working directory and empty rows as the built-in shader rows.
struct AssetExtractorOptions {
    std::string executable = "Varossa.exe";
    std::string output;
    std::string rows;
    bool overwrite = false;
    bool shaders = false;
    bool help = false;
};

// Has static storage because the capture-free handlers in kOptions fill it in; main hands it to
// RunAssetExtractor after parsing.
AssetExtractorOptions gOptions;

// The same nine names stand in the list main gives to ArgumentsAreWellFormed, where true marks the
// three whose handlers use a value. A new option has to go into both lists.
const ArgRegistration kOptions[] = {
    {"executable", [](const char* v) { gOptions.executable = consoletool::BoundedValue(v); }},
    {"output", [](const char* v) { gOptions.output = consoletool::BoundedValue(v); }},
    {"rows", [](const char* v) { gOptions.rows = consoletool::BoundedValue(v); }},
    {"overwrite", [](const char*) { gOptions.overwrite = true; }},
    {"shaders", [](const char*) { gOptions.shaders = true; }},
    {"verbose", [](const char*) { GetLogSettings().verbose = true; }},
    {"help", [](const char*) { gOptions.help = true; }},
    {"break_on_assert_failure", [](const char*) { GetLogSettings().breakOnAssertFailure = true; }},
    {"disable_assert", [](const char*) { GetLogSettings().disableAssert = true; }},
};

constexpr const char* kUsage =
    "USAGE: ruvane_assetextractor [-executable <exe>] [-output <dir>] [-overwrite] [-shaders [-rows <file>]]\n"
    "\n"
    "Extracts the six configuration files packed into the retail game executable\n"
    "(SystemPC.ini, ZeruDU.ini, DevicesPC.ini, Audio.ini, Replay.ini, Physics.ini).\n"
    "\n"
    "-executable: The retail game executable (default 'Varossa.exe').\n"
    "-output:     Folder receiving the files (default: the working directory).\n"
    "-overwrite:  Write every file, also those that exist already.\n"
    "-shaders:    Also copy the retail Direct3D 9 shader bytecode into one table\n"
    "             per shader group, 'ruvane_data/d3d9/<Group>.bin' below the output.\n"
    "-rows:       Shader descriptor rows to extract instead of the built-in ones\n"
    "             ('<address> <hashcode> <vs|ps> <flags> <flags2> <group> <map>'\n"
    "             lines, the rows of a group together).\n"
    "-verbose:    Also print the debug lines.\n";

// Returns the process exit code: 0 for help or a successful extraction, 1 otherwise. A broken rows
// file ends the run before anything is extracted.
int RunAssetExtractor(const AssetExtractorOptions& options)
{
    if (options.help) {
        LogMessage("%s", kUsage);
        return 0;
    }
    // Declared at function level because params.pShaderRows points into it until ExtractAssets
    // returns.
    ShaderDescriptorTable rows;
    if (!options.rows.empty()) {
        std::string broken;
        if (!rows.Load(options.rows))
            return 1;
        // The output is one table per group, so rows that come back to an earlier group, such as
        // A, B, A, are refused and the group is named.
        if (!ShaderGroupsAreContiguous(rows.Rows(), &broken)) {
            LogMessage("Shader rows '%s': the rows of group '%s' are not together\n", options.rows.c_str(),
                       broken.c_str());
            return 1;
        }
    }
    // Kept in a named string since params holds only its character pointer; a temporary would be
    // gone before ExtractAssets reads it.
    const std::string output = options.output.empty() ? platform::GetCurrentFolder() : options.output;
    AssetExtractionParams params;
    params.pExecutablePath = options.executable.c_str();
    params.pOutputPath = output.c_str();
    params.bOverwrite = options.overwrite;
    params.bExtractShaders = options.shaders;
    // Null asks for the built-in rows.
    params.pShaderRows = options.rows.empty() ? nullptr : &rows.Rows();
    return ExtractAssets(params).bSuccess ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    consoletool::SetUpConsoleLog();
    // Checked before Parse, so a malformed command line prints the usage and ends with 1 without
    // running the option handlers.
    const bool wellFormed = consoletool::ArgumentsAreWellFormed(argc, argv,
        {{"executable", true}, {"output", true}, {"rows", true}, {"overwrite", false}, {"shaders", false},
         {"verbose", false}, {"help", false}, {"break_on_assert_failure", false}, {"disable_assert", false}});
    if (!wellFormed) {
        LogMessage("%s", kUsage);
        return 1;
    }
    ArgParser::Instance().Parse(argv, uint32_t(argc));
    return RunAssetExtractor(gOptions);
}
