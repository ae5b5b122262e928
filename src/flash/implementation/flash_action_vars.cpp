/*
 * Keeps one movie's script variables in a fixed hash table and its operands in a fixed value
 * stack, and converts between numbers and texts for both. Colliding variables are chained by index
 * inside the same array, and a chain starts in the bucket its names hash to; lookup, insertion and
 * removal all rely on that. Setters go through Prepare, which finds or links an entry, and then
 * store a typed value in it. PushEntry carries a value from the table to the stack. Init must run
 * before either block can hold anything, and layout_ changes when entries may have moved, so that
 * kept indexes can be recognised as stale.
 */
#include "flash/implementation/flash_action_vars.h"

#include "core/logger.h"
#include "flash/implementation/flash_resource.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

char VarsFoldCase(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 32) : c;
}

// Names compare without regard to ASCII case over their first kFlashVarNameMax bytes.
bool VarsNameEquals(const char* a, const char* b)
{
    // Hash reads the same 31 bytes and also ignores letter case, so two names that are equal here
    // reach the same bucket for one instance.
    for (size_t i = 0; i < kFlashVarNameMax; ++i) {
        if (VarsFoldCase(a[i]) != VarsFoldCase(b[i]))
            return false;
        if (a[i] == 0)
            return true;
    }
    return true;
}

size_t VarsBoundedLength(const char* text, size_t max)
{
    size_t n = 0;
    while (n < max && text[n])
        ++n;
    return n;
}

// The output needs max + 1 bytes, because the terminator is written after the cut text.
void VarsCopyCut(char* out, const char* text, size_t max)
{
    const size_t n = VarsBoundedLength(text, max);
    std::memcpy(out, text, n);
    out[n] = 0;
}

// Here capacity includes the terminator, unlike max in VarsCopyCut. A null text gives the empty
// text.
void VarsCopyInto(char* destination, size_t capacity, const char* text)
{
    if (!destination || capacity == 0)
        return;
    const size_t n = text ? VarsBoundedLength(text, capacity - 1) : 0;
    if (n)
        std::memcpy(destination, text, n);
    destination[n] = 0;
}

} // namespace

void FlashActionVars::Init()
{
    ASSERT(gpActiveFlashResource != nullptr);
    capacity_ = gpActiveFlashResource ? gpActiveFlashResource->getFlashConfig().numActionVar : 64;
    // Hash divides by the capacity, so at least one entry must exist.
    if (capacity_ < 1)
        capacity_ = 1;
    entries_.reset(new FlashActionVar[size_t(capacity_)]);
    count_ = 0;
    // The counter carries on across Init and Release instead of restarting, so an index kept from
    // an earlier table does not match the new layout.
    ++layout_;
}

void FlashActionVars::Release()
{
    entries_.reset();
    // With capacity 0, Find and FindOrAdd return null before they touch the freed array.
    capacity_ = 0;
    count_ = 0;
    ++layout_;
}

// Sums the name as little-endian 4-byte words on top of the instance, then reduces the sum to a
// bucket. For "ab", instance 0 and 64 entries, the word 0x6261 is masked to 0x4241, which is
// 16961, and 16961 % 64 gives bucket 1. An empty name lands in bucket 0 for every instance.
uint32_t FlashActionVars::Hash(const char* name, uint32_t instance) const
{
    if (!name || !name[0] || capacity_ < 1)
        return 0;
    const size_t length = VarsBoundedLength(name, kFlashVarNameMax);
    uint32_t sum = instance;
    uint32_t previous = 0;
    size_t i = 0;
    // The 0xDF mask clears bit 0x20 of each byte, which makes 'a' and 'A' equal. It also merges
    // some characters that are not letters, but that only lengthens a chain, since VarsNameEquals
    // makes the decision.
    for (; i + 4 <= length; i += 4) {
        previous = (uint32_t(uint8_t(name[i])) | (uint32_t(uint8_t(name[i + 1])) << 8) |
                    (uint32_t(uint8_t(name[i + 2])) << 16) | (uint32_t(uint8_t(name[i + 3])) << 24)) &
                   0xDFDFDFDFu;
        sum += previous;
    }
    // The 1 to 3 remaining bytes replace the low bytes of the previous word, and its upper bytes
    // count again. For "score" the first word is SCOR after masking and the second is ECOR.
    if (i < length) {
        uint32_t word = previous;
        for (size_t k = 0; i + k < length; ++k)
            word = (word & ~(0xFFu << (8 * k))) | (uint32_t(uint8_t(name[i + k])) << (8 * k));
        sum += word & 0xDFDFDFDFu;
    }
    return sum % uint32_t(capacity_);
}

