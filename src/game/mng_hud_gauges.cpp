// The per-car gauge artwork of the driving HUD: the gauges bank with its bitmaps, materials
// and token text, the token parser, the state machine that binds the artwork to the GAUGES
// movie, the counter pictures drawn through render hooks, and the needle bitmap swapped for
// the bank's "NEEDLE" material.
#include "game/mng_hud.h"

#include "config/gs_config.h"
#include "core/logger.h"
#include "core/mutex.h"
#include "database/gs_database.h"
#include "filesystem/gs_file.h"
#include "flash/entities/flash_render_hooks.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/implementation/flash_image.h"
#include "flash/implementation/flash_resource.h"
#include "flash/implementation/flash_sprite.h"
#include "game/mechanism/race_results.h"
#include "game/vehicle/car_state.h"
#include "render/camera/gs_camera.h"
#include "render/file_collection_2d.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The dials (the player's paths take no trailing "/").
constexpr const char* kGaugeOuter = "/HUD/compteur_ext";
constexpr const char* kGaugeInner = "/HUD/compteur_int";

// Null while the flash service is absent, so the bank code tests the result before it adds or
// removes files.
FileCollection2D* GaugeCollection()
{
    return gpFlash ? gpFlash->GetCollection2D() : nullptr;
}

// The hook wins when it is set; the race rules' unit answers otherwise. Token parsing and the
// choice of speed picture both ask here, which keeps needle scale and artwork on one unit.
bool GaugeImperial()
{
    HudSourceHooks& h = GetHudSourceHooks();
    return h.imperial ? h.imperial() : MechanismImperialUnits();
}

// A line break counts as blank, so a command word alone on its line ends there and gets an empty
// value.
bool GaugeIsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A name token: the quoted string when the value holds one, else the first bare word.
std::string GaugeNameToken(const std::string& value, size_t& cursor)
{
    // The search covers the rest of the value from the cursor, not just the next character. The
    // cursor is passed by reference because ADDHUD goes on to read its numbers after the name.
    if (value.find('"', cursor) != std::string::npos)
        return GSConfig::ParseStringToken(value, cursor);
    return GSConfig::ParseWordToken(value, cursor);
}

// Applies one command of the token text. STYLE moves both dials to a labelled frame, ADDHUD
// calibrates a needle, and other words are logged and skipped. The word must arrive in upper case,
// as ParseGaugeTokens delivers it, while the needle names are compared exactly as written.
void GaugeApplyCommand(MngHud* hud, const std::string& word, const std::string& value)
{
    if (word.empty())
        return;
    size_t cursor = 0;
    if (word == "STYLE") {
        const std::string label = GaugeNameToken(value, cursor);
        FlashPlayer* movie = hud->gaugesMovie;
        if (!movie)
            return;
        // The resulting frames are kept because BindNeedleTexture waits until both dials stand on
        // them. A dial the movie lacks gets -1.
        int32_t* frames[2] = {&hud->styleFrameOuter, &hud->styleFrameInner};
        const char* paths[2] = {kGaugeOuter, kGaugeInner};
        for (int32_t i = 0; i < 2; ++i) {
            FlashSpriteRef sprite;
            *frames[i] = movie->GetSprite(paths[i], sprite) ? sprite.GotoLabel(label.c_str(), false) : -1;
        }
        return;
    }
    if (word == "ADDHUD") {
        const std::string needle = GaugeNameToken(value, cursor);
        // The first four values are input min, input max, angle min and angle max; the last two
        // stay -1 when the line gives no bend. For example, "interior_kmh 0 220 -120 120" yields
        // {0, 220, -120, 120, -1, -1}.
        float v[6] = {0, 0, 0, 0, -1, -1};
        for (int32_t i = 0; i < 4; ++i)
            v[i] = GSConfig::ParseFloatToken(value, cursor);
        if (GSConfig::HasMoreTokens(value, cursor)) {
            v[4] = GSConfig::ParseFloatToken(value, cursor);
            v[5] = GSConfig::ParseFloatToken(value, cursor);
        }
        const bool imperial = GaugeImperial();
        // Both speed scales are stored whatever the unit, but only the one of the current unit
        // calibrates the needle now. The other stays available in its own array.
        if (needle == "interior_kmh") {
            std::memcpy(hud->speedNeedleKmh, v, sizeof v);
            if (!imperial)
                hud->speedNeedleInner.Calibrate(v);
        } else if (needle == "interior_mph") {
            std::memcpy(hud->speedNeedleMph, v, sizeof v);
            if (imperial)
                hud->speedNeedleInner.Calibrate(v);
        } else if (needle == "interior_rpm") {
            hud->rpmNeedleInner.Calibrate(v);
        } else if (needle == "exterior_rpm") {
            hud->rpmNeedleOuter.Calibrate(v);
        }
        return;
    }
    LOG_WARN("game/mng_hud: Unknown gauge token '%s'\n", word.c_str());
}

