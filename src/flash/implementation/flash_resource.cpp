/*
 * Binds a movie image to a player object, advances it in time and takes it apart again. BindMovie
 * checks the image, allocates fixed pools of sprites, buttons and action queues, and runs the Load
 * handlers; Advance then turns elapsed time into frame steps until Unbind runs the Unload handlers
 * and frees the pools. Instances are taken from free lists and go back there, so nothing is
 * allocated for them while the movie plays. Records are used and partly rewritten inside the
 * image, which must stay in memory and writable while bound.
 */
#include "flash/implementation/flash_resource.h"

#include "core/crc32.h"
#include "core/logger.h"
#include "core/mutex.h"
#include "flash/implementation/flash_action_program.h"
#include "flash/implementation/flash_image.h"
#include "flash/implementation/flash_tags.h"
#include "platform/clock.h"

#include <cmath>
#include <cstring>

// FlashDrawEditText takes its movie from here and draws nothing while it is null.
FlashResource* gpActiveFlashResource = nullptr;

namespace {

// Head of the doubly linked list of bound movies; BindMovie links at the front and Unbind removes.
FlashResource* gFlashMovieListHead = nullptr;

// Whole pixels of a stage dimension, in twips; a value no pixel count can hold gives 0.
float ResourceWholePixels(float twips)
{
    const float pixels = twips / 20.0f;
    // Written as a negated comparison so that NaN gives 0 as well. In the normal case 11010 twips
    // are 550.5 pixels, cut to 550, so 11000 twips come back.
    if (!(std::fabs(pixels) < 2147483648.0f))
        return 0.0f;
    return float(int32_t(pixels)) * 20.0f;
}

} // namespace

namespace {

double ResourcePerformanceSeconds()
{
    const uint64_t frequency = platform::PerformanceFrequency();
    return frequency ? double(platform::PerformanceCounter()) / double(frequency) : 0.0;
}

} // namespace

// Returns a reference, so assigning to the result replaces the clock for later callers.
FlashClock& FlashClockSource()
{
    static FlashClock clock = &ResourcePerformanceSeconds;
    return clock;
}

// Returns false on each call; the flag merely limits the warning to one per binding, as BindMovie
// clears it.
bool FlashResource::BudgetSpent()
{
    if (!budgetReported) {
        budgetReported = true;
        LOG_WARN("Movie '%s' ran %lld steps in one frame step; its scripts and timelines end there\n", name_.c_str(),
                 (long long)stepBudget);
    }
    return false;
}

// Never returns 0: when the counter wraps, the stored origins are forgotten and numbering restarts
// at 1.
uint32_t FlashResource::NextScriptRun()
{
    if (++scriptRun_ == 0) {
        // The numbers come round again: no slot keeps an origin of an earlier round.
        stack.ForgetOrigins();
        scriptRun_ = 1;
    }
    return scriptRun_;
}

Mutex& FlashMutex()
{
    static Mutex mutex("Flash");
    return mutex;
}

FlashResource::FlashResource()
{
    Init(nullptr);
}

FlashResource::~FlashResource()
{
    if (image_) {
        FlashActiveScope active(this);
        Unbind();
    }
    // Does nothing after Unbind, which has already unlinked the movie; linked_ makes the second
    // call harmless.
    UnlinkMovie();
}

void FlashResource::Init(const FlashConfig* config)
{
    config_ = FlashConfig{};
    if (config)
        config_ = *config;
    name_.clear();
    // The pointer state is shared between movies, which is why Unbind has to remove references to
    // its own buttons from it.
    pointer = &FlashSharedPointerState();
    focus.Reset();
    focus.pointer = pointer;
    currentTarget = nullptr;
    pendingKey = 0;
    messageHandler = nullptr;
    dictionary_.clear();
    bindings_.clear();
}

FlashResource* FlashResource::MovieListHead()
{
    return gFlashMovieListHead;
}

void FlashResource::LinkMovie()
{
    if (linked_)
        return;
    prev_ = nullptr;
    next_ = gFlashMovieListHead;
    if (next_)
        next_->prev_ = this;
    gFlashMovieListHead = this;
    linked_ = true;
}

void FlashResource::UnlinkMovie()
{
    if (!linked_)
        return;
    if (prev_)
        prev_->next_ = next_;
    else
        gFlashMovieListHead = next_;
    if (next_)
        next_->prev_ = prev_;
    prev_ = next_ = nullptr;
    linked_ = false;
}

