/*
 * Turns the level's district table into lookup pointers, answers which district a position lies
 * in, and fades the current district's name in and out on screen. Init checks the table and fills
 * names and rows, which point into the streaming manager's memory rather than holding copies.
 * GetSectorName and UpdateDisplay both look names up through NameAt, which falls back to kNoName.
 * UpdateDisplay runs from idle through fading in, holding and fading out, and shares the displayed
 * name and its text with DrawName.
 */
#include "world/mng_sector_name.h"

#include "core/unaligned.h"
#include "render/mng_font_players.h"
#include "render/render_manager_access.h"
#include "world/gs_mng_resources.h"
#include "world/sector.h"
#include "world/streaming_manager.h"

#include <algorithm>
#include <cstring>

SectorNameFadeHooks gSectorNameFadeHooks;

namespace {

// Whether a zero-terminated string starts at the offset inside the table.
bool SectorNameStringFits(const uint8_t* table, uint32_t size, uint32_t offset)
{
    // The offset is tested first so that size - offset cannot wrap. The terminator found here
    // keeps later string reads inside the table.
    return offset < size && std::memchr(table + offset, 0, size - offset) != nullptr;
}

} // namespace

MngSectorName::MngSectorName()
{
    if (!gpMngSectorName) {
        gpMngSectorName = this;
        std::strcpy(text, "<");
    }
}

MngSectorName::~MngSectorName()
{
    if (gpMngSectorName == this) {
        gpMngSectorName = nullptr;
    }
}

bool MngSectorName::Init(EngineInstance*)
{
    const StreamingManager* streaming = gpStreamingManager;
    const uint8_t* resource = streaming ? streaming->levelEntries.districtNames : nullptr;
    const uint32_t size = streaming ? streaming->levelEntries.districtNamesSize : 0;
    if (!resource) {
        nameCount = 0;
        return true;
    }
    // The pointers are built once per table: another table (another level) builds them anew.
    if (resource == table && size == tableSize)
        return true;
    table = resource;
    tableSize = size;
    names.clear();
    rows.clear();
    nameCount = 0;
    areasX = StreamingManager::kAreasX;
    areasZ = StreamingManager::kAreasZ;
    sectorsPerArea = StreamingManager::kSectorsPerArea;
    if (size < 48)
        return true;
    const uint32_t n = LoadU32(resource + 32);
    // Name offsets are padded to a multiple of four entries: 5 names take 8, so the row offsets
    // start at 48 + 32 = 80. The 64-bit sums make a huge count fail the size test instead of
    // wrapping.
    const uint64_t rounded = (uint64_t(n) + 3) & ~uint64_t(3);
    const uint64_t areas = uint64_t(areasX) * uint64_t(areasZ);
    const uint64_t rowBytes = 4ull * uint64_t(sectorsPerArea) * uint64_t(sectorsPerArea);
    if (48 + 4 * rounded + 4 * areas > size)
        return true;
    // A name or a row outside the table is left out: its sectors answer "Zazi".
    names.resize(n, nullptr);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t offset = LoadU32(resource + 48 + 4 * i);
        names[i] = SectorNameStringFits(resource, size, offset) ? reinterpret_cast<const char*>(resource + offset)
                                                                 : nullptr;
    }
    rows.resize(size_t(areas), nullptr);
    for (uint64_t a = 0; a < areas; ++a) {
        const uint32_t offset = LoadU32(resource + 48 + 4 * rounded + 4 * a);
        // The whole row is checked here, so NameAt can read any sector in it without testing the
        // table size again.
        rows[size_t(a)] = uint64_t(offset) + rowBytes <= size ? resource + offset : nullptr;
    }
    // Set last: after an early return above it is still 0, and NameAt then answers before touching
    // names or rows.
    nameCount = n;
    return true;
}

void MngSectorName::Start()
{
    delay = 2.0f;
    displayed = nullptr;
    state = kIdle;
}

