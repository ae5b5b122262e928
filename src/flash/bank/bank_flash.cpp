/*
 * Turns one bank file into a playable movie and takes it apart again. Load notes the kind of
 * request in state_ and starts the read; loadContent acts on that state and runs Instantiate,
 * which builds the player and draw list before the bitmaps, materials and sounds. Each bound
 * character leaves the movie's dictionary, so a final scan can reject a movie that still has some.
 * SetPaths, SetSizes and SetFontBank must come before Load, and again after Unload, which resets
 * what they set.
 */
#include "flash/bank/bank_flash.h"

#include "core/logger.h"
#include "core/mutex.h"
#include "filesystem/gs_file.h"
#include "flash/bank/flash_bank_services.h"
#include "flash/bank/flash_font_bank.h"
#include "flash/flash_player.h"
#include "flash/implementation/flash_image.h"
#include "flash/implementation/flash_tags.h"

#include <cstdlib>
#include <cstring>

// Returns the pointer by reference, so services are installed by assigning to the call; the static
// local starts as null.
FlashBankServices*& FlashBankServicesInstance()
{
    static FlashBankServices* services = nullptr;
    return services;
}

namespace {

// The decimal text between the last underscore and the last dot, at most max characters;
// false when the name has no underscore or no dot after it.
bool BankFlashNumberText(const std::string& name, size_t max, std::string& digits, size_t& underscore)
{
    // In "F_a_12.2db" the underscore is at 3 and the dot at 6, so the text is "12"; "a.b_12" fails
    // because its dot comes first.
    underscore = name.rfind('_');
    const size_t dot = name.rfind('.');
    if (underscore == std::string::npos || dot == std::string::npos || dot < underscore)
        return false;
    digits = name.substr(underscore + 1, std::min(dot - underscore - 1, max));
    return true;
}

// The bank entries of one type and subtype, in entry order, with their names.
template <typename Visit>
void BankFlashEntries(const BankData& view, int32_t type, int32_t subtype, Visit visit)
{
    const uint32_t count = view.GetEntryCount();
    for (uint32_t i = 0; i < count; ++i) {
        BankEntry entry;
        if (view.GetEntry(int32_t(i), entry) != BankData::kOk || entry.type != type || entry.subtype != subtype || !entry.data)
            continue;
        visit(entry);
    }
}

// Binding steps work on the movie with the "Flash" mutex held.
class BankFlashBindScope {
public:
    // The mutex is held until the scope object dies, also when a loop continues early.
    explicit BankFlashBindScope(FlashResource* movie) : active_(movie) { FlashMutex().Lock(); }
    ~BankFlashBindScope() { FlashMutex().Unlock(); }
    BankFlashBindScope(const BankFlashBindScope&) = delete;
    BankFlashBindScope& operator=(const BankFlashBindScope&) = delete;

private:
    FlashActiveScope active_;
};

} // namespace

BankFlash::BankFlash() = default;

BankFlash::~BankFlash()
{
    Unload();
}

void BankFlash::SetPaths(const char* folder, const char* movieName)
{
    folder_ = folder ? folder : "";
    name_ = movieName ? movieName : "";
}

// Vertices come first here, while the draw list's Create takes primitives first. The sizes take
// effect in the next Instantiate.
void BankFlash::SetSizes(int32_t maxVertices, int32_t maxPrimitives, int32_t variableTableSize)
{
    maxVertices_ = maxVertices;
    maxPrimitives_ = maxPrimitives;
    variableTableSize_ = variableTableSize;
}

// Neither pointer is owned, and null selects the installed default. The services that loaded the
// bitmaps and materials must still be in place at Unload, which releases them there.
void BankFlash::SetServices(GSFile* files, FlashBankServices* services)
{
    files_ = files;
    services_ = services;
}

void BankFlash::MarkInUse()
{
    ASSERT(!isInUse());
    inUse_ = true;
}

int32_t BankFlash::BitmapNumber(const std::string& name)
{
    std::string digits;
    size_t underscore;
    if (!BankFlashNumberText(name, 7, digits, underscore))
        return 0;
    const int32_t n = int32_t(std::strtol(digits.c_str(), nullptr, 10));
    const bool direct = underscore >= 3 && (name[underscore - 3] == 'F' || name[underscore - 3] == 'f');
    return direct ? n : -n;
}

int32_t BankFlash::SoundNumber(const std::string& name)
{
    std::string digits;
    size_t underscore;
    if (!BankFlashNumberText(name, 31, digits, underscore))
        return -1;
    return int32_t(std::strtol(digits.c_str(), nullptr, 10));
}

