#pragma once
// The system's own interface strings: texts of options and prompts that the retail data
// does not have. Each has a Menus hashcode, whose database text replaces the English one
// when the database defines it.

#include <cstdint>

enum PortStringId : uint32_t {
    PS_DisplayMode = 0,
    PS_FrameRate,
    PS_Reflections,
    PS_VSync,
    PS_FullScreen,
    PS_Borderless,
    PS_Windowed,
    PS_Unlimited,
    PS_High,
    PS_Default,
    PS_NightLights,
    PS_Low,
    PS_Ultra,
    PS_HdrDisplay,
    PS_ModsFolderEmpty,
    PS_Enabled,
    PS_Disabled,
    PS_BuiltIn,
    PS_Files,
    PS_MountedOnMap,
    PS_Rows,
    PS_Strings,
    PS_DeviceDetected,
    PS_DeviceAlsoUse,
    PS_Ruvane,
    PS_RuvaneControls,
    PS_RuvaneGameplay,
    PS_RuvaneVideo,
    PS_Quality,
    PS_Hdr,
    PS_PaperWhite,
    PS_PeakBrightness,
    PS_Highlights,
    PS_SoftHighlights,
    PS_Auto,
    PS_Mods,
    PS_ModsDescription,
    PS_Status,
    PS_Count
};

// The text of an interface string (never null); "" for an id out of range.
const char* GetPortString(uint32_t id);
// Its hashcode; 0 for an id out of range.
uint64_t GetPortStringHashcode(uint32_t id);