// The first bitmap a sprite definition's places draw as a bitmap fill (null when none).
const uint8_t* GaugeFindFillBitmap(FlashResource& movie, const uint8_t* sprite, int32_t depth)
{
    // The depth limit ends the recursion on definitions that nest deeply or contain themselves:
    // depths 0 to 8 are walked, deeper ones give null.
    if (!sprite || depth > 8)
        return nullptr;
    const uint8_t* end = movie.Image() + movie.ImageSize();
    // Child tags begin right after the sprite's own tag. The walk ends at the end tag, or where
    // fewer than 8 bytes of the image remain.
    const uint8_t* p = sprite + flashimage::TagSize(sprite);
    while (p + 8 <= end && flashimage::TagId(p) != flashimage::kTagEnd) {
        const flashimage::Record record(p);
        const uint32_t tag = flashimage::TagId(p);
        // Only places that have bit 2 of their flags set are followed; the character id is then
        // read from offset 12.
        if (tag == flashimage::kTagPlace && (record.U16(10) & 2u)) {
            const uint16_t id = record.U16(12);
            if (const uint8_t* shape = movie.CharacterOfKind(id, flashimage::kTagShape)) {
                const flashimage::Record s(shape);
                const uint32_t commands = s.U32(28);
                // The number of fill styles is derived from where the commands start: after 32
                // bytes, each style takes 36, a 4-byte offset and 32 bytes of data. With commands
                // at 100 this gives (104 - 32) / 36 = 2. The comparison keeps the unsigned
                // subtraction from wrapping on a small offset.
                const uint32_t styles = commands + 4 >= 32 ? (commands + 4 - 32) / 36 : 0;
                for (uint32_t i = 0; i < styles; ++i) {
                    // Style offsets are stored relative to byte 4 of the shape, hence the added 4.
                    const uint32_t at = s.U32(32 + 4 * i) + 4;
                    const uint32_t kind = s.U32(at);
                    if (kind == 0x40 || kind == 0x41)
                        if (const uint8_t* bitmap = movie.CharacterOfKind(s.U32(at + 4), flashimage::kTagBitmap))
                            return bitmap;
                }
            } else if (const uint8_t* child = movie.CharacterOfKind(id, flashimage::kTagSprite)) {
                if (const uint8_t* bitmap = GaugeFindFillBitmap(movie, child, depth + 1))
                    return bitmap;
            }
        } else if (tag == flashimage::kTagSprite) {
            if (const uint8_t* bitmap = GaugeFindFillBitmap(movie, p, depth + 1))
                return bitmap;
            // The nested definition's tags were walked; continue after its whole span.
            const uint32_t span = record.U32(16);
            // A step of at least 8 bytes keeps the walk moving even when the stored span is zero;
            // the plain tags below have the same minimum.
            p += span > 8 ? span : 8;
            continue;
        }
        p += flashimage::TagSize(p) < 8 ? 8 : flashimage::TagSize(p);
    }
    return nullptr;
}

// Shared body of the counter hooks. It also takes part in the state machine: in state 1 or 2 it
// draws nothing and sets 2, which tells StepGaugeState that the hook has stopped using the old
// artwork and that the bank may be released.
void DrawGaugeCounter(FlashDrawTarget* list, FlashRenderState* state, MngHud* hud, GaugeCounterPicture& picture)
{
    if (!hud || !hud->gaugesMovie)
        return;
    if (hud->gaugeState == 1 || hud->gaugeState == 2) {
        hud->gaugeState = 2;
        return;
    }
    // In state 4 the bank is loading and in 5 the needle is still to be bound, so the counters
    // stay hidden until both are done. A material the bank does not have also leaves the picture
    // out.
    if (hud->gaugeState == 4 || hud->gaugeState == 5 || !picture.material || !list)
        return;
    list->SetMaterial(picture.material);
    list->SetColor(0, MngHud::GetHudColor(hud->gaugesMovie));
    // The rectangle holds x, y, width and height, while the quad wants two corners: {100, 50, 64,
    // 32} is drawn from (100, 50) to (164, 82).
    const float* r = picture.rect;
    DrawFlashImageQuad(0.0f, 0.0f, picture.uvMax[0], picture.uvMax[1], r[0], r[1], r[0] + r[2], r[1] + r[3], list,
                       state);
}

