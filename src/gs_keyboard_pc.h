#pragma once
// The keyboard text buffer: a ring of typed characters with their arrival time, read by
// the text fields of the interface; characters nobody reads within a second are dropped.

#include "game_system.h"

#include <cstdint>

class GSKeyboardPC : public GameSystem {
public:
    static constexpr int32_t kCapacity = 128;

    struct Entry {
        float time;
        int32_t character;
    };

    GSKeyboardPC();
    ~GSKeyboardPC() override;

    const char* GetName() const override { return "Service : Keyboard PC"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float time, float delta) override;
    void Release() override;
    void OnStart() override;

    static void OnText(int32_t character);
    void PushChar(int32_t character, float now);
    void DropStale(float now);
    uint16_t GetNextChar();
    int32_t GetCount() const { return count; }

private:
    int32_t capacity = 0;
    int32_t count = 0;
    int32_t readPosition = -1;
    int32_t writePosition = 0;
    Entry* ring = nullptr;
};

extern GSKeyboardPC* gpKeyboardPC;
extern GSKeyboardPC gKeyboardPC; // the static instance, registered as an existing object
