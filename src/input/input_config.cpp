/*
 * Holds the fixed table of game actions and the start values of the driving-input settings, with
 * one lookup by name over the table and another over a player's own actions. A row's position in
 * the table is the action id, so the first lookup yields an id, while the second yields the action
 * record itself. The reset function repeats the initial values given to the globals here, so a
 * changed default has to be changed in both places. It also resets the device counts, the
 * default-binding registry and the force-feedback settings, which are defined elsewhere.
 */
#include "input/input_config.h"

#include "input/ka_dev.h"

#include <cstring>

// Moving a row changes the ids of the actions around it. The second column does not follow the row
// order: CAR_LIGHT is id 27 with 116, CAR_HORN is id 28 with 112 and CAR_IGNITION is id 29 with 0.
// Label ids repeat (MENU_LEFT and MAP_CURSOR_LEFT share one), so a label cannot identify an
// action.
const InputActionLabel kInputActionTable[kInputActionCount] = {
    {"CAR_ACCEL", 4, 61656810u},
    {"CAR_BRAKE", 8, 57756810u},
    {"CAR_LEFT", 12, 53756810u},
    {"CAR_RIGHT", 16, 54756810u},
    {"CAR_CLUTCH", 20, 59756810u},
    {"BIKE_ACCEL", 24, 62656810u},
    {"BIKE_BRAKE", 28, 58756810u},
    {"BIKE_LEFT", 32, 55756810u},
    {"BIKE_RIGHT", 36, 56756810u},
    {"BIKE_CLUTCH", 40, 53666810u},
    {"BIKE_LEAN_FORWARD", 44, 60756810u},
    {"BIKE_LEAN_BACKWARD", 48, 61756810u},
    {"CAR_GUP", 52, 62756810u},
    {"CAR_GDOWN", 56, 53856810u},
    {"BIKE_GUP", 60, 54856810u},
    {"BIKE_GDOWN", 64, 55856810u},
    {"CAR_GREV", 68, 60056810u},
    {"CAR_G1ST", 72, 56856810u},
    {"CAR_G2ND", 76, 57856810u},
    {"CAR_G3RD", 80, 58856810u},
    {"CAR_G4TH", 84, 59856810u},
    {"CAR_G5TH", 88, 60856810u},
    {"CAR_G6TH", 92, 61856810u},
    {"CAR_G7TH", 96, 62856810u},
    {"CAR_HBRAKE", 100, 61275810u},
    {"CAR_CAMERA", 104, 57075810u},
    {"CAR_BACKVIEW", 108, 55975810u},
    {"CAR_LIGHT", 116, 62275810u},
    {"CAR_HORN", 112, 61056810u},
    {"CAR_IGNITION", 0, 57005810u},
    {"BOT_PAD", 120, 54975810u},
    {"CAR_HEAD_LEFT", 124, 62056810u},
    {"CAR_HEAD_RIGHT", 128, 63056810u},
    {"CAR_HEAD_UP", 132, 54156810u},
    {"CAR_HEAD_DOWN", 136, 55156810u},
    {"CAR_HEAD_CENTER", 140, 56156810u},
    {"IN_GAME_MENU_LEFT", 144, 57156810u},
    {"IN_GAME_MENU_RIGHT", 148, 58156810u},
    {"IN_GAME_MENU_UP", 152, 59156810u},
    {"IN_GAME_MENU_DOWN", 156, 60156810u},
    {"WINDOWS", 160, 56005810u},
    {"MAP", 164, 59675810u},
    {"MAP_ZOOM", 168, 60385810u},
    {"CHRONOPACK", 172, 62045810u},
    {"DRIVING_HELP", 176, 54735810u},
    {"FREERIDE_PLAYERS", 180, 53785810u},
    {"MENU_LEFT", 184, 53956810u},
    {"MENU_RIGHT", 188, 54956810u},
    {"MENU_UP", 192, 55956810u},
    {"MENU_DOWN", 196, 56956810u},
    {"MENU_VALIDATE", 200, 57315810u},
    {"MENU_BACK", 204, 59375810u},
    {"MENU_QUIT", 208, 60573567u},
    {"MENU_PAUSE", 212, 54725810u},
    {"MENU_SORT_INSERT", 216, 62395810u},
    {"MENU_OPTION_1", 220, 57956810u},
    {"MENU_OPTION_2", 224, 58956810u},
    {"MENU_OPTION_3", 228, 59956810u},
    {"MENU_OPTION_4", 232, 60956810u},
    {"MENU_SORT_LEFT", 236, 62956810u},
    {"MENU_SORT_RIGHT", 240, 61956810u},
    {"MAP_LEFT", 244, 54056810u},
    {"MAP_RIGHT", 248, 55056810u},
    {"MAP_UP", 252, 56056810u},
    {"MAP_DOWN", 256, 57056810u},
    {"MAP_CURSOR_LEFT", 260, 53956810u},
    {"MAP_CURSOR_RIGHT", 264, 54956810u},
    {"MAP_CURSOR_DOWN", 268, 56956810u},
    {"MAP_CURSOR_UP", 272, 55956810u},
    {"RADIO_OPEN_CLOSE", 276, 62685810u},
    {"RADIO_VOL_MORE", 280, 61156810u},
    {"RADIO_VOL_LESS", 284, 62156810u},
    {"RADIO_CHAN_R", 288, 63156810u},
    {"FRIEND_REQUEST", 292, 55256810u},
    {"CHAT", 296, 56256810u},
};

uint32_t gActionGroupExclusions[kActionGroupCount];
float gSteeringDeadZone = 0.2f;
float gBrakeDeadZone = 0.2f;
float gAccelDeadZone = 0.2f;
float gSteeringTurn = 270.0f;
float gSteeringLinearity = 50.0f;
int32_t gDefaultSensitivity = 8;
float gDefaultSeatPosition[2] = {0.0f, 0.0f};

int32_t FindInputActionIndex(const char* name)
{
    // A null name fails the loop condition at once and ends in -1. The match is exact, case
    // included: "CAR_LEFT" gives 2, "car_left" gives -1.
    for (int32_t i = 0; i < kInputActionCount && name; ++i)
        if (std::strcmp(kInputActionTable[i].name, name) == 0)
            return i;
    return -1;
}

InputAction* PlayerInputConfig::FindAction(const char* actionName) const
{
    // The compare is bounded by the 32-byte name field, so a stored name that fills it without a
    // terminator is not read past its end.
    for (int32_t i = 0; i < actionCount && actions && actionName; ++i)
        if (std::strncmp(actions[size_t(i)].name, actionName, sizeof actions[size_t(i)].name) == 0)
            return &actions[size_t(i)];
    return nullptr;
}

void ResetInputConfig()
{
    // Only the wanted counts change here; devices already open stay in the table until the next
    // Init.
    gKaDev.NbMaxKeyboards = gKaDev.NbMaxMice = gKaDev.NbMaxJoysticks = 1;
    gKaDev.bindingTotal = 0;
    kaDev::ClearBindings();
    std::memset(gActionGroupExclusions, 0, sizeof gActionGroupExclusions);
    gForceFeedback = ForceFeedbackSettings{};
    gSteeringDeadZone = gBrakeDeadZone = gAccelDeadZone = 0.2f;
    gSteeringTurn = 270.0f;
    gSteeringLinearity = 50.0f;
    gDefaultSensitivity = 8;
    gDefaultSeatPosition[0] = gDefaultSeatPosition[1] = 0.0f;
}