void DrawRpmCounter(FlashDrawTarget* list, float, FlashSprite*, void* user, FlashRenderState* state, const char*)
{
    auto* hud = static_cast<MngHud*>(user);
    if (hud)
        DrawGaugeCounter(list, state, hud, hud->rpmCounter);
}

void DrawSpeedCounter(FlashDrawTarget* list, float, FlashSprite*, void* user, FlashRenderState* state, const char*)
{
    auto* hud = static_cast<MngHud*>(user);
    if (hud)
        DrawGaugeCounter(list, state, hud, hud->speedCounter);
}

// The texture extent of a counter material: the low-resolution artwork fills only part of
// its texture.
void GaugeExtent(const char* material, float screenWidth, float out[2])
{
    // Above 640 the whole texture is used. At or below it the extent depends on the material name:
    // EXT_RPM uses 0.8359375 (107/128) both ways, which would be 214 texels of a 256-texel side;
    // the other names use 90/128 by 89/128.
    if (screenWidth > 640.0f) {
        out[0] = out[1] = 1.0f;
    } else if (std::strcmp(material, "EXT_RPM") == 0) {
        out[0] = out[1] = 0.8359375f;
    } else {
        out[0] = 0.703125f;
        out[1] = 0.6953125f;
    }
}

} // namespace

// ---- the bank

HudGaugesBank::HudGaugesBank() = default;

// The content must leave the shared collection before the material object is deleted, or the
// collection would keep a pointer to freed memory.
HudGaugesBank::~HudGaugesBank()
{
    ReleaseContent();
    delete materials;
}

// Takes each file out of the collection before unloading it, so that no lookup there reaches
// unloaded artwork. The Render2DM object itself survives for the next bank; hasMaterials tells
// whether it holds anything. A second call finds nothing left to do.
void HudGaugesBank::ReleaseContent()
{
    FileCollection2D* collection = GaugeCollection();
    for (Render2DB* bitmap : bitmaps) {
        if (collection)
            collection->RemoveBitmapFile(bitmap);
        bitmap->Unload();
        delete bitmap;
    }
    bitmaps.clear();
    if (hasMaterials && materials) {
        if (collection)
            collection->RemoveMaterialFile(materials);
        materials->Unload();
        hasMaterials = false;
    }
}

// Turns the bank's entries into live artwork: type 1 subtype 2 is the material file, subtype 3 a
// bitmap, and type 3 subtype 4 the token text. Entries are handled in bank order, and the first
// one that cannot be read ends the walk. Old content goes first because the bitmap list is
// replaced at the end.
void HudGaugesBank::loadContent()
{
    ReleaseContent();
    const uint32_t count = view_.GetEntryCount();
    std::vector<Render2DB*> loaded;
    bool bound = false;
    BankEntry entry;
    for (uint32_t i = 0; i < count; ++i) {
        if (view_.GetEntry(int32_t(i), entry) != BankData::kOk)
            break;
        if (entry.type == 1 && entry.subtype == 2) {
            // One Render2DM is reused for all banks. If a bank holds several material files, the
            // last one counts, so an earlier one that loaded is unloaded first.
            if (!materials)
                materials = new Render2DM();
            else if (bound)
                materials->Unload();
            bound = materials->Load(entry.data, entry.usableSize);
        } else if (entry.type == 1 && entry.subtype == 3) {
            auto* bitmap = new Render2DB();
            if (bitmap->Load(entry.data, entry.usableSize)) {
                if (FileCollection2D* collection = GaugeCollection())
                    collection->AddBitmapFile(bitmap);
                loaded.push_back(bitmap);
            } else {
                delete bitmap;
            }
        } else if (entry.type == 3 && entry.subtype == 4) {
            // The tokens go to the current HUD, gpHud. Without one the parser returns at once and
            // the artwork still loads.
            ParseGaugeTokens(gpHud, reinterpret_cast<const char*>(entry.data), entry.usableSize);
        }
    }
    bitmaps = std::move(loaded);
    hasMaterials = bound;
    if (hasMaterials) {
        if (FileCollection2D* collection = GaugeCollection())
            collection->AddMaterialFile(materials);
        for (uint32_t i = 0; i < materials->GetMaterialCount(); ++i) {
            auto* record = reinterpret_cast<uint8_t*>(materials->GetMaterial(i));
            if (!record)
                continue;
            // The fields are patched in place in each material of the file, after every load. The
            // copies through memcpy make no demand on the record's alignment; on a little-endian
            // machine 0x0201 is stored as byte 1, then byte 2.
            const uint16_t states = 0x0201, slot = 0x0202;
            std::memcpy(record + 24, &states, 2);
            record[29] = 0;
            // The first texture slot of the first layer.
            std::memcpy(record + 44, &slot, 2);
            record[46] = 2;
        }
    }
    // State 2 is set even for a bank without materials; FindMaterial checks hasMaterials
    // separately and returns null then. Gauge state 5 asks StepGaugeState to bind the needle.
    bankState = 2;
    if (gpHud)
        gpHud->gaugeState = 5;
}

