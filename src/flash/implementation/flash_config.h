#pragma once
// The configuration record of one movie: each FlashResource starts with its own copy, with
// the defaults below unless the movie bank overrides fields.

#include <cstdint>

struct FlashConfig {
    int32_t numActionVar = 64;     // entries of the variables table
    int32_t StackSize = 2048;      // the value stack holds 2 x StackSize bytes
    int32_t bufferSize1 = 2048;    // drawing work buffers
    int32_t bufferSize2 = 128;
    int32_t bufferSize3 = 1024;    // floats of the clip triangle buffer
    int32_t MaxNumOps = 64;        // capacity of every sprite's action queue
    int32_t buttonInstances = 32;  // the movie's pool of button instances (banks use 128)
    float carriedFloat = 1.0f;     // carried unchanged
    uint32_t carriedWord = 0;
    uint8_t backgroundFlags = 0;   // bit 0: fill the viewport with the background colour
    int32_t renderMode = 0;        // 2 would skip every render call
    uint8_t modeFlags = 0;         // see kFlashMode*
    int32_t DebugLevel = 0;        // above 0 the interpreter traces
    uint8_t Flags = 0x01;          // see kFlashFlag*
};

enum : uint8_t {
    kFlashModeUtf8 = 1 << 1,
    kFlashModeLanguageFont = 1 << 2,
    kFlashModeBound = 1 << 3,
};

enum : uint8_t {
    kFlashFlagCatchUp = 1 << 0,
    kFlashFlagLockInAdvance = 1 << 1,
    kFlashFlagLockInDraw = 1 << 2,
    kFlashFlagTextInput = 1 << 3,
    kFlashFlagButtonOutlines = 1 << 4,
};
