#pragma once
// The behaviour of every tag id: one row of handlers per id, selected by the record's id.

#include <cstdint>

class FlashSprite;
struct FlashTransform;

struct FlashTagHandlers {
    // Runs when the timeline reaches the record; true goes on with the next record. Each
    // handler moves the current sprite's tag cursor itself.
    bool (*Execute)(uint8_t* record);
    void (*Draw)(const uint8_t* record, const FlashTransform& transform, bool clip, FlashSprite* sprite);
    void (*Load)(uint8_t* record);
    void (*Unload)(uint8_t* record);
    uint32_t (*GetKind)();
};

const FlashTagHandlers& GetTagHandlers(const uint8_t* record);
// The character kind of a record (999 for an id the table does not know), 0 for none.
uint32_t FlashCharacterKind(const uint8_t* record);

constexpr uint32_t kFlashKindUnknown = 999;
constexpr uint32_t kFlashKindRemove = 5;