int32_t BankFlash::Load(bool async)
{
    GSFile* files = files_ ? files_ : gpFile;
    const std::string path = folder_ + name_ + ".bnk";
    const int32_t requested = async ? kAsyncRequested : kIdle;
    // Set before Bank::Load, because loadContent chooses its path from this value. If Instantiate
    // ends with kNoMovie, state_ differs from requested, so that result is not overwritten with
    // kUnreadable.
    state_ = requested;
    // A bank that parsed has its state from the instantiation; one that did not is unreadable.
    if (!IsLoaded() && !(files && Bank::Load(files, path.c_str(), nullptr, 0, async)) && state_ == requested)
        state_ = kUnreadable;
    return state_;
}

void BankFlash::loadContent()
{
    if (state_ == kIdle)
        state_ = Instantiate();
    else if (state_ == kAsyncRequested)
        instanciate();
}

void BankFlash::instanciate(Thread* thread)
{
    LOG_WARN("StreamedResource::instanciate(VarossaThread*) is unimplemented!!\n");
}

void BankFlash::instanciate()
{
    const int32_t result = Instantiate();
    state_ = result == kReady ? kAsyncReady : result;
}

// Returns the new state instead of storing it: Unload on the failure paths resets state_ to kIdle,
// and the caller writes the result afterwards.
int32_t BankFlash::Instantiate()
{
    FlashBankServices* services = services_ ? services_ : FlashBankServicesInstance();
    uint32_t imageSize = 0;
    uint8_t* image = FindFirst(3, 0, &imageSize);
    if (!image || !services)
        return kNoMovie;
    movieImage_ = image;

    FlashConfig& config = gKaFlash.getFlashConfig();
    config.backgroundFlags &= uint8_t(~1u);
    config.numActionVar = variableTableSize_;
    config.modeFlags |= kFlashModeUtf8;
    config.Flags |= kFlashFlagCatchUp | kFlashFlagLockInAdvance | kFlashFlagLockInDraw | kFlashFlagTextInput;
    config.buttonInstances = 128;

    // An image shorter than the header is not measured; its block size of 0 ends in kNoPlayer.
    playerBlockSize_ = imageSize >= flashimage::kHeaderSize ? gKaFlash.BlockSize(image) : 0;
    // aligned_alloc wants a multiple of the alignment: 100 bytes become (100 + 63) / 64 * 64 =
    // 128.
    playerBlock_ = playerBlockSize_ ? std::aligned_alloc(64, (playerBlockSize_ + 63) / 64 * 64) : nullptr;
    if (!playerBlock_) {
        Unload();
        return kNoPlayer;
    }
    player_ = gKaFlash.CreatePlayer(playerBlock_, image, imageSize, name_.c_str(), playerBlockSize_);
    if (!player_) {
        Unload();
        return kNoMovie;
    }
    FlashResource* movie = player_->Resource();
    movie->messageHandler = messageHandler_;

    drawList_ = services->NewDrawList();
    if (!drawList_ || !drawList_->Create(maxPrimitives_, maxVertices_, 0, true, "FlashRes", false)) {
        Unload();
        return kNoPlayer;
    }
    movie->render.viewport[0] = movie->render.viewport[1] = 0.0f;
    movie->render.viewport[2] = movie->render.viewport[3] = 1.0f;
    movie->render.list = drawList_;

    if (fontBank_ && fontBank_->IsLoaded()) {
        for (FlashTextureBinding& binding : fontBank_->Bindings()) {
            BankFlashBindScope bind(movie);
            movie->BindMaterial(binding.hashcode, &binding);
        }
    }

    uint32_t materialSize = 0;
    uint8_t* materialImage = FindFirst(3, 1, &materialSize);
    if (materialImage) {
        collection_ = services->CreateCollection();
        materialFile_ = services->LoadMaterials(materialImage, materialSize);
        std::vector<int32_t> numbers;
        // bitmaps_ and numbers grow together, and a bitmap that fails to load enters neither, so
        // index i means the same bitmap in both.
        BankFlashEntries(view_, 3, 2, [&](const BankEntry& entry) {
            void* bitmap = services->LoadBitmap(entry.data, entry.usableSize);
            const bool bInit = bitmap != nullptr;
            ASSERT(bInit);
            if (!bInit)
                return;
            services->AddBitmapFile(collection_, bitmap);
            LOG_DEBUG("Registering flash .2db '%s'...\n", entry.name.c_str());
            bitmaps_.push_back(bitmap);
            numbers.push_back(BitmapNumber(entry.name));
        });
        // Sized once, before BindTextures puts the elements' addresses into the movie; growing the
        // vector later could leave those pointers dangling.
        bindings_.assign(bitmaps_.size(), FlashTextureBinding{});
        for (size_t i = 0; i < bitmaps_.size(); ++i) {
            bindings_[i].bitmap = bitmaps_[i];
            bindings_[i].number = numbers[i];
        }
        if (materialFile_) {
            // Follows the bitmaps, since adding a material file links it to bitmaps already in the
            // collection.
            services->AddMaterialFile(collection_, materialFile_);
            const uint32_t count = services->MaterialCount(materialFile_);
            for (uint32_t m = 0; m < count; ++m) {
                void* material = services->Material(materialFile_, m);
                if (!material)
                    continue;
                services->SetMaterialType(material, 42);
                const uint64_t wanted = services->TextureSlotHashcode(material);
                // The first bitmap with the wanted hashcode gets the slot and material. If two
                // materials name the same bitmap, the later one replaces the earlier.
                for (size_t b = 0; b < bitmaps_.size(); ++b) {
                    if (services->BitmapHashcode(bitmaps_[b]) != wanted)
                        continue;
                    bindings_[b].slot = services->TextureSlot(material);
                    bindings_[b].material = material;
                    break;
                }
            }
        }
    }

    BindTextures();

    BankFlashEntries(view_, 3, 3, [&](const BankEntry& entry) { sounds_.push_back({SoundNumber(entry.name), entry.data}); });
    {
        BankFlashBindScope bind(movie);
        const uint32_t last = movie->DictionarySize();
        for (const Sound& sound : sounds_) {
            if (sound.number < 0 || uint32_t(sound.number) >= last)
                continue;
            uint8_t* record = movie->CharacterOfKind(uint32_t(sound.number), flashimage::kTagSound);
            if (!record)
                continue;
            // Only the first field changes; the rest is written back as read. The sound data stays
            // in the bank's memory and is not copied here.
            FlashBinding b = movie->GetBinding(record);
            b.first = sound.data;
            movie->SetBinding(record, b);
            // Empties the id's dictionary place, so the scan below does not count it as unbound.
            movie->Define(uint32_t(sound.number), nullptr);
        }
    }

    // Every character the bank should have bound and did not: the movie cannot be used.
    bool leftover = false;
    {
        BankFlashBindScope bind(movie);
        for (uint32_t id = 0; id < movie->DictionarySize(); ++id) {
            if (const uint8_t* record = movie->Character(id)) {
                LOG_WARN("Unhandled tag with ID %u (TODO: is it expected?)\n", FlashCharacterKind(record));
                movie->Define(id, nullptr);
                leftover = true;
            }
        }
    }
    if (leftover) {
        Unload();
        return kNoMovie;
    }
    return kReady;
}