void HudGaugesBank::Load(const char* gaugeName, void* buffer, float screenWidth)
{
    // A bank must be back in state 0 before another is loaded; StepGaugeState sees to that by
    // releasing and unloading first.
    if (bankState != 0 || !gaugeName)
        return;
    // Gauge banks lie under the data root (the resource path), as every other bank does.
    const std::string root = gpConfig ? gpConfig->resPath : std::string();
    const std::string folder = root + "FrontEnd/" + (screenWidth > 640.0f ? "HiRes" : "LowRes") + "/Gauges/";
    std::string path = folder + gaugeName + ".bnk";
    // The test hook, when set, replaces the file service entirely. With neither of them the file
    // counts as not found and the fallback name is taken. The fallback is not tested for
    // existence; a missing one shows up as a failed load.
    const bool found = exists ? exists(path.c_str()) : gpFile && gpFile->Exists(path.c_str());
    if (!found)
        path = folder + "Hud01.bnk";
    std::snprintf(lastPath, sizeof lastPath, "%s", path.c_str());
    bankState = 1;
    if (IsLoaded())
        return;
    // The conditions run in order: a null buffer is refused before any reading, and the image size
    // is looked at only after a successful load. Returning to state 0 lets a later call try again.
    BankFileSource* source = files ? files : gpFile;
    // A bank larger than the buffer is refused like a file that cannot be read.
    if (!buffer || !Bank::Load(source, path.c_str(), buffer, kBufferSize) || ImageSize() > kBufferSize) {
        if (IsLoaded())
            Unload();
        bankState = 0;
    }
}

void* HudGaugesBank::FindMaterial(const char* name) const
{
    return bankState == 2 && hasMaterials && materials ? materials->FindMaterialByName(name) : nullptr;
}

// ---- the token file

void ParseGaugeTokens(MngHud* hud, const char* text, size_t length)
{
    // Reads the text up to its length or the first zero byte, whichever comes first. Commands
    // apply when they stand before any section header or under [HUD]; the section name is compared
    // with its case as written.
    if (!hud || !text || length == 0)
        return;
    std::string section;
    size_t i = 0;
    while (i < length && text[i]) {
        const char c = text[i];
        if (GaugeIsBlank(c)) {
            ++i;
            continue;
        }
        if (c == '[') {
            // A header without its closing bracket ends the parse, as no section can be told for
            // what follows.
            size_t close = i + 1;
            while (close < length && text[close] && text[close] != ']')
                ++close;
            if (close >= length || !text[close])
                return;
            section.assign(text + i + 1, close - i - 1);
            i = close + 1;
            continue;
        }
        // Comments are recognised only where a new token may start. A # later on a command line
        // stays part of that command's value.
        if (c == '#' || (c == '/' && i + 1 < length && text[i + 1] == '/')) {
            while (i < length && text[i] && text[i] != '\n')
                ++i;
            if (i >= length || !text[i])
                return;
            ++i;
            continue;
        }
        std::string word;
        // The word ends at a blank or at "=" and is raised to upper case for ASCII letters only.
        // The rest of the line, separator included, becomes the value: "style = Sport" gives
        // "STYLE" and " = Sport". A line starting with "=" gives an empty word, which
        // GaugeApplyCommand ignores.
        while (i < length && text[i] && !GaugeIsBlank(text[i]) && text[i] != '=') {
            char w = text[i++];
            if (w >= 'a' && w <= 'z')
                w = char(w - 'a' + 'A');
            word += w;
        }
        const size_t valueStart = i;
        while (i < length && text[i] && text[i] != '\n')
            ++i;
        const std::string value(text + valueStart, i - valueStart);
        if (section.empty() || section == "HUD")
            GaugeApplyCommand(hud, word, value);
    }
}