FlashActionVar* FlashActionVars::Find(const char* name, uint32_t instance)
{
    if (!name || capacity_ < 1)
        return nullptr;
    int32_t at = int32_t(Hash(name, instance));
    // The step limit ends the walk even if the links form a loop. The bucket may hold an entry of
    // another chain; its names simply fail to match.
    for (int32_t steps = 0; at >= 0 && steps < capacity_; ++steps) {
        FlashActionVar& e = entries_[at];
        // A free bucket means that no variable hashes here, so removal must never leave a hole at
        // the head of a chain that still has followers.
        if (e.type == kFlashVarFree)
            return nullptr;
        if (e.instance == instance && VarsNameEquals(e.name, name))
            return &e;
        at = e.next;
    }
    return nullptr;
}

int32_t FlashActionVars::FirstFree() const
{
    for (int32_t i = 0; i < capacity_; ++i)
        if (entries_[i].type == kFlashVarFree)
            return i;
    return -1;
}

void FlashActionVars::Clear(FlashActionVar& entry)
{
    entry = FlashActionVar{};
}

// Returns the matching entry or a place for a new one, which is still free and has no name yet.
// Pointers and indexes obtained earlier may name another variable afterwards, because an entry can
// be moved to make room.
FlashActionVar* FlashActionVars::FindOrAdd(const char* name, uint32_t instance)
{
    if (!name || capacity_ < 1)
        return nullptr;
    const int32_t bucket = int32_t(Hash(name, instance));
    FlashActionVar& head = entries_[bucket];
    if (head.type == kFlashVarFree) {
        ++layout_;
        return &head;
    }
    // The occupant's own hash tells whether it heads this bucket's chain or is an overflow entry
    // of another one. In the second case this bucket has no chain yet, so there is nothing to
    // search.
    const int32_t headBucket = int32_t(Hash(head.name, head.instance));
    if (headBucket == bucket) {
        int32_t at = bucket;
        int32_t last = bucket;
        for (int32_t steps = 0; at >= 0 && steps < capacity_; ++steps) {
            FlashActionVar& e = entries_[at];
            if (e.instance == instance && VarsNameEquals(e.name, name))
                return &e;
            last = at;
            at = e.next;
        }
        const int32_t freeIndex = FirstFree();
        if (freeIndex < 0) {
            LOG_ERROR("Not enough elements in the variables array, set 'numActionVar' to a higher value.\n");
            return nullptr;
        }
        // The place is linked before it is filled. It still counts as free, so the caller must
        // give it a type before the next insertion, or FirstFree could hand it out again.
        entries_[last].next = freeIndex;
        ++layout_;
        return &entries_[freeIndex];
    }
    // The entry overflowed here from another bucket: move it away so that this bucket's
    // chain can start in its own place.
    const int32_t freeIndex = FirstFree();
    if (freeIndex < 0) {
        LOG_ERROR("Not enough elements in the variables array, set 'numActionVar' to a higher value.\n");
        return nullptr;
    }
    // Finds the entry that links to the occupant so the link can follow the move. If 3 links to 7
    // and place 0 is free, the contents of 7 go to 0, 3 then links to 0, and 0 keeps the old next
    // of 7.
    int32_t predecessor = headBucket;
    for (int32_t steps = 0; predecessor >= 0 && entries_[predecessor].next != bucket && steps < capacity_; ++steps)
        predecessor = entries_[predecessor].next;
    entries_[freeIndex] = head;
    if (predecessor >= 0 && entries_[predecessor].next == bucket)
        entries_[predecessor].next = freeIndex;
    Clear(head);
    ++layout_;
    return &head;
}

