// Icon atlases and brand logos. The atlases are materials of the shared world resources; a
// cell's texture rectangle follows from the atlas size and the cell size alone.
#include "game/mng_logo_display.h"

#include "core/logger.h"
#include "database/db_fields.h"
#include "database/db_tables.h"
#include "database/gs_database.h"
#include "flash/entities/flash_panel.h"
#include "flash/entities/flash_render_hooks.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/implementation/flash_sprite.h"
#include "game/mng_hud.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"
#include "player_data/saved_driver.h"
#include "game/scenaric/spots.h"
#include "render/material.h"
#include "render/render_file.h"
#include "render/vulkan/bitmap.h"
#include "world/gs_mng_resources.h"

#include <cstdio>
#include <cstring>

namespace {

struct LogoAtlasKind {
    const char* name;
    int32_t cellWidth, cellHeight;
};
// Indexed by icon kind. Kinds 2 and 3 share an atlas and a cell size; they differ in the cell
// numbers that GetMarkerIcon picks.
constexpr LogoAtlasKind kLogoAtlases[4] = {
    {"logos_brands", 128, 64}, {"icons_map", 64, 64}, {"icons_map_lod", 32, 32}, {"icons_map_lod", 32, 32}};

Material* LogoFindAtlas(const char* name, int32_t* width, int32_t* height)
{
    *width = *height = 0;
    LogoSourceTestSeam& h = GetLogoSourceTestSeam();
    // A set hook replaces the whole look-up, including the size.
    if (h.findAtlas)
        return h.findAtlas(name, width, height);
    if (!gpMngResources || !gpMngResources->logo.IsLoaded())
        return nullptr;
    Material* material = gpMngResources->logo.FindMaterial(name);
    if (!material)
        return nullptr;
    // A material without a bitmap is still returned, with a size of 0 by 0. GetIconAtlas can use
    // that; LogoCell rejects it.
    if (RenderSection* section = material->GetTextureBitmap(0, 0)) {
        const auto* bitmap = reinterpret_cast<const Bitmap*>(section->Body());
        *width = bitmap->width;
        *height = bitmap->height;
    }
    return material;
}

IconCell LogoCell(const char* atlas, int32_t cellWidth, int32_t cellHeight, int32_t index)
{
    int32_t w = 0, h = 0;
    Material* material = LogoFindAtlas(atlas, &w, &h);
    // An empty cell stands for "no icon" throughout, so callers may pass an index of -1 without
    // testing it first.
    if (!material || w <= 0 || h <= 0 || index < 0)
        return {};
    // Whole cells only: a strip at the right or bottom edge that is narrower than a cell is not
    // counted.
    const int32_t columns = w / cellWidth, rows = h / cellHeight;
    if (columns <= 0 || index >= columns * rows)
        return {};
    // Cells run left to right, then down. In a 512 by 1024 atlas of 64-pixel cells, index 91 has 8
    // columns to a row, so it is row 11, column 3, with u from 0.375 to 0.5 and v from 0.6875 to
    // 0.75.
    const int32_t row = index / columns, column = index - columns * row;
    IconCell cell;
    cell.material = material;
    cell.u0 = float(column * cellWidth) / float(w);
    cell.u1 = float((column + 1) * cellWidth) / float(w);
    cell.v0 = float(row * cellHeight) / float(h);
    cell.v1 = float((row + 1) * cellHeight) / float(h);
    return cell;
}

// A brand row's logo cell: the hook's answer, else the row's "logoIndex" field.
int32_t LogoIndexOf(const uint8_t* brand)
{
    LogoSourceTestSeam& h = GetLogoSourceTestSeam();
    // -1 for a missing brand turns into an empty cell in LogoCell.
    if (!brand)
        return -1;
    if (h.logoIndex)
        return h.logoIndex(brand);
    return gpDatabase && gpDatabase->RowsUsable(kDbBrands) ? gpDatabase->Layout(kDbBrands).Int(brand, BrandField::logoIndex)
                                                           : -1;
}

// The brand row of exactly that name (null: none).
const uint8_t* LogoFindBrand(const char* name)
{
    LogoSourceTestSeam& h = GetLogoSourceTestSeam();
    if (h.findBrand)
        return h.findBrand(name);
    if (!name || !gpDatabase || !gpDatabase->RowsUsable(kDbBrands))
        return nullptr;
    // A linear scan with a case-sensitive comparison; the first row of that name wins.
    for (uint32_t i = 0; i < gpDatabase->rowCount[kDbBrands]; ++i) {
        const uint8_t* row = gpDatabase->Row(kDbBrands, i);
        const char* rowName = GSDatabase::NameOfRow(kDbBrands, row);
        if (row && rowName && std::strcmp(rowName, name) == 0)
            return row;
    }
    return nullptr;
}

// The key of the career driver's club (0: none).
uint64_t LogoPlayerClubKey()
{
    LogoSourceTestSeam& h = GetLogoSourceTestSeam();
    if (h.playerClubKey)
        return h.playerClubKey();
    IPlayerData* career = gpPlayerData ? gpPlayerData->Get() : nullptr;
    if (!career)
        return 0;
    const Driver& driver = career->GetDriver();
    // The key is stored as two 32-bit halves, the low one first: {5, 1} gives 4294967301. The cast
    // comes before the shift, as a 32-bit value cannot be shifted by 32.
    return uint64_t(driver.clubKey[1]) << 32 | driver.clubKey[0];
}

// The icon number of a spot record, -1 when it has none.
int32_t LogoSpotIcon(const MapMarker& marker, const uint8_t* spot)
{
    const uint8_t sub = SpotData::SubKind(spot);
    switch (SpotData::Kind(spot)) {
    // Bit 0 of the marker's service bits moves the icon from 10 to 11.
    case 0: return 10 + ((marker.serviceBits & 1u) ? 1 : 0);
    case 1: return 1;
    case 2: return 0;
    case 3: return 2;
    case 4: return 8;
    case 5: {
        // 12 marks the driver's own club and 13 any other. The test for 0 keeps a driver without a
        // club from matching a spot whose key is 0.
        const uint64_t club = LogoPlayerClubKey();
        return club != 0 && SpotData::Key(spot) == club ? 12 : 13;
    }
    case 6: return 14;
    case 7: {
        if (sub >= 240)
            return -1;
        // The sub-kind packs two numbers of four bits each: 49 is 0x31, so hi is 3 and lo is 1,
        // which gives icon 19. Pairs that are not listed have no icon.
        const int32_t hi = sub >> 4, lo = sub & 15;
        if (lo == 0)
            return hi == 0 ? 22 : hi == 1 ? 20 : hi == 3 ? 21 : -1;
        if (lo == 1)
            return hi == 1 ? 18 : hi == 3 ? 19 : -1;
        if (lo == 2)
            return hi == 1 ? 16 : hi == 3 ? 17 : -1;
        return -1;
    }
    case 8:
        switch (sub) {
        case 0: return 9;
        case 1: return 5;
        case 2:
        case 3: return 6;
        case 4: return 3;
        case 9: return 4;
        default: return -1;
        }
    default: return -1;
    }
}

// The cell of icon number b in the small map atlas at icon kind 3 (-1: none).
int32_t LogoLodCell(int32_t b)
{
    // The tests below run upwards, each relying on the lower numbers having been dealt with, so
    // their order matters. Neighbouring icons share one cell: 20, 21 and 22 all give 46.
    if (b < 0 || b > 35)
        return -1;
    if (b <= 10)
        return 40;
    if (b <= 12)
        return 41;
    if (b <= 14)
        return 42;
    if (b == 15)
        return 43;
    if (b <= 17)
        return 44;
    if (b <= 19)
        return 45;
    if (b <= 22)
        return 46;
    if (b <= 26)
        return 47;
    if (b == 27)
        return 48;
    if (b == 28)
        return 49;
    if (b == 29)
        return 29;
    return -1;
}

// The placeholder name of a path: after its last "/", the whole path without one, "logo"
// without a path. The path is the caller's own copy with any trailing "/" cut.
const char* LogoPlaceholder(const char* path)
{
    if (!path || !path[0])
        return "logo";
    const char* slash = std::strrchr(path, '/');
    // The result points into path, so it is valid only as long as the caller's copy: "a/b" gives
    // the "b" inside it.
    return slash ? slash + 1 : path;
}

void LogoCopyPath(char* out, size_t capacity, const char* path)
{
    // A null path becomes an empty one, and a path longer than the buffer is cut.
    std::snprintf(out, capacity, "%s", path ? path : "");
    const size_t n = std::strlen(out);
    // One trailing slash is dropped, so "a/b/" and "a/b" name the same slot in ShowBrandLogo and
    // HideBrandLogo.
    if (n > 0 && out[n - 1] == '/')
        out[n - 1] = '\0';
}

void LogoPanelShow(FlashPlayer* movie, const char* brand, const char* path)
{
    // A plain function for the hook table that forwards to the current manager and does nothing
    // without one.
    if (gpMngLogoDisplay)
        gpMngLogoDisplay->ShowBrandLogo(movie, brand, path);
}

void LogoPanelHide(FlashPlayer* movie, const char* path)
{
    if (gpMngLogoDisplay)
        gpMngLogoDisplay->HideBrandLogo(movie, path);
}

} // namespace

