/*
 * Plays the timelines of nested movie sprites and resolves slash paths to sprites and their
 * variables. ProcessFrame makes its sprite the movie's currentTarget and executes tags from
 * tagCursor until a handler returns false; ShowFrame and End find the sprite through currentTarget
 * and move its cursor. Action lists wait in the sprite's queue until ShowFrame runs them, and a
 * goto is only recorded, to be carried out by ProcessFrame or ShowFrame. Variables live in the
 * movie, keyed by instanceId. All of it works on gpActiveFlashResource, so a movie must be active
 * first.
 */
#include "flash/implementation/flash_sprite.h"

#include "core/logger.h"
#include "flash/implementation/flash_button.h"
#include "flash/implementation/flash_image.h"
#include "flash/implementation/flash_resource.h"
#include "flash/implementation/flash_tags.h"

#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------------------------------
// Action queue

void FlashActionContext::RunQueue()
{
    // Lists queued while the queue runs are run too; the queue never holds more than its
    // capacity, so the walk ends.
    for (int32_t i = 0; i < NumActions; ++i)
        ExecuteActions(queue[i]);
    // Cleared only after the walk: a list queued by a running action goes behind the others and
    // must keep its slot until its turn.
    NumActions = 0;
}

void FlashSprite::QueueActions(const FlashActionList& list)
{
    // A goto made halfway through a frame also drops the lists that the rest of that frame would
    // queue.
    if (gotoPending)
        return; // actions of frames passed by a goto never run
    FlashResource* movie = gpActiveFlashResource;
    // With no active movie the capacity is 0, so the test below refuses every list.
    const int32_t capacity = movie ? movie->getFlashConfig().MaxNumOps : 0;
    if (!action.queue || action.NumActions >= capacity) {
        LogAssertFailure(__FILE__, unsigned(__LINE__),
                         "displayList.action.NumActions < gpActiveFlashResource->getFlashConfig().MaxNumOps");
        return;
    }
    action.queue[action.NumActions++] = list;
}

// ---------------------------------------------------------------------------------------
// Set-up and release

void FlashSprite::Reset()
{
    // Must come before the wipe, since it needs the flags, the instanceId and the display list
    // that the wipe clears.
    Remove();
    // The queue array is not made here but handed to the sprite, so its pointer is carried over
    // the wipe; without it QueueActions would refuse every list.
    FlashActionList* queueStorage = action.queue;
    *this = FlashSprite{};
    action.queue = queueStorage;
}

// Leaves the sprite at frame 1 with no tag executed yet; the first ProcessFrame that advances runs
// them. The definition must be set before FrameStart and FrameCount, which read it. Writing flags
// afresh also clears kFlashSpriteHasVariables.
void FlashSprite::SetupTimeline(uint8_t* definitionRecord)
{
    FlashResource* movie = gpActiveFlashResource;
    definition = definitionRecord;
    displayList.Init(this, movie ? &movie->Nodes() : nullptr, flashimage::Record(definitionRecord).U16(14));
    tagCursor = FrameStart(1);
    frame = 1;
    targetFrame = 1;
    gotoPending = false;
    flags = kFlashSpriteVisible | kFlashSpriteHighQuality | kFlashSpriteFocusRect;
    // A one-frame sprite starts stopped, so its ShowFrame parks on itself instead of running into
    // End and rebuilding the frame each tick.
    playState = FrameCount() == 1 ? kFlashStopped : kFlashPlaying;
    childCount = 0;
    endPasses = 0;
    action.owner = this;
    action.stack = movie ? &movie->stack : nullptr;
    action.NumActions = 0;
}

