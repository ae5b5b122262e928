/*
 * Turns the personality XML into a table of driving patterns and draws a car's individual driving
 * factors from one of them. Parsing overwrites table records in place, and lookups hand out
 * pointers into that same table. A driver profile holds its own copy of a pattern, so a draw reads
 * the copy, which has to be filled in beforehand. The randomness comes from a state word that the
 * caller owns and each draw advances: the same state and pattern give the same factors.
 */
#include "ai/ai_bot_personality.h"

#include "ai/ai_xml_text.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// respect_way and its kind: missing or empty false, "false" false, "true" true, anything else
// leaves the value.
void ReadPersonalityBool(const Markup& doc, const char* name, bool& value)
{
    const std::string text = doc.GetAttrib(name);
    if (text.empty() || text == "false")
        value = false;
    else if (text == "true")
        value = true;
}

// The fallback replaces whatever the record held, so a second read of the table does not keep an
// earlier number for an attribute that has gone.
float ReadPersonalityFloat(const Markup& doc, const char* name, float fallback)
{
    std::string text;
    return AiConfigAttrib(doc, name, text) ? AiConfigAtof(text) : fallback;
}

int32_t ReadPersonalityInt(const Markup& doc, const char* name, int32_t fallback)
{
    std::string text;
    return AiConfigAttrib(doc, name, text) ? AiConfigAtoi(text) : fallback;
}

void ReadPersonality(const Markup& doc, AiBotPersonality& p)
{
    // The two kinds of boolean read alike: a missing or empty one is false either way.
    ReadPersonalityBool(doc, "respect_way", p.respect_way);
    ReadPersonalityBool(doc, "keep_one_lane", p.keep_one_lane);
    p.braking_distance_factor_min = ReadPersonalityFloat(doc, "braking_distance_factor_min", 1.0f);
    p.braking_distance_factor_max = ReadPersonalityFloat(doc, "braking_distance_factor_max", 1.0f);
    p.braking_distance_factor_deadzone = ReadPersonalityFloat(doc, "braking_distance_factor_deadzone", 0.0f);
    p.road_width_factor_min = ReadPersonalityFloat(doc, "road_width_factor_min", 1.0f);
    p.road_width_factor_max = ReadPersonalityFloat(doc, "road_width_factor_max", 1.0f);
    p.road_width_factor_deadzone = ReadPersonalityFloat(doc, "road_width_factor_deadzone", 0.0f);
    ReadPersonalityBool(doc, "respect_road_sign", p.respect_road_sign);
    p.curve_speed_factor_min = ReadPersonalityFloat(doc, "curve_speed_factor_min", 1.0f);
    p.curve_speed_factor_max = ReadPersonalityFloat(doc, "curve_speed_factor_max", 1.0f);
    p.curve_speed_factor_deadzone = ReadPersonalityFloat(doc, "curve_speed_factor_deadzone", 0.0f);
    ReadPersonalityBool(doc, "avoid_collision", p.avoid_collision);
    // A pattern that is present without this attribute becomes false, although an untouched record
    // starts out true.
    ReadPersonalityBool(doc, "taunt", p.taunt);
    // These fallbacks differ from the record's initial 500 and 1000: a pattern the file omits
    // keeps those, while one present without the attributes gets 1 for both.
    p.chase_distance_min = ReadPersonalityFloat(doc, "chase_distance_min", 1.0f);
    p.chase_distance_max = ReadPersonalityFloat(doc, "chase_distance_max", 1.0f);
    p.avoid_jump_factor_min = ReadPersonalityFloat(doc, "avoid_jump_factor_min", 1.0f);
    p.avoid_jump_factor_max = ReadPersonalityFloat(doc, "avoid_jump_factor_max", 1.0f);
    p.avoid_jump_factor_deadzone = ReadPersonalityFloat(doc, "avoid_jump_factor_deadzone", 0.0f);
    ReadPersonalityBool(doc, "prefer_linear_path", p.prefer_linear_path);
    p.bet_level = ReadPersonalityFloat(doc, "bet_level", 1.0f);
    p.roaring_level_min = ReadPersonalityFloat(doc, "roaring_level_min", 1.0f);
    p.roaring_level_max = ReadPersonalityFloat(doc, "roaring_level_max", 1.0f);
    p.steering_security_factor_min = ReadPersonalityFloat(doc, "steering_security_factor_min", 1.0f);
    p.steering_security_factor_max = ReadPersonalityFloat(doc, "steering_security_factor_max", 1.0f);
    p.steering_security_factor_deadzone = ReadPersonalityFloat(doc, "steering_security_factor_deadzone", 0.0f);
    p.rpm_to_change_gear_index = ReadPersonalityInt(doc, "rpm_to_change_gear_index", 1);
    p.traction_control_factor_min = ReadPersonalityFloat(doc, "traction_control_factor_min", 1.0f);
    p.traction_control_factor_max = ReadPersonalityFloat(doc, "traction_control_factor_max", 1.0f);
    p.front_abs_factor_min = ReadPersonalityFloat(doc, "front_abs_factor_min", 1.0f);
    p.front_abs_factor_max = ReadPersonalityFloat(doc, "front_abs_factor_max", 1.0f);
    p.rear_abs_factor_min = ReadPersonalityFloat(doc, "rear_abs_factor_min", 1.0f);
    p.rear_abs_factor_max = ReadPersonalityFloat(doc, "rear_abs_factor_max", 1.0f);
    ReadPersonalityBool(doc, "wait_for_player", p.wait_for_player);
    ReadPersonalityBool(doc, "block_player", p.block_player);
    p.path_opt_level = ReadPersonalityInt(doc, "path_opt_level", 1);
    p.max_accel = ReadPersonalityFloat(doc, "max_accel", 1.0f);
}

