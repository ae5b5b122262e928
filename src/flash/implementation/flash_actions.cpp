// The action interpreter: runs the compact SWF 4 action lists of frames and buttons.
#include "core/logger.h"
#include "core/saturating_cast.h"
#include "core/mutex.h"
#include "core/rand15.h"
#include "flash/implementation/flash_action_program.h"
#include "flash/implementation/flash_image.h"
#include "flash/implementation/flash_resource.h"
#include "flash/implementation/flash_sprite.h"
#include "flash/implementation/flash_tags.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Runs one decoded action list against the active movie: ExecuteActions fetches the list's program
// from the movie's cache, sets up an ActionsRun and hands it to a fast threaded loop, or to a
// plain loop when debug tracing is on. Frequent actions and a few fused sequences have their own
// cases in the fast loop; ActionsRunOp can run any action and takes the rest. Both share the
// movie's value stack, variables, current target and step budget, so a budget held in a local must
// be written back before ActionsRunOp and read again after it. The target in place at the start is
// put back at the end.
constexpr size_t kActionsPathMax = 512;

// What a run found for a constant name it pushed: a Push text carries its origin on the
// stack (the run's number above the constant's number in the list, from 1); GetVariable and
// SetVariable of a name of the current target's own keep the variable's entry (or its
// absence) in the constant, and take it again while the target, its instance and the
// variables' layout stay.
struct ActionsNames {
    FlashActionProgram* program = nullptr;
    uint64_t run = 0;

    // Example: item 2 pushed in run 5 gives 0x0000000500000003. Adding 1 leaves a low half of 0
    // free to mean a text that came from no constant.
    uint64_t Origin(uint32_t item) const { return run << 32 | (item + 1); }
    // The run's number is compared first because the value stack belongs to the movie: an origin
    // with another run's number may index another program's items.
    FlashActionItem* ItemOf(uint64_t origin) const
    {
        if ((origin >> 32) != run || uint32_t(origin) == 0)
            return nullptr;
        return &program->items[uint32_t(origin) - 1];
    }
    // A hit may still carry an entry below 0, the kept absence of the variable, so callers test
    // entry before using it as an index. The instance ID is compared beside the pointer, so
    // another instance at the same address does not match.
    const FlashActionItem* Find(uint64_t origin, const FlashSprite* t, uint32_t layout) const
    {
        const FlashActionItem* item = t ? ItemOf(origin) : nullptr;
        return item && item->target == t && item->instance == t->instanceId && item->layout == layout ? item : nullptr;
    }
    // Writes into the program's item and not into the run, so that ActionsKept, which reads the
    // items directly, sees the same result. A text with no origin in this run is left unkept.
    void Keep(uint64_t origin, const FlashSprite* t, uint32_t layout, int32_t entry)
    {
        FlashActionItem* item = t ? ItemOf(origin) : nullptr;
        if (!item)
            return;
        item->layout = layout;
        item->target = t;
        item->instance = t->instanceId;
        item->entry = entry;
    }
};

// A variable path that names a variable of the current target itself.
bool ActionsIsOwnName(const char* path)
{
    // The two characters separate the parts of a path: "score" is an own name, while "/menu:score"
    // has to be resolved through the sprite.
    return !std::strchr(path, ':') && !std::strchr(path, '/');
}

// A text of the action data: NUL-terminated, cut at the end of the data and at capacity.
size_t ActionsDataText(const uint8_t* p, size_t available, char* out, size_t capacity)
{
    // Capacity must be at least 1, since the terminator is always written.
    size_t n = 0;
    while (n < available && p[n] && n + 1 < capacity) {
        out[n] = char(p[n]);
        ++n;
    }
    out[n] = 0;
    // Goes on past a text that was cut, so that the result covers the whole text in the data. With
    // the four bytes "abc" and NUL and a capacity of 3, out receives "ab" and 4 is returned; the
    // same three letters without a terminator give 3.
    size_t used = n;
    while (used < available && p[used])
        ++used;
    return used < available ? used + 1 : used; // bytes taken, terminator included
}

// The text cut to capacity - 1 bytes.
void ActionsCopy(char* out, size_t capacity, const char* text)
{
    // A null text counts as empty. Capacity must be at least 1, because out[n] is written even
    // when nothing is copied.
    const char* from = text ? text : "";
    size_t n = 0;
    while (n + 1 < capacity && from[n]) // names and short texts: no library call
        ++n;
    // Memmove and not memcpy, so the source may overlap the destination.
    std::memmove(out, from, n);
    out[n] = 0;
}

// One saturating float -> int conversion for every script number (NaN gives 0).
int32_t ActionsToInt(float v)
{
    return SaturatingInt32(v);
}

// Clamps the frame to 1..FrameCount and ignores a null sprite. With 10 frames, 0 goes to 1 and 11
// goes to 10. The lower bound is applied last, so a count of 0 still gives frame 1. The 64-bit
// parameter lets callers add 1 to any 32-bit frame without overflow.
void ActionsGoTo(FlashSprite* s, int64_t frameNumber)
{
    if (!s)
        return;
    const int64_t count = s->FrameCount();
    int64_t f = frameNumber < count ? frameNumber : count;
    if (f < 1)
        f = 1;
    s->GoToFrame(int32_t(f));
}

// Decides between number and label for Call and GotoFrame2: only digits and dots make a number.
// "12" and "1.5" are numbers; "-3", "5a" and the empty text are looked up as labels.
bool ActionsIsFrameNumber(const char* text)
{
    if (!*text)
        return false;
    for (const char* p = text; *p; ++p)
        if (!((*p >= '0' && *p <= '9') || *p == '.'))
            return false;
    return true;
}

