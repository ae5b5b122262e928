/*
 * Keeps the game's Flash movies in a fixed pool of slots and drives them each frame. Descriptors
 * are registered first; pushing a level assigns them to slots and loads their banks, and popping
 * unloads the topmost level. The frame step advances the ready, unpaused movies and passes their
 * messages to the built-in receiver, then to the slot's owner if the receiver declines; drawing
 * submits the lists they filled. Popup, cursor and fonts work on the same players, so much of that
 * work runs under one recursive mutex. Init sets up the surrounding services and hooks, and
 * Release undoes them.
 */
#include "flash/gs_flash.h"

#include "config/gs_config.h"
#include "core/logger.h"
#include "database/gs_database.h"
#include "filesystem/gs_file.h"
#include "flash/bank/bank_flash.h"
#include "flash/bank/flash_bank_render.h"
#include "flash/bank/flash_font_bank.h"
#include "flash/flash_player.h"
#include "flash/flash_db_movie.h"
#include "flash/flash_database_answers.h"
#include "flash/flash_filesystem_answers.h"
#include "flash/flash_input_ui_hooks.h"
#include "flash/flash_player_data_answers.h"
#include "flash/front_end_game.h"
#include "flash/flash_popup.h"
#include "flash/audio/flash_sounds.h"
#include "flash/entities/flash_render_hooks.h"
#include "flash/flash_stream_listener.h"
#include "flash/flash_world_answers.h"
#include "flash/implementation/flash_resource.h"
#include "input/gs_device.h"
#include "player_data/career_hooks.h"
#include "input/input_config.h"
#include "input/ka_dev.h"
#include "krv_instance.h"
#include "render/geometry_device.h"
#include "render/material.h"
#include "render/render_2dm.h"
#include "system/ka_sys.h"
#include "world/gs_world.h"
#include "render/render_settings.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <strings.h>

GSFlash* gpFlash = nullptr;
GSFlash gFlash;

namespace {

const char* const kFlashFontBankNames[GSFlash::kFontBankCount] = {"font_jap.bnk", "font_cor.bnk", "font_chn.bnk",
                                                                   "font_ru.bnk"};

bool SameName(const std::string& a, const char* b)
{
    return b && strcasecmp(a.c_str(), b) == 0;
}

const char* ResolutionFolder()
{
    // The larger of window and configured width decides: 640 gives LowRes, 641 HiRes. Paths keep
    // the folder that was chosen when they were built.
    const int32_t width = std::max<int32_t>(gSysWindowWidth, gpConfig ? int32_t(gpConfig->width) : 0);
    return width > 640 ? "HiRes" : "LowRes";
}

int32_t CurrentGameMode()
{
    return gpEngineInstance ? gpEngineInstance->GetActiveGameMode() : -1;
}

bool FlashActionPressed(const PlayerInputConfig& input, const char* name)
{
    const InputAction* action = input.FindAction(name);
    return action && action->WasPressed();
}

bool FlashActionHeld(const PlayerInputConfig& input, const char* name)
{
    const InputAction* action = input.FindAction(name);
    return action && action->IsActive();
}

// The file service's notice about a save context it cannot write, as a warning box: type 1
// asks (retry or drop), type 0 only tells; the answer goes back to the file service.
class SaveContextPopup : public PopupCallback {
public:
    void Open(const GSFile::ContextPopup& popup)
    {
        pending = popup;
        // Without the GENERAL movie no box can be shown: it counts as replaced at once, so the
        // file service does not wait for an answer that never comes.
        if (!gFlashPopup.GetMovie()) {
            OnPopupAnswer(2, nullptr, popup.type);
            return;
        }
        gFlashPopup.Open(uint8_t(popup.type == 1), popup.textHash, popup.table, nullptr, this, nullptr, popup.type,
                         nullptr, false, false, FlashPopup::kWarning);
    }
    void OnPopupAnswer(int32_t answer, void*, int32_t) override
    {
        // The record and type come from the stored request, not from the arguments, so the request
        // must stay in place until the answer.
        if (gpFile)
            gpFile->OnContextPopupAnswer(answer, pending.record, pending.type);
    }

private:
    GSFile::ContextPopup pending;
};

SaveContextPopup gSaveContextPopup;

} // namespace

void (*gFlashSceneSubmit)(FlashDrawTarget* list) = nullptr;

void FlashSubmitDrawTarget(FlashDrawTarget* list)
{
    // The render side that made the list adds it to the scene "2D", unless a hook stands in.
    if (gFlashSceneSubmit)
        gFlashSceneSubmit(list);
    else if (FlashBankServices* services = FlashBankServicesInstance())
        services->SubmitDrawList(list);
}

// A one-material image in a block of its own and the file object that binds it.
struct GSFlash::BuiltInMaterial {
    // The material is built inside this block and the file object is loaded from it, so both live
    // on the heap together and are freed only after the file is unloaded.
    alignas(16) uint8_t block[StaticMaterial::kBufferSize] = {};
    Render2DM file;
    Material* material = nullptr;
};

// Turns a zero-ended word list back into text, high byte first: 0x61767965 becomes avye. It stops
// at the first zero byte or when capacity minus one characters are written, so a capacity of 5
// holds four letters and the terminator.
const char* FlashWordsText(const uint32_t* words, char* out, unsigned capacity)
{
    if (!out || capacity == 0)
        return "";
    unsigned n = 0;
    for (; words && *words; ++words) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            const char c = char((*words >> shift) & 0xFF);
            if (!c || n + 1 >= capacity) {
                out[n] = '\0';
                return out;
            }
            out[n++] = c;
        }
    }
    out[n] = '\0';
    return out;
}

GSFlash::GSFlash()
{
    // One service at a time: the global pointer, the sound pointer and the career hooks all refer
    // to this object until its destructor clears them.
    ASSERT(gpFlash == nullptr);
    gpFlash = this;
    gpFlashSounds = &sounds;
    CareerSoundHooks& career = GetCareerSoundHooks();
    // The hooks capture nothing and go through the global pointer, so they do nothing once the
    // sounds are gone.
    career.stopSoundGroup = [](const char* group) {
        if (gpFlashSounds)
            gpFlashSounds->StopGroup(group, 0.0f);
    };
    career.playMessageSound = [](const char* message) {
        if (gpFlashSounds)
            gpFlashSounds->PlayMessageSound(message, false);
    };
    movies.reserve(kSlotCount);
    CreateSlots();
    commonFonts = std::make_unique<FlashFontBank>();
    unicodeFonts = std::make_unique<FlashFontBank>();
}

