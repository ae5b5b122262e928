/*
 * Walks a part list by index, stopping on the records a virtual filter accepts. Reset scans from
 * both ends for the first and last match, and the moves rely on those bounds, so it must run again
 * when the list or a filter field changes. Narrower filters build on the broader ones, and the
 * wrapping variants change only what happens at the two ends.
 */
#include "game/avatar/avatar_cursors.h"

#include "game/avatar/avatar_parts.h"

#include <cstring>

namespace {

// Wrapping moves: past the last match back to the first, before the first on to the last.
void CursorWrapNext(AvatarPartCursor& c)
{
    // The base call below is qualified to bypass virtual dispatch; a plain call would come back
    // here and recurse without end. With no match both bounds are -1 and current stays there.
    if (c.current >= c.last)
        c.current = c.first;
    else
        c.AvatarPartCursor::Next();
}

void CursorWrapPrevious(AvatarPartCursor& c)
{
    if (c.current <= c.first)
        c.current = c.last;
    else
        c.AvatarPartCursor::Previous();
}

} // namespace

bool AvatarPartCursor::MatchesAt(int32_t index) const
{
    const AvatarDBEntry* entry = pool->At(index);
    return entry && Matches(*entry);
}

void AvatarPartCursor::Reset()
{
    first = last = -1;
    for (int32_t i = 0; i < pool->Count(); ++i)
        if (MatchesAt(i)) {
            first = i;
            break;
        }
    for (int32_t i = pool->Count() - 1; i >= 0; --i)
        if (MatchesAt(i)) {
            last = i;
            break;
        }
    current = first;
}

void AvatarPartCursor::Next()
{
    // From last itself this gives last + 1, which ends a walk that does not wrap.
    if (current + 1 >= last) {
        ++current;
        return;
    }
    // With matches at 2, 5 and 9, a step from 2 lands on 5; from 5 it tests 6 to 8 and stops at 9
    // untested, since last is known to match.
    int32_t i = current + 1;
    while (i < last && !MatchesAt(i))
        ++i;
    current = i;
}

void AvatarPartCursor::Previous()
{
    for (int32_t i = current - 1; i >= first && i >= 0; --i)
        if (MatchesAt(i)) {
            current = i;
            return;
        }
}

bool AvatarPartCursor::Seek(uint16_t id)
{
    if (pool->Count() == 0 || first < 0)
        return false;
    current = first;
    while (!IsAtEnd()) {
        const AvatarDBEntry* entry = Current();
        if (entry && entry->id == id)
            return true;
        const int32_t before = current;
        Advance();
        // A wrapping cursor comes round again: once past every match, it has none of the id.
        if (current <= before)
            return false;
    }
    return false;
}

AvatarDBEntry* AvatarPartCursor::Current() const
{
    return pool->At(current);
}

bool AvatarGenderCursor::Matches(const AvatarDBEntry& entry) const
{
    return entry.gender == gender;
}

void AvatarWrappingGenderCursor::Next()
{
    CursorWrapNext(*this);
}

void AvatarWrappingGenderCursor::Previous()
{
    CursorWrapPrevious(*this);
}

bool AvatarClotheCursor::Matches(const AvatarDBEntry& entry) const
{
    // Rejects other kinds of part, so the derived filters can use a static cast once this has
    // passed.
    const auto* clothe = dynamic_cast<const AvatarClothePart*>(&entry);
    if (!clothe || clothe->gender != gender || clothe->slot != slot)
        return false;
    return vehicle == AvatarClothePart::kVehicleBoth || vehicle == clothe->vehicle ||
           clothe->vehicle == AvatarClothePart::kVehicleBoth;
}

void AvatarWrappingClotheCursor::Next()
{
    CursorWrapNext(*this);
}

void AvatarWrappingClotheCursor::Previous()
{
    CursorWrapPrevious(*this);
}

bool AvatarBrandClotheCursor::Matches(const AvatarDBEntry& entry) const
{
    if (!AvatarClotheCursor::Matches(entry))
        return false;
    const char* name = static_cast<const AvatarClothePart&>(entry).GetBrandName();
    // A null brand on either side matches nothing.
    return name && brand && std::strcmp(name, brand) == 0;
}

bool AvatarOwnedClotheCursor::Matches(const AvatarDBEntry& entry) const
{
    return AvatarClotheCursor::Matches(entry) && static_cast<const AvatarClothePart&>(entry).IsAnyColourOwned();
}
