/*
 * Hangs a simulated cloth at an entity's place and feeds it the current wind. The record has to be
 * read and its references resolved before Register, because the cloth is built from the size and
 * material they supply. From then on the flag holds one slot of the cloth service until Deactivate
 * gives it back, and a null cloth pointer means there is nothing to drive. The reference table
 * stays inside the record's memory, so that memory must outlive the flag and its copies.
 */
#include "game/scenaric/entity/entity_flag.h"

#include "core/record_cursor.h"
#include "game/scenaric/entity/serialized_entities.h"
#include "game/scenaric/gs_scenaric.h"
#include "physics/gs_cloth_system.h"
#include "render/render_2dm.h"
#include "world/weather/gs_weather.h"

#include <algorithm>

void EntityFlag::ReadSerialized(RecordCursor& cursor)
{
    // The base part comes first in the record, so it must be consumed before the flag's own
    // fields.
    Entity::ReadSerialized(cursor);
    for (int i = 0; i < 3; ++i)
        size[i] = cursor.ReadF32();
    // The record stores three floats; the fourth element is not read from it.
    size[3] = 0.0f;
    for (float& p : clothParameters)
        p = cursor.ReadF32();
    pinMode = cursor.ReadU32();
    pinWholeEdges = cursor.ReadU32() != 0;
    // The product is widened to 64 bits before the check: 0x20000000 references times 8 would wrap
    // to 0 in 32 bits and seem to fit.
    const uint32_t count = cursor.ReadU32();
    // Every reference lies inside the record: a count the element cannot hold is refused.
    if (cursor.Failed() || !cursor.Fits(uint64_t(count) * 8)) {
        cursor.Fail();
        return;
    }
    referenceCount = count;
    // Points into the record instead of copying. The const is cast away because ResolveReferences
    // writes its results into these slots.
    references = count ? const_cast<uint8_t*>(cursor.Current()) : nullptr;
    cursor.Skip(size_t(count) * 8);
}

void EntityFlag::ResolveReferences(ScenaricBank*, uint32_t)
{
    ResolveSoundReference();
    // Cleared first, so a failed lookup leaves null and not a material from an earlier call.
    material = nullptr;
    for (uint32_t i = 0; i < referenceCount; ++i) {
        uint8_t* slot = references + size_t(i) * 8;
        const uint64_t key = LoadReferenceSlot(slot);
        Render2DM* file = key && gpScenaric ? gpScenaric->ResolveMaterial(key) : nullptr;
        // The slot that held the key now takes the resolved file, or null for a zero key or a
        // missing scenario service.
        StoreReferenceSlot(slot, file);
        if (i == 0 && file && file->GetMaterialCount() > 0)
            material = file->GetMaterial(0);
    }
}

void EntityFlag::GridFor(float width, float height, int32_t* columns, int32_t* rows)
{
    // Dividing by the longer side keeps the ratio at or below 1. A 3 by 2 flag gets 8 columns and
    // int(5.33) = 5 rows; a 10 by 1 flag would get 0 rows and is raised to 3. A square takes the
    // second branch and gets 8 by 8.
    if (width > height) {
        *columns = 8;
        *rows = std::max(3, int32_t(height / width * 8.0f));
    } else {
        *columns = std::max(3, int32_t(width / height * 8.0f));
        *rows = 8;
    }
}