// The size test comes first because the later reads reach up to byte 71. The word at 68 must equal
// the CRC of the 68 bytes before it.
bool FlashResource::CheckHeader() const
{
    if (!image_)
        return false;
    if (imageSize_ < flashimage::kHeaderSize) {
        LOG_ERROR("Failed to load Flash resource: bad record at offset %u (image ends inside the header)\n", imageSize_);
        return false;
    }
    const uint32_t magic = flashimage::LoadU32(image_);
    if (magic != flashimage::kMagic) {
        LOG_ERROR("Failed to load Flash resource: invalid magic! (found %x expected %x)\n", magic, flashimage::kMagic);
        return false;
    }
    const uint32_t stored = flashimage::LoadU32(image_ + 68);
    const uint32_t computed = crc::Standard(image_, 68);
    if (stored != computed) {
        LOG_ERROR("Failed to load Flash resource: bad checksum (found %u calculated %u)\n", stored, computed);
        return false;
    }
    const int major = image_[5];
    const int minor = flashimage::LoadU16(image_ + 6);
    if (major != 2 || minor != 8) {
        LOG_ERROR("The kaFlash player lib does not handle this version of resource files.\n");
        LOG_ERROR("This library handles version %d.%d\n", 2, 8);
        LOG_ERROR("This resource has version:   %d.%d\n", major, minor);
        return false;
    }
    return true;
}

// Fails when a movie is already bound or the image is null. The image is neither copied nor freed
// here, so it stays the caller's memory.
bool FlashResource::BindMovie(uint8_t* image, uint32_t size, const char* name)
{
    if (image_ || !image)
        return false;
    FlashActiveScope active(this);
    name_ = name ? name : "";
    LinkMovie();
    image_ = image;
    imageSize_ = size;
    instanceCounter = 0;
    flashimage::Framing framing;
    // CheckFraming reads the image only after the header has passed. A failure undoes the link and
    // the image pointer, so that another image can be bound.
    if (!CheckHeader() || !flashimage::CheckFraming(image, size, framing)) {
        image_ = nullptr;
        imageSize_ = 0;
        UnlinkMovie();
        return false;
    }
    const uint16_t fps = flashimage::LoadU16(image + 60);
    // A rate of 0 gives duration 0, which Advance treats as no frames passing. 25 frames per
    // second give 0.04.
    frameDuration = fps ? 1.0f / float(fps) : 0.0f;

    const int32_t maxOps = config_.MaxNumOps > 0 ? config_.MaxNumOps : 0;
    spriteCount_ = flashimage::LoadU16(image + 66);
    sprites_.reset(new FlashSprite[spriteCount_ ? spriteCount_ : 1]);
    // One block of maxOps lists per sprite, plus block 0 for the root. With maxOps 4, sprite 0
    // starts at list 4 and sprite 2 at list 12.
    queues_.reset(new FlashActionList[size_t(spriteCount_ + 1) * size_t(maxOps ? maxOps : 1)]);
    freeSprites_ = nullptr;
    // Runs backwards so that sprite 0 ends up at the head of the free list; the buttons below are
    // chained alike.
    for (uint32_t i = spriteCount_; i-- > 0;) {
        FlashSprite& s = sprites_[i];
        s.action.queue = &queues_[size_t(i + 1) * size_t(maxOps)];
        s.link = freeSprites_;
        freeSprites_ = &s;
    }

    buttonCount_ = config_.buttonInstances > 0 ? uint32_t(config_.buttonInstances) : 0;
    buttons_.reset(new FlashUnknown[buttonCount_ ? buttonCount_ : 1]);
    freeButtons_ = nullptr;
    for (uint32_t i = buttonCount_; i-- > 0;) {
        buttons_[i].link = freeButtons_;
        freeButtons_ = &buttons_[i];
    }

    // One entry more than the stored number, so that number itself is a valid id.
    dictionary_.assign(size_t(flashimage::LoadU16(image + 62)) + 1, nullptr);
    bindings_.clear();
    nodes_.Init(flashimage::LoadU16(image + 64));

    vars.Init();
    stack.Init();
    currentTarget = &root;

    uint8_t* rootRecord = image + flashimage::kRootOffset;
    root.action.queue = &queues_[0];
    root.InitRoot(rootRecord);

    const int32_t clipFloats = config_.bufferSize3 > 0 ? config_.bufferSize3 : 0;
    clipTriangles_.reset(new float[size_t(clipFloats ? clipFloats : 1)]);
    clipCapacity_ = clipFloats;
    clipCount = 0;

    // Load walk: every record's Load handler, in stream order.
    uint8_t* at = rootRecord + flashimage::TagSize(rootRecord);
    uint32_t shown = 0;
    // Nested sprites need no recursion: a sprite's size covers its header alone, so the walk
    // passes through its tags too. It stops at the root End, whose size CheckFraming found to be
    // 0.
    for (;;) {
        const uint32_t tagSize = flashimage::TagSize(at);
        if (tagSize == 0)
            break;
        if (flashimage::TagId(at) == flashimage::kTagShowFrame)
            ++shown;
        GetTagHandlers(at).Load(at);
        at += tagSize;
    }
    // Writes the root's span up to its End tag. The header checksum is unaffected, as it covers
    // the first 68 bytes and the root record starts at 72.
    flashimage::StoreU32(rootRecord + 16, uint32_t(at - rootRecord));
    indexOffset_ = framing.indexOffset;
    indexCount_ = framing.indexCount;
    parsedFrames_ = shown;

    lastAdvanceTime = 0.0;
    carriedFraction = 0.0f;
    ResetBudget();
    budgetReported = false;
    config_.modeFlags |= kFlashModeBound;
    LOG_INFO("Flash player parsed %d frames.\n", int(shown));
    return true;
}