// Slots get one bank each, created once and reused by later levels. Pointers into the vector, such
// as those returned by FindSlot, stay valid until Release clears it.
void GSFlash::CreateSlots()
{
    slots.resize(kSlotCount);
    for (Slot& slot : slots) {
        slot = Slot{};
        slot.bank = std::make_unique<BankFlash>();
    }
}

void GSFlash::BuildMaterials()
{
    // The flat-colour material and the mask material, both blended by source alpha and drawn
    // from both sides. They differ in their depth bytes and in the alpha test: the mask draws
    // fully transparent quads that must still reach the depth buffer.
    static const uint8_t kMaterialBytes[2][4] = {{1, 2, 0, 0}, {2, 1, 0, 1}};
    constexpr uint64_t kFlashMaterialHashcode = 0x230588678a67836dull;
    for (int i = 0; i < 2; ++i) {
        auto built = std::make_unique<BuiltInMaterial>();
        Material* m = Render2DM::BuildInMemory(built->block, kFlashMaterialHashcode, 0, 0, 0, 1);
        // A material that cannot be built is left out; its entry and its pointer in the draw
        // environment stay null.
        if (!m)
            continue;
        m->depthMode = kMaterialBytes[i][0];
        m->depthWriteMode = kMaterialBytes[i][1];
        m->byte26 = kMaterialBytes[i][2];
        m->alphaTestMode = kMaterialBytes[i][3];
        m->blendSrc = 5;
        m->blendDst = 6;
        m->blendOp = 1;
        if (MaterialLayer* layer = m->GetLayer(0))
            if (TextureSlotSet* set = layer->GetTextureSlot(0)) {
                uint8_t* bytes = reinterpret_cast<uint8_t*>(set);
                bytes[42] = 0;
                const uint16_t state = 0x0202;
                std::memcpy(bytes + 44, &state, sizeof state);
            }
        if (!built->file.LoadBuilt(built->block, Render2DM::ComputeBuildSize(0, 0)))
            continue;
        // Registering chose a bucket: the movies draw in the front-end one.
        m->bucketId = 42;
        built->material = m;
        if (gpWorld)
            gpWorld->AddMaterialFile(&built->file);
        materials[i] = std::move(built);
    }
    FlashDrawServices& draw = FlashDrawEnvironment();
    draw.flatMaterial = materials[0] ? materials[0]->material : nullptr;
    draw.maskMaterial = materials[1] ? materials[1]->material : nullptr;
}

// The order matters: first the draw environment lets go of the material, then the world, then the
// file is unloaded, and only then is the block freed. A pointer that has been replaced by another
// material is left alone.
void GSFlash::FreeMaterials()
{
    FlashDrawServices& draw = FlashDrawEnvironment();
    for (std::unique_ptr<BuiltInMaterial>& built : materials) {
        if (!built)
            continue;
        if (draw.flatMaterial == built->material)
            draw.flatMaterial = nullptr;
        if (draw.maskMaterial == built->material)
            draw.maskMaterial = nullptr;
        if (gpWorld)
            gpWorld->RemoveMaterialFile(&built->file);
        built->file.Unload();
        built.reset();
    }
}

GSFlash::~GSFlash()
{
    RemoveModeLoopFollower(this);
    if (gpFlash == this)
        gpFlash = nullptr;
    if (gpFlashSounds == &sounds) {
        gpFlashSounds = nullptr;
        GetCareerSoundHooks().stopSoundGroup = nullptr;
        GetCareerSoundHooks().playMessageSound = nullptr;
    }
}

bool GSFlash::Init(EngineInstance* engineInstance)
{
    instance = engineInstance;
    InstallFlashWorldAnswers();
    AddModeLoopFollower(this);
    // The world answers and the mode loop follower are set on every call, even a repeated one; the
    // rest runs once until Release. Release mirrors this by removing those two before its own
    // check.
    if (serviceFlags & kFlagInstalled)
        return true;
    // A start after a release gets its slots back.
    if (slots.empty())
        CreateSlots();
    // The render side of the banks, unless a test or tool set its own.
    if (!FlashBankServicesInstance()) {
        FlashBankServicesInstance() = &FlashRenderServices();
        installedServices = FlashBankServicesInstance();
    }
    // The font banks link their bitmaps and materials in one collection of the service.
    if (!fontCollection && FlashBankServicesInstance()) {
        // The services that made the collection are remembered, because Release must destroy it
        // through the same ones even if the current services have changed.
        fontCollectionServices = FlashBankServicesInstance();
        fontCollection = fontCollectionServices->CreateCollection();
        commonFonts->SetServices(nullptr, nullptr, fontCollection);
        unicodeFonts->SetServices(nullptr, nullptr, fontCollection);
    }
    // The materials need the render core's shaders: without a device (tools, tests) the
    // movies draw with the render core's default material.
    if (GetGeometryDevice())
        BuildMaterials();
    if (gpFlashSounds)
        gpFlashSounds->SetWorkArea(FlashSounds::NewWorkArea());
    if (Device* mouse = gKaDev.FindDevice(kDeviceMouse, 0)) {
        cursor.mouse = mouse;
        cursor.left = mouse->FindControl("LEFT");
        cursor.up = mouse->FindControl("UP");
        cursor.button0 = mouse->FindControl("BUTTON_0");
        cursor.button2 = mouse->FindControl("BUTTON_2");
        cursor.button1 = mouse->FindControl("BUTTON_1");
    }
    cursor.shown = 0;
    cursor.kindLocked = 0;
    serviceFlags |= kFlagInstalled;
    InstallFlashFilesystemAnswers();
    InstallFlashDatabaseAnswers();
    if (gpFile)
        gpFile->SetContextPopupHook([](const GSFile::ContextPopup& popup) { gSaveContextPopup.Open(popup); });
    // The interface hooks of the input service and the chat, unless a test installed its own.
    if (!GetInputUiHooks()) {
        // The flag set below records that the hooks are this service's own, so Release does not
        // take away hooks that a test has set.
        SetInputUiHooks(&uiHooks);
        uiHooksInstalled = true;
    }
    InstallFlashForceFeedbackHooks();
    InstallFlashPlayerDataAnswers();
    AddConfigurationChangeListener(this);
    listenerRegistered = true;
    // The named draw hooks of the program, unless a test draws through its own.
    if (!FlashDrawEnvironment().hooks)
        FlashDrawEnvironment().hooks = &gFlashRenderHooks;
    return true;
}