const char* MngSectorName::NameAt(int32_t areaX, int32_t areaZ, int32_t sectorX, int32_t sectorZ) const
{
    if (!nameCount || areaX < 0 || areaZ < 0 || areaX >= areasX || areaZ >= areasZ || sectorX < 0 || sectorZ < 0 ||
        sectorX >= sectorsPerArea || sectorZ >= sectorsPerArea)
        return kNoName;
    const uint8_t* row = rows[size_t(areaZ * areasX + areaX)];
    if (!row)
        return kNoName;
    const uint32_t index = LoadU32(row + 4 * (sectorZ * sectorsPerArea + sectorX));
    if (index >= nameCount || !names[index])
        return kNoName;
    return names[index];
}

const char* MngSectorName::GetSectorName(float x, float y, float z) const
{
    GridCell cell;
    if (!nameCount || !StreamingManager::WorldToCell({x, y, z, 1.0f}, &cell))
        return kNoName;
    return NameAt(cell.areaX, cell.areaZ, cell.sectorX, cell.sectorZ);
}

void MngSectorName::UpdateDisplay(float t)
{
    drawnAlpha = -1;
    const StreamingManager* streaming = gpStreamingManager;
    // Leaving here freezes timer and state, so an interrupted fade resumes where it stood.
    if (!enabled || !streaming || !streaming->centreArea || !streaming->pCurrentSector || !nameCount)
        return;
    const GridCell& cell = streaming->pCurrentSector->cell;
    const char* current = NameAt(cell.areaX, cell.areaZ, cell.sectorX, cell.sectorZ);
    // Pointers are compared, not text, and the null set in Start makes the first name count as
    // new. A change during a running fade waits for kIdle.
    if (current != displayed && state == kIdle && gSectorNameFadeHooks.nameMayShow &&
        gSectorNameFadeHooks.nameMayShow()) {
        displayed = current;
        text[0] = '<';
        // One byte goes to '<' and one to the terminator, which leaves 126 of the 128 for the
        // name.
        size_t length = current ? std::min<size_t>(std::strlen(current), sizeof text - 2) : 0;
        if (current)
            std::memcpy(text + 1, current, length);
        text[1 + length] = 0;
        // Adding t cancels the subtraction made further down in the same call, so the countdown
        // begins at a full 0.5 s, or 2.5 s for the first name after Start.
        timer = t + delay + 0.5f;
        state = kFadingIn;
        delay = 0.0f;
    }
    switch (state) {
    case kFadingIn: {
        timer -= t;
        // Alpha rises over the last half second: timer 0.5 gives 0, 0.25 gives 128 and 0 gives
        // 255. During the start delay it is negative and nothing is drawn.
        const int32_t alpha = std::min(255, 255 - int32_t(timer * 2.0f * 255.0f));
        if (alpha > 0)
            DrawName(alpha);
        if (timer <= 0.0f) {
            timer = 1.5f;
            state = kHolding;
        }
        break;
    }
    case kHolding:
        timer -= t;
        DrawName(255);
        if (timer <= 0.0f) {
            // About 2.5 of these 3 s are still drawn at full alpha, because timer * 510 stays at
            // 256 or more until the timer nears 0.5.
            timer = 3.0f;
            state = kFadingOut;
        }
        break;
    case kFadingOut: {
        timer -= t;
        if (timer <= 0.0f) {
            state = kIdle;
            timer = 0.0f;
            break;
        }
        const int32_t alpha = int32_t(timer * 2.0f * 255.0f);
        if (alpha >= 256)
            DrawName(255);
        else if (alpha >= 1)
            DrawName(alpha);
        break;
    }
    default:
        break;
    }
}

void MngSectorName::DrawName(int32_t alpha)
{
    if (!displayed)
        return;
    drawnAlpha = alpha;
    if (!gpMngFontPlayers)
        return;
    if (gpMngResources)
        gpMngResources->font.SelectFont("KRV_BIG");
    const float w = gpMngFontPlayers->MeasureText(1.0f, text);
    const float width = float(GetManagerRenderWidth()), height = float(GetManagerRenderHeight());
    // Subtracting w right-aligns the text: on a 1280 pixel wide screen it ends at pixel 1210.
    gpMngFontPlayers->DrawText(0.9453125f * width - w, 0.16145833f * height, 1.0f, 255, 255, 255, uint8_t(alpha), "%s",
                               text);
}
