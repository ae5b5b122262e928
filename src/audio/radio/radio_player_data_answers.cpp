/*
 * Links the radio's save and load to the common save's hook table, writing zeros when no radio
 * exists.
 */
#include "audio/radio/radio_player_data_answers.h"

#include "audio/radio/gs_radio.h"
#include "core/ka_store.h"
#include "player_data/common_save_hooks.h"

namespace {

void SaveRadioPart(kaStore& store)
{
    if (gpRadio) {
        gpRadio->SaveState(store);
    } else {
        store.push_ulonglong(0);
        store.push_float(0.0f);
    }
}

void LoadRadioPart(kaStore& store)
{
    if (gpRadio)
        gpRadio->LoadState(store);
}

} // namespace

void InstallRadioPlayerDataAnswers()
{
    CommonSaveHooks& hooks = GetCommonSaveHooks();
    hooks.saveRadio = &SaveRadioPart;
    hooks.loadRadio = &LoadRadioPart;
}

void RemoveRadioPlayerDataAnswers()
{
    CommonSaveHooks& hooks = GetCommonSaveHooks();
    // Each hook is cleared only while it still holds this file's function, so one that was
    // replaced since stays.
    if (hooks.saveRadio == &SaveRadioPart)
        hooks.saveRadio = nullptr;
    if (hooks.loadRadio == &LoadRadioPart)
        hooks.loadRadio = nullptr;
}
