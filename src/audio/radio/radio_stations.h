#pragma once
// The radio service's add-station entry as the radio command file reaches it. The radio
// service installs the hook when it is registered; without it a station line does nothing.

#include <functional>
#include <string>

// (station file path, station folder) -> whether a station was added; the caller ignores it.
using RadioAddStationHook = std::function<bool(const std::string& stationFile, const std::string& stationFolder)>;
inline RadioAddStationHook gRadioAddStation;
