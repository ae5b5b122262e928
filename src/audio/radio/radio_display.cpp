/*
 * Keeps the radio panel of the HUD movie showing the current title, station logo and volume.
 * SetTitle, SetStation and SetVolume compare each new value with the stored one and record
 * changes; Update then writes title and volume to the movie while the radio page is showing. The
 * logo takes a separate path: SetStation picks its material, and a render hook draws it through
 * DrawLogo during the HUD's own drawing. That hook holds a plain pointer to the object, so the
 * destructor takes it back before the logos are released.
 */
#include "audio/radio/radio_display.h"

#include "audio/radio/radio_hud.h"
#include "config/gs_config.h"
#include "core/logger.h"
#include "filesystem/gs_boot_datas.h"
#include "filesystem/gs_file.h"
#include "render/file_collection_2d.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

constexpr const char* kLogoBankPath = "Frontend/AllRes/RadioLogo.bnk";
constexpr const char* kLogoSprite = "/HUD/radio/radio_lure";
constexpr const char* kUserRadioLogo = "User radio";
constexpr const char* kScrollSeparator = " --- ";

// Taking the array by reference keeps its real size for sizeof. Longer text is cut to 255
// characters plus the terminator, and null becomes empty text.
void CopyDisplayText(char (&destination)[RadioDisplay::kTextSize], const char* text)
{
    std::snprintf(destination, sizeof destination, "%s", text ? text : "");
}

void RadioLogoHook(void* drawList, void* user)
{
    static_cast<RadioDisplay*>(user)->DrawLogo(drawList);
}

// Single-byte Latin-1 to UTF-8; stops before a character that no longer fits.
void Latin1ToUtf8(const char* text, size_t length, char* out, size_t capacity)
{
    size_t o = 0;
    for (size_t i = 0; i < length && text[i]; ++i) {
        const uint8_t b = uint8_t(text[i]);
        const size_t need = b >= 0x80 ? 2 : 1;
        // The >= keeps one byte free for the terminator. 0xE9 needs two bytes and becomes 0xC3
        // 0xA9.
        if (o + need >= capacity)
            break;
        if (b >= 0x80) {
            out[o++] = char(0xC0 | (b >> 6));
            out[o++] = char(0x80 | (b & 0x3F));
        } else {
            out[o++] = char(b);
        }
    }
    out[o] = '\0';
}

} // namespace

RadioDisplay::RadioDisplay(RadioHud& hud, BankFileSource* files, BankBootSource* boot) : hud(hud)
{
    LoadLogos(files ? files : gpFile, boot ? boot : gpBootDatas);
    // Registered even when no logos were loaded; DrawLogo then returns at once because currentLogo
    // is still null.
    hud.RegisterRenderHook("radio_lure", &RadioLogoHook, this);
}

RadioDisplay::~RadioDisplay()
{
    hud.UnregisterRenderHook(&RadioLogoHook);
    if (!loaded)
        return;
    FileCollection2D* collection = hud.GetCollection2D();
    if (collection) {
        collection->RemoveMaterialFile(logoMaterials.get());
        for (uint32_t i = 0; i < bitmapCount; ++i)
            collection->RemoveBitmapFile(&logoBitmaps[i]);
    }
    logoMaterials->Unload();
    for (uint32_t i = 0; i < bitmapCount; ++i)
        logoBitmaps[i].Unload();
}

