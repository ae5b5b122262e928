// The game program with one stand-in game mode that runs until the window is closed,
// so that process tests can exercise start-up, the single-instance lock, the window and
// shutdown while the real game modes are still to come. With "-savingloop" the mode saves the
// career every frame, with credits that count the frames, so that a test can kill it at any
// moment and check what the next start loads. With "-earn" it adds 1000 credits to the loaded
// career once, asking for no save, as play does between two saves: what a quit keeps of it is
// what the next start loads.
#include "core/logger.h"
#include "game/gm_base.h"
#include "krv_instance.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"
#include "player_data/save_game_manager.h"

#include <cstring>
#include <string>

namespace {

bool gHarnessSavingLoop = false;
bool gHarnessEarn = false;

// Each frame it draws is logged: a test that wants frames drawn waits for their count rather
// than for a time, which a busy machine stretches.
class WaitForQuitMode : public GameMode {
public:
    void Draw(float, float) override
    {
        LogMessage("Stand-in game mode drew frame %u\n", ++frames);
        if (gHarnessSavingLoop)
            SaveStep();
        if (gHarnessEarn && !earned)
            EarnStep();
    }

private:
    void EarnStep()
    {
        IPlayerData* career = gpPlayerData ? gpPlayerData->Get() : nullptr;
        if (!career || !career->GetDriver().IsValid())
            return;
        earned = true;
        career->GetDriver().SetMoney(career->GetDriver().GetMoney() + 1000);
        LogMessage("Harness earned credits %d\n", career->GetDriver().GetMoney());
    }

    // Logs the credits of the save served last, then asks for the next one.
    void SaveStep()
    {
        IPlayerData* career = gpPlayerData ? gpPlayerData->Get() : nullptr;
        if (!career || SaveGameManager::IsBusy())
            return;
        if (!career->GetDriver().IsValid()) {
            gpPlayerData->StartNewCareer(false);
            career->GetDriver().SetMoney(0);
        }
        if (requested > 0 && SaveGameManager::LastResult() == 1)
            LogMessage("Harness saved credits %d\n", requested);
        requested = career->GetDriver().GetMoney() + 1000;
        career->GetDriver().SetMoney(requested);
        LogMessage("Harness saving credits %d\n", requested);
        gpPlayerData->RequestSave(1);
    }

    unsigned frames = 0;
    int32_t requested = 0;
    bool earned = false;
};

} // namespace

int main(int argc, char** argv)
{
    static std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-savingloop") == 0) {
            gHarnessSavingLoop = true;
            continue;
        }
        if (std::strcmp(argv[i], "-earn") == 0) {
            gHarnessEarn = true;
            continue;
        }
        if (!commandLine.empty())
            commandLine += ' ';
        commandLine += argv[i];
    }
    // The process tests share one display without a window manager, where a window may never
    // be given the focus: the stand-in mode runs whether its window has it or not.
    commandLine += commandLine.empty() ? "-nofocuspause" : " -nofocuspause";
    SetGameModeFactoryOverride([](int32_t) -> GameMode* { return new WaitForQuitMode; });
    return ProgramEntry(commandLine.data());
}