// The parent may be null, as for the root, which gives level 0 and birth frame 1. The parent and
// the identity matrix are set before UpdateWorldTransform so that it works from the new placement.
void FlashSprite::Place(FlashSprite* parentSprite, uint8_t* definitionRecord)
{
    FlashResource* movie = gpActiveFlashResource;
    parent = parentSprite;
    birthFrame = parentSprite ? parentSprite->frame : 1;
    level = parentSprite ? parentSprite->level + 1 : 0;
    SetupTimeline(definitionRecord);
    local.SetIdentity();
    bounds[0] = bounds[2] = 1.0f;
    bounds[1] = bounds[3] = -1.0f;
    UpdateWorldTransform();
    // Ids are not reused while the counter lasts; at its end it starts over at 1, past the
    // root's 0 (whose variables are the movie's own).
    instanceId = 0;
    if (movie) {
        instanceId = movie->instanceCounter;
        // The test avoids signed overflow: the sprite that takes INT32_MAX leaves 1 for the next
        // one.
        movie->instanceCounter = movie->instanceCounter == INT32_MAX ? 1 : movie->instanceCounter + 1;
    }
}

// Turns the root record into a sprite tag inside the image itself, so the image must be writable.
// After that the root is placed by the same code as any nested sprite.
void FlashSprite::InitRoot(uint8_t* rootRecord)
{
    flashimage::StoreU32(rootRecord, flashimage::kTagSprite);
    flashimage::StoreU32(rootRecord + 16, flashimage::TagSize(rootRecord));
    Place(nullptr, rootRecord);
}

void FlashSprite::Remove()
{
    FlashResource* movie = gpActiveFlashResource;
    // The flag is set by the path setters, so a sprite that never received a variable skips the
    // removal.
    if (movie && (flags & kFlashSpriteHasVariables))
        movie->vars.RemoveInstance(uint32_t(instanceId));
    displayList.Clear();
}

// ---------------------------------------------------------------------------------------
// Timeline

uint16_t FlashSprite::FrameCount() const
{
    return flashimage::Record(definition).U16(12);
}

// Frames count from 1 and index a table of 32-bit offsets at +20, each relative to the definition;
// frame 3 reads the one at +28. One frame past the last is accepted too, so a 10-frame sprite
// takes 1 to 11. Anything else gives null, which ends the tag loop in ProcessFrame.
const uint8_t* FlashSprite::FrameStart(int32_t frameNumber) const
{
    if (!definition || frameNumber < 1 || frameNumber > int32_t(FrameCount()) + 1)
        return nullptr;
    return definition + flashimage::LoadU32(definition + 20 + 4 * uint32_t(frameNumber - 1));
}

// Leaves targetFrame, gotoPending and playState alone; callers settle those, because a backward
// goto restarts here and then still has to run forward.
void FlashSprite::RestartTimeline()
{
    frame = 1;
    displayList.Rewind();
    childCount = 0;
    tagCursor = FrameStart(1);
}

// A ShowFrame record is 8 bytes long, so the cursor lands on the first tag of the next frame.
// targetFrame does not follow in normal play, so only gotoPending tells whether a goto is due.
void FlashSprite::StepPastShowFrame(const uint8_t* showFrame)
{
    ++frame;
    tagCursor = showFrame + 8;
}

// Only records the request. Going to the current frame cancels a pending goto. The number is not
// checked against the timeline: a target past the last frame runs forward until End, which drops
// it and restarts at frame 1.
void FlashSprite::GoToFrame(int32_t frameNumber)
{
    targetFrame = frameNumber;
    gotoPending = frameNumber != frame;
}

void FlashSprite::ProcessFrame(bool advance)
{
    FlashResource* movie = gpActiveFlashResource;
    // Deeper sprites are not processed: a sprite that places itself ends at this level.
    if (!movie || !definition || level >= kFlashMaxSpriteLevels)
        return;
    FlashSprite* savedTarget = movie->currentTarget;
    movie->currentTarget = this;
    if (frame == targetFrame)
        gotoPending = false;
    // Frames can only be built forwards, so a backward goto starts over. From frame 5 to 2:
    // restart at 1, run its tags without actions, then its ShowFrame steps to 2 and clears the
    // flag, so frame 2 runs with its actions. Target 1 is reached by the restart itself.
    if (gotoPending && targetFrame < frame) {
        RestartTimeline();
        if (targetFrame == 1)
            gotoPending = false;
    }
    if (advance || gotoPending) {
        endPasses = 0;
        // The step budget bounds scripts that keep jumping between frames within one tick.
        while (tagCursor && movie->SpendStep()) {
            uint8_t* record = const_cast<uint8_t*>(tagCursor);
            if (!GetTagHandlers(record).Execute(record))
                break;
        }
    } else if (flags & kFlashSpriteVisible) {
        // No frame is due and no goto waits, so this sprite's own tags rest and just its children
        // are visited.
        displayList.AdvanceChildren(false);
    }
    movie->currentTarget = savedTarget;
}

