// The game program with one stand-in game mode that runs until the window is closed,
// so that process tests can exercise start-up, the single-instance lock, the window and
// shutdown while the real game modes are still to come.
#include "core/logger.h"
#include "game/gm_base.h"
#include "krv_instance.h"

#include <cstring>
#include <string>

namespace {

// Each frame it draws is logged: a test that wants frames drawn waits for their count rather
// than for a time, which a busy machine stretches.
class WaitForQuitMode : public GameMode {
public:
    void Draw(float, float) override { LogMessage("Stand-in game mode drew frame %u\n", ++frames); }

private:
    unsigned frames = 0;
};

} // namespace

int main(int argc, char** argv)
{
    static std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            commandLine += ' ';
        commandLine += argv[i];
    }
    // The process tests share one display without a window manager, where a window may never
    // be given the focus: the stand-in mode runs whether its window has it or not.
    commandLine += commandLine.empty() ? "-nofocuspause" : " -nofocuspause";
    SetGameModeFactoryOverride([](int32_t) -> GameMode* { return new WaitForQuitMode; });
    return ProgramEntry(commandLine.data());
}