// ---- the state machine and the bindings

void MngHud::RemoveCounterHooks()
{
    // The flags record which names this HUD registered, so a name it does not hold is left alone.
    if (counterHookOuter) {
        gFlashRenderHooks.UnregisterName("c_ext");
        counterHookOuter = false;
    }
    if (counterHooksInner) {
        gFlashRenderHooks.UnregisterName("c_int_rpm");
        gFlashRenderHooks.UnregisterName("c_int_sp");
        counterHooksInner = false;
    }
}

// Advances the gauge artwork: 1 change requested, 2 a counter hook has let go, 3 ready to load, 4
// loading, 5 loaded with the needle to bind, 6 done. One call can pass from 1 or 2 through 3 to 5,
// because the load is synchronous.
void MngHud::StepGaugeState()
{
    // While counter hooks are registered, state 1 waits for one of them to run and answer with 2,
    // since it might otherwise still draw the old bank. Without hooks nobody would answer, so the
    // step goes on directly.
    if (gaugeState == 2 || (gaugeState == 1 && !counterHooksInner && !counterHookOuter)) {
        RemoveCounterHooks();
        gaugeState = 3;
    }
    if (gaugeState == 3) {
        // Bitmaps and materials were loaded from the bank's entries, so they are released before
        // the bank itself is unloaded. State 0 is what lets the next Load through.
        if (gaugesBank.bankState == 2) {
            gaugesBank.ReleaseContent();
            gaugesBank.Unload();
            gaugesBank.bankState = 0;
        }
        const char *gauge = "", *brand = "", *model = "", *alternative = "";
        HudSourceHooks& h = GetHudSourceHooks();
        const bool row = car && (h.findCar ? h.findCar(car->carId, &gauge, &brand, &model, &alternative)
                                           : gpDatabase && car->carId >= 0 && gpDatabase->FindCar(uint32_t(car->carId)));
        // Until there is a movie with an outer dial and a car with a database row, the state stays
        // 3 and the test is repeated at the next step.
        if (gaugesMovie && gaugesMovie->HasSprite(kGaugeOuter) && row) {
            // State 4 has to be set before the call: loadContent sets 5 during the load, and an
            // assignment afterwards would overwrite it and the needle would not be bound.
            gaugeState = 4;
            gaugesBank.Load(gauge ? gauge : "", gaugesBuffer, screenWidth);
        }
    } else if (gaugeState == 5) {
        BindNeedleTexture();
    }
}