LogoSourceTestSeam& GetLogoSourceTestSeam()
{
    // One set for the whole program, created on first use; the look-ups here read it on each call,
    // so a hook set later takes effect at once.
    static LogoSourceTestSeam hooks;
    return hooks;
}

Material* GetIconAtlas(int32_t kind)
{
    // Guards the index into the atlas table.
    if (kind < 0 || kind > 3)
        return nullptr;
    int32_t w = 0, h = 0;
    return LogoFindAtlas(kLogoAtlases[kind].name, &w, &h);
}

IconCell GetIconCell(int32_t kind, int32_t index)
{
    if (kind < 0 || kind > 3)
        return {};
    const LogoAtlasKind& a = kLogoAtlases[kind];
    return LogoCell(a.name, a.cellWidth, a.cellHeight, index);
}

IconCell GetFixedMarkerIcon(int32_t kind, int32_t first, int32_t second, int32_t third)
{
    // One marker has a cell number for each icon kind: first is in the large map atlas, second and
    // third are both in the small one. Kind 0, the brand logos, has no such icon.
    switch (kind) {
    case 1: return LogoCell("icons_map", 64, 64, first);
    case 2: return LogoCell("icons_map_lod", 32, 32, second);
    case 3: return LogoCell("icons_map_lod", 32, 32, third);
    default: return {};
    }
}