// One generator for every movie, built on first use, so all scripts draw from a single sequence.
Rand15& ActionsRandom()
{
    static Rand15 random;
    return random;
}

// Passes on only URLs that begin with "FSCommand:", matched with case; any other URL is dropped.
// The handler receives what follows the ten characters of the prefix, so "FSCommand:quit" arrives
// as "quit".
void ActionsSend(FlashResource* movie, const char* url)
{
    static const char kPrefix[] = "FSCommand:";
    if (std::strncmp(url, kPrefix, sizeof kPrefix - 1) != 0)
        return;
    if (movie->getFlashConfig().DebugLevel > 0)
        LOG_DEBUG("FSCommand %s\n", url);
    if (!movie->messageHandler)
        return;
    // The decision is taken once and remembered, so that the mutex is locked again after the
    // handler exactly when it was unlocked here. With the flag set, the handler therefore runs
    // outside the lock.
    const bool unlock = (movie->getFlashConfig().Flags & kFlashFlagLockInAdvance) && FlashMutex().IsLocked();
    if (unlock)
        FlashMutex().Unlock();
    movie->messageHandler(url + sizeof kPrefix - 1, movie->owner);
    if (unlock)
        FlashMutex().Lock();
    // The handler may have worked with another movie and changed the global, which ExecuteActions
    // reads to choose its movie.
    gpActiveFlashResource = movie;
}

// Pops a property target: a sprite reference, or a sprite path from the current target.
FlashSprite* ActionsPopTarget(FlashResource* movie, char* pathOut, size_t capacity)
{
    FlashValueStack& stack = movie->stack;
    if (stack.TopType() == kFlashSlotSprite) {
        ActionsCopy(pathOut, capacity, "");
        return stack.PopSprite();
    }
    ActionsCopy(pathOut, capacity, stack.PopText());
    return movie->currentTarget ? movie->currentTarget->FindSprite(pathOut) : nullptr;
}

void ActionsPushBool(FlashValueStack& stack, bool value)
{
    stack.PushTruth(value);
}

// Call: queues the action lists from the called frame to the End of the target's timeline.
void ActionsCall(FlashResource* movie, const char* frameText)
{
    // Kept so that every way out leaves the caller's target in place, including a call into
    // another sprite.
    FlashSprite* before = movie->currentTarget;
    const char* frame = frameText;
    // "menu:open" calls label "open" in the sprite found by "menu"; without a colon the whole text
    // names a frame of the current target. A sprite path longer than the buffer is cut to 511
    // bytes.
    if (const char* colon = std::strchr(frameText, ':')) {
        char prefix[kActionsPathMax];
        const size_t n = size_t(colon - frameText) < sizeof prefix - 1 ? size_t(colon - frameText) : sizeof prefix - 1;
        std::memcpy(prefix, frameText, n);
        prefix[n] = 0;
        FlashSprite* found = before ? before->FindSprite(prefix) : nullptr;
        if (!found)
            return;
        // Execute below is given only the tag, so the called sprite has to be the movie's current
        // target while the tags are walked.
        movie->currentTarget = found;
        frame = colon + 1;
    }
    FlashSprite* s = movie->currentTarget;
    if (!s) {
        movie->currentTarget = before;
        return;
    }
    // The walk borrows the sprite's frame number for a moment. Cursor and frame are put back
    // afterwards, so a call does not move the sprite along its timeline.
    const uint8_t* savedCursor = s->tagCursor;
    const int32_t savedFrame = s->frame;
    // A number counts from 0 here, so "3" calls frame 4, while a label's frame is used as found.
    // The sum is made in 64 bits so that a saturated number cannot overflow; a result outside
    // 1..FrameCount calls nothing.
    const int64_t f = ActionsIsFrameNumber(frame) ? int64_t(ActionsToInt(TextToNumber(frame))) + 1 : s->FrameOfLabel(frame);
    if (f >= 1 && f <= int64_t(s->FrameCount())) {
        s->frame = int32_t(f);
        // Each tag visited costs a step, so the walk stays within the movie's script budget even
        // on a long timeline.
        for (const uint8_t* at = s->FrameStart(int32_t(f)); at && movie->SpendStep();) {
            const uint32_t id = flashimage::TagId(at);
            if (id == flashimage::kTagEnd)
                break;
            // A sprite definition is passed by the distance stored at its byte 16 instead of
            // TagSize, and its own contents are not walked as part of this timeline.
            if (id == flashimage::kTagSprite) {
                at += flashimage::LoadU32(at + 16);
                continue;
            }
            if (id == flashimage::kTagAction)
                GetTagHandlers(at).Execute(const_cast<uint8_t*>(at));
            at += flashimage::TagSize(at);
        }
    }
    s->tagCursor = savedCursor;
    s->frame = savedFrame;
    movie->currentTarget = before;
}

// After a target that was not found: the next SetTarget or SetTarget2, or the end.
uint32_t ActionsNextTarget(const FlashActionOp* ops, uint32_t at)
{
    ++at;
    while (ops[at].code != 0 && ops[at].code != 0x20 && ops[at].code != 0x8B)
        ++at;
    return at;
}

// The state of one run of a list, shared by the loop and the actions it runs out of line.
struct ActionsRun {
    FlashResource* movie = nullptr;
    FlashActionProgram* program = nullptr;
    // The undecoded bytes; an op's pos is an offset into them, and payloads are read from here.
    const uint8_t* data = nullptr;
    // The target when the run began. Paths of SetTarget and SetTarget2 start from it, and
    // ExecuteActions restores it at the end.
    FlashSprite* savedTarget = nullptr;
    bool trace = false;
    ActionsNames names;
    // Scratch texts that actions overwrite freely, so nothing in them survives to the next op.
    // Each ExecuteActions call has its own run, so a nested list cannot disturb the buffers of the
    // one that called it.
    char a[kActionsPathMax];
    char b[kActionsPathMax];
};