// Replaces the needle bitmap's texture binding by a copy that carries the bank's NEEDLE material,
// or puts the movie's own back when the bank has none. Returning without setting state 6 leaves
// state 5, so the next step tries again.
void MngHud::BindNeedleTexture()
{
    if (!gaugesMovie)
        return;
    FlashSpriteRef outer, inner;
    if (!gaugesMovie->GetSprite(kGaugeOuter, outer) || !gaugesMovie->GetSprite(kGaugeInner, inner))
        return;
    // The dials must have reached the frames chosen by STYLE, as the sprites and bitmaps found on
    // another frame may be different ones.
    if (outer.GetIntProperty(kFlashPropCurrentFrame) != styleFrameOuter ||
        inner.GetIntProperty(kFlashPropCurrentFrame) != styleFrameInner)
        return;
    static const char* const kNeedles[] = {
        "/HUD/compteur_ext/aiguille/aiguille_speed",    "/HUD/compteur_int/aiguille_rpm/aiguille_speed",
        "/HUD/compteur_int/aiguille_speed/aiguille_speed", "/HUD/compteur_ext/aiguille",
        "/HUD/compteur_int/aiguille_rpm",               "/HUD/compteur_int/aiguille_speed"};
    FlashSpriteRef needle;
    // The first path that exists wins, so the nested needle sprites are preferred to the parents
    // that contain them.
    for (const char* path : kNeedles)
        if (gaugesMovie->GetSprite(path, needle))
            break;
    void* material = gaugesBank.FindMaterial("NEEDLE");
    // With no needle sprite and no material there is nothing to wait for. With a material the
    // state stays 5, in case the sprite appears later.
    if (needle.IsEmpty()) {
        if (!material)
            gaugeState = 6;
        return;
    }
    FlashResource* movie = gaugesMovie->Resource();
    if (movie && needle.Sprite()) {
        // The lock spans both the read and the write of the binding, so that the entry cannot
        // change between them for others who take it.
        MutexGuard lock(FlashMutex());
        const uint8_t* bitmap = GaugeFindFillBitmap(*movie, needle.Sprite()->definition, 0);
        FlashBinding entry = bitmap ? movie->GetBinding(bitmap) : FlashBinding{};
        const auto* current = static_cast<const FlashTextureBinding*>(entry.first);
        if (current) {
            if (material) {
                if (!needleBindingSaved || needleRecord != bitmap || needleMovie != gaugesMovie) {
                    // If the bitmap already points at the substitute, the original is the entry
                    // saved earlier. Saving the current one would record the substitute as the
                    // movie's own and lose the way back.
                    const FlashTextureBinding* own = current == &needleBinding ? savedNeedleEntry : current;
                    if (own) {
                        savedNeedleBinding = *own;
                        savedNeedleEntry = own;
                    }
                    needleBindingSaved = true;
                }
                // Starting from the saved copy keeps all other fields of the movie's binding; only
                // the material differs.
                needleBinding = savedNeedleBinding;
                needleBinding.material = material;
                entry.first = &needleBinding;
                movie->SetBinding(bitmap, entry);
                needleRecord = bitmap;
                needleMovie = gaugesMovie;
            } else if (needleBindingSaved && current == &needleBinding && savedNeedleEntry) {
                entry.first = const_cast<FlashTextureBinding*>(savedNeedleEntry);
                movie->SetBinding(bitmap, entry);
            }
        }
    }
    gaugeState = 6;
}

// The substituted entry points into this HUD, so this has to run while both the movie and the HUD
// exist and before gaugesMovie changes. If the movie is no longer the bound one, its pointer is
// not followed.
void MngHud::RestoreNeedleBinding()
{
    if (!needleBindingSaved || !needleRecord || !needleMovie || needleMovie != gaugesMovie || !savedNeedleEntry)
        return;
    if (FlashResource* movie = needleMovie->Resource()) {
        MutexGuard lock(FlashMutex());
        FlashBinding entry = movie->GetBinding(needleRecord);
        // The original goes back only if the substitute is still in place; a binding set by
        // someone else meanwhile is kept.
        if (entry.first == &needleBinding) {
            entry.first = const_cast<FlashTextureBinding*>(savedNeedleEntry);
            movie->SetBinding(needleRecord, entry);
        }
    }
    needleBindingSaved = false;
    needleRecord = nullptr;
    needleMovie = nullptr;
    savedNeedleEntry = nullptr;
}

// Chooses one of three displays from the camera flags: the cockpit speed sprites, the inner dial
// or the outer dial. Without a camera the flags are 0, which gives the outer dial.
void MngHud::UpdateGaugeVisibility()
{
    if (!gaugesMovie)
        return;
    gaugesMovie->ShowSprite("/hud", true);
    const bool cockpit = gaugesMovie->HasSprite("/HUD/speed_cokpit");
    const bool cockpitShadow = gaugesMovie->HasSprite("/HUD/speed_cokpit_sh");
    const bool outer = gaugesMovie->HasSprite("/hud/compteur_ext");
    const bool innerDial = gaugesMovie->HasSprite("/hud/compteur_int");
    const bool map = hudMovie && hudMovie->HasSprite("HUD/minimap");
    const uint32_t flags = gpCamera ? gpCamera->activeCameraFlags : 0u;
    const bool display = true; // the player's HUD display setting arrives with the options
    const bool seated = car && car->GetDriverState() == 1;
    const bool interior = (flags & 0x10000u) != 0;
    BindCounterTextures(interior);
    // This test comes before the interior one: flags 0x50000 show the cockpit sprites and hide
    // both dials, while 0x10000 alone shows the inner dial. Bit 0x80000 counts only when the
    // driver state is 1.
    if ((flags & 0x40000u) || (seated && (flags & 0x80000u))) {
        if (cockpit)
            gaugesMovie->ShowSprite("/HUD/speed_cokpit", display);
        if (cockpitShadow)
            gaugesMovie->ShowSprite("/HUD/speed_cokpit_sh", display);
        if (outer)
            gaugesMovie->ShowSprite("/hud/compteur_ext", false);
        if (innerDial)
            gaugesMovie->ShowSprite("/hud/compteur_int", false);
    } else {
        if (cockpit)
            gaugesMovie->ShowSprite("/HUD/speed_cokpit", false);
        if (cockpitShadow)
            gaugesMovie->ShowSprite("/HUD/speed_cokpit_sh", false);
        if (innerDial)
            gaugesMovie->ShowSprite("/hud/compteur_int", interior && display);
        if (outer)
            gaugesMovie->ShowSprite("/hud/compteur_ext", !interior && display);
    }
    if (map)
        hudMovie->ShowSprite("HUD/minimap", display);
}