// Both font banks are named from this path, so they are renamed here, except a bank that is
// loaded.
void GSFlash::SetCommonPath(const std::string& folder)
{
    commonPath = (gpConfig ? gpConfig->resPath : std::string()) + folder + "/";
    if (!commonFonts->IsLoaded())
        commonFonts->SetPaths(commonPath.c_str(), "common.bnk");
    SetFontBankNames();
}

void GSFlash::SetRootPath(const std::string& folder)
{
    rootPath = (gpConfig ? gpConfig->resPath : std::string()) + folder + "/" + ResolutionFolder() + "/";
}

void GSFlash::ResetConfiguration()
{
    commonPath = rootPath = "FRONTEND";
    movies.clear();
    maxMovies = kSlotCount;
    iceSolo = false;
    // The table is empty again, so the next PushLevel must add the service's own movie once more.
    ownMovieRegistered = false;
}

void GSFlash::RegisterMovie(const FlashMovieDescriptor& descriptor)
{
    movies.push_back(descriptor);
}

void GSFlash::SetMaxMovies(int32_t count)
{
    if (serviceFlags & kFlagInstalled)
        return;
    if (count > 0)
        movies.reserve(size_t(count));
    maxMovies = count;
}

// Turns a movie name into the position its slot has: level 0 for negative modes, 1 for the others,
// and the count of earlier table entries in the same group. With A(-1), B(5), C(-1), D(5) in the
// table, C gives level 0 index 1 and D level 1 index 1. Mode-bound names match only while that
// mode is active.
bool GSFlash::FindMovie(const char* name, int32_t& level, int32_t& index) const
{
    level = index = 0;
    if (movies.empty()) {
        LOG_WARN("Trying to retrieve flash movie but cache is empty...\n");
        return false;
    }
    const int32_t mode = CurrentGameMode();
    for (size_t i = 0; i < movies.size(); ++i) {
        const FlashMovieDescriptor& d = movies[i];
        if (!SameName(d.name, name) || (d.mode >= 0 && d.mode != mode))
            continue;
        // Every negative mode counts as one.
        int32_t earlier = 0;
        // PushLevel fills level 0 with the -1 movies and then the -2 movies, so the indexes agree
        // with the slots only if the table lists its -1 entries first.
        for (size_t j = 0; j < i; ++j)
            if (d.mode < 0 ? movies[j].mode < 0 : movies[j].mode == d.mode)
                ++earlier;
        level = d.mode >= 0 ? 1 : 0;
        index = earlier;
        return true;
    }
    LOG_WARN("Unknown flash movie '%s'\n", name ? name : "");
    return false;
}

GSFlash::Slot* GSFlash::FindMoviePlayer(int32_t level, int32_t index)
{
    int32_t n = 0;
    for (Slot& slot : slots) {
        // The index counts used slots of the level in pool order, whether loaded or not. AddMovie
        // takes the first free slot, which keeps that order equal to the order of adding.
        if (slot.bank->IsInUse() && slot.level == level && n++ == index)
            return &slot;
    }
    LOG_WARN("Could not find movie player with level index %i and movie index %i\n", level, index);
    return nullptr;
}

GSFlash::Slot* GSFlash::FindSlot(const char* name)
{
    int32_t level, index;
    return FindMovie(name, level, index) ? FindMoviePlayer(level, index) : nullptr;
}

FlashPlayer* GSFlash::GetPlayerAt(int32_t level, int32_t index)
{
    Slot* slot = FindMoviePlayer(level, index);
    return slot && slot->bank->GetState() == BankFlash::kReady ? slot->bank->GetPlayer() : nullptr;
}

FlashPlayer* GSFlash::GetPlayer(const char* name)
{
    Slot* slot = FindSlot(name);
    return slot && slot->bank->GetState() == BankFlash::kReady ? slot->bank->GetPlayer() : nullptr;
}

FlashPlayer* GSFlash::GetLoadedMovie(const char* name)
{
    // Quietly: the game modes ask for movies that a data set may not declare, and the services
    // ask at their install, before the first mode has loaded any movie.
    if (std::none_of(std::begin(slots), std::end(slots), [](const Slot& slot) { return slot.bank->IsInUse(); }))
        return nullptr;
    const int32_t mode = CurrentGameMode();
    bool known = false;
    // The same match as in FindMovie, made here first so that an undeclared name returns null
    // without its warning.
    for (const FlashMovieDescriptor& d : movies)
        known = known || (SameName(d.name, name) && (d.mode < 0 || d.mode == mode));
    return known ? GetPlayer(name) : nullptr;
}

uint32_t GSFlash::CountPlayers(int32_t level) const
{
    uint32_t n = 0;
    for (const Slot& slot : slots)
        n += slot.bank->IsInUse() && slot.level == level;
    return n;
}

uint32_t GSFlash::ForEachLoadedPlayer(const std::function<void(FlashPlayer*, int32_t)>& fn)
{
    uint32_t n = 0;
    for (Slot& slot : slots) {
        if (slot.bank->GetState() == BankFlash::kReady && slot.bank->GetPlayer()) {
            fn(slot.bank->GetPlayer(), slot.level);
            ++n;
        }
    }
    return n;
}

int32_t GSFlash::LevelOfPlayer(const FlashPlayer* player) const
{
    // Levels are tried in the order 0, then 1; a null player, or one on a higher level, gives -1.
    for (int32_t level = 0; level < 2; ++level)
        for (const Slot& slot : slots)
            if (player && slot.level == level && slot.bank->IsInUse() && slot.bank->GetPlayer() == player)
                return level;
    return -1;
}

bool GSFlash::IsMovieEnabled(const char* name, int32_t word)
{
    Slot* slot = FindSlot(name);
    if (!slot || word < 0 || word > 3)
        return false;
    // For the time-freeze word true means frozen; for the others true means no bit is set, so a
    // movie counts as enabled only when nobody holds it back.
    return word == kTimeFreeze ? slot->words[word] != 0 : slot->words[word] == 0;
}

bool GSFlash::AnyPlayerEnabled(int32_t word, int32_t level) const
{
    if (word < 0 || word > 3)
        return false;
    for (const Slot& slot : slots) {
        if (!slot.bank->IsInUse() || slot.level != level)
            continue;
        if (word == kTimeFreeze ? slot.words[word] != 0 : slot.words[word] == 0)
            return true;
    }
    return false;
}

// Words hold one bit per requester. With bits 1 and 4 set the word is 5; releasing bit 1 leaves 4,
// and the movie stays blocked until the second requester lets go as well.
void GSFlash::SetWord(Slot& slot, int32_t word, bool on, uint32_t bit)
{
    // Word 1 is "on" when frozen; the others when clear.
    const bool set = word == kTimeFreeze ? on : !on;
    slot.words[word] = set ? slot.words[word] | bit : slot.words[word] & ~bit;
}

