/*
 * Reloads the GPS voice prompts whenever the database reports its tables loaded, by filling a
 * shared callback slot on install and emptying it on removal.
 */
#include "flash/flash_database_answers.h"

#include "database/front_end_facts.h"
#include "flash/audio/flash_sounds.h"

namespace {

// The GPS prompts are spoken in the game's language.
void ReloadLanguagePrompts()
{
    if (gpFlashSounds)
        gpFlashSounds->GetGPSVoice().Reload();
}

} // namespace

void InstallFlashDatabaseAnswers()
{
    GetFrontEndFacts().tablesLoaded = &ReloadLanguagePrompts;
}

void RemoveFlashDatabaseAnswers()
{
    FrontEndFacts& facts = GetFrontEndFacts();
    // target() gives null when the slot holds another callable type, so an answer installed by
    // someone else stays in place.
    if (auto* answer = facts.tablesLoaded.target<void (*)()>(); answer && *answer == &ReloadLanguagePrompts)
        facts.tablesLoaded = nullptr;
}