// Runs the op at `at` by its code (every action, the loop's own cases among them) and gives
// the op to run next. The movie's step count is current around it.
[[gnu::noinline]] uint32_t ActionsRunOp(ActionsRun& run, uint32_t at)
{
    FlashResource* const movie = run.movie;
    FlashActionProgram& program = *run.program;
    const uint8_t* const data = run.data;
    const FlashActionOp* const ops = program.ops.data();
    FlashSprite* const savedTarget = run.savedTarget;
    const bool trace = run.trace;
    ActionsNames& names = run.names;
    char* const a = run.a;
    char* const b = run.b;
    constexpr size_t kPathSize = kActionsPathMax;
    FlashValueStack& st = movie->stack;
    FlashActionVars& vars = movie->vars;
    const FlashActionOp& op = ops[at];
    const uint16_t code = op.code;
    uint32_t next = at + 1; // the op after this one, unless it branches
    FlashSprite* t = movie->currentTarget;
    const uint32_t n = op.length;
    // Only codes from 0x80 up carry a payload, which starts four bytes after the op's position and
    // is n bytes long. For the short actions d is null and must not be read.
    const uint8_t* d = code >= 0x80 ? data + op.pos + 4 : nullptr;
    switch (code) {
    // On the last frame ActionsGoTo clamps the result, so the sprite is sent to that same frame
    // again.
    case 0x04: // NextFrame
        if (t)
            ActionsGoTo(t, int64_t(t->frame) + 1);
        break;
    // On frame 1 nothing is called at all, not even a move to frame 1.
    case 0x05: // PreviousFrame
        if (t && t->frame != 1)
            ActionsGoTo(t, int64_t(t->frame) - 1);
        break;
    case 0x06: // Play
        if (t)
            t->playState = kFlashPlaying;
        break;
    case 0x07: // Stop
        if (t)
            t->playState = kFlashStopped;
        break;
    // The right operand lies on top and is popped first: pushing 7, then 2, then Subtract gives 5.
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: { // Add, Subtract, Multiply, Divide
        const float y = st.PopNumber();
        const float x = st.PopNumber();
        st.PushNumber(code == 0x0A ? x + y : code == 0x0B ? x - y : code == 0x0C ? x * y : x / y);
        break;
    }
    case 0x0E: case 0x0F: case 0x10: case 0x11: { // Equals, Less, And, Or
        const float y = st.PopNumber();
        const float x = st.PopNumber();
        bool r = false;
        if (code == 0x0E)
            r = x == y;
        else if (code == 0x0F)
            r = !(y <= x);
        else if (code == 0x10)
            r = x != 0.0f && y != 0.0f;
        else
            r = x != 0.0f || y != 0.0f;
        ActionsPushBool(st, r);
        break;
    }
    case 0x12: // Not
        ActionsPushBool(st, st.PopNumber() == 0.0f);
        break;
    // Both texts are copied out before anything is pushed, the upper one into b and the lower one
    // into a.
    case 0x13: case 0x21: case 0x29: { // StringEquals, StringAdd, StringLess
        ActionsCopy(b, kPathSize, st.PopText());
        ActionsCopy(a, kPathSize, st.PopText());
        if (code == 0x13) {
            ActionsPushBool(st, std::strcmp(a, b) == 0);
        } else if (code == 0x29) {
            ActionsPushBool(st, std::strcmp(b, a) < 0);
        } else {
            // The joined text holds at most 31 bytes and the first text has priority: two texts of
            // 20 bytes give all of a and the first 11 bytes of b.
            char joined[32];
            const size_t na = std::strlen(a) < 31 ? std::strlen(a) : 31;
            const size_t nb = std::strlen(b) < 31 - na ? std::strlen(b) : 31 - na;
            std::memcpy(joined, a, na);
            std::memcpy(joined + na, b, nb);
            joined[na + nb] = 0;
            st.PushText(joined);
        }
        break;
    }
    // Counts bytes, so a character stored in several bytes counts several times.
    case 0x14: // StringLength
        st.PushNumber(float(std::strlen(st.PopText())));
        break;
    // Count lies on top, then the index from 1, then the text: "hello", 2, 3 gives "ell". An index
    // below 1 starts at the first byte. A start past the end or a count of 0 or less gives an
    // empty text, and at most 31 bytes are taken.
    case 0x15: { // StringExtract
        const int32_t count = ActionsToInt(st.PopNumber());
        const int32_t index = ActionsToInt(st.PopNumber());
        ActionsCopy(a, kPathSize, st.PopText());
        const int64_t length = int64_t(std::strlen(a));
        const int64_t start = index < 1 ? 0 : int64_t(index) - 1;
        char part[32] = {};
        if (count > 0 && start < length) {
            int64_t take = length - start;
            if (take > count)
                take = count;
            if (take > 31)
                take = 31;
            std::memcpy(part, a + start, size_t(take));
        }
        st.PushText(part);
        break;
    }
    case 0x17: // Pop
        st.Pop();
        break;
    case 0x18: // ToInteger
        st.PushNumber(float(ActionsToInt(st.PopNumber())));
        break;
    case 0x1C: { // GetVariable
        // Read before the name is popped, since the origin belongs to the stack's top slot.
        const uint64_t origin = st.TopOrigin();
        if (const FlashActionItem* line = names.Find(origin, t, vars.Layout())) {
            st.Pop();
            if (line->entry >= 0) {
                const FlashActionVar& e = vars.EntryAt(line->entry);
                // PushEntry's number (and free) case without the call.
                if (e.type != kFlashVarTextRef && e.type != kFlashVarBuffer && e.type != kFlashVarText)
                    st.PushNumber(e.value.number);
                else
                    FlashActionVars::PushEntry(st, e);
            } else
                st.PushText("");
            break;
        }
        // The slow way: look the name up by the target's instance ID, then keep the result for the
        // next use of the same constant. An absent variable is kept as -1, so repeated reads of it
        // need no search either, until the layout changes.
        ActionsCopy(a, kPathSize, st.PopText());
        if (t && ActionsIsOwnName(a)) {
            const FlashActionVar* e = vars.Find(a, uint32_t(t->instanceId));
            names.Keep(origin, t, vars.Layout(), e ? vars.IndexOf(e) : -1);
            if (e)
                FlashActionVars::PushEntry(st, *e);
            else
                st.PushText("");
            break;
        }
        // The sprite's GetVariable pushes the value itself when it succeeds. The empty text pushed
        // on failure keeps the rule that this action replaces the name with exactly one value.
        if (!t || !t->GetVariable(a, st))
            st.PushText("");
        break;
    }
    case 0x1D: { // SetVariable
        // The value lies above the name and its slot type decides how it is stored: a text
        // reference is passed on as a pointer, a number stays a number, and other texts are copied
        // into b, cut to 31 bytes.
        const uint32_t type = st.TopType();
        float number = 0.0f;
        const char* ref = nullptr;
        if (type == kFlashSlotTextRef)
            ref = st.PopText();
        else if (type == kFlashSlotNumber)
            number = st.PopNumber();
        else
            ActionsCopy(b, 32, st.PopText());
        // Only now is the name on top, so its origin cannot be read before the value is popped.
        const uint64_t origin = st.TopOrigin();
        const FlashActionItem* line = names.Find(origin, t, vars.Layout());
        FlashActionVar* e = nullptr;
        // A kept absence is not enough here: with an entry below 0 the name goes through Prepare
        // to obtain an entry to write to.
        if (line && line->entry >= 0) {
            st.Pop();
            e = &vars.EntryAt(line->entry);
        } else {
            ActionsCopy(a, kPathSize, st.PopText());
            if (!t)
                break;
            if (!ActionsIsOwnName(a)) {
                if (type == kFlashSlotTextRef)
                    t->SetVariableStringRef(a, ref);
                else if (type == kFlashSlotNumber)
                    t->SetVariableFloat(a, number);
                else
                    t->SetVariableString(a, b);
                break;
            }
            e = vars.Prepare(a, uint32_t(t->instanceId));
            // The layout is read after Prepare, so that the kept number matches the variables as
            // Prepare left them.
            if (e)
                names.Keep(origin, t, vars.Layout(), vars.IndexOf(e));
        }
        if (e) {
            if (type == kFlashSlotTextRef)
                FlashActionVars::StoreStringRef(*e, ref);
            else if (type == kFlashSlotNumber)
                FlashActionVars::StoreFloat(*e, number);
            else
                FlashActionVars::StoreString(*e, b);
        }
        // The target is not null here: a kept line requires one, and the slow way has already left
        // the case without one.
        t->flags |= kFlashSpriteHasVariables;
        break;
    }
    case 0x20: { // SetTarget2
        // The path is resolved from the run's starting target, so consecutive SetTarget actions do
        // not build on each other. If nothing is found the current target stays null and the
        // actions up to the next target change are skipped.
        movie->currentTarget = savedTarget;
        ActionsCopy(a, kPathSize, st.PopText());
        FlashSprite* found = FlashSprite::WalkTarget(savedTarget, a);
        movie->currentTarget = found;
        if (!found)
            next = ActionsNextTarget(ops, at);
        break;
    }
    case 0x22: { // GetProperty
        // Adding a half before the conversion keeps a number such as 3.9999 from selecting
        // property 3 instead of 4.
        const int32_t number = ActionsToInt(st.PopNumber() + 0.5f);
        FlashSprite* s = ActionsPopTarget(movie, a, kPathSize);
        if (!s) {
            LOG_ERROR("GetProperty: cannot find sprite '%s'\n", a);
            break;
        }
        switch (number) {
        case kFlashPropVisible:
        case kFlashPropHighQuality:
        case kFlashPropFocusRect: ActionsPushBool(st, s->GetFlagProperty(number)); break;
        case kFlashPropName: st.PushText(s->InstanceName()); break;
        case 11: case 14: case 15: st.PushText(""); break;
        case kFlashPropSoundBufTime: st.PushNumber(0.0f); break;
        // The named cases above come first, so only the remaining numbers from 0 to 12 are read as
        // numeric properties; every other number gives the text "0".
        default:
            if (number >= 0 && number <= 12)
                st.PushNumber(s->GetProperty(number));
            else
                st.PushText("0");
            break;
        }
        break;
    }
    case 0x23: { // SetProperty
        // The value lies on top, then the property number, then the target. It is taken as text,
        // so the flag properties look only at its first character: "1" switches on and "true"
        // switches off.
        ActionsCopy(b, 32, st.PopText());
        const int32_t number = ActionsToInt(st.PopNumber() + 0.5f);
        FlashSprite* s = ActionsPopTarget(movie, a, kPathSize);
        if (!s) {
            LOG_ERROR("SetProperty: cannont find the sprite '%s'\n", a);
            break;
        }
        switch (number) {
        case kFlashPropX: case kFlashPropY: case kFlashPropXScale: case kFlashPropYScale:
        case kFlashPropAlpha: case kFlashPropRotation: s->SetProperty(number, TextToNumber(b)); break;
        case kFlashPropVisible: case kFlashPropHighQuality: case kFlashPropFocusRect:
            s->SetFlagProperty(number, b[0] == '1');
            break;
        default: break;
        }
        break;
    }
    // The three arguments are still removed, or later actions would find them on the stack.
    case 0x24: // CloneSprite: no sprite is cloned
        st.Pop();
        st.Pop();
        st.Pop();
        break;
    // "menu:item" removes the child "item" of the sprite found by "menu"; without a colon the
    // child is looked for in the current target. An owner or child that is not found leaves the
    // display lists alone.
    case 0x25: { // RemoveSprite
        ActionsCopy(a, kPathSize, st.PopText());
        const char* name = a;
        FlashSprite* owner = t;
        if (char* colon = std::strchr(a, ':')) {
            *colon = 0;
            owner = t ? t->FindSprite(a) : nullptr;
            name = colon + 1;
        }
        if (owner) {
            const char* cursor = name;
            if (FlashSprite* child = owner->displayList.FindChild(cursor))
                owner->displayList.RemoveInstance(child);
        }
        movie->currentTarget = t;
        break;
    }
    case 0x26: // Trace
        // The text is popped even when tracing is off, so the debug level does not change what the
        // script finds on the stack.
        ActionsCopy(a, kPathSize, st.PopText());
        if (trace)
            LOG_DEBUG("FlashTrace => '%s'\n", a);
        break;
    case 0x30: { // RandomNumber
        const float m = st.PopNumber();
        // The factor is 1/32767: a draw of 16384 with 10 on the stack gives about 5.0. The product
        // is not rounded, so the script gets a fraction.
        st.PushNumber(float(ActionsRandom().Next()) * 3.0518509e-5f * m);
        break;
    }
    case 0x32: // CharToAscii
        // The byte is read as signed: 0xE9 gives -23, not 233. An empty text gives 0, its
        // terminator.
        st.PushNumber(float(int8_t(st.PopText()[0])));
        break;
    case 0x33: { // AsciiToChar
        // Only the low eight bits count, so 321 gives 65, "A"; 0 gives an empty text.
        const char one[2] = {char(uint8_t(ActionsToInt(st.PopNumber()))), 0};
        st.PushText(one);
        break;
    }
    case 0x34: // GetTime
        st.PushNumber(float(FlashNow() * 1000.0));
        break;
    case 0x81: // GotoFrame
        // The stored index counts from 0, so 4 goes to frame 5. Index 0xFFFF moves nowhere, yet
        // the sprite is stopped all the same.
        if (n >= 2 && t) {
            const uint16_t index = flashimage::LoadU16(d);
            if (index != 0xFFFF)
                ActionsGoTo(t, int64_t(index) + 1);
            t->playState = kFlashStopped;
        }
        break;
    case 0x83: { // GetURL
        const size_t used = ActionsDataText(d, n, a, kPathSize);
        (void)used;
        ActionsSend(movie, a);
        break;
    }
    case 0x8B: { // SetTarget
        // Works as SetTarget2 does, with the path taken from the payload instead of the stack.
        ActionsDataText(d, n, a, kPathSize);
        movie->currentTarget = savedTarget;
        FlashSprite* found = FlashSprite::WalkTarget(savedTarget, a);
        movie->currentTarget = found;
        if (!found)
            next = ActionsNextTarget(ops, at);
        break;
    }
    case 0x8C: // GoToLabel
        ActionsDataText(d, n, a, kPathSize);
        if (t) {
            // An unknown label gives 0 and leaves the frame as it is, but play is stopped in
            // either case.
            const int32_t f = t->FrameOfLabel(a);
            if (f)
                ActionsGoTo(t, f);
            t->playState = kFlashStopped;
        }
        break;
    // The frame argument is dropped without a test, and the run always goes on at the landing op.
    case 0x8D: { // WaitForFrame2
        st.Pop();
        next = op.landing;
        break;
    }
    case 0x96: { // Push
        // A text takes its origin along, which is what lets a later GetVariable or SetVariable
        // find the constant again.
        for (uint32_t i = op.firstItem, end = op.firstItem + op.items; i < end; ++i) {
            const FlashActionItem& item = program.items[i];
            if (item.text)
                st.PushText(item.value, names.Origin(i));
            else
                st.PushNumber(item.number);
        }
        break;
    }
    case 0x99: // Jump
        // Landing is already an index into the ops, so no byte offset has to be resolved while
        // running.
        next = op.landing;
        break;
    // The top value is dropped unused; the URL lies below it.
    case 0x9A: { // GetURL2
        st.Pop();
        ActionsCopy(a, kPathSize, st.PopText());
        ActionsSend(movie, a);
        break;
    }
    case 0x9D: // If
        // The count is tested first, so on an empty stack the branch is not taken.
        if (st.Count() > 0 && st.PopNumber() != 0.0f)
            next = op.landing;
        break;
    case 0x9E: // Call
        // The frame text is copied off the stack first, since lists run by the call may use the
        // same stack.
        ActionsCopy(a, kPathSize, st.PopText());
        ActionsCall(movie, a);
        break;
    case 0x9F: { // GotoFrame2
        // The first payload byte chooses between playing and stopping after the move; an empty
        // payload means stop.
        const bool play = n >= 1 && d[0] != 0;
        ActionsCopy(a, kPathSize, st.PopText());
        FlashSprite* s = t;
        const char* frame = a;
        bool resolved = true;
        // The text may name another sprite, as in "menu:5". If that sprite is not found, neither a
        // frame nor a play state changes.
        if (char* colon = std::strchr(a, ':')) {
            *colon = 0;
            s = t ? t->FindSprite(a) : nullptr;
            frame = colon + 1;
            resolved = s != nullptr;
        }
        if (resolved && s) {
            int64_t f;
            // A number counts from 1 here, unlike in Call: "3" goes to frame 3. Fractions round to
            // the nearest frame, so "2.6" gives 3 as well.
            if (ActionsIsFrameNumber(frame)) {
                const float v = TextToNumber(frame);
                f = ActionsToInt(v < 0 ? v - 0.5f : v + 0.5f);
            } else {
                f = s->FrameOfLabel(frame);
            }
            // Frame 0, from the number "0" or from an unknown label, makes no move, but the play
            // state below is still set.
            if (f != 0)
                ActionsGoTo(s, f);
            s->playState = play ? kFlashPlaying : kFlashStopped;
        }
        movie->currentTarget = t;
        break;
    }
    default: // every other action does nothing
        break;
    }
    return next;
}