FlashActionVar* FlashActionVars::Prepare(const char* name, uint32_t instance)
{
    FlashActionVar* e = FindOrAdd(name, instance);
    // A free type marks a new entry. The type is left for the caller to set, and until then a
    // second Prepare of the same name would count it twice.
    if (e && e->type == kFlashVarFree) {
        VarsCopyCut(e->name, name, kFlashVarNameMax);
        e->instance = instance;
        e->next = -1;
        ++count_;
    }
    return e;
}

void FlashActionVars::StoreFloat(FlashActionVar& entry, float value)
{
    entry.type = kFlashVarNumber;
    entry.value.number = value;
}

// Only the pointer is kept, so the text must outlive its use by this entry and by stack slots
// pushed from it.
void FlashActionVars::StoreStringRef(FlashActionVar& entry, const char* text)
{
    entry.type = kFlashVarTextRef;
    entry.value.textRef = text;
}

void FlashActionVars::StoreString(FlashActionVar& entry, const char* text)
{
    char copy[32];
    VarsCopyCut(copy, text, kFlashCopiedTextMax); // the text may be the entry's own
    entry.type = kFlashVarText;
    std::memcpy(entry.value.text, copy, sizeof copy);
}

void FlashActionVars::SetFloat(float value, uint32_t instance, const char* name)
{
    if (!name)
        return;
    if (FlashActionVar* e = Prepare(name, instance))
        StoreFloat(*e, value);
}

void FlashActionVars::SetStringRef(const char* text, uint32_t instance, const char* name)
{
    if (!name || !text)
        return;
    if (FlashActionVar* e = Prepare(name, instance))
        StoreStringRef(*e, text);
}

void FlashActionVars::SetString(const char* text, uint32_t instance, const char* name)
{
    if (!name || !text)
        return;
    if (FlashActionVar* e = Prepare(name, instance))
        StoreString(*e, text);
}

// The buffer is not copied; a later read sees what the game has written there by then.
void FlashActionVars::SetBuffer(char* buffer, size_t capacity, uint32_t instance, const char* name)
{
    if (!name || !buffer || capacity == 0)
        return;
    if (FlashActionVar* e = Prepare(name, instance)) {
        e->type = kFlashVarBuffer;
        e->value.buffer = buffer;
        e->bufferCapacity = capacity;
    }
}

bool FlashActionVars::GetText(char* destination, size_t capacity, uint32_t instance, const char* name)
{
    FlashActionVar* e = Find(name, instance);
    if (!e) {
        VarsCopyInto(destination, capacity, "");
        return false;
    }
    switch (e->type) {
    case kFlashVarTextRef:
        VarsCopyInto(destination, capacity, e->value.textRef);
        break;
    case kFlashVarBuffer:
        // The smaller capacity bounds the read as well as the write, so a buffer without a
        // terminator is not read past its end.
        VarsCopyInto(destination, capacity < e->bufferCapacity ? capacity : e->bufferCapacity, e->value.buffer);
        break;
    case kFlashVarText:
        VarsCopyInto(destination, capacity, e->value.text);
        break;
    case kFlashVarNumber:
        NumberToText(e->value.number, destination, capacity);
        break;
    default:
        VarsCopyInto(destination, capacity, "");
        break;
    }
    return true;
}

// A missing variable pushes nothing, so a caller that needs an operand must push one itself when
// this gives false.
bool FlashActionVars::PushValue(FlashValueStack& stack, const char* name, uint32_t instance)
{
    FlashActionVar* e = Find(name, instance);
    if (!e)
        return false;
    PushEntry(stack, *e);
    return true;
}

