#pragma once
// The number display: collects numbers to show on the screen during a frame (a position in
// screen fractions, a size, a colour and the value) and owns a draw list in the "2D" scene
// for them. Nothing switches it on yet: while it is off, numbers are ignored and nothing is
// submitted. The most recently constructed instance is the global one.

#include "core/vec4.h"
#include "game_system.h"

#include <cstdint>
#include <vector>

class DrawList;

class MngNumber : public Manager {
public:
    static constexpr uint32_t kMaxNumbers = 16;
    static constexpr uint8_t kFlagEnabled = 1u << 0;

    struct Entry {
        float x, y, z;
        int32_t size;
        uint32_t colour;
        int32_t value;
    };

    MngNumber();
    ~MngNumber() override;

    const char* GetName() const override { return "Number"; }
    // The per-frame reset: the draw list and the numbers.
    void Update(float elapsed, float time) override;
    bool Init(EngineInstance* engineInstance) override;
    // The per-frame submission.
    void Draw() override;
    void Release() override { Shutdown(); }

    void AddNumber(const Vec4& position, int32_t size, uint32_t colour, int32_t value);
    void Shutdown();

    const std::vector<Entry>& GetNumbers() const { return numbers; }
    bool IsEnabled() const { return (flags & kFlagEnabled) != 0; }
    DrawList* GetDrawList() const { return drawList; }

private:
    DrawList* drawList = nullptr;
    std::vector<Entry> numbers;
    uint8_t flags = 0;
};

extern MngNumber* gpMngNumber;