void RadioDisplay::LoadLogos(BankFileSource* files, BankBootSource* boot)
{
    if (loaded)
        return;
    const std::string path = (gpConfig ? gpConfig->resPath : std::string("EURO/BNK/")) + kLogoBankPath;
    const bool bootFirst = gpConfig && gpConfig->GetLoadFlag(kLoadSearchInBootFirst);
    if (!files || !logoBank.LoadWithBootDatas(files, boot, path.c_str(), bootFirst))
        return;
    const BankData& view = logoBank.View();
    const uint32_t entries = view.GetEntryCount();
    BankEntry entry;
    bool haveMaterials = false;
    auto materials = std::make_unique<Render2DM>();
    // The first pass loads the first material file that succeeds and counts the bitmaps, so that
    // the array can be allocated once at its final size. Growing it later would move bitmaps whose
    // addresses the collection was given.
    for (uint32_t i = 0; i < entries; ++i) {
        if (view.GetEntry(int32_t(i), entry) != BankData::kOk || entry.type != 1)
            continue;
        if (entry.subtype == 2 && !haveMaterials)
            haveMaterials = materials->Load(entry.data, entry.usableSize);
        else if (entry.subtype == 3)
            ++bitmapCount;
    }
    if (!haveMaterials) {
        LOG_WARN("Radio logos of '%s' have no material file; the radio shows no logo\n", path.c_str());
        bitmapCount = 0;
        return;
    }
    logoMaterials = std::move(materials);
    logoBitmaps = std::make_unique<Render2DB[]>(bitmapCount);
    FileCollection2D* collection = hud.GetCollection2D();
    uint32_t next = 0;
    for (uint32_t i = 0; i < entries && next < bitmapCount; ++i) {
        if (view.GetEntry(int32_t(i), entry) != BankData::kOk || entry.type != 1 || entry.subtype != 3)
            continue;
        Render2DB& bitmap = logoBitmaps[next++];
        if (bitmap.Load(entry.data, entry.usableSize) && collection)
            collection->AddBitmapFile(&bitmap);
    }
    if (collection)
        collection->AddMaterialFile(logoMaterials.get());
    // HUD pictures: the set-up every logo material gets before it is drawn.
    const uint32_t count = std::min(bitmapCount, logoMaterials->GetMaterialCount());
    for (uint32_t i = 0; i < count; ++i) {
        auto* record = reinterpret_cast<uint8_t*>(logoMaterials->GetMaterial(i));
        if (!record)
            continue;
        const uint32_t kind = 42, setup = 513;
        std::memcpy(record + 0, &kind, sizeof kind);
        std::memcpy(record + 24, &setup, sizeof setup);
        record[29] = 0;
    }
    loaded = true;
}

void RadioDisplay::SetTitleVariable(const char* name)
{
    std::snprintf(titleVariable, sizeof titleVariable, "%s", name ? name : "");
}

// The separator is added only when the title loops and is too long to fit: a 14-character title
// with 12 visible gives 19 characters. SetScrollMode and SetVisibleLength do not rebuild this
// text; ResetScroll does, with their new values.
void RadioDisplay::RebuildScrollText()
{
    // The loop's separator is cut with the text when the title fills the buffer.
    std::string text = title;
    if (scrollMode == 1 && int32_t(text.size()) > visibleLength)
        text += kScrollSeparator;
    CopyDisplayText(scrollText, text.c_str());
}

void RadioDisplay::ResetScroll()
{
    // From -1 the first scroll step lands on position 0, the start of the text.
    scrollPosition = -1;
    scrollTimer = kScrollStep;
    scrollDirection = 1;
    RebuildScrollText();
}

void RadioDisplay::SetTitle(const char* text)
{
    const char* value = text ? text : "";
    // The radio calls this each frame, so an unchanged title has to return here or the scroll
    // would keep restarting.
    if (std::strcmp(value, title) == 0)
        return;
    CopyDisplayText(title, value);
    scrollPosition = -1;
    scrollDirection = 1;
    RebuildScrollText();
    scrollTimer = 0.0f; // the new text shows at the next update
    AskForRadioPage();
}

void RadioDisplay::AskForRadioPage()
{
    pageWanted = !hud.IsMenuAvailable();
    hud.OpenMenu(RadioHud::kRadioPage);
}

void RadioDisplay::SetStation(const char* name)
{
    const char* value = name ? name : "";
    // An unchanged name is skipped only once a logo was found; without one the lookup is tried
    // again at each call.
    if (!logoMaterials || (std::strcmp(value, station) == 0 && currentLogo))
        return;
    currentLogo = logoMaterials->FindMaterialByName(value);
    if (!currentLogo)
        currentLogo = logoMaterials->FindMaterialByName(kUserRadioLogo);
    CopyDisplayText(station, value);
    dirty = true;
}