void GSFlash::SetMovieFlag(const char* name, int32_t word, bool on, uint32_t bit)
{
    Slot* slot = word >= 0 && word <= 3 ? FindSlot(name) : nullptr;
    if (slot)
        SetWord(*slot, word, on, bit);
}

// Takes the bit before the on value, the reverse of SetMovieFlag; both arguments convert silently,
// so a swap would compile.
void GSFlash::SetLevelFlag(int32_t level, int32_t word, uint32_t bit, bool on)
{
    if (word < 0 || word > 3)
        return;
    if (word == kHidden)
        UNIMPLEMENTED_ONCE(); // the hidden display state of a whole level
    for (Slot& slot : slots)
        if (slot.bank->IsInUse() && slot.level == level)
            SetWord(slot, word, on, bit);
}

// Here the value is not inverted: hidden true sets the bit.
void GSFlash::SetLevelHidden(int32_t level, uint32_t bit, bool hidden)
{
    for (Slot& slot : slots)
        if (slot.bank->IsInUse() && slot.level == level)
            slot.words[kHidden] = hidden ? slot.words[kHidden] | bit : slot.words[kHidden] & ~bit;
}

void GSFlash::ClearInputLock(const char* name)
{
    // Drops the bits of all requesters at once, the popup's included.
    if (Slot* slot = FindSlot(name))
        slot->words[kInputLock] = 0;
}

void GSFlash::SetMovieOwner(FlashEntity* owner, const char* name)
{
    // The owner is only referenced. It must be cleared before it dies, since messages the built-in
    // receiver declines are sent to it; PopLevel and ReleaseModeMovies do this.
    if (Slot* slot = FindSlot(name))
        slot->owner = owner;
}

FlashEntity* GSFlash::GetMovieOwner(const char* name)
{
    Slot* slot = FindSlot(name);
    return slot ? slot->owner : nullptr;
}

void GSFlash::SetDrawLayer(const char* name, int32_t layer)
{
    // Draw submits layer 1 first, then layer 0; a movie with another value is not drawn.
    if (Slot* slot = FindSlot(name))
        slot->drawLayer = layer;
}

// Gives the index into the font bank names: ko is 1, ch 2, ru and po 3. A null or other code falls
// back to 0.
int32_t GSFlash::FontIdFromLanguageCode(const char* code)
{
    if (!code)
        return 0;
    if (strcasecmp(code, "ko") == 0)
        return 1;
    if (strcasecmp(code, "ch") == 0)
        return 2;
    if (strcasecmp(code, "ru") == 0 || strcasecmp(code, "po") == 0)
        return 3;
    return 0;
}

const char* GSFlash::FontBankName(int32_t fontId)
{
    const int32_t unicodeFontID = fontId, kNumFontBanks = kFontBankCount;
    ASSERT(unicodeFontID < kNumFontBanks);
    return fontId >= 0 && fontId < kFontBankCount ? kFlashFontBankNames[fontId] : "";
}

void GSFlash::SetFontBankNames()
{
    // A negative id means no extra font bank is wanted, as after UnbindFonts; a loaded bank must
    // be unloaded before it can take another name.
    if (!unicodeFonts->IsLoaded() && unicodeFontId >= 0)
        unicodeFonts->SetPaths(commonPath.c_str(), FontBankName(unicodeFontId));
}

GSFlash::Slot* GSFlash::AddMovie(const FlashMovieDescriptor& descriptor, FlashEntity* owner)
{
    for (Slot& slot : slots) {
        if (slot.bank->IsInUse())
            continue;
        // levelCount is still the index of the level being filled; LoadLevel raises it afterwards.
        slot.level = levelCount;
        slot.owner = owner;
        slot.global = descriptor.mode == -1;
        if (slot.bank->GetState() != BankFlash::kReady) {
            slot.bank->MarkInUse();
            // A descriptor's own folder is taken as given, without the resource path: movies/
            // becomes movies/HiRes/ at a width of 1280.
            const std::string folder =
                descriptor.folder.empty() ? rootPath : descriptor.folder + ResolutionFolder() + "/";
            slot.bank->SetPaths(folder.c_str(), descriptor.name.c_str());
            slot.bank->SetFontBank(commonFonts.get());
        }
        slot.bank->SetSizes(descriptor.vertices, descriptor.primitives, descriptor.variables);
        slot.bank->SetMessageHandler(&GSFlash::MessageTrampoline);
        return &slot;
    }
    LOG_ERROR("Failed to add movie: no more movie player available!");
    return nullptr;
}

void GSFlash::ApplyViewport(Slot& slot)
{
    FlashPlayer* player = slot.bank->GetPlayer();
    if (!player || !player->Resource())
        return;
    // On a wide screen the movie keeps the full width and gets 1.3333 times the window height, the
    // ratio of 16:9 to 4:3. It starts a sixth above the window, so an equal strip is cut off at
    // the top and the bottom.
    const bool wide = gpConfig && gpConfig->GetDisplayFlag(kDisplayWideScreen);
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (wide)
        player->Resource()->SetViewport(0.0f, -0.16667f, 1.0f, 1.3333f);
    else
        player->Resource()->SetViewport(0.0f, 0.0f, 1.0f, 1.0f);
}

void GSFlash::BindFont(Slot& slot)
{
    FlashPlayer* player = slot.bank->GetPlayer();
    if (!player || !player->Resource())
        return;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Passing null removes the binding; after an unload the old glyph pointer would otherwise
    // still be bound to the movie.
    if (!unicodeFonts->IsLoaded()) {
        player->Resource()->BindGlyphMovie(nullptr, 0, nullptr, 0);
        return;
    }
    uint32_t size = 0;
    uint8_t* glyphs = unicodeFonts->GetEntryData(0, &size);
    auto& bindings = unicodeFonts->Bindings();
    player->Resource()->BindGlyphMovie(glyphs, size, bindings.empty() ? nullptr : bindings.data(),
                                       int32_t(bindings.size()));
}

// Shared end of both loading paths: LoadLevel calls it for banks that are loaded there, Update for
// asynchronous ones that have finished. Clearing the words makes a fresh movie start unlocked,
// running and visible, so flags meant to last must be set after this point.
void GSFlash::MakeReady(Slot& slot)
{
    slot.bank->SetState(BankFlash::kReady);
    std::fill(std::begin(slot.words), std::end(slot.words), 0u);
    ApplyViewport(slot);
    if (unicodeFonts->IsLoaded())
        BindFont(slot);
}

