/*
 * Reads, resolves and copies three kinds of extra challenge. Each ReadSerialized runs the base
 * first and stops if the cursor has failed, then takes its fields in stored order. Where there is
 * a destination, it is kept as a 64-bit key that ResolveReferences turns into an entity pointer.
 * Copies take over texts, keys and resolved pointers as they are, so they share what these point
 * to.
 */
#include "game/scenaric/entity/entity_challenges.h"

#include "core/record_cursor.h"
#include "game/scenaric/entity/serialized_entities.h"
#include "game/scenaric/gs_scenaric.h"

#include <cmath>
#include <cstring>

// ---- the convoy

void EntityConvoy::ReadSerialized(RecordCursor& cursor)
{
    EntityExtraChallenge::ReadSerialized(cursor);
    if (cursor.Failed())
        return;
    convoyWord = cursor.ReadU32();
    challengeText = ReadRecordString(cursor);
    for (uint32_t& w : convoyWords)
        w = cursor.ReadU32();
    // After a failed read the second configuration is left untouched.
    if (!cursor.Failed())
        ReadAvatarConfiguration(cursor, secondConfiguration);
    // Replaces whatever the base read left in challengeWord, so this must come after the base
    // call.
    challengeWord = 0;
}

void EntityConvoy::CopyTo(Entity& copy) const
{
    EntityExtraChallenge::CopyTo(copy);
    auto* c = dynamic_cast<EntityConvoy*>(&copy);
    if (!c)
        return;
    c->challengeText = challengeText;
    c->convoyWord = convoyWord;
    // The member is a true array, so sizeof covers all seven words, 28 bytes.
    std::memcpy(c->convoyWords, convoyWords, sizeof convoyWords);
    c->secondConfiguration = secondConfiguration;
}

// ---- the shopping girl

void EntityShoppingGirl::ReadSerialized(RecordCursor& cursor)
{
    EntityExtraChallenge::ReadSerialized(cursor);
    if (cursor.Failed())
        return;
    kindWord = cursor.ReadU32();
    challengeText = ReadRecordString(cursor);
    shoppingWord = cursor.ReadU32();
    ReadVehicleCondition(cursor, conditionKind, conditionValue, conditionText);
    destinationKey = cursor.ReadU64();
}

void EntityShoppingGirl::ResolveReferences(ScenaricBank* bank, uint32_t count)
{
    EntityExtraChallenge::ResolveReferences(bank, count);
    // The resolver writes its result over the slot, so it gets a local copy and destinationKey
    // stays intact for copies and later resolves.
    uint8_t slot[8];
    std::memcpy(slot, &destinationKey, 8);
    ResolveSecondaryEntityReferenceIn(slot, nullptr);
    destination = ResolvedReference<Entity>(slot);
}

void EntityShoppingGirl::CopyTo(Entity& copy) const
{
    EntityExtraChallenge::CopyTo(copy);
    auto* c = dynamic_cast<EntityShoppingGirl*>(&copy);
    if (!c)
        return;
    c->challengeText = challengeText;
    c->kindWord = kindWord;
    c->shoppingWord = shoppingWord;
    c->conditionKind = conditionKind;
    c->conditionValue = conditionValue;
    c->conditionText = conditionText;
    c->destinationKey = destinationKey;
    c->destination = destination;
}

// ---- the transporter

void EntityTransporter::ReadSerialized(RecordCursor& cursor)
{
    EntityExtraChallenge::ReadSerialized(cursor);
    if (cursor.Failed())
        return;
    // The text comes first in this record, while the other two store a word ahead of it.
    challengeText = ReadRecordString(cursor);
    words[0] = cursor.ReadU32();
    words[1] = cursor.ReadU32();
    if (!cursor.Failed())
        ReadAvatarConfiguration(cursor, secondConfiguration);
    ReadVehicleCondition(cursor, conditionKind, conditionValue, conditionText);
    destinationKey = cursor.ReadU64();
}

void EntityTransporter::ResolveReferences(ScenaricBank* bank, uint32_t count)
{
    EntityExtraChallenge::ResolveReferences(bank, count);
    // A zero key means no destination, and without the scenario manager the pointer is null as
    // well.
    destination = gpScenaric && destinationKey ? gpScenaric->ResolveEntity(destinationKey) : nullptr;
}

void EntityTransporter::CopyTo(Entity& copy) const
{
    EntityExtraChallenge::CopyTo(copy);
    auto* c = dynamic_cast<EntityTransporter*>(&copy);
    if (!c)
        return;
    c->challengeText = challengeText;
    c->words[0] = words[0];
    c->words[1] = words[1];
    c->destinationKey = destinationKey;
    c->destination = destination;
    c->secondConfiguration = secondConfiguration;
    c->conditionKind = conditionKind;
    c->conditionValue = conditionValue;
    c->conditionText = conditionText;
}

Vec4 EntityTransporter::GetMarkerPosition() const
{
    // Height is dropped before normalising so that the offset stays level: forward (3, 5, 4)
    // becomes (3, 0, 4) with length 5, then (0.6, 0, 0.8), and the marker lands 1.2 and 1.6 away
    // in x and z. A zero length skips the division and leaves no offset.
    Vec4 forward = {world.row[2].x, 0.0f, world.row[2].z, 0.0f};
    const float length = std::sqrt(forward.x * forward.x + forward.z * forward.z);
    if (length > 0.0f)
        forward = forward * (1.0f / length);
    const Vec4 p = world.row[3];
    return {p.x + 2.0f * forward.x, p.y, p.z + 2.0f * forward.z, p.w};
}
