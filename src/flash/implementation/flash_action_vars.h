#pragma once
// The action-script variables table and the value stack of one movie, and the two
// conversions between numbers and texts that every variable read and stack pop uses.
// Both blocks are sized from the active movie's configuration when the movie is bound and
// never grow.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

class FlashSprite;
class FlashValueStack;

// A name is significant over this many bytes; longer names are cut before hashing and
// comparing, so a long name always finds the variable it created.
constexpr size_t kFlashVarNameMax = 31;
constexpr size_t kFlashCopiedTextMax = 31;

enum FlashVarType : uint32_t {
    kFlashVarFree = 0,
    kFlashVarNumber = 1,
    kFlashVarTextRef = 2,
    kFlashVarText = 4,
    kFlashVarBuffer = 5,
};

struct FlashActionVar {
    uint32_t type = kFlashVarFree;
    uint32_t instance = 0;
    int32_t next = -1; // index of the next entry of the collision chain
    char name[32] = {};
    union {
        float number;
        const char* textRef;
        char text[32];
        char* buffer;
    } value = {};
    size_t bufferCapacity = 0; // bytes of a game buffer (kFlashVarBuffer), its terminator included
};

class FlashActionVars {
public:
    void Init();
    void Release();

    FlashActionVar* Find(const char* name, uint32_t instance);
    FlashActionVar* FindOrAdd(const char* name, uint32_t instance);
    // The variable's entry, made when missing (name and instance filled, type still free);
    // none when the table is full.
    FlashActionVar* Prepare(const char* name, uint32_t instance);

    void SetFloat(float value, uint32_t instance, const char* name);
    void SetStringRef(const char* text, uint32_t instance, const char* name);
    void SetString(const char* text, uint32_t instance, const char* name);
    // A writable game buffer of capacity bytes: reads stop inside it, and text-field input
    // writes back at most capacity - 1 bytes and the terminator.
    void SetBuffer(char* buffer, size_t capacity, uint32_t instance, const char* name);

    // Copies the value as text into destination (at most capacity - 1 bytes, terminated);
    // a missing variable writes the empty text and gives false.
    bool GetText(char* destination, size_t capacity, uint32_t instance, const char* name);
    bool PushValue(FlashValueStack& stack, const char* name, uint32_t instance);
    // Removes every variable of the instance; 0 removes those of every instance but 0.
    void RemoveInstance(uint32_t instance);

    // The values a set operation gives an entry in use or just prepared.
    static void StoreFloat(FlashActionVar& entry, float value);
    static void StoreStringRef(FlashActionVar& entry, const char* text);
    static void StoreString(FlashActionVar& entry, const char* text);
    // PushValue of a found entry.
    static void PushEntry(FlashValueStack& stack, const FlashActionVar& entry);

    uint32_t Hash(const char* name, uint32_t instance) const;
    int32_t Capacity() const { return capacity_; }
    int32_t Count() const { return count_; }
    const FlashActionVar& Entry(int32_t index) const { return entries_[index]; }
    FlashActionVar& EntryAt(int32_t index) { return entries_[index]; }
    int32_t IndexOf(const FlashActionVar* entry) const { return int32_t(entry - entries_.get()); }
    // Changes whenever an entry is placed, moved or removed: the index a name was found at
    // (or its absence) holds while the layout stays, so a script may keep it.
    uint32_t Layout() const { return layout_; }

private:
    void Clear(FlashActionVar& entry);
    int32_t FirstFree() const;

    std::unique_ptr<FlashActionVar[]> entries_;
    int32_t capacity_ = 0;
    int32_t count_ = 0;
    uint32_t layout_ = 0;
};

enum FlashSlotType : uint32_t {
    kFlashSlotNumber = 1,
    kFlashSlotTextRef = 2,
    kFlashSlotSprite = 3,
    kFlashSlotText = 4,
};

class FlashValueStack {
public:
    void Init();
    void Release();

    void PushNumber(float value);
    void PushSprite(FlashSprite* sprite);
    void PushTextRef(const char* text);
    void PushText(const char* text);
    // A copied text of a script's constant: origin names the constant (see TopOrigin).
    void PushText(const char* text, uint64_t origin);
    // PushText(text, origin) of a constant of known length (at most kFlashCopiedTextMax)
    // whose 32 bytes are readable, zeros after the text.
    void PushConstantText(const char* text, size_t length, uint64_t origin);
    // PushText of "1" or "0".
    void PushTruth(bool value);
    // Whether pushes of texts of textBytes bytes in all (terminators included) and of slots
    // slots in all would each find room.
    bool HasRoom(size_t textBytes, uint32_t slots) const
    {
        return slotTop_ >= textTop_ + textBytes + slots * kSlotSize;
    }

    void Pop();
    float PopNumber();
    // The text stays readable until the next push; an empty stack gives the empty text.
    const char* PopText();
    FlashSprite* PopSprite();

    // Type of the top slot, 0 on an empty stack.
    uint32_t TopType() const;
    // The origin the top slot was pushed with, 0 when none (or an empty stack): the
    // interpreter keeps what it found for a constant name under its origin.
    uint64_t TopOrigin() const { return count_ ? origins_[count_ - 1] : 0; }
    // The origin of the slot below the top: TopOrigin once the top is popped.
    uint64_t OriginBelowTop() const { return count_ > 1 ? origins_[count_ - 2] : 0; }
    // Every slot forgets its origin.
    void ForgetOrigins();
    uint32_t Count() const { return count_; }
    void Reset();

private:
    struct Slot {
        uint32_t type;
        union {
            float number;
            const char* text;
            FlashSprite* sprite;
        };
    };
    static constexpr size_t kSlotSize = 16;
    bool PushSlot(const Slot& slot);
    bool TakeTop(Slot& slot);