// The pushed constant names of a GetVariable or SetVariable that a run keeps (see
// ActionsNames::Find), taken for the constant itself.
bool ActionsKept(const FlashActionItem& item, const FlashSprite* t, uint32_t layout)
{
    return t && item.target == t && item.instance == t->instanceId && item.layout == layout;
}

// GetVariable of a kept entry (or of its kept absence).
FLASH_STACK_INLINE void ActionsPushKept(FlashValueStack& st, FlashActionVars& vars, int32_t entry)
{
    if (entry < 0) {
        st.PushText("");
        return;
    }
    const FlashActionVar& e = vars.EntryAt(entry);
    // PushEntry's number (and free) case without the call.
    if (e.type != kFlashVarTextRef && e.type != kFlashVarBuffer && e.type != kFlashVarText)
        st.PushNumber(e.value.number);
    else
        FlashActionVars::PushEntry(st, e);
}

// The origin goes with the text only. Without it the next use of the name would take the slow
// lookup every time.
FLASH_STACK_INLINE void ActionsPushItem(FlashValueStack& st, const ActionsNames& names, const FlashActionItem* items,
                                        uint32_t i)
{
    const FlashActionItem& item = items[i];
    if (item.text)
        st.PushConstantText(item.value, item.length, names.Origin(i));
    else
        st.PushNumber(item.number);
}