// Order matters: the root is reset while the pools still exist, the Unload walk needs the image,
// and the shared pointer state must let go of this movie's buttons before FreeRuntime destroys
// them. The image memory itself is left to the caller.
void FlashResource::Unbind()
{
    if (!image_)
        return;
    FlashActiveScope active(this);
    UnlinkMovie();
    currentTarget = &root;
    root.Reset();
    focus.Lose();
    focus.Reset();
    focus.pointer = pointer;
    dictionary_.clear();
    bindings_.clear();
    uint8_t* at = image_ + flashimage::kRootOffset;
    for (;;) {
        const uint32_t tagSize = flashimage::TagSize(at);
        GetTagHandlers(at).Unload(at);
        // Tested after the handler call, so the root End tag is handed to its Unload handler as
        // well.
        if (tagSize == 0)
            break;
        at += tagSize;
    }
    if (pointer) {
        auto ours = [this](const FlashUnknown* b) { return b && buttonCount_ && b >= &buttons_[0] && b < &buttons_[0] + buttonCount_; };
        if (ours(pointer->captured))
            pointer->captured = nullptr;
        if (ours(pointer->hovered))
            pointer->hovered = nullptr;
    }
    FreeRuntime();
    config_.modeFlags &= uint8_t(~kFlashModeBound);
    image_ = nullptr;
    imageSize_ = 0;
    currentTarget = nullptr;
}

void FlashResource::FreeRuntime()
{
    // The root's action queue points into queues_, so the root is replaced before that array goes.
    root = FlashSprite{};
    sprites_.reset();
    spriteCount_ = 0;
    freeSprites_ = nullptr;
    buttons_.reset();
    buttonCount_ = 0;
    freeButtons_ = nullptr;
    queues_.reset();
    actionPrograms.reset();
    clipTriangles_.reset();
    clipCapacity_ = 0;
    clipCount = 0;
    nodes_.Release();
    vars.Release();
    stack.Release();
    indexOffset_ = indexCount_ = 0;
}

uint8_t* FlashResource::CharacterOfKind(uint32_t id, uint32_t kind) const
{
    uint8_t* record = Character(id);
    return record && FlashCharacterKind(record) == kind ? record : nullptr;
}

// An id outside the dictionary is logged and dropped; defining an id again replaces the earlier
// record.
void FlashResource::Define(uint32_t id, uint8_t* record)
{
    if (id >= dictionary_.size()) {
        LOG_WARN("Character id %u of the tag at offset %u is outside the dictionary (%u entries)\n", id,
                 image_ && record ? OffsetOf(record) : 0u, uint32_t(dictionary_.size()));
        return;
    }
    dictionary_[id] = record;
}

// Bindings are keyed by record address. The result is a copy, empty when there is none, so a
// change needs SetBinding to take effect.
FlashBinding FlashResource::GetBinding(const uint8_t* record) const
{
    const auto it = bindings_.find(record);
    return it == bindings_.end() ? FlashBinding{} : it->second;
}

void FlashResource::SetBinding(const uint8_t* record, const FlashBinding& binding)
{
    bindings_[record] = binding;
}

// Gives null when the pool is used up; the pool does not grow until the next binding.
FlashSprite* FlashResource::TakeSprite()
{
    FlashSprite* sprite = freeSprites_;
    if (sprite) {
        freeSprites_ = static_cast<FlashSprite*>(sprite->link);
        sprite->link = nullptr;
    }
    return sprite;
}

FlashUnknown* FlashResource::TakeButton()
{
    FlashUnknown* button = freeButtons_;
    if (button) {
        freeButtons_ = static_cast<FlashUnknown*>(button->link);
        button->link = nullptr;
    }
    return button;
}