// One step of the AI random generator: a value in [0, 1).
float AiPersonalityRandom(uint32_t& state)
{
    // The unsigned product wraps modulo 2^32, which the generator relies on. From state 0 the next
    // state is 715136305, and the division by 2^32 gives about 0.1665.
    state = state * 2147001325u + 715136305u;
    return float(double(state) * (1.0 / 4294967296.0));
}

} // namespace

// Null text, malformed XML or a missing root answers 0 and leaves the table as it was. Otherwise
// the patterns the file lacks keep their present values.
int32_t AiBotPersonalityTable::ReadXml(const char* text)
{
    if (!text)
        return 0;
    Markup doc(text);
    if (!doc.IsWellFormed() || !doc.FindElem("AIBOTPERS"))
        return 0;
    doc.IntoElem();
    int32_t found = 0;
    char name[32];
    for (uint32_t d = 0; d < kDifficulties; ++d) {
        for (uint32_t b = 0; b < kBehaviours; ++b) {
            for (uint32_t p = 0; p < kPatterns; ++p) {
                std::snprintf(name, sizeof name, "BotPers_%u_%u_%u", d, b, p);
                // The search runs on from the last element found, so the patterns are expected in
                // this nesting order, with the last index changing fastest.
                if (!doc.FindElem(name))
                    continue;
                ReadPersonality(doc, records[d][b][p]);
                ++found;
            }
        }
    }
    return found;
}

AiBotPersonality* AiBotPersonalityTable::Get(int32_t difficulty, int32_t behaviour, int32_t pattern)
{
    // The casts turn a negative index into a huge one, so a single comparison covers both ends of
    // each range.
    if (uint32_t(difficulty) >= kDifficulties || uint32_t(behaviour) >= kBehaviours || uint32_t(pattern) >= kPatterns)
        return nullptr;
    return &records[difficulty][behaviour][pattern];
}

float AiDrawDeadZoneFactor(float d, float lo, float hi, float deadZone)
{
    // With a dead zone of 0.1, a draw of 0.95 is pushed down to 0.9 and one of 1.05 up to 1.1; a
    // draw of exactly 1 goes down. A zero dead zone lets a draw within the limits through
    // unchanged.
    if (d <= 1.0f)
        return d < lo ? lo : std::min(d, 1.0f - deadZone);
    return d < 1.0f + deadZone ? 1.0f + deadZone : std::min(hi, d);
}

void AiDriverProfile::Draw(uint32_t& state)
{
    // Each factor takes one step of the generator, even when its minimum equals its maximum.
    // Reordering, adding or dropping a draw therefore changes the later factors and leaves the
    // shared state elsewhere for the next user.
    const AiBotPersonality& p = personality;
    // Linear between the limits: a random 0.25 in the range 0.8 to 1.2 gives 0.9.
    auto draw = [&state](float lo, float hi) { return lo + AiPersonalityRandom(state) * (hi - lo); };
    auto dead = [&draw](float lo, float hi, float zone) { return AiDrawDeadZoneFactor(draw(lo, hi), lo, hi, zone); };
    avoidJumpFactor = dead(p.avoid_jump_factor_min, p.avoid_jump_factor_max, p.avoid_jump_factor_deadzone);
    brakingDistanceFactor =
        dead(p.braking_distance_factor_min, p.braking_distance_factor_max, p.braking_distance_factor_deadzone);
    curveSpeedFactor = dead(p.curve_speed_factor_min, p.curve_speed_factor_max, p.curve_speed_factor_deadzone);
    // The ABS and traction factors have no dead zone, so they may land close to 1.
    frontAbsFactor = draw(p.front_abs_factor_min, p.front_abs_factor_max);
    rearAbsFactor = draw(p.rear_abs_factor_min, p.rear_abs_factor_max);
    roadWidthFactor = dead(p.road_width_factor_min, p.road_width_factor_max, p.road_width_factor_deadzone);
    steeringSecurityFactor =
        dead(p.steering_security_factor_min, p.steering_security_factor_max, p.steering_security_factor_deadzone);
    tractionControlFactor = draw(p.traction_control_factor_min, p.traction_control_factor_max);
}