// Spends the step of one action from the count in a register; false once none is left.
FLASH_STACK_INLINE bool ActionsSpend(FlashResource* movie, int64_t& left)
{
    if (left > 0) {
        --left;
        return true;
    }
    // With the local count used up, SpendStep decides: it gets the true count, spends the step
    // itself and may leave a new count, which is taken over. If it refuses, the list ends here.
    movie->budgetLeft = left;
    if (!movie->SpendStep())
        return false;
    left = movie->budgetLeft;
    return true;
}

// The list with the debug trace: every action by its code, one line each.
void ActionsTracedLoop(ActionsRun& run)
{
    FlashResource* const movie = run.movie;
    const FlashActionOp* const ops = run.program->ops.data();
    int64_t left = movie->budgetLeft;
    for (uint32_t at = 0; ops[at].code != 0;) {
        if (!ActionsSpend(movie, left))
            break;
        LOG_DEBUG(" curAction is: %X (%d)\n", unsigned(ops[at].code), int(ops[at].index));
        movie->budgetLeft = left;
        at = ActionsRunOp(run, at);
        left = movie->budgetLeft;
    }
    movie->budgetLeft = left;
}

// The list: the loops' actions by their own cases, the rest through ActionsRunOp. The steps
// left stay in a register over the own cases, which neither run other lists nor call out.
// A pair (kFlashOpPushGet, kFlashOpPushSet) runs as one when its second step is left, its
// name's entry is kept and the stack has room for the Push: then the Push and the variable
// action leave the stack, the texts' room and the variables as the two actions do, without
// the name's text.
void ActionsLoop(ActionsRun& run)
{
    FlashResource* const movie = run.movie;
    const FlashActionProgram& program = *run.program;
    const FlashActionOp* const ops = program.ops.data();
    const FlashActionItem* const items = program.items.data();
    const ActionsNames& names = run.names;
    FlashValueStack& st = movie->stack;
    FlashActionVars& vars = movie->vars;
    int64_t left = movie->budgetLeft;
    // SetVariable at `where`, its step spent: the kept entry's short way, else the action's
    // own case; gives the op to run next.
    const auto setVariable = [&](uint32_t where) FLASH_STACK_INLINE_LAMBDA -> uint32_t {
        FlashSprite* const t = movie->currentTarget;
        // The value is still on top, so the name's origin has to be read from the slot beneath it.
        const FlashActionItem* line = names.Find(st.OriginBelowTop(), t, vars.Layout());
        if (line && line->entry >= 0) {
            // The value, then the name.
            FlashActionVar& e = vars.EntryAt(line->entry);
            const uint32_t type = st.TopType();
            if (type == kFlashSlotTextRef) {
                FlashActionVars::StoreStringRef(e, st.PopText());
            } else if (type == kFlashSlotNumber) {
                FlashActionVars::StoreFloat(e, st.PopNumber());
            } else {
                // Cut to 31 bytes exactly as in the action's own case, so that both ways store the
                // same text.
                ActionsCopy(run.b, 32, st.PopText());
                FlashActionVars::StoreString(e, run.b);
            }
            // Removes the name, which was left on the stack while the value above it was taken.
            st.Pop();
            t->flags |= kFlashSpriteHasVariables;
            return where + 1;
        }
        // The action may spend steps, so the captured count is stored before the call and read
        // back after it.
        movie->budgetLeft = left;
        const uint32_t after = ActionsRunOp(run, where);
        left = movie->budgetLeft;
        return after;
    };
    // Threaded dispatch: every case ends in a jump of its own to the next op's case, so that
    // the processor predicts each case's successor apart (one shared jump of a switch, taken
    // by every op of a loop in turn, is mispredicted most of the time).
    static const void* const kCases[] = {
        &&ActionsOpOther,
        &&ActionsOpPush,
        &&ActionsOpPushText,
        &&ActionsOpPushNumber,
        &&ActionsOpPushGet,
        &&ActionsOpPushSet,
        &&ActionsOpAdd,
        &&ActionsOpSubtract,
        &&ActionsOpMultiply,
        &&ActionsOpDivide,
        &&ActionsOpEquals,
        &&ActionsOpLess,
        &&ActionsOpNot,
        &&ActionsOpGetVariable,
        &&ActionsOpSetVariable,
        &&ActionsOpJump,
        &&ActionsOpIf,
        &&ActionsOpAddSet,
        &&ActionsOpLessNotIf};
    static_assert(sizeof kCases / sizeof kCases[0] == kFlashOpLessNotIf + 1, "a case for every kind");
    uint32_t at = 0, next = 0;
    const FlashActionOp* op = nullptr;
// A macro because it jumps to labels of this function. It tests for the end before spending a step
// and presets next to the following op, which a case overwrites only when it branches or has run
// more than one action.
#define ACTIONS_DISPATCH()                                                                                                       \
    do {                                                                                                                        \
        if (ops[at].code == 0 || !ActionsSpend(movie, left))                                                                    \
            goto finished;                                                                                                      \
        op = &ops[at];                                                                                                          \
        next = at + 1;                                                                                                          \
        goto* kCases[op->kind];                                                                                                 \
    } while (0)
#define ACTIONS_NEXT()                                                                                                          \
    do {                                                                                                                        \
        at = next;                                                                                                              \
        ACTIONS_DISPATCH();                                                                                                     \
    } while (0)
    // Starts at op 0; from here on control moves only from case to case until the list ends or the
    // steps run out.
    ACTIONS_DISPATCH();
    ActionsOpPushText: {
        const FlashActionItem& item = items[op->firstItem];
        st.PushConstantText(item.value, item.length, names.Origin(op->firstItem));
        ACTIONS_NEXT();
    }
    ActionsOpPushNumber:
        st.PushNumber(items[op->firstItem].number);
        ACTIONS_NEXT();
    ActionsOpPush:
        for (uint32_t i = op->firstItem, end = op->firstItem + op->items; i < end; ++i)
            ActionsPushItem(st, names, items, i);
        ACTIONS_NEXT();
    // The last item is the name and those before it are pushed as usual: Push 1, "x" followed by
    // GetVariable leaves 1 and the value of x.
    ActionsOpPushGet: {
        const uint32_t last = op->firstItem + op->items - 1;
        for (uint32_t i = op->firstItem; i < last; ++i)
            ActionsPushItem(st, names, items, i);
        const FlashActionItem& name = items[last];
        // Asks for the room that the name with its terminator would have taken. If that or any
        // other condition fails, the name is pushed normally and the GetVariable op runs by
        // itself, so a nearly full stack behaves as it does with two actions.
        if (left > 0 && ActionsKept(name, movie->currentTarget, vars.Layout()) && st.HasRoom(name.length + 1u, 1)) {
            --left;
            ActionsPushKept(st, vars, name.entry);
            next = at + 2;
        } else {
            st.PushConstantText(name.value, name.length, names.Origin(last));
        }
        ACTIONS_NEXT();
    }
    // The Push holds a name and then a value, as in "x", 5, and the pair writes the variable
    // without touching the stack.
    ActionsOpPushSet: {
        const FlashActionItem& name = items[op->firstItem];
        const FlashActionItem& value = items[op->firstItem + 1];
        FlashSprite* const t = movie->currentTarget;
        // Only an existing entry can be written directly, so a kept absence takes the ordinary
        // way. The room asked for covers both slots and the bytes of whichever items are texts. A
        // kept name also proves that t is not null.
        if (left > 0 && name.entry >= 0 && ActionsKept(name, t, vars.Layout()) &&
            st.HasRoom(name.length + 1u + (value.text ? value.length + 1u : 0u), 2)) {
            --left;
            FlashActionVar& e = vars.EntryAt(name.entry);
            if (value.text)
                FlashActionVars::StoreString(e, value.value);
            else
                FlashActionVars::StoreFloat(e, value.number);
            t->flags |= kFlashSpriteHasVariables;
            // Passes over the SetVariable that has just been done.
            next = at + 2;
        } else {
            ActionsPushItem(st, names, items, op->firstItem);
            ActionsPushItem(st, names, items, op->firstItem + 1);
        }
        ACTIONS_NEXT();
    }
    ActionsOpAdd: {
        const float y = st.PopNumber();
        const float x = st.PopNumber();
        st.PushNumber(x + y);
        ACTIONS_NEXT();
    }
    ActionsOpSubtract: {
        const float y = st.PopNumber();
        const float x = st.PopNumber();
        st.PushNumber(x - y);
        ACTIONS_NEXT();
    }
    ActionsOpMultiply: {
        const float y = st.PopNumber();
        const float x = st.PopNumber();
        st.PushNumber(x * y);
        ACTIONS_NEXT();
    }
    ActionsOpDivide: {
        const float y = st.PopNumber();
        const float x = st.PopNumber();
        st.PushNumber(x / y);
        ACTIONS_NEXT();
    }
    ActionsOpEquals: {
        const float y = st.PopNumber();
        const float x = st.PopNumber();
        st.PushTruth(x == y);
        ACTIONS_NEXT();
    }
    ActionsOpLess: {
        const float y = st.PopNumber();
        const float x = st.PopNumber();
        st.PushTruth(!(y <= x));
        ACTIONS_NEXT();
    }
    ActionsOpNot:
        st.PushTruth(st.PopNumber() == 0.0f);
        ACTIONS_NEXT();
    ActionsOpJump:
        next = op->landing;
        ACTIONS_NEXT();
    ActionsOpIf:
        if (st.Count() > 0 && st.PopNumber() != 0.0f)
            next = op->landing;
        ACTIONS_NEXT();
    // A hit replaces the name by the kept value at once; otherwise ActionsRunOp does the lookup
    // and keeps its result for the next pass.
    ActionsOpGetVariable: {
        const FlashActionItem* line = names.Find(st.TopOrigin(), movie->currentTarget, vars.Layout());
        if (line) {
            st.Pop();
            ActionsPushKept(st, vars, line->entry);
        } else {
            movie->budgetLeft = left;
            next = ActionsRunOp(run, at);
            left = movie->budgetLeft;
        }
        ACTIONS_NEXT();
    }
    ActionsOpSetVariable:
        next = setVariable(at);
        ACTIONS_NEXT();
    // The dispatch has paid for the Add; the SetVariable at the next op is paid for here. With no
    // step left locally, next still points to that SetVariable, and the dispatch asks SpendStep as
    // it would for any other action.
    ActionsOpAddSet: {
        const float y = st.PopNumber();
        const float x = st.PopNumber();
        st.PushNumber(x + y);
        if (left > 0) {
            --left;
            next = setVariable(at + 1);
        }
        ACTIONS_NEXT();
    }
    // Runs Less, Not and If as one, the usual test at the head of a loop. With 3 and 10 on the
    // stack, Less gives 1, Not gives 0 and the run goes on at at + 3; with 10 and 10 the branch to
    // landing is taken.
    ActionsOpLessNotIf: {
        const float y = st.PopNumber();
        const float x = st.PopNumber();
        st.PushTruth(!(y <= x));
        // The other two actions need a step each. With fewer left, only the Less counts as done
        // and the Not and the If are dispatched one by one.
        if (left < 2)
            ACTIONS_NEXT();
        left -= 2;
        st.PushTruth(st.PopNumber() == 0.0f);
        // Landing is read from the Less op, so for this kind it has to hold the branch target of
        // the If two ops later.
        next = st.Count() > 0 && st.PopNumber() != 0.0f ? op->landing : at + 3;
        ACTIONS_NEXT();
    }
    // For every kind without a case of its own; the count is handed over because these actions may
    // run other lists or call out.
    ActionsOpOther:
        movie->budgetLeft = left;
        next = ActionsRunOp(run, at);
        left = movie->budgetLeft;
        ACTIONS_NEXT();
#undef ACTIONS_NEXT
#undef ACTIONS_DISPATCH
// Both the end of the list and a refused step arrive here, so the movie gets back the exact count.
finished:
    movie->budgetLeft = left;
}

} // namespace