IconCell GetMarkerIcon(const MapMarker* marker, int32_t kind)
{
    if (!marker)
        return {};
    // The three numbers follow the same scheme as spot icons: 27 + 64 = 91 in the large atlas, 27
    // itself in the small one, and LogoLodCell(27) = 48 for kind 3.
    if (marker->category == MapMarker::kKindFixed)
        return GetFixedMarkerIcon(kind, 91, 27, 48);
    if (marker->category == MapMarker::kKindBookmark)
        return GetFixedMarkerIcon(kind, 79, 15, 43);
    // Challenge markers without this bit or without an entity go on to the spot rules below.
    if (marker->category == MapMarker::kKindChallenge && (marker->challengeBits & 0x10u) && marker->hasEntity) {
        struct Code {
            uint32_t code;
            int32_t first, second, third;
        };
        // Each code is four ASCII letters with the first in the highest byte: 0x43, 0x56, 0x4F,
        // 0x59 spell CVOY.
        static const Code kCodes[] = {{0x43564F59u, 87, 23, 47}, // CVOY
                                      {0x48494849u, 88, 24, 47}, // HIHI
                                      {0x53484F47u, 89, 25, 47}, // SHOG
                                      {0x5452414Eu, 90, 26, 47}}; // TRAN
        for (const Code& c : kCodes)
            if (marker->entityType == c.code)
                return GetFixedMarkerIcon(kind, c.first, c.second, c.third);
        // An unlisted entity type gets no icon, even if the marker also has a spot.
        return {};
    }
    if (!marker->spot)
        return {};
    const uint8_t spotKind = SpotData::Kind(marker->spot);
    // These spots show their brand's own picture in the two larger atlases. At kinds 2 and 3 they
    // fall through to the general icon of the spot kind.
    if ((spotKind == 1 || spotKind == 2) && marker->brand && (kind == 0 || kind == 1))
        return GetIconCell(kind, LogoIndexOf(marker->brand));
    const int32_t b = LogoSpotIcon(*marker, marker->spot);
    if (b < 0)
        return {};
    switch (kind) {
    // In the large atlas the spot icons start at cell 64. Icon 12 is cell 76 here, cell 12 at kind
    // 2 and cell 41 at kind 3.
    case 1: return GetIconCell(1, b + 64);
    case 2: return GetIconCell(2, b);
    case 3: {
        const int32_t t = LogoLodCell(b);
        return t < 0 ? IconCell{} : LogoCell("icons_map_lod", 32, 32, t);
    }
    default: return {};
    }
}