// Keeps the counter hooks in step with the view, in gauges mode 2 only. Rectangles are read again
// at every call so that the pictures follow the movie, while materials and extents are looked up
// just when the hooks are registered.
void MngHud::BindCounterTextures(bool interior)
{
    if (gaugesMode != 2 || !gaugesMovie)
        return;
    auto find = [this](const char* name) { return gaugesBank.FindMaterial(name); };
    // A missing sprite leaves the previous rectangle unchanged.
    auto rectOf = [this](const char* path, float out[4]) {
        FlashSpriteRef sprite;
        if (gaugesMovie->GetSprite(path, sprite))
            sprite.GetMatrix(kFlashPropScreenRect, out);
    };
    const bool low = screenWidth <= 640.0f;
    if (interior) {
        // The outer and inner engine-speed hooks draw from the same rpmCounter, so one view's
        // hooks are removed before the other view's data is written.
        if (counterHookOuter) {
            gFlashRenderHooks.UnregisterName("c_ext");
            counterHookOuter = false;
        }
        rectOf("HUD/compteur_int/c_int_sp", speedCounter.rect);
        rectOf("HUD/compteur_int/c_int_rpm", rpmCounter.rect);
        if (counterHooksInner)
            return;
        const char* speedName = GaugeImperial() ? "INT_MPH" : "INT_KMH";
        speedCounter.material = find(speedName);
        // Either engine-speed picture can stand in for the other. The name actually chosen is
        // passed on to GaugeExtent, because the two have different extents at low resolution.
        const char* rpmName = find("INT_RPM") ? "INT_RPM" : "EXT_RPM";
        rpmCounter.material = find(rpmName);
        if (low && rpmCounter.material) {
            GaugeExtent(rpmName, screenWidth, rpmCounter.uvMax);
            GaugeExtent(speedName, screenWidth, speedCounter.uvMax);
        } else {
            rpmCounter.uvMax[0] = rpmCounter.uvMax[1] = 1.0f;
            speedCounter.uvMax[0] = speedCounter.uvMax[1] = 1.0f;
        }
        // The hooks receive this HUD as a raw pointer, so they must be unregistered before it is
        // destroyed.
        gFlashRenderHooks.Register("c_int_sp", &DrawSpeedCounter, this);
        gFlashRenderHooks.Register("c_int_rpm", &DrawRpmCounter, this);
        counterHooksInner = true;
        return;
    }
    if (counterHooksInner) {
        gFlashRenderHooks.UnregisterName("c_int_rpm");
        gFlashRenderHooks.UnregisterName("c_int_sp");
        counterHooksInner = false;
    }
    if (!gaugesMovie->HasSprite("HUD/compteur_ext/c_ext"))
        return;
    rectOf("HUD/compteur_ext/c_ext", rpmCounter.rect);
    if (counterHookOuter)
        return;
    const char* rpmName = find("EXT_RPM") ? "EXT_RPM" : "INT_RPM";
    rpmCounter.material = find(rpmName);
    if (low && rpmCounter.material)
        GaugeExtent(rpmName, screenWidth, rpmCounter.uvMax);
    else
        rpmCounter.uvMax[0] = rpmCounter.uvMax[1] = 1.0f;
    gFlashRenderHooks.Register("c_ext", &DrawRpmCounter, this);
    counterHookOuter = true;
}