void RadioDisplay::SetVolume(float value)
{
    if (value == volume)
        return;
    volume = value;
    dirty = true;
    AskForRadioPage();
}

void RadioDisplay::Update(float dt)
{
    if (pageWanted && hud.HasHudMovie() && hud.IsMenuAvailable()) {
        pageWanted = false;
        hud.OpenMenu(RadioHud::kRadioPage);
    }
    if (hud.HasHudMovie() && !hud.IsWorldBlocking() && hud.IsMenuAvailable() &&
        hud.GetMenuPage() == RadioHud::kRadioPage) {
        const char* status = volume != 0.0f ? "ON" : "OFF";
        // The volume in whole tenths plus one: 0 gives 1, 0.5 gives 6 and 1.0 gives 11.
        hud.SetVariableInt("/:RadioVolume", 1 - int32_t(volume * -10.0f));
        const bool fullyOpen = hud.GetMenuState() == RadioHud::kMenuFullyOpen;
        char shown[32] = {};
        // Compared with what the movie holds now, not with a stored copy, so a movie that lacks
        // the variable or has reset it is written again.
        if (!hud.GetVariableText("/:RadioStatus", shown, sizeof shown) || strcasecmp(shown, status) != 0) {
            hud.SetVariableString("/:RadioStatus", status);
            if (fullyOpen)
                hud.GotoLabel(status, "/HUD/radio", true);
        } else if (dirty && fullyOpen) {
            hud.GotoFrame("/HUD/radio/text/volume", int32_t(volume * 10.0f), false);
        }

        scrollTimer -= dt;
        if (scrollTimer < 0.0f) {
            // Adding the step instead of resetting the timer carries the overshoot into the next
            // step.
            scrollTimer += kScrollStep;
            const int32_t length = std::max(visibleLength, 0);
            const int32_t titleLength = int32_t(std::strlen(title));
            char text[kTextSize] = {};
            if (titleLength <= length) {
                CopyDisplayText(text, title);
                hud.SetVariableString(titleVariable, title);
            } else if (scrollMode == 1) {
                const int32_t scrollLength = int32_t(std::strlen(scrollText));
                // Wraps over title and separator together: at position 10 of ABCDEFGHIJKLMN with
                // 12 visible, the text is "KLMN --- ABC".
                scrollPosition = (scrollPosition + 1) % std::max(scrollLength, 1);
                for (int32_t i = 0; i < length && i < int32_t(kTextSize) - 1; ++i)
                    text[i] = scrollText[(scrollPosition + i) % scrollLength];
            } else {
                // Turning round at either end uses up a step, which holds the text there one step
                // longer. With 14 characters and 12 visible the positions run 0, 1, 2, 2, 1, 0, 0,
                // 1.
                if (scrollDirection > 0) {
                    if (scrollPosition + length < titleLength)
                        ++scrollPosition;
                    else
                        scrollDirection = -1;
                } else if (scrollPosition > 0) {
                    --scrollPosition;
                } else {
                    scrollDirection = 1;
                }
                // A position left over from the looping mode may lie in the separator, past the
                // title's end.
                const int32_t from = std::clamp(scrollPosition, 0, titleLength);
                std::snprintf(text, sizeof text, "%.*s", int(length), title + from);
            }
            text[std::min<size_t>(size_t(length), kTextSize - 1)] = '\0';
            // The text is cut while it is still single-byte and converted afterwards, so the cut
            // cannot split a UTF-8 character.
            Latin1ToUtf8(text, std::strlen(text), visible, sizeof visible);
            // The movie variable is bound to this buffer, so it has to be a member that outlives
            // the call.
            hud.SetVariableStringRef(titleVariable, visible);
        }
    }
    dirty = false;
}

void RadioDisplay::DrawLogo(void* drawList)
{
    float rect[4] = {};
    if (!currentLogo || !hud.HasHudMovie() || !hud.GetSpriteRect(kLogoSprite, rect))
        return;
    hud.DrawImageQuad(drawList, currentLogo, rect);
}