void EntityFlag::PinVertices(ClothInstance& cloth, uint32_t mode, bool wholeEdges)
{
    const int32_t last = cloth.columns - 1;
    const int32_t lastRow = cloth.rows - 1;
    // The flag is OR-ed in, so other particle flags survive and pinning a corner twice is
    // harmless.
    auto pin = [&](int32_t column, int32_t row) { cloth.Particle(column, row).flags |= ClothInstance::kPinned; };
    switch (mode) {
    case kPinPole:
        // Column 0 is the pole side. Without whole edges only its two corners hold and the
        // particles between them can move.
        if (wholeEdges) {
            for (int32_t r = 0; r < cloth.rows; ++r)
                pin(0, r);
        } else {
            pin(0, 0);
            pin(0, lastRow);
        }
        break;
    case kPinPoleAndTop:
        if (wholeEdges) {
            for (int32_t r = 0; r < cloth.rows; ++r)
                pin(0, r);
            for (int32_t c = 0; c < cloth.columns; ++c)
                pin(c, 0);
        } else {
            pin(0, 0);
            pin(last, 0);
            pin(0, lastRow);
        }
        break;
    case kPinBothSides:
        if (wholeEdges) {
            for (int32_t r = 0; r < cloth.rows; ++r) {
                pin(0, r);
                pin(last, r);
            }
        } else {
            pin(0, 0);
            pin(last, 0);
            pin(0, lastRow);
            pin(last, lastRow);
        }
        break;
    // An unknown mode pins nothing.
    default: break;
    }
}

void EntityFlag::Register(MngActor* actorManager)
{
    Entity::Register(actorManager);
    // No service or no free slot leaves the flag without a cloth; the other methods test for that.
    cloth = gpClothSystem ? gpClothSystem->AcquireSlot() : nullptr;
    if (!cloth)
        return;
    int32_t columns = 0, rows = 0;
    GridFor(size[0], size[1], &columns, &rows);
    cloth->Create(columns, rows, size[0], size[1], world, material, 4);
    // Without a material the cloth service builds nothing: the slot goes back unpinned.
    if (cloth->columns <= 0 || cloth->rows <= 0) {
        cloth->Release();
        cloth = nullptr;
        return;
    }
    // Pinning comes after Create because it takes the last column and row from the built grid.
    PinVertices(*cloth, pinMode, pinWholeEdges);
}

void EntityFlag::Update(void* context, float dt, double time)
{
    Entity::Update(context, dt, time);
    if (!cloth)
        return;
    const WeatherState* weather = gpWeather ? &gpWeather->GetWorkingState() : nullptr;
    // The wind is zeroed so that the last value does not keep blowing once the weather is gone.
    if (!weather) {
        cloth->wind = Vec4{0, 0, 0, 0};
        return;
    }
    // A wind strength of 10 along (1, 0, 0) gives a cloth wind of (0.5, 0, 0).
    const float strength = 0.05f * weather->GetWindStrength();
    const Vec4 d = weather->GetWindDirection();
    cloth->wind = Vec4{d.x * strength, d.y * strength, d.z * strength, 0.0f};
}

void EntityFlag::SetTransform(const Matrix44& matrix, bool absolute)
{
    Entity::SetTransform(matrix, absolute);
    if (cloth) {
        // The anchor follows the matrix's translation row, with w forced to 1 so that it stays a
        // point.
        cloth->anchor = matrix.row[3];
        cloth->anchor.w = 1.0f;
        cloth->accumulated = 0.0f;
    }
}

void EntityFlag::Deactivate()
{
    Entity::Deactivate();
    if (cloth)
        cloth->Release();
    // Dropping the pointer makes later Update, SetTransform and Deactivate calls skip the released
    // slot.
    cloth = nullptr;
}

void EntityFlag::CopyTo(Entity& copy) const
{
    Entity::CopyTo(copy);
    // A copy of another class receives the base fields only.
    auto* flag = dynamic_cast<EntityFlag*>(&copy);
    if (!flag)
        return;
    std::copy(size, size + 4, flag->size);
    std::copy(clothParameters, clothParameters + 4, flag->clothParameters);
    flag->references = references;
    flag->referenceCount = referenceCount;
    flag->material = material;
    flag->pinMode = pinMode;
    flag->pinWholeEdges = pinWholeEdges;
    // A slot has a single owner: sharing it would release it twice. The copy acquires its own in
    // Register.
    flag->cloth = nullptr;
}