// The first push makes two levels: the every-mode movies are loaded on level 0 with a blocking
// load, then the movies of the given mode go to level 1, so levelCount goes from 0 to 2. Only the
// second load follows the async argument. A later push adds one level.
void GSFlash::PushLevel(int32_t mode, FlashEntity* owner, bool async)
{
    if (!ownMovieRegistered) {
        RegisterMovie({"RUVANE", -2, 2048, 2500, 30000, "ruvane_data/flash/"});
        ownMovieRegistered = true;
    }
    if (levelCount == 0) {
        // Named on every first level, not only when the id changes: the starting id is the
        // id of most languages, and the last pop unloaded the bank and forgot its name.
        unicodeFontId = FontIdFromLanguageCode(gpDatabase ? gpDatabase->languageCode : nullptr);
        SetFontBankNames();
        for (const FlashMovieDescriptor& d : movies)
            if (d.mode == -1)
                AddMovie(d, nullptr);
        for (const FlashMovieDescriptor& d : movies)
            if (d.mode == -2)
                AddMovie(d, nullptr);
        LoadLevel(false);
    }
    for (const FlashMovieDescriptor& d : movies)
        if (d.mode == mode)
            AddMovie(d, owner);
    LoadLevel(async);
    // The slots that took the every-mode movies, not the slots at those movies' table
    // positions: a mode's movie registered between them would otherwise get the owner and
    // leave a global movie without one.
    for (Slot& slot : slots)
        if (slot.global && slot.bank->IsInUse())
            slot.owner = owner;
    if (mode != 0 && gpFlashSounds)
        gpFlashSounds->Load();
}

void GSFlash::LoadLevel(bool async)
{
    serviceFlags |= kFlagLevelLoading;
    // The fonts come first, because MakeReady binds them to a movie only if they are loaded.
    if (!unicodeFonts->IsLoaded() && unicodeFontId >= 0)
        unicodeFonts->Load(false);
    bool touched = false;
    for (Slot& slot : slots) {
        if (!slot.bank->IsInUse() || slot.level != levelCount || slot.bank->GetState() == BankFlash::kReady)
            continue;
        // An asynchronous load only starts here. The loading flag stays set, and Update finishes
        // the slots and tells the listeners.
        if (async) {
            if (slot.bank->GetState() == BankFlash::kIdle)
                slot.bank->Load(true);
            else if (slot.bank->GetState() == BankFlash::kAsyncReady)
                MakeReady(slot);
        } else if (slot.bank->Load(false) == BankFlash::kReady) {
            MakeReady(slot);
        }
        touched = true;
    }
    if (async) {
        ++levelCount;
        return;
    }
    serviceFlags &= ~kFlagLevelLoading;
    if (!listeners.empty() && levelCount > 0) {
        // Listeners are called once per registration. The list is emptied before the calls, so a
        // listener can register again from inside its call and be told of the next load.
        const std::vector<FlashStreamListener*> called = std::move(listeners);
        listeners.clear();
        if (touched)
            for (FlashStreamListener* listener : called)
                listener->OnStreamEvent();
    } else if (levelCount == 0) {
        // On level 0 the GENERAL movie becomes the one that the popups and the cursor work with;
        // PopLevel takes it away from both at the last pop.
        int32_t level, index;
        Slot* general = FindMovie("GENERAL", level, index) ? FindMoviePlayer(level, index) : nullptr;
        if (general && general->bank->GetState() == BankFlash::kReady) {
            FlashPlayer* player = general->bank->GetPlayer();
            gFlashPopup.SetMovie(player);
            cursor.movie = player;
            std::lock_guard<std::recursive_mutex> lock(mutex);
            player->SetVariableInt("/:state_Cheats", 0);
        }
    }
    ++levelCount;
}

void GSFlash::PopLevel()
{
    if (levelCount <= 0)
        return;
    // Lowered first, so that it is the index of the level to drop: going from 2 to 1 unloads the
    // slots on level 1 and keeps those on level 0.
    --levelCount;
    for (Slot& slot : slots) {
        if (slot.bank->IsInUse() && slot.level >= levelCount) {
            std::lock_guard<std::recursive_mutex> lock(mutex);
            slot.bank->Unload();
            slot.owner = nullptr;
        }
    }
    if (levelCount == 0) {
        commonFonts->Unload();
        unicodeFonts->Unload();
        gFlashPopup.SetMovie(nullptr);
        cursor.movie = nullptr;
    }
}

void GSFlash::ReleaseModeMovies()
{
    // The every-mode movies outlive the mode that owned them, so their owner is cleared before the
    // level goes; PopLevel does that only for the slots it unloads.
    for (Slot& slot : slots)
        if (slot.global)
            slot.owner = nullptr;
    PopLevel();
}