// Runs a list for the active movie, and does nothing without one. May be entered again while a
// list is running, since an action can execute further lists; what belongs to one run therefore
// lives in a local ActionsRun.
void FlashActionContext::ExecuteActions(const FlashActionList& list)
{
    FlashResource* movie = gpActiveFlashResource;
    if (!movie)
        return;
    // Told of every list, even one that turns out to be empty below.
    if (movie->scriptObserver)
        movie->scriptObserver(movie->scriptObserverUser, owner, list);
    const uint8_t* const data = list.data;
    // Null data is treated as size 0, so the next test returns before reading any byte.
    const uint32_t size = data ? list.size : 0;
    if (size < 2 || (data[0] == 0 && data[1] == 0))
        return; // nothing to run: no list to decode
    if (!movie->actionPrograms)
        movie->actionPrograms = std::make_unique<FlashActionPrograms>();
    // Holding a share of the program keeps it alive for the whole run, even if a nested list makes
    // the cache let go of it.
    const std::shared_ptr<FlashActionProgram> held = movie->actionPrograms->Get(data, size);
    if (held->ops[0].code == 0)
        return;
    ActionsRun run;
    run.movie = movie;
    run.program = held.get();
    run.data = data;
    run.savedTarget = movie->currentTarget;
    run.trace = movie->getFlashConfig().DebugLevel > 0;
    if (run.trace) {
        const FlashSprite* t = run.savedTarget;
        LOG_DEBUG("Execute Actions of Sprite %X (char ID %d, instance ID %d, frame %d)\n",
                  unsigned(reinterpret_cast<uintptr_t>(t)), t ? int(flashimage::Record(t->definition).U32(8)) : 0,
                  t ? t->instanceId : 0, t ? t->frame : 0);
    }
    run.names.program = run.program;
    // Each run takes a number from the movie, so that origins left on the stack by earlier runs
    // are not mistaken for constants of this one.
    run.names.run = movie->NextScriptRun();
    if (run.trace)
        ActionsTracedLoop(run);
    else
        ActionsLoop(run);
    // SetTarget may have left another target or none, and whoever started the list expects its
    // own.
    movie->currentTarget = run.savedTarget;
    if (run.trace)
        LOG_DEBUG("End Execute Actions\n");
}