void FlashResource::ReleaseInstance(FlashRenderResource* instance)
{
    // The root is a member and not part of the pool, so it must never enter the free list.
    if (!instance || instance == &root)
        return;
    instance->Reset();
    if (instance->IsButton()) {
        instance->link = freeButtons_;
        freeButtons_ = static_cast<FlashUnknown*>(instance);
    } else {
        instance->link = freeSprites_;
        freeSprites_ = static_cast<FlashSprite*>(instance);
    }
}

// An index entry holds the id, the number, and 16 and 8 bytes that are copied over the record's
// bytes 12 to 35. The loop goes on after a match, since several bitmaps may carry the same number.
void FlashResource::BindBitmapsByNumber(uint32_t number, FlashTextureBinding* binding)
{
    if (!image_ || !indexOffset_)
        return;
    for (uint32_t i = 0; i < indexCount_; ++i) {
        const uint8_t* entry = image_ + indexOffset_ + 8 + i * flashimage::kIndexEntrySize;
        const uint32_t id = flashimage::LoadU32(entry);
        if (flashimage::LoadU32(entry + 4) != number)
            continue;
        uint8_t* record = CharacterOfKind(id, flashimage::kTagBitmap);
        if (!record || !flashimage::Record(record).Has(12, 24))
            continue;
        FlashBinding b = GetBinding(record);
        b.first = binding;
        SetBinding(record, b);
        std::memcpy(record + 12, entry + 8, 16);
        std::memcpy(record + 28, entry + 24, 8);
        // Clearing the id makes a later call skip this bitmap, as CharacterOfKind then finds
        // nothing. The binding stays, being keyed by the record.
        dictionary_[id] = nullptr;
    }
}

void FlashResource::BindMaterial(const uint8_t* hashcode, FlashTextureBinding* binding)
{
    if (!hashcode)
        return;
    for (uint32_t id = 0; id < dictionary_.size(); ++id) {
        uint8_t* record = dictionary_[id];
        if (!record || FlashCharacterKind(record) != flashimage::kTagMaterial || !flashimage::Record(record).Has(40, 32))
            continue;
        if (std::memcmp(record + 40, hashcode, 32) != 0)
            continue;
        FlashBinding b = GetBinding(record);
        b.first = binding;
        SetBinding(record, b);
        // Binds one record per call; with this one out of the dictionary, a second call with the
        // same hashcode reaches the next matching material.
        dictionary_[id] = nullptr;
        return;
    }
    LOG_ERROR("Failed to bind material with hashcode '%.32s' (not matching tag found)\n", reinterpret_cast<const char*>(hashcode));
}

float FlashResource::StageWidth() const
{
    return image_ ? ResourceWholePixels(flashimage::LoadF32(image_ + 48)) : 0.0f;
}

float FlashResource::StageHeight() const
{
    return image_ ? ResourceWholePixels(flashimage::LoadF32(image_ + 56)) : 0.0f;
}

// Converts elapsed time to whole frames and carries the fraction over. At 0.04 seconds per frame,
// 0.1 seconds are 2.5 frames: with catch-up two run and 0.5 is carried, without it the value is
// cut to 1 and nothing is carried.
void FlashResource::Advance(float elapsedSeconds, double time, int32_t key)
{
    if (!image_)
        return;
    const bool lock = config_.Flags & kFlashFlagLockInAdvance;
    if (lock)
        FlashMutex().Lock();
    {
        FlashActiveScope active(this);
        UpdateTextFields(time);
        // While something has the focus, the key is withheld from the movie.
        pendingKey = focus.focused ? 0 : key;
        const float limit = (config_.Flags & kFlashFlagCatchUp) ? 4.0f : 1.0f;
        float frames = frameDuration > 0.0f ? elapsedSeconds / frameDuration + carriedFraction : 0.0f;
        // Catches negative time and NaN alike, before the conversion to an integer.
        if (!(frames >= 0.0f))
            frames = 0.0f;
        if (frames > limit)
            frames = limit;
        const int32_t whole = int32_t(frames);
        carriedFraction = frames - float(whole);
        lastAdvanceTime = time;
        // The budget is refilled once per call, so the frames run below share it.
        ResetBudget();
        auto oneFrame = [this](bool advance) {
            root.ProcessFrame(advance);
            root.RunButtonKeys();
            root.UpdateButtons();
        };
        // Without a whole frame the movie is still processed, not advancing, so that keys and
        // buttons respond between frames.
        if (whole == 0)
            oneFrame(false);
        // A spent budget also drops the remaining frames of this call.
        for (int32_t i = 0; i < whole && budgetLeft > 0; ++i)
            oneFrame(true);
    }
    if (lock)
        FlashMutex().Unlock();
}
