#pragma once
// An action list decoded once: its actions with their operands, branch landings and pushed
// constants, and for each constant name the variable entry a run found for it. A movie keeps
// the lists it ran by their place and length and takes a decoded list again while the bytes
// it was decoded from are the same.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class FlashSprite;

// How the interpreter's loop runs an op. The actions that loops and counters run most have a
// case of their own; a Push followed by the GetVariable or SetVariable that takes its name
// runs as the pair when the pair's short way applies, else as its own action; every other
// action runs through the case of its code. An Add before a SetVariable, and a Less before
// Not and If (a loop's test), run the actions after them in the same case while their steps
// are left, the same operations in the same order.
enum FlashActionKind : uint8_t {
    kFlashOpOther = 0,
    kFlashOpPush,       // any other Push
    kFlashOpPushText,   // a Push of one text
    kFlashOpPushNumber, // a Push of one number
    kFlashOpPushGet,    // a Push whose last constant is a text, then GetVariable
    kFlashOpPushSet,    // a Push of a text and a value, then SetVariable
    kFlashOpAdd,
    kFlashOpSubtract,
    kFlashOpMultiply,
    kFlashOpDivide,
    kFlashOpEquals,
    kFlashOpLess,
    kFlashOpNot,
    kFlashOpGetVariable,
    kFlashOpSetVariable,
    kFlashOpJump,
    kFlashOpIf,
    kFlashOpAddSet,    // an Add, then SetVariable
    kFlashOpLessNotIf, // a Less, then Not and If (landing: the If's)
};

struct FlashActionOp {
    uint16_t code = 0; // 0: the end of the list (the last op)
    uint8_t kind = kFlashOpOther;
    uint32_t length = 0; // data bytes (actions from 0x80)
    uint32_t pos = 0;    // stored position in the list
    uint32_t offset = 0; // SWF byte offset
    uint32_t index = 0;
    uint32_t landing = 0; // Jump, If, WaitForFrame2: the op the branch lands on
    uint32_t firstItem = 0, items = 0; // Push: its constants
};

struct FlashActionItem {
    bool text = false;
    float number = 0.0f;
    uint32_t place = 0; // the text's place in the list
    char value[32] = {};    // a text: its bytes, then zeros to the end
    uint8_t length = 0;     // a text: its bytes before the terminator
    // The variable entry found for the name (-1: none) while layout, target and instance
    // stay; target none: nothing found yet.
    uint32_t layout = 0;
    const FlashSprite* target = nullptr;
    int32_t instance = 0;
    int32_t entry = -1;
};

struct FlashActionProgram {
    std::vector<uint8_t> bytes; // the bytes decoding read
    uint32_t size = 0;          // the list's length
    std::vector<FlashActionOp> ops;
    std::vector<FlashActionItem> items;

    // Decodes the list (the walk the interpreter's cursor takes).
    void Decode(const uint8_t* data, uint32_t size);
    bool Matches(const uint8_t* data, uint32_t size) const;
};

class FlashActionPrograms {
public:
    // The decoded list, decoded again when its bytes changed; shared, so that a run holds its
    // list while a nested run replaces entries.
    std::shared_ptr<FlashActionProgram> Get(const uint8_t* data, uint32_t size);

private:
    static constexpr size_t kMaxLists = 4096;
    std::unordered_map<const uint8_t*, std::shared_ptr<FlashActionProgram>> lists_;
};
