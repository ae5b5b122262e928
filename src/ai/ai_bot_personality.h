#pragma once
// The driving personalities of the AI cars that drive with purpose (bots, police, the
// autopilot): 36 patterns of AIBotPers.xml, one per difficulty (3), behaviour (4) and driving
// pattern (3), and the per-vehicle profile that copies a pattern and draws its factors.

#include <cstdint>

// One pattern. A range is the minimum and maximum of a factor drawn per car; its dead zone is
// the half-width of the band around 1 that the drawn factor avoids.
struct AiBotPersonality {
    float avoid_jump_factor_deadzone = 0.0f;
    float braking_distance_factor_deadzone = 0.0f;
    float curve_speed_factor_deadzone = 0.0f;
    float road_width_factor_deadzone = 0.0f;
    float steering_security_factor_deadzone = 0.0f;
    bool avoid_collision = false;
    float avoid_jump_factor_min = 1.0f, avoid_jump_factor_max = 1.0f;
    float unreadValues[2] = {10.0f, 30.0f}; // carried by the record, never read from the file
    float bet_level = 1.0f;
    bool block_player = false;
    float braking_distance_factor_min = 1.0f, braking_distance_factor_max = 1.0f;
    float chase_distance_min = 500.0f, chase_distance_max = 1000.0f;
    float curve_speed_factor_min = 1.0f, curve_speed_factor_max = 1.0f;
    bool keep_one_lane = false;
    float front_abs_factor_min = 1.0f, front_abs_factor_max = 1.0f;
    float rear_abs_factor_min = 1.0f, rear_abs_factor_max = 1.0f;
    float max_accel = 1.0f;
    int32_t path_opt_level = 1;
    bool prefer_linear_path = false;
    bool respect_road_sign = false;
    bool respect_way = false;
    float road_width_factor_min = 1.0f, road_width_factor_max = 1.0f;
    float roaring_level_min = 0.3f, roaring_level_max = 1.0f;
    int32_t rpm_to_change_gear_index = 1; // tenths
    float steering_security_factor_min = 1.0f, steering_security_factor_max = 1.0f;
    bool taunt = true;
    float traction_control_factor_min = 1.0f, traction_control_factor_max = 1.0f;
    bool wait_for_player = false;
};

class AiBotPersonalityTable {
public:
    static constexpr uint32_t kDifficulties = 3, kBehaviours = 4, kPatterns = 3;

    // Reads AIBotPers.xml (deciphered, zero-terminated) over the table; answers the number of
    // patterns found.
    int32_t ReadXml(const char* text);
    // The pattern, or null when an index is out of range (negative ones too).
    AiBotPersonality* Get(int32_t difficulty, int32_t behaviour, int32_t pattern);

    AiBotPersonality records[kDifficulties][kBehaviours][kPatterns];
};

inline AiBotPersonalityTable gAiBotPersonalities;

// A factor drawn in [lo, hi] that keeps out of the band (1 - deadZone, 1 + deadZone) around 1.
float AiDrawDeadZoneFactor(float draw, float lo, float hi, float deadZone);

// The per-vehicle copy of a pattern with the factors drawn for the car.
struct AiDriverProfile {
    int32_t botId = -1;
    char name[32] = {};
    int32_t category = -1; // the hashcode of the bot row's category string
    int32_t homeDistrict = -1;
    int32_t difficulty = 1;
    int32_t behaviour = 2;
    float avoidJumpFactor = 1.0f;
    float brakingDistanceFactor = 1.0f;
    float curveSpeedFactor = 1.0f;
    float frontAbsFactor = 1.0f;
    float rearAbsFactor = 1.0f;
    float roadWidthFactor = 1.0f;
    float steeringSecurityFactor = 1.0f;
    float tractionControlFactor = 1.0f;
    AiBotPersonality personality;
    // The opponents' steering filter (0 off): a steering output below 0.02 but not 0 is
    // raised to 0.02.
    int32_t steeringFilter = 0;

    // Draws the eight factors from the personality's ranges with the AI random state.
    void Draw(uint32_t& state);
    void Reset() { *this = AiDriverProfile{}; }
};
