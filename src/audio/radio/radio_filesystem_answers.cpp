// The packs' stations go to the radio service while it exists.
#include "audio/radio/radio_filesystem_answers.h"

#include "audio/radio/gs_radio.h"
#include "audio/radio/radio_station.h"
#include "filesystem/mod_installer.h"

// The lambdas capture nothing, so they fit plain function pointers and hold no radio that could go
// stale.
void InstallRadioFilesystemAnswers()
{
    ModInstallerServices& services = GetXmlInstaller().Services();
    services.radioExists = [] { return gpRadio != nullptr; };
    // Stations leave as void pointers, null without a radio; removeStation casts its argument back
    // to RadioStation.
    services.addStation = [](const char* path, const char* aliasPrefix) -> void* {
        return gpRadio ? gpRadio->LoadStation(path, aliasPrefix) : nullptr;
    };
    services.removeStation = [](void* station) {
        if (gpRadio)
            gpRadio->RemoveStation(static_cast<RadioStation*>(station));
    };
}