// Returning true lets the tag loop go on in this tick, false ends the tick. The order is: children
// advance, then the sprite's queued actions run, then the children are visited again without
// advancing.
bool FlashTimelineHandlers::ShowFrame(uint8_t* record)
{
    FlashResource* movie = gpActiveFlashResource;
    FlashSprite* s = movie ? movie->currentTarget : nullptr;
    if (!s)
        return false;
    if (s->gotoPending) {
        // Fast-forward: the next frame's tags follow in this tick, without their actions.
        s->StepPastShowFrame(record);
        if (s->frame == s->targetFrame)
            s->gotoPending = false;
        return true;
    }
    auto rewindOrStep = [&] {
        if (s->targetFrame < s->frame)
            s->RestartTimeline();
        else
            s->StepPastShowFrame(record);
        s->gotoPending = s->targetFrame != s->frame;
    };
    if (s->childCount > 0)
        s->displayList.AdvanceChildren(true);
    // The goto came while the children advanced. The cursor moves now, but the tick ends and the
    // sprite's own queue is left unrun.
    if (s->gotoPending) {
        rewindOrStep();
        return false;
    }
    s->action.RunQueue();
    // The sprite's own actions asked for the goto, so the target is built within this same tick. A
    // script in frame 3 going to 4 steps once, clears the flag, and frame 4's tags follow with
    // their actions.
    if (s->gotoPending) {
        rewindOrStep();
        return true;
    }
    if (s->childCount > 0)
        s->displayList.AdvanceChildren(false);
    if (s->playState == kFlashPlaying)
        s->StepPastShowFrame(record);
    else
        s->tagCursor = record;
    // When stopped, the cursor stays on this ShowFrame, so later ticks repeat only it: children
    // keep moving while the frame's other tags are not executed again.
    return false;
}

bool FlashTimelineHandlers::End(uint8_t* record)
{
    FlashResource* movie = gpActiveFlashResource;
    FlashSprite* s = movie ? movie->currentTarget : nullptr;
    if (!s)
        return false;
    // A timeline passes its End at most once a tick, so one without a ShowFrame ends the
    // tick here instead of restarting for ever.
    if (s->endPasses > 0) {
        s->tagCursor = record;
        return false;
    }
    ++s->endPasses;
    s->targetFrame = 1;
    s->RestartTimeline();
    s->gotoPending = false;
    // The last ShowFrame already ended its own tick, so frame 1 is built in the tick that meets
    // End and looping costs no extra frame.
    return true;
}

namespace {

// Ignores ASCII case and compares at most 63 characters, which matches the 64-byte text buffer of
// FrameOfLabel; longer labels that agree that far count as equal.
bool SpriteLabelEquals(const char* a, const char* b)
{
    for (size_t i = 0; i < 63; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = char(x - 32);
        if (y >= 'a' && y <= 'z')
            y = char(y - 32);
        if (x != y)
            return false;
        if (x == 0)
            return true;
    }
    return true;
}

} // namespace

