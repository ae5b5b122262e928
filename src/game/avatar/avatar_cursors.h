#pragma once
// Cursors over a part list that stop only on the records matching their filter: a gender; a
// gender, slot and vehicle; a brand; owned clothes. The dressing and shop screens step
// through the choices with them. Call Reset before walking.

#include <cstdint>

class AvatarDBEntry;
class PartPool;

class AvatarPartCursor {
public:
    explicit AvatarPartCursor(const PartPool& list) : pool(&list) {}
    virtual ~AvatarPartCursor() = default;

    // Filtering cursors: past the last match. Wrapping cursors never end.
    virtual bool IsAtEnd() const { return current > last; }
    virtual void Step() { ++current; }
    virtual bool Matches(const AvatarDBEntry& entry) const = 0;
    // The next match after the current one, not beyond the last; on or next to the last,
    // simply one further.
    virtual void Next();
    // The nearest match before the current one, not below the first; unchanged when none.
    virtual void Previous();

    // First and last match, the current one the first.
    void Reset();
    // Moves to the matching record of that id; false when the list is empty, nothing
    // matches or no match has the id.
    bool Seek(uint16_t id);
    // The record at the current index; null outside the list.
    AvatarDBEntry* Current() const;

    int32_t current = 0;
    const PartPool* pool;
    int32_t first = -1;
    int32_t last = -1;

protected:
    bool MatchesAt(int32_t index) const;
    // How Seek moves on.
    virtual void Advance() { Next(); }
};

class AvatarGenericCursor : public AvatarPartCursor {
public:
    using AvatarPartCursor::AvatarPartCursor;
    bool IsAtEnd() const override { return current < 0 || current > last; }
    bool Matches(const AvatarDBEntry&) const override { return true; }

protected:
    void Advance() override { Step(); }
};

class AvatarGenderCursor : public AvatarPartCursor {
public:
    AvatarGenderCursor(const PartPool& list, int32_t gender) : AvatarPartCursor(list), gender(gender) {}
    bool Matches(const AvatarDBEntry& entry) const override;

    int32_t gender;
};

class AvatarWrappingGenderCursor : public AvatarGenderCursor {
public:
    using AvatarGenderCursor::AvatarGenderCursor;
    bool IsAtEnd() const override { return false; }
    void Next() override;
    void Previous() override;
};

class AvatarClotheCursor : public AvatarPartCursor {
public:
    AvatarClotheCursor(const PartPool& list, int32_t gender, int32_t slot, int32_t vehicle)
        : AvatarPartCursor(list), gender(gender), slot(slot), vehicle(vehicle)
    {
    }
    // Gender and slot equal; vehicle 2 (either) on either side, or the same vehicle.
    bool Matches(const AvatarDBEntry& entry) const override;

    int32_t gender;
    int32_t slot;
    int32_t vehicle;
};

class AvatarWrappingClotheCursor : public AvatarClotheCursor {
public:
    using AvatarClotheCursor::AvatarClotheCursor;
    bool IsAtEnd() const override { return false; }
    void Next() override;
    void Previous() override;
};

class AvatarBrandClotheCursor : public AvatarClotheCursor {
public:
    AvatarBrandClotheCursor(const PartPool& list, int32_t gender, int32_t slot, int32_t vehicle, const char* brand)
        : AvatarClotheCursor(list, gender, slot, vehicle), brand(brand)
    {
    }
    // As the clothe cursor, and the brand name equal (case-sensitive).
    bool Matches(const AvatarDBEntry& entry) const override;

    const char* brand;
};

class AvatarOwnedClotheCursor : public AvatarClotheCursor {
public:
    using AvatarClotheCursor::AvatarClotheCursor;
    // As the clothe cursor, and some colour of it owned.
    bool Matches(const AvatarDBEntry& entry) const override;
};