// Needs player_ and completed bindings_. A negative number selects bitmaps by number, -12 becoming
// 12; otherwise it is a dictionary id, skipped if no bitmap is there.
void BankFlash::BindTextures()
{
    FlashResource* movie = player_->Resource();
    for (FlashTextureBinding& binding : bindings_) {
        BankFlashBindScope bind(movie);
        if (binding.number < 0) {
            movie->BindBitmapsByNumber(uint32_t(-int64_t(binding.number)), &binding);
            continue;
        }
        uint8_t* record = movie->CharacterOfKind(uint32_t(binding.number), flashimage::kTagBitmap);
        if (!record)
            continue;
        FlashBinding b = movie->GetBinding(record);
        b.first = &binding;
        movie->SetBinding(record, b);
        movie->Define(uint32_t(binding.number), nullptr);
    }
}

// Also runs on a half-built movie, when a step of Instantiate fails, so handles are tested first
// and nulled afterwards, which lets it run twice.
void BankFlash::Unload()
{
    FlashBankServices* services = services_ ? services_ : FlashBankServicesInstance();
    if (drawList_) {
        drawList_->Destroy();
        if (services)
            services->DeleteDrawList(drawList_);
        drawList_ = nullptr;
    }
    sounds_.clear();
    // The player goes before the block it was created in, and before Bank::Unload ends the bank
    // data it was given.
    if (player_) {
        kaFlash::DestroyPlayer(player_);
        player_ = nullptr;
    }
    std::free(playerBlock_);
    playerBlock_ = nullptr;
    playerBlockSize_ = 0;
    if (services) {
        // Each file leaves the collection before it is unloaded, and the collection itself goes
        // last.
        for (void* bitmap : bitmaps_) {
            services->RemoveBitmapFile(collection_, bitmap);
            services->UnloadBitmap(bitmap);
        }
        if (materialFile_) {
            services->RemoveMaterialFile(collection_, materialFile_);
            services->UnloadMaterials(materialFile_);
        }
        if (collection_)
            services->DestroyCollection(collection_);
    }
    bitmaps_.clear();
    materialFile_ = nullptr;
    collection_ = nullptr;
    bindings_.clear();
    movieImage_ = nullptr;
    Bank::Unload();
    // From here the members return to their initial values, so the slot can be claimed again
    // through MarkInUse.
    folder_.clear();
    name_.clear();
    fontBank_ = nullptr;
    maxPrimitives_ = 10;
    maxVertices_ = 100;
    variableTableSize_ = 10;
    state_ = kIdle;
    inUse_ = false;
}