void FlashActionVars::PushEntry(FlashValueStack& stack, const FlashActionVar& entry)
{
    switch (entry.type) {
    case kFlashVarTextRef:
        stack.PushTextRef(entry.value.textRef);
        break;
    case kFlashVarBuffer:
        stack.PushTextRef(entry.value.buffer);
        break;
    case kFlashVarText:
        // The entry's own text is copied to the stack, since a later store would overwrite it in
        // place. The two reference kinds above push just the pointer.
        stack.PushText(entry.value.text);
        break;
    default:
        stack.PushNumber(entry.value.number);
        break;
    }
}

void FlashActionVars::RemoveInstance(uint32_t instance)
{
    ++layout_;
    for (int32_t i = 0; i < capacity_; ++i) {
        // The same place is tested again after each shift, because it then holds the next variable
        // of the chain, which may match too.
        for (int32_t guard = 0; guard <= capacity_; ++guard) {
            FlashActionVar& e = entries_[i];
            const bool match = e.type != kFlashVarFree && (instance == 0 ? e.instance != 0 : e.instance == instance);
            if (!match)
                break;
            // An entry with followers cannot just be cleared, as lookup would lose the rest of the
            // chain. With 2 -> 5 -> 9, removing 2 copies 5 into 2 and 9 into 5, clears 9 and
            // leaves 2 -> 5.
            if (e.next >= 0) {
                // Shift the rest of the chain one place towards its head.
                int32_t predecessor = i;
                int32_t at = e.next;
                for (int32_t steps = 0; steps < capacity_; ++steps) {
                    FlashActionVar& dst = entries_[predecessor];
                    const FlashActionVar& src = entries_[at];
                    // Contents move but links stay with their places, so the chain keeps its order
                    // of indexes and only its last place is dropped.
                    const int32_t keepNext = dst.next;
                    dst = src;
                    dst.next = keepNext;
                    if (src.next < 0)
                        break;
                    predecessor = at;
                    at = src.next;
                }
                Clear(entries_[at]);
                entries_[predecessor].next = -1;
                --count_;
                continue; // this place now holds the following variable
            }
            const int32_t bucket = int32_t(Hash(e.name, e.instance));
            // The last entry of a chain, when it is not in its own bucket, has a predecessor whose
            // link must end there; otherwise it would point to a free place that another chain may
            // take.
            if (bucket != i) {
                int32_t at = bucket;
                for (int32_t steps = 0; at >= 0 && steps < capacity_; ++steps) {
                    if (entries_[at].next == i) {
                        entries_[at].next = -1;
                        break;
                    }
                    at = entries_[at].next;
                }
            }
            Clear(e);
            --count_;
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------

void FlashValueStack::Init()
{
    ASSERT(gpActiveFlashResource != nullptr);
    const int32_t stackSize = gpActiveFlashResource ? gpActiveFlashResource->getFlashConfig().StackSize : 2048;
    // Copied texts grow up from the start of this block and 16-byte slots grow down from its end.
    // A configured 2048 gives 4096 bytes, room for 256 slots when no text is copied, and 257
    // origins.
    size_ = stackSize > 0 ? size_t(stackSize) * 2 : 0;
    buffer_.reset(new uint8_t[size_ ? size_ : 1]());
    origins_.reset(new uint64_t[size_ / kSlotSize + 1]());
    Reset();
}

void FlashValueStack::Release()
{
    buffer_.reset();
    origins_.reset();
    size_ = 0;
    Reset();
}

void FlashValueStack::Reset()
{
    textTop_ = 0;
    // The slot area is empty when its top is at the end of the block. After Release that end is 0,
    // so pushes find no room and are dropped.
    slotTop_ = size_;
    count_ = 0;
}

void FlashValueStack::PushSprite(FlashSprite* sprite)
{
    Slot slot{};
    slot.type = kFlashSlotSprite;
    slot.sprite = sprite;
    PushSlot(slot);
}

void FlashValueStack::PushTextRef(const char* text)
{
    Slot slot{};
    slot.type = kFlashSlotTextRef;
    slot.text = text ? text : "";
    PushSlot(slot);
}

void FlashValueStack::ForgetOrigins()
{
    // Release frees the array, so there may be nothing to clear.
    if (origins_)
        std::memset(origins_.get(), 0, sizeof(uint64_t) * (size_ / kSlotSize + 1));
}

const char* FlashValueStack::PopText()
{
    Slot slot;
    if (!TakeTop(slot))
        return "";
    if (slot.type == kFlashSlotNumber) {
        // Two buffers take turns, so the texts of two numbers popped in a row can be used
        // together; a third overwrites the first.
        char* out = numberText_[numberTextTurn_++ & 1];
        NumberToText(slot.number, out, sizeof numberText_[0]);
        return out;
    }
    if (slot.type == kFlashSlotSprite)
        return "";
    return slot.text ? slot.text : "";
}

FlashSprite* FlashValueStack::PopSprite()
{
    Slot slot;
    if (!TakeTop(slot))
        return nullptr;
    // The top slot is consumed even when it holds no sprite.
    return slot.type == kFlashSlotSprite ? slot.sprite : nullptr;
}

// ---------------------------------------------------------------------------------------

float TextToNumber(const char* text)
{
    if (!text)
        return 0.0f;
    // The truth texts and other single digits, as the loop below reads them.
    if (text[0] >= '0' && text[0] <= '9' && text[1] == 0)
        return float(text[0] - '0');
    // An 'e' anywhere makes the whole text 0, so "1e3" gives 0 and not 1.
    if (std::strchr(text, 'e'))
        return 0.0f;
    const char* p = text;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    float value = 0.0f;
    // Reading stops at the first character that is not a digit: "12px" gives 12, and a text
    // without leading digits gives 0.
    while (*p >= '0' && *p <= '9')
        value = value * 10.0f + float(*p++ - '0');
    if (*p == '.' && p[1] >= '0') {
        ++p;
        float factor = 0.1f;
        // Each digit weighs a tenth of the one before: "-2.5" reads 2, adds 5 * 0.1 and is negated
        // at the end.
        while (*p >= '0' && *p <= '9') {
            value += float(*p++ - '0') * factor;
            factor *= 0.1f;
        }
    }
    return negative ? -value : value;
}

void NumberToText(float value, char* destination, size_t capacity)
{
    if (!destination || capacity == 0)
        return;
    char text[64];
    size_t n = 0;
    if (std::isnan(value)) {
        std::snprintf(destination, capacity, "%s", "nan");
        return;
    }
    if (value < 0.0f) {
        text[n++] = '-';
        value = -value;
    }
    double integral = std::trunc(double(value));
    double fraction = double(value) - integral;
    // Fractions from 0.999 up go to the next integer, so 2.9996 becomes "3". This also keeps
    // digits below 10000; a fifth digit would be cut off below and turn 0.99996 into "0.1".
    if (fraction + 0.001 >= 1.0) {
        integral += 1.0;
        fraction = 0.0;
    }
    // The limit keeps the conversion to int32_t in range.
    if (integral < 2147483648.0) {
        n += size_t(std::snprintf(text + n, sizeof text - n, "%d", int32_t(integral)));
        const int32_t digits = int32_t(fraction * 10000.0 + 0.5);
        if (digits > 0) {
            // Zero padding keeps the decimal place and trailing zeros are dropped: 2.05 gives
            // digits 500, then "0500", then "05", and the result is "2.05".
            char four[16];
            std::snprintf(four, sizeof four, "%04d", digits);
            size_t used = 4;
            while (used > 0 && four[used - 1] == '0')
                --used;
            text[n++] = '.';
            std::memcpy(text + n, four, used);
            n += used;
            text[n] = 0;
        }
    } else {
        // Beyond the 32-bit range only the integral digits carry meaning.
        std::snprintf(text + n, sizeof text - n, "%.0f", integral);
    }
    std::snprintf(destination, capacity, "%s", text);
}
