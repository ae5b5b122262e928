#pragma once
// A check point of a scenario's course (entity type "CHPT"), as the race mechanics read and
// mark it. The scenario entities place it and test the cars against its trigger volume; the
// race decides which one is next and what it counts.

#include "core/matrix44.h"

#include <cstdint>

struct EntityCheckPoint {
    static constexpr int32_t kParticipantCounters = 16;

    // Kinds from the serialised data.
    static constexpr int32_t kKindStart = 1;
    static constexpr int32_t kKindFinish = 2;
    static constexpr int32_t kKindCheckpoint = 3;
    static constexpr int32_t kKindRadar = 4;

    // State bits: 0x01 active (visible and touchable), 0x02 on a running race's course.
    static constexpr uint8_t kFlagActive = 0x01;
    static constexpr uint8_t kFlagRacing = 0x02;

    bool IsOnCourse() const { return index >= 0; }
    bool IsActive() const { return (flags & kFlagActive) != 0; }
    void SetActive(bool active)
    {
        flags = active ? uint8_t(flags | kFlagActive) : uint8_t(flags & ~kFlagActive);
    }

    int32_t index = -1; // negative: not on the course
    int32_t kind = kKindCheckpoint;
    bool variant = false; // which template of the kind the course pack spawns it from
    uint8_t flags = 0;
    uint16_t crossings[kParticipantCounters] = {};
    // The speed a radar flashed there (m/s), cleared with the crossing counters.
    float stateWord = 0.0f;
    Matrix44 world; // rows 0 and 2 are the first and third axes, row 3 the position
    Vec4 Position() const { return world.row[3]; }
};
