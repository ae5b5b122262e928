// Seeds of the command-file fuzz target: one small file per command table.
#include "fuzz_seeds.h"

#include "support/ini_writer.h"

#include <string>

using namespace testsupport;

// Builds ten short command texts and emits each as one input behind a leading zero byte. Every
// text goes through IniText and the one loop at the end frames them all, so a new seed needs only
// another entry in the array.
RUVANE_FUZZ_SEEDS(ini_fuzz)
{
    const std::string files[] = {
        IniText({"// system", "SETVIDEO PAL60", "NBMAXPLAYERS 2", "NBMAXACTIONSPERPLAYER 4", "NMAXCHANNELPERACTIONS 2"}),
        IniText({"SETRESPATH \"EURO/BNK/\"", "DEFAULTGARAGECONFIG 3 7 -1", "SPAWNCONFIG 0.5 10 20", "INTROSTATE 3 1"}),
        IniText({"NBMAXPLAYERS 1", "NBMAXACTIONSPERPLAYER 2",
                 "ADDACTION \"CAR_ACCEL\" \"ALL\" 1 \"A\" \"Keyboard\" \"ALL\" \"Up\"", "ACTIONSEXCLUSIONS AB CD"}),
        IniText({"RPL_CONFIG 1048576 4 8 16 50", "RPL_HEIGHTS 1 2 3", "RPL_HELICO_SPEEDS 10 20"}),
        IniText({"ADDMIXER \"M\" \"Output\" 1 1 0", "ADDCLIENT \"C\" \"M\" 1 0 1 0 \"Output\"", "ADDMIXPRESET \"P\" \"C\""}),
        IniText({"ADDSTATION \"Rock\"", "CHALL_TIME Name 100"}),
        IniText({"MASSCOEF 1", "[Bike]", "ELECTRONICPARAMSVALUE ABS 1", "PHYSICSTHREAD NORMAL 60"}),
        IniText({"HDRCONF_NAME \"Default\"", "FXREFL_BG_COLOR 1 0.5 0", "NBELTFAR 100"}),
        IniText({"WEATHERCONFIGNAME \"DAY\"", "SUNDIR 1 2 3 0", "NAME \"Cycle\"", "STATICCFG \"DAY\" \"\""}),
        IniText({"RVN_LIGHTMODEL \"0x10\" 1 2 3 1 1 1 5", "RVN_WINDOWPROFILE \"LAMP\" 1 2 3 4 5 6 7 8 9"}, false),
    };
    for (const std::string& file : files) {
        // Parentheses matter here: (1, 0) makes a single byte of value 0, where braces would make
        // the two bytes 1 and 0. The text then starts at offset 1.
        std::vector<uint8_t> bytes(1, 0);
        bytes.insert(bytes.end(), file.begin(), file.end());
        emit(bytes);
    }
}