    std::unique_ptr<uint8_t[]> buffer_;
    std::unique_ptr<uint64_t[]> origins_; // one per slot, by position from the bottom
    size_t size_ = 0;
    size_t textTop_ = 0; // next copied text goes here; grows upward
    size_t slotTop_ = 0; // offset of the top slot; grows downward from size_
    uint32_t count_ = 0;
    char numberText_[2][32] = {};
    uint32_t numberTextTurn_ = 0;
};

float TextToNumber(const char* text);
// Writes the text form (at most 4 decimals) into destination of the given capacity.
void NumberToText(float value, char* destination, size_t capacity);

// The stack's per-action operations, inline for the interpreter's loop (forced: the loop is
// one large function, where the compiler would otherwise call them).
#if defined(__GNUC__) || defined(__clang__)
#define FLASH_STACK_INLINE inline __attribute__((always_inline))
#define FLASH_STACK_INLINE_LAMBDA __attribute__((always_inline))
#else
#define FLASH_STACK_INLINE inline
#define FLASH_STACK_INLINE_LAMBDA
#endif

FLASH_STACK_INLINE bool FlashValueStack::PushSlot(const Slot& slot)
{
    if (slotTop_ < textTop_ + kSlotSize)
        return false;
    slotTop_ -= kSlotSize;
    std::memcpy(buffer_.get() + slotTop_, &slot, sizeof slot);
    origins_[count_++] = 0;
    return true;
}

FLASH_STACK_INLINE bool FlashValueStack::TakeTop(Slot& slot)
{
    if (count_ == 0)
        return false;
    std::memcpy(&slot, buffer_.get() + slotTop_, sizeof slot);
    slotTop_ += kSlotSize;
    --count_;
    if (slot.type == kFlashSlotText && slot.text) {
        const size_t at = size_t(reinterpret_cast<const uint8_t*>(slot.text) - buffer_.get());
        if (at < textTop_)
            textTop_ = at;
    }
    return true;
}

FLASH_STACK_INLINE uint32_t FlashValueStack::TopType() const
{
    if (count_ == 0)
        return 0;
    Slot slot;
    std::memcpy(&slot, buffer_.get() + slotTop_, sizeof slot);
    return slot.type;
}

FLASH_STACK_INLINE void FlashValueStack::PushNumber(float value)
{
    Slot slot{};
    slot.type = kFlashSlotNumber;
    slot.number = value;
    PushSlot(slot);
}

FLASH_STACK_INLINE void FlashValueStack::Pop()
{
    Slot slot;
    TakeTop(slot);
}

FLASH_STACK_INLINE float FlashValueStack::PopNumber()
{
    Slot slot;
    if (!TakeTop(slot))
        return 0.0f;
    if (slot.type == kFlashSlotNumber)
        return slot.number;
    if (slot.type == kFlashSlotSprite)
        return 0.0f;
    // The truth texts the comparisons push, read as TextToNumber reads every single digit.
    if (slot.text && slot.text[0] >= '0' && slot.text[0] <= '9' && slot.text[1] == 0)
        return float(slot.text[0] - '0');
    return TextToNumber(slot.text);
}

FLASH_STACK_INLINE void FlashValueStack::PushText(const char* text)
{
    size_t n = 0;
    if (text)
        while (n < kFlashCopiedTextMax && text[n])
            ++n;
    if (slotTop_ < textTop_ + n + 1 + kSlotSize)
        return;
    char* stored = reinterpret_cast<char*>(buffer_.get() + textTop_);
    // Short texts, byte by byte: a text popped just now lies at or above this place, so
    // the forward copy reads each byte before it is written over.
    for (size_t i = 0; i < n; ++i)
        stored[i] = text[i];
    stored[n] = 0;
    Slot slot{};
    slot.type = kFlashSlotText;
    slot.text = stored;
    textTop_ += n + 1;
    PushSlot(slot);
}

FLASH_STACK_INLINE void FlashValueStack::PushText(const char* text, uint64_t origin)
{
    const uint32_t before = count_;
    PushText(text);
    if (count_ != before)
        origins_[count_ - 1] = origin;
}

FLASH_STACK_INLINE void FlashValueStack::PushConstantText(const char* text, size_t length, uint64_t origin)
{
    if (slotTop_ < textTop_ + length + 1 + kSlotSize)
        return;
    char* stored = reinterpret_cast<char*>(buffer_.get() + textTop_);
    // The whole constant in one copy when the free space between texts and slots holds it:
    // the bytes past the terminator land in that free space.
    if (slotTop_ - textTop_ >= 32 + kSlotSize) {
        std::memcpy(stored, text, 32);
    } else {
        for (size_t i = 0; i < length; ++i)
            stored[i] = text[i];
        stored[length] = 0;
    }
    Slot slot{};
    slot.type = kFlashSlotText;
    slot.text = stored;
    textTop_ += length + 1;
    PushSlot(slot);
    origins_[count_ - 1] = origin;
}

FLASH_STACK_INLINE void FlashValueStack::PushTruth(bool value)
{
    if (slotTop_ < textTop_ + 2 + kSlotSize)
        return;
    char* stored = reinterpret_cast<char*>(buffer_.get() + textTop_);
    stored[0] = value ? '1' : '0';
    stored[1] = 0;
    Slot slot{};
    slot.type = kFlashSlotText;
    slot.text = stored;
    textTop_ += 2;
    PushSlot(slot);
}
