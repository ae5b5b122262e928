/*
 * Gives the game path-based control of one loaded movie, and builds that movie's objects inside a
 * single block supplied by the caller. Sprite and variable operations enter through PlayerCall,
 * which holds the flash mutex and makes the movie active, then resolve their path from the root; a
 * missing movie or sprite makes them do nothing or report failure. Integer and formatted setters
 * produce text and end in SetVariableString. kaFlash sizes the block from the movie header and its
 * current configuration, then lays out the player, its resource and the runtime area in that
 * order.
 */
#include "flash/flash_player.h"

#include "core/logger.h"
#include "core/mutex.h"
#include "flash/implementation/flash_image.h"
#include "flash/implementation/flash_resource.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

kaFlash gKaFlash;

namespace {

// One entry into a movie from the game: the "Flash" mutex, the movie made active and, for
// the operations that walk on it, the current target set to the root; all restored at the end.
class PlayerCall {
public:
    // onRoot is for operations that change or depend on the current target; plain lookups pass
    // false and leave it alone. The mutex is taken even for a null movie, which keeps it paired
    // with the destructor's unlock.
    PlayerCall(FlashResource* movie, bool onRoot) : movie_(movie), active_(movie)
    {
        FlashMutex().Lock();
        if (movie_ && onRoot) {
            savedTarget_ = movie_->currentTarget;
            movie_->currentTarget = &movie_->root;
            // A separate flag is needed because the saved target may itself be null and must still
            // be put back.
            restoreTarget_ = true;
        }
    }
    ~PlayerCall()
    {
        if (restoreTarget_)
            movie_->currentTarget = savedTarget_;
        FlashMutex().Unlock();
    }
    // A copy would unlock the mutex and restore the target a second time.
    PlayerCall(const PlayerCall&) = delete;
    PlayerCall& operator=(const PlayerCall&) = delete;

    // The sprite the path names from the root, none without a bound movie.
    FlashSprite* Walk(const char* path) const
    {
        return movie_ && movie_->IsBound() ? movie_->root.FindSprite(path) : nullptr;
    }

private:
    FlashResource* movie_;
    FlashActiveScope active_;
    FlashSprite* savedTarget_ = nullptr;
    bool restoreTarget_ = false;
};

// Rounds up by whole division: 13 with alignment 8 gives 20 / 8 = 2, times 8 = 16, while 16 stays
// 16. The alignment must not be zero.
constexpr size_t PlayerAlignUp(size_t value, size_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

// Distance from the block's start to the resource, with any padding the resource's alignment
// needs. It yields an aligned address only if the block itself is aligned for FlashResource.
constexpr size_t kPlayerResourceAt = PlayerAlignUp(sizeof(FlashPlayer), alignof(FlashResource));

// A decimal integer from the start of a text: blanks, an optional sign, digits; saturated.
int32_t PlayerLeadingInteger(const char* text)
{
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
        ++p;
    bool negative = false;
    // One sign at most is consumed: "+-5" stops at the minus and gives 0.
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Clamping after each digit keeps the next multiplication far inside 64 bits. The limit is
        // one above INT32_MAX so that the negated value can reach INT32_MIN: "-9999999999" gives
        // -2147483648, and "9999999999" gives 2147483647 at the final return.
        if (value > int64_t(INT32_MAX) + 1)
            value = int64_t(INT32_MAX) + 1;
    }
    if (negative)
        return int32_t(-value);
    return value > INT32_MAX ? INT32_MAX : int32_t(value);
}

} // namespace

FlashPlayer::FlashPlayer(void* area, size_t size, FlashPointerState* pointer, const FlashConfig* config)
{
    const bool aligned = area && reinterpret_cast<uintptr_t>(area) % alignof(FlashResource) == 0;
    // The size must exceed the resource itself, because the bytes behind it are the movie's
    // runtime area.
    if (!aligned || size <= sizeof(FlashResource)) {
        LOG_WARN("FlashPlayer created without a .vmf bound (instance will be in an invalid state)\n");
        return;
    }
    // Zeroing has to come before the placement new, or it would wipe the constructed resource.
    std::memset(area, 0, size);
    resource_ = new (area) FlashResource();
    resource_->Init(config);
    resource_->owner = this;
    if (pointer) {
        resource_->pointer = pointer;
        resource_->focus.pointer = pointer;
    }
}

FlashPlayer::~FlashPlayer()
{
    Release();
}

void FlashPlayer::Release()
{
    // Makes a second call harmless, which the destructor relies on after an explicit Release.
    if (!resource_)
        return;
    {
        // The inner block ends this scope before the resource it refers to is destroyed.
        FlashActiveScope active(resource_);
        resource_->Unbind();
        resource_->focus.Reset();
    }
    // Placement new built the resource, so only its destructor runs; the memory still belongs to
    // the area's owner.
    resource_->~FlashResource();
    resource_ = nullptr;
}

