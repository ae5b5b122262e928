// The career file carries the tutorial service's progress.
#include "game/tutorial_player_data_answers.h"

#include "core/ka_store.h"
#include "game/gs_tutorial.h"
#include "player_data/career_hooks.h"

namespace {

// Without a tutorial service nothing is pushed, so the store gets no tutorial bytes at all.
void TutorialSaveProgress(kaStore& store)
{
    if (gpTutorial)
        gpTutorial->SaveProgress(store);
}

// Leaves the store's cursor where it is when no tutorial service exists.
void TutorialLoadProgress(kaStore& store)
{
    if (gpTutorial)
        gpTutorial->LoadProgress(store);
}

void TutorialResetProgress()
{
    if (gpTutorial)
        gpTutorial->ResetProgress();
}

} // namespace

// The installed functions hold no state and look up gpTutorial on each call, so they may be
// installed before the service exists.
void InstallTutorialPlayerDataAnswers()
{
    CareerTutorialHooks& career = GetCareerTutorialHooks();
    career.saveTutorial = &TutorialSaveProgress;
    career.loadTutorial = &TutorialLoadProgress;
    career.resetTutorialProgress = &TutorialResetProgress;
}

void RemoveTutorialPlayerDataAnswers()
{
    CareerTutorialHooks& career = GetCareerTutorialHooks();
    career.saveTutorial = nullptr;
    career.loadTutorial = nullptr;
    career.resetTutorialProgress = nullptr;
}