void ListDealerBrands(const uint8_t* list[16], uint64_t dealerKey)
{
    // The nulls also end the list: PickDealerBrand counts up to the first one.
    for (int32_t i = 0; i < 16; ++i)
        list[i] = nullptr;
    LogoSourceTestSeam& h = GetLogoSourceTestSeam();
    // Without the hook: the brands of the available cars of the dealer's shop row.
    const uint8_t* shop = h.dealerSlotBrand || !gpDatabase ? nullptr : gpDatabase->FindCarShopByName(dealerKey);
    // With the hook set no shop row is needed, so a missing one ends the work only when the
    // database is the source.
    if (!h.dealerSlotBrand && !shop)
        return;
    int32_t used = 0;
    // At most 15 slots go into 16 places, so the last entry stays null.
    for (int32_t slot = 0; slot < 15; ++slot) {
        const uint8_t* brand = h.dealerSlotBrand ? h.dealerSlotBrand(dealerKey, slot)
                               : gpDatabase->IsShopCarAvailable(shop, uint32_t(slot))
                                   ? gpDatabase->GetCarBrand(gpDatabase->GetShopCar(shop, uint32_t(slot)))
                                   : nullptr;
        if (!brand)
            continue;
        bool known = false;
        // Brands are compared by row address, so several cars of one brand add it once, at the
        // place of the first.
        for (int32_t i = 0; i < used; ++i)
            known = known || list[i] == brand;
        if (!known && used < 16)
            list[used++] = brand;
    }
}

const uint8_t* PickDealerBrand(const uint8_t* list[16], uint64_t dealerKey, float time)
{
    ListDealerBrands(list, dealerKey);
    int32_t count = 0;
    while (count < 16 && list[count])
        ++count;
    if (count == 0)
        return nullptr;
    // Steps through the brands as time passes, one for each whole unit: with 3 brands, time 7.9
    // gives 7 % 3 = 1, the second entry.
    int32_t index = int32_t(time) % count;
    // A negative time leaves a negative remainder, which falls back to the first brand.
    if (index < 0 || index > 15)
        index = 0;
    return list[index];
}

// ---- the manager

MngLogoDisplay::MngLogoDisplay()
{
    // The first instance keeps the global and the hooks; a later one does not take them over.
    if (!gpMngLogoDisplay) {
        gpMngLogoDisplay = this;
        GetFlashLogoHooks().show = &LogoPanelShow;
        GetFlashLogoHooks().hide = &LogoPanelHide;
    }
}

MngLogoDisplay::~MngLogoDisplay()
{
    // The callback was registered with this object as its user pointer, so it has to go before the
    // object does.
    gFlashRenderHooks.Unregister(&DrawBrandLogoHook);
    if (gpMngLogoDisplay == this) {
        gpMngLogoDisplay = nullptr;
        GetFlashLogoHooks().show = nullptr;
        GetFlashLogoHooks().hide = nullptr;
    }
}

void MngLogoDisplay::Release()
{
    // Stops the drawing before the slots are emptied; the manager itself stays and can show logos
    // again.
    gFlashRenderHooks.Unregister(&DrawBrandLogoHook);
    for (Slot& slot : slots)
        slot = Slot{};
}

void MngLogoDisplay::ShowBrandLogo(FlashPlayer* movie, const char* brandName, const char* path)
{
    if (!movie || !brandName || !brandName[0])
        return;
    char own[512];
    LogoCopyPath(own, sizeof own, path);
    const char* placeholder = LogoPlaceholder(own);
    Slot* slot = nullptr;
    // A slot already held by this movie and path is reused first. Only then is a free one taken,
    // so repeated calls do not use up the slots.
    for (Slot& s : slots)
        if (!slot && s.movie == movie && std::strcmp(s.path, own) == 0)
            slot = &s;
    for (Slot& s : slots)
        if (!slot && s.IsFree())
            slot = &s;
    // With every slot taken, the request is dropped.
    if (!slot)
        return;
    const uint8_t* brand = LogoFindBrand(brandName);
    if (!brand) {
        // A slot that was already showing a logo stops drawing, since the draw hook skips slots
        // without a brand.
        slot->brand = nullptr;
        LOG_DEBUG("Can't find logo for brand %s\n", brandName);
        return;
    }
    slot->brand = brand;
    std::snprintf(slot->path, sizeof slot->path, "%s", own);
    slot->movie = movie;
    // Removes an earlier registration under this name first, so showing the same path again does
    // not register the callback twice.
    gFlashRenderHooks.UnregisterOne(&DrawBrandLogoHook, placeholder);
    gFlashRenderHooks.Register(placeholder, &DrawBrandLogoHook, this);
}