void FlashPlayer::GotoLabel(const char* label, const char* path, bool play)
{
    PlayerCall call(resource_, true);
    if (FlashSprite* sprite = call.Walk(path))
        FlashSpriteRef(sprite, resource_).GotoLabel(label, play);
}

void FlashPlayer::GotoFrame(int32_t frame, const char* path, bool play)
{
    PlayerCall call(resource_, true);
    // Only -1 passes through unchanged. Other frames keep their low 16 bits, so 65537 becomes 1
    // and -2 becomes 65534.
    if (FlashSprite* sprite = call.Walk(path))
        FlashSpriteRef(sprite, resource_).GotoFrame(frame == -1 ? -1 : int32_t(uint16_t(frame)), play);
}

void FlashPlayer::StopSprite(const char* path)
{
    PlayerCall call(resource_, true);
    if (FlashSprite* sprite = call.Walk(path))
        sprite->playState = kFlashStopped;
}

bool FlashPlayer::ShowSprite(const char* path, bool visible)
{
    PlayerCall call(resource_, false);
    FlashSprite* sprite = call.Walk(path);
    if (!sprite)
        return false;
    sprite->SetFlagProperty(kFlashPropVisible, visible);
    return true;
}

bool FlashPlayer::HasSprite(const char* path)
{
    PlayerCall call(resource_, false);
    return call.Walk(path) != nullptr;
}

bool FlashPlayer::GetSprite(const char* path, FlashSpriteRef& out)
{
    PlayerCall call(resource_, false);
    FlashSprite* sprite = call.Walk(path);
    if (!sprite) {
        // Keeps a reference from an earlier successful call from surviving a failed lookup.
        out.Clear();
        return false;
    }
    out = FlashSpriteRef(sprite, resource_);
    return true;
}

bool FlashPlayer::IsOnLabel(const char* path, const char* label)
{
    PlayerCall call(resource_, true);
    FlashSprite* sprite = call.Walk(path);
    if (!sprite)
        return false;
    const int32_t frame = sprite->FrameOfLabel(label);
    // Frame 0 from FrameOfLabel counts as label not found. A goto still pending also gives false,
    // even if the sprite currently stands on the label's frame.
    return frame != 0 && sprite->frame == frame && !sprite->gotoPending;
}

void FlashPlayer::SetSpriteProperty(const char* path, int32_t property, float value)
{
    PlayerCall call(resource_, true);
    if (FlashSprite* sprite = call.Walk(path))
        FlashSpriteRef(sprite, resource_).SetProperty(property, value);
}

void FlashPlayer::SetVariableInt(const char* path, int32_t value)
{
    // The longest value, -2147483648, takes 11 characters and the terminator, so 16 bytes suffice.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    SetVariableString(path, text);
}

void FlashPlayer::SetVariableUInt(const char* path, uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u", value);
    SetVariableString(path, text);
}

void FlashPlayer::SetVariableString(const char* path, const char* text)
{
    PlayerCall call(resource_, false);
    if (resource_ && resource_->IsBound())
        resource_->root.SetVariableString(path, text);
}

void FlashPlayer::SetVariableFormat(const char* path, const char* format, ...)
{
    char text[32] = {};
    // With a null format the text stays empty, and the variable is set to that empty text rather
    // than left as it was.
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    SetVariableString(path, text);
}

void FlashPlayer::SetVariableFloat(const char* path, float value)
{
    PlayerCall call(resource_, false);
    if (resource_ && resource_->IsBound())
        resource_->root.SetVariableFloat(path, value);
}

void FlashPlayer::SetVariableStringRef(const char* path, const char* text)
{
    PlayerCall call(resource_, false);
    if (resource_ && resource_->IsBound())
        resource_->root.SetVariableStringRef(path, text);
}

void FlashPlayer::BindVariableBuffer(const char* path, char* buffer, size_t capacity)
{
    PlayerCall call(resource_, false);
    if (resource_ && resource_->IsBound())
        resource_->root.SetVariableBuffer(path, buffer, capacity);
}

bool FlashPlayer::GetVariableFloat(const char* path, float& out)
{
    PlayerCall call(resource_, false);
    // Set before the checks, so each failing return leaves 0 in out.
    out = 0.0f;
    FlashSprite* owner = nullptr;
    const char* name = nullptr;
    // The path is split into the sprite that owns the variable and the variable's name. A null
    // name means there is no variable to read.
    if (!resource_ || !resource_->IsBound() || !resource_->root.ResolvePath(path, owner, name) || !name)
        return false;
    // Variables are keyed by name together with the owner's instance id, so equal names on
    // different sprites stay apart.
    const FlashActionVar* var = resource_->vars.Find(name, uint32_t(owner->instanceId));
    if (!var)
        return false;
    if (var->type == kFlashVarNumber) {
        out = var->value.number;
        return true;
    }
    // A variable of another type is converted through its text, and the result is true because the
    // variable exists, whatever the text contains.
    char text[FlashResource::kTextBufferSize];
    resource_->vars.GetText(text, sizeof text, uint32_t(owner->instanceId), name);
    out = TextToNumber(text);
    return true;
}