void GSFlash::AddStreamListener(FlashStreamListener* listener)
{
    if (listener && std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void GSFlash::RemoveStreamListener(FlashStreamListener* listener)
{
    // Does nothing for a listener that is not in the list. One removed during a round of calls is
    // still in that round's local copy.
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

void GSFlash::RefreshDatabaseStrings()
{
    // Needs a loaded database. The lock is held over the whole loop, and each ready movie receives
    // the strings through a temporary adapter.
    if (!gpDatabase || !gpDatabase->IsLoaded())
        return;
    std::lock_guard<std::recursive_mutex> lock(GetMutex());
    ForEachLoadedPlayer([](FlashPlayer* player, int32_t) {
        FlashDbMovie movie(player);
        gpDatabase->PushFrontEndStrings(0, 0, &movie);
    });
}

void GSFlash::RefreshMovieTexts()
{
    if (!gpDatabase)
        return;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (FlashPlayer* general = GetLoadedMovie("GENERAL")) {
        FlashDbMovie movie(general);
        gpDatabase->PushFrontEndStrings(0, 0, &movie);
    }
    if (FlashPlayer* config = GetLoadedMovie("CONFIGPC")) {
        FlashDbMovie movie(config);
        gpDatabase->PushFrontEndStrings(0, 4, &movie);
    }
}

void GSFlash::SetLanguage(int32_t languageId)
{
    // Ids 5, 6 and 7 map to fonts 0, 1 and 2, and both 8 and 9 to font 3. Any other id keeps the
    // current font.
    int32_t font = -1;
    switch (languageId) {
    case 5: font = 0; break;
    case 6: font = 1; break;
    case 7: font = 2; break;
    case 8:
    case 9: font = 3; break;
    default: break;
    }
    if (font < 0 || font == unicodeFontId)
        return;
    unicodeFontId = font;
    // Unload, rename, load, rebind, in this order: SetFontBankNames skips a loaded bank, and the
    // movies must not keep glyph pointers of the old one.
    unicodeFonts->Unload();
    SetFontBankNames();
    unicodeFonts->Load(false);
    for (Slot& slot : slots)
        if (slot.bank->IsInUse())
            BindFont(slot);
}

int32_t GSFlash::GetFontLanguage() const
{
    // The reverse of SetLanguage, except that font 3 always reads as 8, also when 9 was set.
    // Without a font it gives -1.
    return unicodeFontId >= 0 && unicodeFontId < kFontBankCount ? 5 + unicodeFontId : -1;
}

void GSFlash::UnbindFonts()
{
    // The id is cleared as well, or the next LoadLevel would load the bank again.
    unicodeFontId = -1;
    unicodeFonts->Unload();
    for (Slot& slot : slots)
        if (slot.bank->IsInUse())
            BindFont(slot);
}

// Gives the movies at most one key per frame, the first match in a fixed order: directions, the
// main buttons, the mouse wheel, then the options. 0 means no key.
int32_t GSFlash::TranslateMenuKey() const
{
    PlayerInputConfig* input = GetPlayerInputConfig(0);
    if (!input)
        return 0;
    const PlayerInputConfig& in = *input;
    auto pressed = [&](const char* a, const char* b) { return FlashActionPressed(in, a) || FlashActionPressed(in, b); };
    auto held = [&](const char* a, const char* b) { return FlashActionHeld(in, a) || FlashActionHeld(in, b); };
    // A direction counts only while the other axis is not held: up pressed with left held does not
    // give the up key, so a diagonal does not move two ways.
    const bool leftRight = held("MENU_LEFT", "MAP_CURSOR_LEFT") || held("MENU_RIGHT", "MAP_CURSOR_RIGHT");
    const bool upDown = held("MENU_UP", "MAP_CURSOR_UP") || held("MENU_DOWN", "MAP_CURSOR_DOWN");
    if (pressed("MENU_UP", "MAP_CURSOR_UP") && !leftRight)
        return 14;
    if (pressed("MENU_DOWN", "MAP_CURSOR_DOWN") && !leftRight)
        return 15;
    if (pressed("MENU_LEFT", "MAP_CURSOR_LEFT") && !upDown)
        return 1;
    if (pressed("MENU_RIGHT", "MAP_CURSOR_RIGHT") && !upDown)
        return 2;
    static const struct {
        const char* action;
        int32_t key;
    } kFlashKeyTable[] = {{"MENU_VALIDATE", 13}, {"MENU_BACK", 8},       {"MENU_PAUSE", 3},
                          {"MENU_SORT_INSERT", 55}, {"MENU_OPTION_3", 57}};
    for (const auto& entry : kFlashKeyTable)
        if (FlashActionPressed(in, entry.action))
            return entry.key;
    if (cursor.left && cursor.up && cursor.mouse) {
        const DeviceControl* down = cursor.mouse->FindControl("WHEEL_DOWN");
        const DeviceControl* up = cursor.mouse->FindControl("WHEEL_UP");
        if (down && down->WasPressed())
            return 45;
        if (up && up->WasPressed())
            return 43;
    }
    static const struct {
        const char* action;
        int32_t key;
    } kFlashOptionKeys[] = {{"MENU_OPTION_1", 120}, {"MENU_OPTION_2", 121}, {"MENU_SORT_RIGHT", 49},
                            {"MENU_SORT_LEFT", 51}, {"MENU_OPTION_4", 53}};
    for (const auto& entry : kFlashOptionKeys)
        if (FlashActionPressed(in, entry.action))
            return entry.key;
    return 0;
}

void GSFlash::UpdateCursor()
{
    // A locked kind, such as the camera set by mcin, is kept; otherwise the hover flag, read
    // before Update resets it, chooses hand or arrow.
    if (!cursor.kindLocked)
        cursor.kind = hoverFlag ? FlashCursor::kHand : FlashCursor::kArrow;
    double mx = 0.0, my = 0.0;
    gKaSys.GetMousePosition(mx, my);
    cursor.pixelX = float(mx);
    cursor.pixelY = float(my);
    const float w = float(std::max(gSysWindowWidth, 1)), h = float(std::max(gSysWindowHeight, 1));
    cursor.x = std::clamp(float(mx) / w, 0.0f, 1.0f);
    cursor.y = std::clamp(float(my) / h, 0.0f, 1.0f);
    if (cursor.movie && cursor.movie->Resource()) {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        FlashPlayer* movie = cursor.movie;
        if (movie->HasSprite("/mouse")) {
            const bool wide = gpConfig && gpConfig->GetDisplayFlag(kDisplayWideScreen);
            // Undoes the viewport of ApplyViewport: on a wide screen y 0.5 gives (0.5 + 0.16667) /
            // 1.3333 = 0.5, while y 0 gives 0.125, because the top eighth of the stage lies above
            // the window. Stage sizes are in twips, 20 to a pixel.
            const float vy = wide ? -0.16667f : 0.0f, vh = wide ? 1.3333f : 1.0f;
            movie->SetSpriteProperty("/mouse", 0, cursor.x * (movie->Resource()->StageWidth() / 20.0f));
            movie->SetSpriteProperty("/mouse", 1, (cursor.y - vy) / vh * (movie->Resource()->StageHeight() / 20.0f));
            static const char* const kLabels[3] = {"arrow", "hand", "camera"};
            movie->GotoLabel(kLabels[std::clamp(cursor.kind, 0, 2)], "/mouse", false);
            movie->ShowSprite("/mouse", cursor.shown != 0);
        }
    }
    FlashPointerState& pointer = FlashSharedPointerState();
    pointer.x = cursor.x;
    pointer.y = cursor.y;
    pointer.down[0] = cursor.button0 && cursor.button0->IsDown();
    pointer.down[1] = cursor.button1 && cursor.button1->IsDown();
    pointer.down[2] = cursor.button2 && cursor.button2->IsDown();
}

void GSFlash::Update(float time, float delta)
{
    // The popup step comes first, so a lock it undoes is already gone for the movies advanced
    // below.
    gFlashPopup.Update();
    UpdateCursor();
    if (gpFlashSounds)
        gpFlashSounds->FlushPendingMessage();
    hoverFlag = false;
    const int32_t key = TranslateMenuKey();
    bool pending = false;
    for (Slot& slot : slots) {
        // Names the slot whose movie is running, so that OnMessage knows the sender; messages
        // outside this loop are dropped.
        currentSlot = &slot;
        const int32_t state = slot.bank->GetState();
        if (state == BankFlash::kAsyncRequested || state == BankFlash::kAsyncReady) {
            // A slot finished in this frame still counts as pending, so the listeners are told one
            // Update later at the earliest.
            pending = true;
            if (state == BankFlash::kAsyncReady)
                MakeReady(slot);
            continue;
        }
        FlashPlayer* player = slot.bank->GetPlayer();
        if (state != BankFlash::kReady || !player || !player->Resource())
            continue;
        // Emptied before the pause check, so a paused movie keeps no old drawing in its list.
        if (FlashDrawTarget* list = slot.bank->GetDrawList())
            list->Reset();
        if (slot.words[kPause])
            continue;
        std::lock_guard<std::recursive_mutex> lock(mutex);
        FlashConfig& config = player->Resource()->getFlashConfig();
        // A locked movie still advances, but without text input and with key 0 instead of this
        // frame's key.
        config.Flags = slot.words[kInputLock] ? uint8_t(config.Flags & ~kFlashFlagTextInput)
                                              : uint8_t(config.Flags | kFlashFlagTextInput);
        config.Flags = catchUpHeld ? uint8_t(config.Flags & ~kFlashFlagCatchUp) : uint8_t(config.Flags | kFlashFlagCatchUp);
        // Button 0 wins over 1, and 1 over 2; with none down the variable is not written.
        if (cursor.button0 && cursor.button0->IsDown())
            player->SetVariableInt("/:WhatMouseButton", 0);
        else if (cursor.button1 && cursor.button1->IsDown())
            player->SetVariableInt("/:WhatMouseButton", 1);
        else if (cursor.button2 && cursor.button2->IsDown())
            player->SetVariableInt("/:WhatMouseButton", 2);
        player->Advance(slot.words[kInputLock] ? 0 : key, slot.words[kTimeFreeze] != 0, slot.words[kHidden] == 0);
    }
    currentSlot = nullptr;
    if (pending || !(serviceFlags & kFlagLevelLoading))
        return;
    serviceFlags &= ~kFlagLevelLoading;
    const std::vector<FlashStreamListener*> called = std::move(listeners);
    listeners.clear();
    for (FlashStreamListener* listener : called)
        listener->OnStreamEvent();
}

void GSFlash::Draw(float)
{
    for (int32_t layer = 1; layer >= 0; --layer) {
        for (Slot& slot : slots) {
            // Hidden movies are not skipped here; Update passes the state of the hidden word to
            // Advance instead.
            if (slot.drawLayer != layer || slot.words[kPause] || slot.bank->GetState() != BankFlash::kReady)
                continue;
            if (FlashDrawTarget* list = slot.bank->GetDrawList())
                FlashSubmitDrawTarget(list);
        }
    }
}

// Packs each part between colons into words of four letters, first letter in the high byte, padded
// with zeros. The text tfoc:abcde becomes tfoc, abcd, e and the closing 0, so four words. Null
// text counts as empty.
std::vector<uint32_t> GSFlash::SplitMessage(const char* text)
{
    std::vector<uint32_t> words;
    const char* p = text ? text : "";
    for (;;) {
        const char* end = std::strchr(p, ':');
        const size_t length = end ? size_t(end - p) : std::strlen(p);
        const size_t count = std::max<size_t>(1, (length + 3) / 4);
        for (size_t w = 0; w < count; ++w) {
            uint32_t word = 0;
            for (size_t b = 0; b < 4; ++b) {
                const size_t i = w * 4 + b;
                word |= uint32_t(i < length ? uint8_t(p[i]) : 0) << (24 - 8 * b);
            }
            words.push_back(word);
        }
        if (!end)
            break;
        p = end + 1;
    }
    // A zero word ends the list; an empty part ends it early.
    words.push_back(0);
    return words;
}

void GSFlash::MessageTrampoline(const char* message, FlashPlayer*)
{
    if (gpFlash)
        gpFlash->OnMessage(message);
}

void GSFlash::OnMessage(const char* text)
{
    if (!currentSlot)
        return;
    LOG_DEBUG("FlashMessage '%s'\n", text ? text : "");
    const std::vector<uint32_t> words = SplitMessage(text);
    FlashPlayer* player = currentSlot->bank->GetPlayer();
    // The text and the words live only for this call; a handler that needs them later must copy
    // them.
    currentMessage = text;
    if (!receiver.OnMessage(words.data(), player) && currentSlot->owner)
        currentSlot->owner->OnMessage(words.data(), player);
    currentMessage = nullptr;
}

void GSFlash::SetContactType(const char* text)
{
    std::snprintf(contactType, sizeof contactType, "%s", text ? text : "");
}

bool GSFlash::OnRenderConfigurationChange(int32_t)
{
    // The wide-screen flag may have changed, so the viewport is set again; slots without a player
    // yet are skipped and get theirs in MakeReady.
    for (Slot& slot : slots)
        if (slot.bank->IsInUse())
            ApplyViewport(slot);
    return true;
}

void GSFlash::OnStop()
{
    if (gFlashPopup.IsOpen()) {
        gFlashPopup.EndWaiting();
        gFlashPopup.OnWaitingEnd();
    }
    if (gpFlashSounds)
        gpFlashSounds->StopAllGroups();
    // With one mode loaded the count is 2: the mode's level goes first, together with its
    // ownership of the every-mode movies, then level 0. With a count of 1 only the last pop
    // happens.
    if (levelCount > 1)
        ReleaseModeMovies();
    PopLevel();
}

FileCollection2D* GSFlash::GetCollection2D() const
{
    // The cast holds only for a collection made by the render services; one from other services
    // gives null.
    if (!fontCollection || fontCollectionServices != &FlashRenderServices())
        return nullptr;
    return static_cast<FileCollection2D*>(fontCollection);
}

// Undoes Init, in an order that keeps what later steps need: levels are popped while the banks'
// services are still set, the fonts let go of their collection before it is destroyed, and the
// service pointer is cleared after the slots are gone. Without an install only the first two
// removals happen.
void GSFlash::Release()
{
    RemoveFlashWorldAnswers();
    RemoveModeLoopFollower(this);
    if (!(serviceFlags & kFlagInstalled))
        return;
    if (listenerRegistered)
        RemoveConfigurationChangeListener(this);
    listenerRegistered = false;
    if (uiHooksInstalled && GetInputUiHooks() == &uiHooks)
        SetInputUiHooks(nullptr);
    uiHooksInstalled = false;
    ClearFlashForceFeedbackHooks();
    RemoveFlashPlayerDataAnswers();
    if (gpFile)
        gpFile->SetContextPopupHook(nullptr);
    while (levelCount > 0)
        PopLevel();
    commonFonts->Unload();
    unicodeFonts->Unload();
    commonFonts->SetServices(nullptr, nullptr, nullptr);
    unicodeFonts->SetServices(nullptr, nullptr, nullptr);
    if (fontCollection && fontCollectionServices)
        fontCollectionServices->DestroyCollection(fontCollection);
    fontCollection = nullptr;
    fontCollectionServices = nullptr;
    FreeMaterials();
    for (Slot& slot : slots)
        slot.bank.reset();
    slots.clear();
    movies.clear();
    ownMovieRegistered = false;
    if (installedServices && FlashBankServicesInstance() == installedServices)
        FlashBankServicesInstance() = nullptr;
    installedServices = nullptr;
    if (gpFlashSounds)
        gpFlashSounds->Unload();
    if (FlashDrawEnvironment().hooks == &gFlashRenderHooks)
        FlashDrawEnvironment().hooks = nullptr;
    RemoveFlashFilesystemAnswers();
    RemoveFlashDatabaseAnswers();
    serviceFlags &= ~kFlagInstalled;
}

// Answers true for the messages it handles; false passes the message on to the slot's owner. Only
// the first word is matched.
bool GSFlash::UnknownEntity::OnMessage(const uint32_t* words, FlashPlayer* player)
{
    if (!words)
        return false;
    FlashCursor* cursor = gpFlash ? &gpFlash->GetCursor() : nullptr;
    const int32_t mode = CurrentGameMode();
    switch (words[0]) {
    case FlashCode("avye"):
    case FlashCode("clms"):
    case FlashCode("neav"):
        gFlashPopup.AnswerFirst();
        return true;
    case FlashCode("avno"):
    case FlashCode("cams"):
        gFlashPopup.AnswerSecond();
        return true;
    case FlashCode("gein"):
        gFlashPopup.OnDisplayBegin();
        return true;
    case FlashCode("geou"):
        gFlashPopup.OnDisplayEnd();
        return true;
    case FlashCode("wend"):
        gFlashPopup.OnWaitingEnd();
        return true;
    case FlashCode("tfoc"): {
        char name[32];
        // The field name is read from a movie variable, not from the message; when the read fails,
        // the focus is not touched.
        if (player && player->GetVariableText("/:TextToFocus", name, sizeof name))
            player->SetTextFocus(name);
        return true;
    }
    case FlashCode("mcin"):
        if (cursor) {
            // The lock keeps UpdateCursor from choosing arrow or hand until mcou clears it.
            cursor->kind = FlashCursor::kCamera;
            cursor->kindLocked = 1;
        }
        return true;
    case FlashCode("mcou"):
        if (cursor)
            cursor->kindLocked = 0;
        return true;
    case FlashCode("tuin"):
        if (mode == 23)
            UNIMPLEMENTED();
        if (cursor) {
            // Saved here and put back by tuou, so the two messages must come in pairs.
            savedCursorShown = cursor->shown;
            cursor->shown = 0;
        }
        if (gpFrontEndTutorial)
            gpFrontEndTutorial->SetPopupOpen(true);
        return true;
    case FlashCode("tuou"):
        if (mode == 23)
            UNIMPLEMENTED();
        if (gpFrontEndTutorial)
            gpFrontEndTutorial->SetPopupOpen(false);
        if (cursor)
            cursor->shown = savedCursorShown;
        return true;
    case FlashCode("frok"):
        // In the action's state byte this clears bits 1 to 4 and copies bit 0 into bit 1: 0x0D
        // becomes 0x03, and 0x1C becomes 0.
        if (PlayerInputConfig* input = GetPlayerInputConfig(0))
            if (InputAction* left = input->FindAction("IN_GAME_MENU_LEFT"))
                left->state = uint8_t((left->state & ~0x1Eu) | ((left->state & 1u) << 1));
        [[fallthrough]];
    case FlashCode("frca"):
        // Here true means allowed, so this releases bit 13 of the input lock on the level-1
        // movies.
        if (gpFlash)
            gpFlash->SetLevelFlag(1, kInputLock, 1u << 13, true);
        UNIMPLEMENTED(); // the online friend-request answer
        return true;
    default:
        return false;
    }
}

void GSFlash::DrawDebug(float)
{
    if (!ImGui::GetCurrentContext())
        return;
    if (ImGui::CollapsingHeader("Movie Players")) {
        for (Slot& slot : slots) {
            if (slot.bank->MovieName().empty())
                continue;
            if (ImGui::TreeNode(slot.bank->MovieName().c_str())) {
                // Edits the live slot: a changed level alters what the index lookups find and
                // which PopLevel unloads it.
                ImGui::InputInt("Level", &slot.level, 1, 100);
                int32_t* words[4] = {reinterpret_cast<int32_t*>(&slot.words[kTimeFreeze]),
                                     reinterpret_cast<int32_t*>(&slot.words[kPause]),
                                     reinterpret_cast<int32_t*>(&slot.words[kHidden]),
                                     reinterpret_cast<int32_t*>(&slot.words[kInputLock])};
                static const char* const kWordLabels[4] = {"field3_0xac8", "IsMoviePaused", "field5_0xad0", "Flags"};
                for (int i = 0; i < 4; ++i)
                    ImGui::InputInt(kWordLabels[i], words[i], 1, 100);
                ImGui::TreePop();
            }
        }
    }
    if (ImGui::CollapsingHeader("Mouse"))
        ImGui::Text("Position: %.3f %.3f (%.3f %.3f)", double(cursor.x), double(cursor.y), double(cursor.pixelX),
                    double(cursor.pixelY));
    if (ImGui::CollapsingHeader("Front end sounds")) {
        static char message[64] = "ig_move";
        static char group[9] = "grpShift";
        static bool loop = false;
        ImGui::Text("%zu messages from sounds.ini", sounds.GetMessages().size());
        ImGui::InputText("Message", message, sizeof message);
        ImGui::InputText("Group", group, sizeof group);
        ImGui::Checkbox("Loop", &loop);
        if (ImGui::Button("Play")) {
            // Joins both as message:group, such as ig_move:grpShift; an empty group gives the
            // message alone.
            const std::string name = group[0] ? std::string(message) + ":" + group : std::string(message);
            sounds.PlayMessageSound(name.c_str(), loop);
        }
        if (ImGui::Button("Stop group (cut)"))
            sounds.StopGroup(group, 0.0f);
        if (ImGui::Button("Stop group (play out)"))
            sounds.StopGroup(group, -1.0f);
    }
}