void MngLogoDisplay::HideBrandLogo(FlashPlayer* movie, const char* path)
{
    char own[512];
    LogoCopyPath(own, sizeof own, path);
    const char* placeholder = LogoPlaceholder(own);
    for (Slot& s : slots) {
        // Both movie and path must match, so the same path in another movie keeps its logo.
        if (s.movie == movie && std::strcmp(s.path, own) == 0) {
            gFlashRenderHooks.UnregisterOne(&DrawBrandLogoHook, placeholder);
            s = Slot{};
            return;
        }
    }
}

void MngLogoDisplay::DrawBrandLogoHook(FlashDrawTarget* list, float, FlashSprite*, void* user, FlashRenderState* state,
                                       const char* name)
{
    // The manager arrives as the user pointer given to Register.
    auto* self = static_cast<MngLogoDisplay*>(user);
    if (!self || !list || !name)
        return;
    Slot* slot = nullptr;
    char spritePath[1024] = {};
    // "logo" is the placeholder of a slot without a path. Its sprite is then found at draw time by
    // joining two variables of the movie, so the movie can move the logo without a new call.
    if (std::strcmp(name, "logo") == 0) {
        for (Slot& s : self->slots)
            if (!slot && !s.path[0] && s.movie)
                slot = &s;
        if (slot) {
            char base[512] = {}, ext[512] = {};
            slot->movie->GetVariableText("/:LogoPath", base, sizeof base);
            slot->movie->GetVariableText("/:LogoPathExt", ext, sizeof ext);
            std::snprintf(spritePath, sizeof spritePath, "%s%s", base, ext);
        }
    } else {
        // The renderer passes the placeholder name, so slots are compared by the last part of
        // their path; the first match wins and supplies the full path.
        for (Slot& s : self->slots)
            if (!slot && s.path[0] && std::strcmp(LogoPlaceholder(s.path), name) == 0)
                slot = &s;
        if (slot)
            std::snprintf(spritePath, sizeof spritePath, "%s", slot->path);
    }
    if (!slot || !slot->movie || !slot->brand)
        return;
    FlashSpriteRef sprite;
    // Looked up on each draw, so a sprite that is not in the movie at the moment simply draws
    // nothing.
    if (!slot->movie->GetSprite(spritePath, sprite))
        return;
    float rect[4] = {};
    // The rectangle holds left, top, width and height; the quad below needs the right and bottom
    // edges, hence the sums.
    sprite.GetMatrix(kFlashPropScreenRect, rect);
    // Turns a percentage into a byte: 100 gives 255 and 50 gives 127. Values outside that range
    // are clamped below, before the shift into the top byte.
    const int32_t alpha = int32_t(sprite.GetProperty(kFlashPropAlpha) * 2.55f);
    const IconCell cell = GetIconCell(0, LogoIndexOf(slot->brand));
    if (!cell)
        return;
    list->SetMaterial(cell.material);
    // White in the lower three bytes, so only the opacity varies.
    list->SetColor(0, (uint32_t(alpha < 0 ? 0 : alpha > 255 ? 255 : alpha) << 24) | 0xFFFFFFu);
    DrawFlashImageQuad(cell.u0, cell.v0, cell.u1, cell.v1, rect[0], rect[1], rect[0] + rect[2], rect[1] + rect[3], list,
                       state);
}

const char* BrandRowName(const uint8_t* brand)
{
    LogoSourceTestSeam& h = GetLogoSourceTestSeam();
    // A null brand gives null with or without the hook, and the hook is not called for it.
    if (h.brandName)
        return brand ? h.brandName(brand) : nullptr;
    return brand ? GSDatabase::NameOfRow(kDbBrands, brand) : nullptr;
}
