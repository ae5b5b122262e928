/*
 * Gives each record id its handler row: GetTagHandlers reads the id and TagsRow picks a static
 * row. Execute handlers run against the active resource's current sprite: they move its tag
 * cursor, then define a character, queue actions or change the display list. Load and Unload
 * handlers take only the record and leave the cursor alone. With no active resource or no current
 * sprite the handlers skip that part of their work, and Execute still returns true.
 */
#include "flash/implementation/flash_tags.h"

#include "core/logger.h"
#include "flash/implementation/flash_draw.h"
#include "flash/implementation/flash_image.h"
#include "flash/implementation/flash_resource.h"
#include "flash/implementation/flash_sprite.h"

#include <cstring>

namespace {

FlashSprite* TagsCurrentSprite()
{
    return gpActiveFlashResource ? gpActiveFlashResource->currentTarget : nullptr;
}

// Moves the current sprite's cursor to the record after this one (none after a size of 0).
FlashSprite* TagsStepCursor(uint8_t* record)
{
    // A size of 0 makes the cursor null instead of pointing it at the same record again. The
    // sprite is returned so that a handler can go on with it, null when there is none.
    FlashSprite* sprite = TagsCurrentSprite();
    if (sprite) {
        const uint32_t size = flashimage::TagSize(record);
        sprite->tagCursor = size ? record + size : nullptr;
    }
    return sprite;
}

// For records with no effect on the timeline: the cursor still has to move, because the caller
// relies on the handler for that.
bool TagsSkip(uint8_t* record)
{
    TagsStepCursor(record);
    return true;
}

// Enters the record's own address under the id, so later lookups reach the record in place.
void TagsDefineAt(uint8_t* record, uint32_t id)
{
    if (gpActiveFlashResource)
        gpActiveFlashResource->Define(id, record);
}

bool TagsDefine(uint8_t* record)
{
    // The cursor moves first, so it is already past this record when the definition is entered.
    TagsStepCursor(record);
    TagsDefineAt(record, flashimage::Record(record).U32(8));
    return true;
}

bool TagsDefineFont(uint8_t* record)
{
    TagsStepCursor(record);
    const int16_t id = flashimage::Record(record).I16(8);
    // Every negative id becomes the one key 0xFFFFFFFF: -1 and -5 both end up there, while 12
    // stays 12. A plain widening cast would give -5 a key of its own.
    TagsDefineAt(record, id < 0 ? 0xFFFFFFFFu : uint32_t(id));
    return true;
}

bool TagsDefineEditText(uint8_t* record)
{
    TagsStepCursor(record);
    // The id is read as 16 bits here, unlike the 32 bits TagsDefine reads at the same offset, so
    // bytes 10 and 11 stay out of it.
    TagsDefineAt(record, flashimage::Record(record).U16(8));
    return true;
}

bool TagsDefineSprite(uint8_t* record)
{
    // Does not use TagsStepCursor, since the next record of the parent is found by the distance
    // stored at offset 16, counted from the start of this record: 400 there puts the cursor at
    // record + 400.
    FlashSprite* sprite = TagsCurrentSprite();
    TagsDefineAt(record, flashimage::Record(record).U32(8));
    // The parent's timeline resumes after the sprite's own records.
    if (sprite)
        sprite->tagCursor = record + flashimage::LoadU32(record + 16);
    return true;
}

bool TagsBackground(uint8_t* record)
{
    TagsStepCursor(record);
    if (gpActiveFlashResource)
        gpActiveFlashResource->backgroundColor = flashimage::Record(record).U32(8);
    return true;
}

bool TagsAction(uint8_t* record)
{
    // The action bytes follow the 8-byte header, so a record of size 20 queues 12 bytes from
    // record + 8. The list points into the record; nothing is copied here.
    FlashSprite* sprite = TagsStepCursor(record);
    if (sprite) {
        const flashimage::Record r(record);
        FlashActionList list;
        list.data = record + 8;
        list.size = r.size - 8;
        sprite->QueueActions(list);
    }
    return true;
}

bool TagsPlace(uint8_t* record)
{
    // Place reports whether the child count has to grow; a false result leaves it as it was.
    FlashSprite* sprite = TagsStepCursor(record);
    if (sprite && sprite->displayList.Place(record))
        ++sprite->childCount;
    return true;
}

bool TagsRemove(uint8_t* record)
{
    FlashSprite* sprite = TagsStepCursor(record);
    if (sprite) {
        sprite->displayList.Remove(flashimage::Record(record).U16(8));
        --sprite->childCount;
    }
    return true;
}

// Rows carry these instead of null pointers, so a caller can call Draw, Load and Unload on a row
// without testing them.
void TagsDrawNothing(const uint8_t*, const FlashTransform&, bool, FlashSprite*) {}
void TagsLoadNothing(uint8_t*) {}

// Zeroes bytes 12 to 19 of the record, and only when Has accepts that range. It serves as the
// sound row's Unload and as the first half of its Load.
void TagsClearSoundSlot(uint8_t* record)
{
    if (flashimage::Record(record).Has(12, 8))
        std::memset(record + 12, 0, 8);
}

// The Load counterpart of TagsDefine: the id is known as soon as the record is loaded, before the
// timeline reaches it, and no cursor moves.
void TagsRegister(uint8_t* record)
{
    TagsDefineAt(record, flashimage::Record(record).U32(8));
}

void TagsLoadSound(uint8_t* record)
{
    // The slot is emptied before the record is registered, so a lookup by id does not meet the old
    // contents.
    TagsClearSoundSlot(record);
    TagsRegister(record);
}

void TagsLoadEditText(uint8_t* record)
{
    if (flashimage::Record(record).Has(47, 1))
        record[47] = 0;
}

// GetKind is a plain function pointer and cannot hold a number, so each constant gets its own
// small function.
template <uint32_t Kind>
uint32_t TagsKind()
{
    return Kind;
}

// An id outside the switch is stepped over and reports 999, so an unknown record does not stop the
// timeline.
constexpr FlashTagHandlers kTagsDefaultRow = {TagsSkip, TagsDrawNothing, TagsLoadNothing, TagsLoadNothing,
                                              TagsKind<kFlashKindUnknown>};

// The rows are static, so the returned pointer stays valid and is never null. A new tag id needs
// both a row and a case; without the case it falls to the default row.
const FlashTagHandlers* TagsRow(uint32_t id)
{
    static const FlashTagHandlers end = {FlashTimelineHandlers::End, TagsDrawNothing, TagsLoadNothing, TagsLoadNothing, TagsKind<0>};
    static const FlashTagHandlers showFrame = {FlashTimelineHandlers::ShowFrame, TagsDrawNothing, TagsLoadNothing,
                                               TagsLoadNothing, TagsKind<1>};
    static const FlashTagHandlers shape = {TagsDefine, FlashDrawShape, TagsLoadNothing, TagsLoadNothing, TagsKind<2>};
    static const FlashTagHandlers button = {TagsDefine, TagsDrawNothing, TagsLoadNothing, TagsLoadNothing, TagsKind<7>};
    static const FlashTagHandlers background = {TagsBackground, TagsDrawNothing, TagsLoadNothing, TagsLoadNothing, TagsKind<9>};
    static const FlashTagHandlers font = {TagsDefineFont, TagsDrawNothing, TagsLoadNothing, TagsLoadNothing, TagsKind<10>};
    static const FlashTagHandlers text = {TagsDefine, FlashDrawText, TagsLoadNothing, TagsLoadNothing, TagsKind<11>};
    static const FlashTagHandlers action = {TagsAction, TagsDrawNothing, TagsLoadNothing, TagsLoadNothing, TagsKind<12>};
    static const FlashTagHandlers sound = {TagsDefine, TagsDrawNothing, TagsLoadSound, TagsClearSoundSlot, TagsKind<14>};
    static const FlashTagHandlers startSound = {TagsSkip, TagsDrawNothing, TagsLoadNothing, TagsLoadNothing, TagsKind<15>};
    static const FlashTagHandlers bitmap = {TagsDefine, TagsDrawNothing, TagsRegister, TagsLoadNothing, TagsKind<20>};
    static const FlashTagHandlers place = {TagsPlace, TagsDrawNothing, TagsLoadNothing, TagsLoadNothing, TagsKind<26>};
    static const FlashTagHandlers remove = {TagsRemove, TagsDrawNothing, TagsLoadNothing, TagsLoadNothing,
                                            TagsKind<kFlashKindRemove>};
    static const FlashTagHandlers editText = {TagsDefineEditText, FlashDrawEditTextHandler, TagsLoadEditText, TagsLoadNothing,
                                              TagsKind<37>};
    static const FlashTagHandlers sprite = {TagsDefineSprite, TagsDrawNothing, TagsLoadNothing, TagsLoadNothing, TagsKind<39>};
    static const FlashTagHandlers label = {TagsSkip, TagsDrawNothing, TagsLoadNothing, TagsLoadNothing, TagsKind<43>};
    static const FlashTagHandlers morph = {TagsDefine, TagsDrawNothing, TagsLoadNothing, TagsLoadNothing, TagsKind<46>};
    static const FlashTagHandlers material = {TagsDefine, TagsDrawNothing, TagsRegister, TagsLoadNothing, TagsKind<64>};
    switch (id) {
    case flashimage::kTagEnd: return &end;
    case flashimage::kTagShowFrame: return &showFrame;
    case flashimage::kTagShape: return &shape;
    case flashimage::kTagButton: return &button;
    case flashimage::kTagBackground: return &background;
    case flashimage::kTagFont: return &font;
    case flashimage::kTagText: return &text;
    case flashimage::kTagAction: return &action;
    case flashimage::kTagSound: return &sound;
    case flashimage::kTagStartSound: return &startSound;
    case flashimage::kTagBitmap: return &bitmap;
    case flashimage::kTagPlace: return &place;
    case flashimage::kTagRemove: return &remove;
    case flashimage::kTagEditText: return &editText;
    case flashimage::kTagSprite: return &sprite;
    case flashimage::kTagFrameLabel: return &label;
    case flashimage::kTagMorphShape: return &morph;
    case flashimage::kTagMaterial: return &material;
    default: return &kTagsDefaultRow;
    }
}

} // namespace

const FlashTagHandlers& GetTagHandlers(const uint8_t* record)
{
    return *TagsRow(flashimage::TagId(record));
}

uint32_t FlashCharacterKind(const uint8_t* record)
{
    // A result of 0 is not proof of a null record: the row for the end tag reports 0 too.
    return record ? GetTagHandlers(record).GetKind() : 0;
}