// Returns the frame number of the first matching label, or 0 for none, without touching the
// playing state. The number is one more than the ShowFrame tags passed, so a label after two of
// them is in frame 3.
int32_t FlashSprite::FrameOfLabel(const char* label)
{
    if (!label || !definition)
        return 0;
    int32_t counter = 1;
    for (const uint8_t* at = FrameStart(1); at;) {
        const uint32_t id = flashimage::TagId(at);
        if (id == flashimage::kTagEnd)
            return 0;
        if (id == flashimage::kTagShowFrame) {
            ++counter;
        } else if (id == flashimage::kTagSprite) {
            // Jumps over the whole nested sprite, whose own labels and ShowFrame tags must not
            // count here.
            at += flashimage::LoadU32(at + 16);
            continue;
        } else if (id == flashimage::kTagFrameLabel) {
            char text[64];
            flashimage::Record(at).Text(8, text, sizeof text);
            if (SpriteLabelEquals(text, label))
                return counter;
        }
        at += flashimage::TagSize(at);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Paths

namespace {

// Walks the sprite part of a path (up to ":" or the end) from start. A target walk
// reports leaving the root with the "pSprite" assertion.
FlashSprite* SpriteWalk(FlashSprite* start, const char*& p, bool targetWalk)
{
    FlashSprite* s = start;
    if (!s) {
        if (targetWalk)
            LogAssertFailure(__FILE__, unsigned(__LINE__), "pSprite");
        return nullptr;
    }
    if (*p == '/') {
        s = s->Root();
        ++p;
    }
    // For "/menu/../hud:score" the walk goes to the root, to menu, back to the root, to hud, and
    // stops at the colon. An empty path gives the start sprite.
    while (*p && *p != ':') {
        // The third character is checked so that a name merely beginning with two dots is still
        // looked up as a child.
        if (p[0] == '.' && p[1] == '.' && (p[2] == 0 || p[2] == '/' || p[2] == ':')) {
            if (!s->parent) {
                if (targetWalk)
                    LogAssertFailure(__FILE__, unsigned(__LINE__), "pSprite");
                return nullptr;
            }
            s = s->parent;
            p += 2;
        } else {
            FlashSprite* child = s->displayList.FindChild(p);
            if (!child)
                return nullptr;
            s = child;
        }
        if (*p == '/')
            ++p;
    }
    return s;
}

} // namespace

FlashSprite* FlashSprite::Root()
{
    FlashSprite* s = this;
    // The count ends the climb even if the parent links formed a ring.
    for (int32_t i = 0; s->parent && i <= kFlashMaxSpriteLevels + 1; ++i)
        s = s->parent;
    return s;
}

FlashSprite* FlashSprite::FindSprite(const char* path)
{
    const char* p = path ? path : "";
    return SpriteWalk(this, p, false);
}

FlashSprite* FlashSprite::WalkTarget(FlashSprite* start, const char* path)
{
    const char* p = path ? path : "";
    return SpriteWalk(start, p, true);
}

// A plain name belongs to this sprite. "/menu:score" gives owner menu and name "score"; "/menu"
// gives the owner with a null name, meaning the sprite itself. The name points into path and is
// valid only as long as path is.
bool FlashSprite::ResolvePath(const char* path, FlashSprite*& owner, const char*& name)
{
    owner = nullptr;
    name = nullptr;
    if (!path)
        return false;
    const char* colon = std::strchr(path, ':');
    if (!colon && !std::strchr(path, '/')) {
        owner = this;
        name = path;
        return true;
    }
    const char* p = path;
    FlashSprite* s = SpriteWalk(this, p, false);
    if (!s) {
        LOG_ERROR("'%s' does not exist.\n", path);
        return false;
    }
    owner = s;
    name = colon ? colon + 1 : nullptr;
    return true;
}

bool FlashSprite::GetVariable(const char* path, FlashValueStack& stack)
{
    FlashResource* movie = gpActiveFlashResource;
    FlashSprite* owner;
    const char* name;
    if (!movie || !ResolvePath(path, owner, name))
        return false;
    // A path without a variable part yields the sprite itself as the value.
    if (!name) {
        stack.PushSprite(owner);
        return true;
    }
    return movie->vars.PushValue(stack, name, uint32_t(owner->instanceId));
}

bool FlashSprite::GetVariableText(const char* path, char* destination, size_t capacity)
{
    FlashResource* movie = gpActiveFlashResource;
    FlashSprite* owner;
    const char* name;
    if (movie && ResolvePath(path, owner, name) && name)
        return movie->vars.GetText(destination, capacity, uint32_t(owner->instanceId), name);
    // A failed path or one that names a sprite leaves an empty text, so the destination can be
    // read even after false.
    if (destination && capacity)
        destination[0] = 0;
    return false;
}

namespace {

template <typename Set>
void SpriteSetByPath(FlashSprite* start, const char* path, Set set)
{
    FlashResource* movie = gpActiveFlashResource;
    FlashSprite* owner;
    const char* name;
    if (!movie || !start->ResolvePath(path, owner, name) || !name)
        return;
    set(movie->vars, uint32_t(owner->instanceId), name);
    // Marks the sprite that owns the variable, not the one the path started from; Remove relies on
    // this to release the variables.
    owner->flags |= kFlashSpriteHasVariables;
}

} // namespace

void FlashSprite::SetVariableFloat(const char* path, float value)
{
    SpriteSetByPath(this, path, [value](FlashActionVars& v, uint32_t id, const char* n) { v.SetFloat(value, id, n); });
}

void FlashSprite::SetVariableString(const char* path, const char* text)
{
    SpriteSetByPath(this, path, [text](FlashActionVars& v, uint32_t id, const char* n) { v.SetString(text, id, n); });
}

void FlashSprite::SetVariableStringRef(const char* path, const char* text)
{
    SpriteSetByPath(this, path, [text](FlashActionVars& v, uint32_t id, const char* n) { v.SetStringRef(text, id, n); });
}

void FlashSprite::SetVariableBuffer(const char* path, char* buffer, size_t capacity)
{
    SpriteSetByPath(this, path,
                    [buffer, capacity](FlashActionVars& v, uint32_t id, const char* n) { v.SetBuffer(buffer, capacity, id, n); });
}

// ---------------------------------------------------------------------------------------
// Button walks

void FlashSprite::RunButtonKeys()
{
    if (flags & kFlashSpriteVisible)
        RunButtonKeysAt(level);
}

// depthLevel limits the recursion, and a hidden child cuts off everything below it.
void FlashSprite::RunButtonKeysAt(int32_t depthLevel)
{
    FlashResource* movie = gpActiveFlashResource;
    if (!movie || depthLevel >= kFlashMaxSpriteLevels)
        return;
    for (FlashDisplayNode* node = displayList.First(); node; node = node->next) {
        FlashRenderResource* instance = node->instance;
        if (!instance)
            continue;
        if (instance->IsButton()) {
            FlashSprite* savedTarget = movie->currentTarget;
            // A button is no sprite, so its actions run with the sprite that holds it as target.
            movie->currentTarget = this;
            RunButtonKeyActions(static_cast<FlashUnknown*>(instance)->record);
            movie->currentTarget = savedTarget;
        } else {
            FlashSprite* child = static_cast<FlashSprite*>(instance);
            if (child->flags & kFlashSpriteVisible)
                child->RunButtonKeysAt(depthLevel + 1);
        }
    }
}

void FlashSprite::UpdateButtons()
{
    if (flags & kFlashSpriteVisible)
        UpdateButtonsAt(level);
}

// Goes from the last node to the first, the reverse of the key walk, and does nothing while the
// movie has no pointer state.
void FlashSprite::UpdateButtonsAt(int32_t depthLevel)
{
    FlashResource* movie = gpActiveFlashResource;
    if (!movie || !movie->pointer || depthLevel >= kFlashMaxSpriteLevels)
        return;
    for (FlashDisplayNode* node = displayList.Last(); node; node = node->prev) {
        FlashRenderResource* instance = node->instance;
        if (!instance)
            continue;
        if (instance->IsButton()) {
            FlashSprite* savedTarget = movie->currentTarget;
            movie->currentTarget = this;
            static_cast<FlashUnknown*>(instance)->Update(*movie->pointer);
            movie->currentTarget = savedTarget;
        } else {
            FlashSprite* child = static_cast<FlashSprite*>(instance);
            if (child->flags & kFlashSpriteVisible)
                child->UpdateButtonsAt(depthLevel + 1);
        }
    }
}