int32_t FlashPlayer::GetVariableInt(const char* path)
{
    char text[32];
    // A missing variable and a text without leading digits both read as 0; callers that must tell
    // them apart need GetVariableText.
    if (!GetVariableText(path, text, sizeof text))
        return 0;
    return PlayerLeadingInteger(text);
}

bool FlashPlayer::GetVariableText(const char* path, char* buffer, size_t capacity)
{
    PlayerCall call(resource_, false);
    if (!resource_ || !resource_->IsBound()) {
        if (buffer && capacity)
            buffer[0] = 0;
        return false;
    }
    return resource_->root.GetVariableText(path, buffer, capacity);
}

bool FlashPlayer::SetTextFocus(const char* variableName)
{
    PlayerCall call(resource_, false);
    return resource_ && resource_->focus.SetFocus(variableName);
}

void FlashPlayer::ClearTextFocus()
{
    PlayerCall call(resource_, false);
    if (resource_)
        resource_->focus.ClearFocus();
}

void FlashPlayer::Advance(int32_t key, bool resetClock, bool draw)
{
    if (!resource_ || !resource_->IsBound())
        return;
    const double now = FlashNow();
    // A reset makes this step zero seconds long, so time spent paused or loading is not played
    // back in one jump. The current time is passed on either way.
    const float elapsed = resetClock ? 0.0f : float(now - resource_->lastAdvanceTime);
    resource_->Advance(elapsed, now, key);
    if (draw)
        resource_->Draw();
}

kaFlash::kaFlash() : kaBase(kModuleFlash), pointer_(&FlashSharedPointerState())
{
    config_.buttonInstances = 32;
}

// Counts come from the header's 16-bit fields and the configuration, where negative values count
// as 0. With MaxNumOps 10 and 2 sprites, the first term is (58 + 10) * 2 = 136 words, or 544
// bytes. The three byte-sized areas are each rounded up to 4, so 5 takes 8.
uint32_t kaFlash::PlayerBlockSize(const uint8_t* header) const
{
    if (!header)
        return 0;
    const uint64_t sprites = flashimage::LoadU16(header + 66);
    const uint64_t placements = flashimage::LoadU16(header + 64);
    const uint64_t characters = flashimage::LoadU16(header + 62);
    const auto positive = [](int32_t v) { return uint64_t(v > 0 ? v : 0); };
    const uint64_t ops = positive(config_.MaxNumOps);
    const uint64_t buttons = positive(config_.buttonInstances);
    const auto align4 = [](uint64_t v) { return (v + 3) / 4 * 4; };
    const uint64_t words = (58 + ops) * sprites + 50 * placements + 26 * buttons + 20 * positive(config_.numActionVar) +
                           2 * positive(config_.bufferSize2) + 2 * ops + characters + 3 * positive(config_.bufferSize3) +
                           positive(config_.bufferSize1);
    const uint64_t bytes = 4 * words + align4(positive(config_.StackSize)) + align4(sprites) + align4(buttons) + 4;
    // The sum is made in 64 bits and saturates, since a wrapped total would look like a small,
    // sufficient size.
    return bytes > UINT32_MAX ? UINT32_MAX : uint32_t(bytes);
}

// Uses the configuration as it stands now, so set its fields before asking and keep them until
// CreatePlayer. A null header yields a block with no runtime area, which CreatePlayer then turns
// down.
size_t kaFlash::BlockSize(const uint8_t* header) const
{
    return kPlayerResourceAt + sizeof(FlashResource) + PlayerBlockSize(header);
}

FlashPlayer* kaFlash::CreatePlayer(void* block, uint8_t* image, uint32_t imageSize, const char* name, size_t blockSize)
{
    if (!block || blockSize < 4)
        return nullptr;
    // The size test also protects the subtraction below, which would wrap to a huge unsigned value
    // for a shorter block.
    if (reinterpret_cast<uintptr_t>(block) % alignof(FlashResource) != 0 || blockSize < kPlayerResourceAt)
        return nullptr;
    uint8_t* bytes = static_cast<uint8_t*>(block);
    auto* player = new (bytes) FlashPlayer(bytes + kPlayerResourceAt, blockSize - kPlayerResourceAt, pointer_, &config_);
    FlashResource* movie = player->Resource();
    // The player's constructor cannot report failure, so a missing resource is the sign that the
    // remaining area was too small.
    if (!movie) {
        player->~FlashPlayer();
        return nullptr;
    }
    bool bound;
    {
        // Active only while binding; the scope closes before a failed player is destroyed, as
        // Release opens its own.
        FlashActiveScope active(movie);
        bound = movie->BindMovie(image, imageSize, name);
    }
    if (!bound) {
        player->~FlashPlayer();
        return nullptr;
    }
    return player;
}

void kaFlash::DestroyPlayer(FlashPlayer* player)
{
    // Runs the destructor without delete, because the player sits in memory the caller allocated
    // and frees.
    if (player)
        player->~FlashPlayer();
}
