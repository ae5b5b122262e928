#include "input/input_config.h"

#include <cstring>

const char* const kInputActionNames[kInputActionCount] = {
    "CAR_ACCEL", "CAR_BRAKE", "CAR_LEFT", "CAR_RIGHT", "CAR_CLUTCH", "BIKE_ACCEL", "BIKE_BRAKE", "BIKE_LEFT",
    "BIKE_RIGHT", "BIKE_CLUTCH", "BIKE_LEAN_FORWARD", "BIKE_LEAN_BACKWARD", "CAR_GUP", "CAR_GDOWN", "BIKE_GUP",
    "BIKE_GDOWN", "CAR_GREV", "CAR_G1ST", "CAR_G2ND", "CAR_G3RD", "CAR_G4TH", "CAR_G5TH", "CAR_G6TH", "CAR_G7TH",
    "CAR_HBRAKE", "CAR_CAMERA", "CAR_BACKVIEW", "CAR_LIGHT", "CAR_HORN", "CAR_IGNITION", "BOT_PAD", "CAR_HEAD_LEFT",
    "CAR_HEAD_RIGHT", "CAR_HEAD_UP", "CAR_HEAD_DOWN", "CAR_HEAD_CENTER", "IN_GAME_MENU_LEFT", "IN_GAME_MENU_RIGHT",
    "IN_GAME_MENU_UP", "IN_GAME_MENU_DOWN", "WINDOWS", "MAP", "MAP_ZOOM", "CHRONOPACK", "DRIVING_HELP",
    "FREERIDE_PLAYERS", "MENU_LEFT", "MENU_RIGHT", "MENU_UP", "MENU_DOWN", "MENU_VALIDATE", "MENU_BACK", "MENU_QUIT",
    "MENU_PAUSE", "MENU_SORT_INSERT", "MENU_OPTION_1", "MENU_OPTION_2", "MENU_OPTION_3", "MENU_OPTION_4",
    "MENU_SORT_LEFT", "MENU_SORT_RIGHT", "MAP_LEFT", "MAP_RIGHT", "MAP_UP", "MAP_DOWN", "MAP_CURSOR_LEFT",
    "MAP_CURSOR_RIGHT", "MAP_CURSOR_DOWN", "MAP_CURSOR_UP", "RADIO_OPEN_CLOSE", "RADIO_VOL_MORE", "RADIO_VOL_LESS",
    "RADIO_CHAN_R", "FRIEND_REQUEST", "CHAT",
};

kaDev gKaDev;
ActionDefinitionTable gActionDefinitions;
uint32_t gActionGroupExclusions[kActionGroupCount];
ForceFeedbackSettings gForceFeedback;
float gSteeringDeadZone = 0.2f;
float gBrakeDeadZone = 0.2f;
float gAccelDeadZone = 0.2f;
float gSteeringTurn = 270.0f;
float gSteeringLinearity = 50.0f;
int32_t gDefaultSensitivity = 8;
float gDefaultSeatPosition[2] = {0.0f, 0.0f};
HeadTrackingEndpoint gHeadTracking;

int32_t FindInputActionIndex(const char* name)
{
    for (int32_t i = 0; i < kInputActionCount; ++i)
        if (std::strcmp(kInputActionNames[i], name) == 0)
            return i;
    return -1;
}

bool InputAction::AddBinding(int32_t deviceSlot, int32_t control, bool inverted, uint8_t extra)
{
    if (control < 0 || used >= kBindingsPerAction)
        return false;
    for (InputBinding& b : bindings) {
        if (b.control < 0) {
            b = InputBinding{deviceSlot, control, inverted, extra};
            ++used;
            return true;
        }
    }
    return false;
}

int32_t InputDevice::FindControlIndex(const std::string& control) const
{
    for (size_t i = 0; i < controls.size(); ++i)
        if (controls[i] == control)
            return int32_t(i);
    return -1;
}

int32_t kaDev::FindDeviceByName(const std::string& name, int32_t ordinal) const
{
    int32_t seen = 0;
    for (size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i] || slots[i]->name != name)
            continue;
        if (seen == ordinal)
            return int32_t(i);
        ++seen;
    }
    return -1;
}

const InputDevice* kaDev::GetDevice(int32_t slot) const
{
    if (slot < 0 || size_t(slot) >= slots.size())
        return nullptr;
    return slots[size_t(slot)].get();
}

namespace {

void CopyName(char (&dst)[33], const std::string& src)
{
    std::memset(dst, 0, sizeof dst);
    std::memcpy(dst, src.data(), src.size() < 32 ? src.size() : 32);
}

} // namespace

void AddActionDefinition(const std::string& controlName, const std::string& deviceName, uint8_t deviceOrdinal,
                         uint8_t byte0, uint8_t byte1, uint8_t category, uint8_t group, const std::string& actionName)
{
    if (gActionDefinitions.count >= kMaxActionDefinitions)
        return;
    ActionDefinition& d = gActionDefinitions.entries[gActionDefinitions.count++];
    CopyName(d.actionName, actionName);
    CopyName(d.controlName, controlName);
    CopyName(d.deviceName, deviceName);
    d.deviceOrdinal = deviceOrdinal;
    d.reserved0 = byte0;
    d.reserved1 = byte1;
    d.category = category;
    d.group = group;
    d.builtInAction = FindInputActionIndex(d.actionName);
}

void ClearActionDefinitions()
{
    gActionDefinitions = ActionDefinitionTable{};
}

void SetHeadTrackingEndpoint(const std::string& host, int32_t port)
{
    gHeadTracking.host = host;
    gHeadTracking.port = port;
    if (gHeadTracking.running)
        ++gHeadTracking.restarts;
}

void ResetInputConfig()
{
    gKaDev.NbMaxKeyboards = gKaDev.NbMaxMice = gKaDev.NbMaxJoysticks = 1;
    gKaDev.bindingTotal = 0;
    gKaDev.slots.clear();
    gKaDev.commandBindingClears = 0;
    ClearActionDefinitions();
    std::memset(gActionGroupExclusions, 0, sizeof gActionGroupExclusions);
    gForceFeedback = ForceFeedbackSettings{};
    gSteeringDeadZone = gBrakeDeadZone = gAccelDeadZone = 0.2f;
    gSteeringTurn = 270.0f;
    gSteeringLinearity = 50.0f;
    gDefaultSensitivity = 8;
    gDefaultSeatPosition[0] = gDefaultSeatPosition[1] = 0.0f;
    gHeadTracking = HeadTrackingEndpoint{};
}
