/*
 * Keeps the depth-sorted list of what a sprite shows and applies placement and removal records to
 * it. Place decodes a record, finds or inserts the node for its depth, attaches or creates a
 * sprite or button instance, and merges the new transform with values set by script. Nodes come
 * from a shared pool, while instances are taken from and released to the active movie. Removing a
 * node does not always end its instance: depending on its birth frame it may wait in the kept
 * list, where a later Place at the same depth picks it up. The other methods walk the list for
 * world transforms, names, frame processing and bounds.
 */
#include "flash/implementation/flash_display_list.h"

#include "core/logger.h"
#include "flash/implementation/flash_button.h"
#include "flash/implementation/flash_image.h"
#include "flash/implementation/flash_resource.h"
#include "flash/implementation/flash_sprite.h"
#include "flash/implementation/flash_tags.h"

#include <cstring>

// ---------------------------------------------------------------------------------------
// Node pool

void FlashNodePool::Init(uint32_t count)
{
    // At least one node is allocated, but with a count of 0 it never joins the free list, so Take
    // returns null at once.
    nodes_.reset(new FlashDisplayNode[count ? count : 1]);
    free_ = nullptr;
    // Runs backwards so that the free list starts at the lowest index and the first Take returns
    // nodes_[0].
    for (uint32_t i = count; i-- > 0;) {
        nodes_[i].next = free_;
        free_ = &nodes_[i];
    }
    inUse_ = 0;
    highest_ = 0;
}

void FlashNodePool::Release()
{
    nodes_.reset();
    free_ = nullptr;
    inUse_ = 0;
}

FlashDisplayNode* FlashNodePool::Take()
{
    FlashDisplayNode* node = free_;
    if (!node)
        return nullptr;
    // The free list is threaded through next, so the link must be read before the node is reset to
    // its defaults.
    free_ = node->next;
    *node = FlashDisplayNode{};
    if (++inUse_ > highest_)
        highest_ = inUse_;
    return node;
}

// The node must already be unlinked from its display list: the reset wipes prev and next, and next
// then serves the free list.
void FlashNodePool::Give(FlashDisplayNode* node)
{
    if (!node)
        return;
    *node = FlashDisplayNode{};
    node->next = free_;
    free_ = node;
    --inUse_;
}

// ---------------------------------------------------------------------------------------
// Placement record

namespace {

struct ListPlacement {
    uint16_t depth = 0;
    uint16_t flags = 0;
    uint16_t characterId = 0;
    FlashMatrix matrix;
    FlashColorTransform color;
    uint16_t ratio = 0;
    uint16_t clipDepth = 0;
    char name[32] = {};
};

// Reads a placement record. The matrix and colour transform start at 4-byte positions of
// the image; a part that does not fit in the record ends the record there: it and the
// parts after it count as absent.
ListPlacement ListReadPlacement(const uint8_t* record, uint32_t recordOffset)
{
    const flashimage::Record r(record);
    ListPlacement p;
    p.depth = r.U16(8);
    const uint16_t flags = r.U16(10);
    constexpr uint16_t kParts = kFlashPlaceCharacter | kFlashPlaceMatrix | kFlashPlaceColor | kFlashPlaceRatio |
                                kFlashPlaceName | kFlashPlaceClipDepth;
    // Starts with the bits that announce no part, such as the move and scale bits. A part's own
    // bit is added only after it has been read in full, so callers can rely on the returned flags.
    uint16_t read = uint16_t(flags & ~kParts);
    // Alignment counts from the start of the image, not of the record: with a record at offset
    // 100, position 14 is image byte 114 and moves to 16, whereas at offset 102 it is byte 116 and
    // stays 14.
    auto align = [recordOffset](uint32_t at) { return at + ((4u - (recordOffset + at) % 4u) % 4u); };
    uint32_t pos = 12;
    if (flags & kFlashPlaceCharacter) {
        if (!r.Has(12, 2))
            return p.flags = read, p;
        p.characterId = r.U16(12);
        read |= kFlashPlaceCharacter;
        pos = 14;
    }
    if (flags & kFlashPlaceMatrix) {
        pos = align(pos);
        // The three pairs are optional, so the matrix takes 0 to 24 bytes. They are checked
        // together, which means a matrix that is cut short is dropped whole.
        const uint32_t bytes = ((flags & kFlashPlaceScale) ? 8 : 0) + ((flags & kFlashPlaceRotate) ? 8 : 0) +
                               ((flags & kFlashPlaceTranslate) ? 8 : 0);
        if (!r.Has(pos, bytes))
            return p.flags = read, p;
        if (flags & kFlashPlaceScale) {
            p.matrix.sx = r.F32(pos);
            p.matrix.sy = r.F32(pos + 4);
            pos += 8;
        }
        if (flags & kFlashPlaceRotate) {
            p.matrix.r0 = r.F32(pos);
            p.matrix.r1 = r.F32(pos + 4);
            pos += 8;
        }
        if (flags & kFlashPlaceTranslate) {
            p.matrix.tx = r.F32(pos);
            p.matrix.ty = r.F32(pos + 4);
            pos += 8;
        }
        read |= kFlashPlaceMatrix;
    }
    if (flags & kFlashPlaceColor) {
        pos = align(pos);
        if (!r.Has(pos, 16))
            return p.flags = read, p;
        for (int i = 0; i < 4; ++i) {
            p.color.mult[i] = r.I16(pos + 2 * i);
            p.color.add[i] = r.I16(pos + 8 + 2 * i);
        }
        pos += 16;
        read |= kFlashPlaceColor;
    }
    if (flags & kFlashPlaceRatio) {
        if (!r.Has(pos, 2))
            return p.flags = read, p;
        p.ratio = r.U16(pos);
        pos += 2;
        read |= kFlashPlaceRatio;
    }
    if (flags & kFlashPlaceClipDepth) {
        if (!r.Has(pos, 2))
            return p.flags = read, p;
        p.clipDepth = r.U16(pos);
        pos += 2;
        read |= kFlashPlaceClipDepth;
    }
    if (flags & kFlashPlaceName) {
        if (!r.Has(pos, 1))
            return p.flags = read, p;
        r.Text(pos, p.name, sizeof p.name);
        read |= kFlashPlaceName;
    }
    p.flags = read;
    return p;
}

FlashSprite* ListAsSprite(FlashRenderResource* instance)
{
    // An instance is either a button or a sprite, and the cast depends on that: a third kind would
    // have to be told apart here first.
    return instance && !instance->IsButton() ? static_cast<FlashSprite*>(instance) : nullptr;
}

// Bounds are ordered xmin, xmax, ymin, ymax. The first point sets all four, so the caller need not
// prepare them and can tell from started whether anything was added.
void ListAddPoint(float bounds[4], bool& started, float x, float y)
{
    if (!started) {
        bounds[0] = bounds[1] = x;
        bounds[2] = bounds[3] = y;
        started = true;
        return;
    }
    if (x < bounds[0])
        bounds[0] = x;
    if (x > bounds[1])
        bounds[1] = x;
    if (y < bounds[2])
        bounds[2] = y;
    if (y > bounds[3])
        bounds[3] = y;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Bounds of character records

void FlashCharacterBounds(const uint8_t* record, uint16_t ratio, const FlashTransform& transform, float bounds[4],
                          bool& started)
{
    if (!record)
        return;
    const flashimage::Record r(record);
    const FlashMatrix& m = transform.matrix;
    float x, y;
    const uint32_t kind = FlashCharacterKind(record);
    if (kind == flashimage::kTagShape || kind == flashimage::kTagText || kind == flashimage::kTagEditText) {
        if (!r.Has(12, 16))
            return;
        const float xmin = r.F32(12), xmax = r.F32(16), ymin = r.F32(20), ymax = r.F32(24);
        // All four corners are transformed, since under rotation any of them can become an extreme
        // of the axis-aligned box.
        const float corners[4][2] = {{xmin, ymin}, {xmax, ymin}, {xmin, ymax}, {xmax, ymax}};
        for (const auto& c : corners) {
            m.Apply(c[0], c[1], x, y);
            ListAddPoint(bounds, started, x, y);
        }
        return;
    }
    if (kind != flashimage::kTagMorphShape)
        return;
    // Morph draw commands. A sound stream is walked once, every command and every point
    // taking at least 4 bytes of it: one budget of the record's words for both ends a stream
    // whose jumps lead back over its points (which would cost the square of its size).
    const double t = double(ratio) * 65537.0 / 4294967296.0;
    auto morphPoint = [&](uint64_t at) {
        // Tested in 64 bits before the casts below, which would otherwise wrap a large position
        // back into the record.
        if (at > r.size || !r.Has(uint32_t(at), 8))
            return;
        const double xs = r.I16(uint32_t(at)), ys = r.I16(uint32_t(at) + 2);
        const double xe = r.I16(uint32_t(at) + 4), ye = r.I16(uint32_t(at) + 6);
        m.Apply(float(xs * (1.0 - t) + xe * t), float(ys * (1.0 - t) + ye * t), x, y);
        ListAddPoint(bounds, started, x, y);
    };
    uint64_t pos = 4 + uint64_t(r.U32(12));
    uint64_t budget = r.size / 4 + 1;
    for (; budget > 0 && pos + 4 <= r.size; --budget) {
        const uint32_t code = r.U32(uint32_t(pos));
        if (code == 0)
            break;
        uint64_t count = 0, first = 0, next = pos + 4;
        if (code == 3) {
            // The jump target is counted from byte 4 of the record, like the start position above,
            // and can lead backwards. The budget is what ends such a loop.
            next = 4 + uint64_t(r.U32(uint32_t(pos) + 4));
        } else if (code == 8) {
            // This command holds three points for each unit of its count: a count of 2 means 6
            // points, 48 bytes, and the next command 56 bytes after this one.
            count = 3 * uint64_t(r.U16(uint32_t(pos) + 4));
            first = pos + 8;
            next = first + 8 * count;
        } else if (code == 9) {
            count = r.U16(uint32_t(pos) + 4);
            first = pos + 16;
            next = first + 8 * count;
        } else if (code == 264) {
            count = r.U16(uint32_t(pos) + 4);
            first = pos + 8;
            next = first + 8 * count;
        }
        // The points are charged before they are visited, so a command whose count exceeds the
        // remaining budget ends the walk without adding any of them.
        if (count > budget)
            break;
        budget -= count;
        for (uint64_t i = 0; i < count && first + 8 * i + 8 <= r.size; ++i)
            morphPoint(first + 8 * i);
        pos = next;
    }
}

// ---------------------------------------------------------------------------------------
// Display list

void FlashDisplayList::Init(FlashSprite* owner, FlashNodePool* pool, uint16_t depthCount)
{
    first_ = nullptr;
    pool_ = pool;
    owner_ = owner;
    depthCount_ = depthCount;
    kept_ = nullptr;
    keptCount_ = 0;
}

FlashDisplayNode* FlashDisplayList::Last() const
{
    FlashDisplayNode* node = first_;
    while (node && node->next)
        node = node->next;
    return node;
}

FlashDisplayNode* FlashDisplayList::NodeAt(uint16_t depth) const
{
    // The list is sorted by rising depth, so the search can stop at the first deeper node.
    for (FlashDisplayNode* node = first_; node && node->depth <= depth; node = node->next)
        if (node->depth == depth)
            return node;
    return nullptr;
}

// Puts the instance at the front, so TakeKept finds the most recently kept one first when several
// share a depth.
void FlashDisplayList::Keep(FlashRenderResource* instance)
{
    instance->link = kept_;
    kept_ = instance;
    ++keptCount_;
}

FlashRenderResource* FlashDisplayList::TakeKept(uint16_t depth)
{
    // Walks the links rather than the instances, so the head and a middle entry are unhooked the
    // same way.
    FlashRenderResource** at = &kept_;
    while (*at) {
        FlashRenderResource* instance = *at;
        if (instance->depth == int32_t(depth)) {
            *at = instance->link;
            instance->link = nullptr;
            --keptCount_;
            return instance;
        }
        at = &instance->link;
    }
    return nullptr;
}

void FlashDisplayList::SetNodeWorld(FlashDisplayNode* node)
{
    // A sprite computes its own world transform and the node takes a copy. Anything else combines
    // the node's local transform with the owner's, or uses it unchanged when there is no owner.
    if (FlashSprite* sprite = ListAsSprite(node->instance)) {
        sprite->UpdateWorldTransform();
        node->world = sprite->world;
    } else if (owner_) {
        ComposeTransform(node->world, node->local, owner_->world);
    } else {
        node->world = node->local;
    }
}

void FlashDisplayList::Unlink(FlashDisplayNode* node)
{
    if (node->prev)
        node->prev->next = node->next;
    else
        first_ = node->next;
    if (node->next)
        node->next->prev = node->prev;
    node->next = node->prev = nullptr;
    // AdvanceChildren compares this counter to learn that a node left the list during its walk, so
    // every removal has to pass through here.
    ++removals_;
}

// Cuts the ties between node and instance but releases neither. Callers read node->instance
// beforehand, because it is null afterwards.
void FlashDisplayList::Detach(FlashDisplayNode* node)
{
    if (node->focusable && gpActiveFlashResource)
        gpActiveFlashResource->focus.Unregister(node);
    node->focusable = false;
    if (FlashSprite* sprite = ListAsSprite(node->instance))
        sprite->node = nullptr;
    node->instance = nullptr;
}

// Returns true if a new node was inserted, and also for a depth beyond the list's range, which is
// ignored. It returns false when an existing node was updated, when no movie or pool is available,
// or when the pool has run out.
bool FlashDisplayList::Place(uint8_t* record)
{
    FlashResource* movie = gpActiveFlashResource;
    if (!movie || !pool_)
        return false;
    const ListPlacement p = ListReadPlacement(record, movie->OffsetOf(record));
    if (p.depth >= depthCount_)
        return true;

    FlashDisplayNode* node = NodeAt(p.depth);
    const bool fresh = node == nullptr;
    if (!node) {
        node = pool_->Take();
        if (!node)
            return false;
        node->depth = p.depth;
        // Ends as the last node of smaller depth, or null when the new node becomes the head:
        // placing depth 5 among 1, 4 and 9 stops at 4.
        FlashDisplayNode* after = nullptr;
        for (FlashDisplayNode* at = first_; at && at->depth < p.depth; at = at->next)
            after = at;
        node->prev = after;
        node->next = after ? after->next : first_;
        if (node->next)
            node->next->prev = node;
        if (after)
            after->next = node;
        else
            first_ = node;
    }

    if (FlashRenderResource* kept = TakeKept(p.depth)) {
        if (node->instance) {
            // The node already holds an instance: the kept one is not needed.
            movie->ReleaseInstance(kept);
        } else {
            node->instance = kept;
            // The instance may have belonged to another node before, so its link back has to
            // follow: a sprite stores the node, a button the address of the node's world
            // transform.
            if (FlashSprite* sprite = ListAsSprite(kept))
                sprite->node = node;
            else
                static_cast<FlashUnknown*>(kept)->world = &node->world;
        }
    }

    bool createdNow = false;
    if (p.flags & kFlashPlaceCharacter) {
        node->characterId = p.characterId;
        node->name[0] = 0;
        uint8_t* character = movie->Character(p.characterId);
        node->record = character;
        const uint32_t kind = character ? FlashCharacterKind(character) : 0;
        if (kind == flashimage::kTagEditText && owner_) {
            const flashimage::Record field(character);
            char variable[72];
            field.Text(50, variable, sizeof variable);
            FlashSprite* varOwner = nullptr;
            const char* varName = nullptr;
            if (variable[0] && owner_->ResolvePath(variable, varOwner, varName) && varName) {
                const uint32_t instance = uint32_t(varOwner->instanceId);
                // The initial text is stored only when the variable has no value yet, so placing
                // the field again does not overwrite what script or the user put there.
                if (!movie->vars.GetText(movie->textBuffer, sizeof movie->textBuffer, instance, varName)) {
                    char initial[32];
                    field.Text(120, initial, sizeof initial);
                    movie->vars.SetString(initial, instance, varName);
                    varOwner->flags |= kFlashSpriteHasVariables;
                }
            }
            FlashBinding binding;
            binding.first = movie->CharacterOfKind(field.U16(28), flashimage::kTagFont);
            if (binding.first)
                binding.second = movie->CharacterOfKind(flashimage::Record(static_cast<uint8_t*>(binding.first)).U32(12),
                                                        flashimage::kTagBitmap);
            movie->SetBinding(character, binding);
            if (!(field.U8(46) & 0x10) && !node->focusable) {
                movie->focus.Register(owner_, node);
                // Asks again instead of assuming success, because Detach unregisters the node on
                // the strength of this flag.
                node->focusable = movie->focus.IsRegistered(node);
            }
        }
        // An instance born in an earlier frame gives way to the new character, while one born in
        // the owner's current frame stays. With the owner at frame 9, birth frame 5 is replaced
        // and 9 is reused.
        if (node->instance && owner_ && node->instance->birthFrame < owner_->frame) {
            FlashRenderResource* old = node->instance;
            Detach(node);
            movie->ReleaseInstance(old);
        }
        if (!node->instance && (kind == flashimage::kTagSprite || kind == flashimage::kTagButton)) {
            if (kind == flashimage::kTagSprite) {
                if (FlashSprite* sprite = movie->TakeSprite()) {
                    sprite->Place(owner_, character);
                    sprite->node = node;
                    node->instance = sprite;
                }
            } else if (FlashUnknown* button = movie->TakeButton()) {
                button->Init(owner_, node);
                node->instance = button;
            }
            if (node->instance) {
                // Must follow Init, which sets a button's depth to -1. TakeKept later finds the
                // instance by this value.
                node->instance->depth = p.depth;
                createdNow = true;
            }
        }
    }

    FlashSprite* sprite = ListAsSprite(node->instance);
    // Taken before the reset below, since the script-set values have to be restored from it once
    // the record has been applied.
    const FlashTransform saved = sprite ? sprite->local : FlashTransform{};
    // Without the move flag the record describes the whole placement, so earlier transforms and
    // flags are dropped. With it, only the parts present in the record replace the old ones.
    if (!(p.flags & kFlashPlaceMove)) {
        node->placeFlags = 0;
        node->local.SetIdentity();
        if (sprite)
            sprite->local.SetIdentity();
    }
    node->placeFlags |= p.flags;
    if (p.flags & kFlashPlaceClipDepth)
        node->clipDepth = p.clipDepth;
    if (p.flags & kFlashPlaceColor) {
        node->local.color = p.color;
        node->local.flags |= kFlashTransformColor;
        if (sprite) {
            sprite->local.color = p.color;
            sprite->local.flags |= kFlashTransformColor;
        }
    }
    if (p.flags & kFlashPlaceMatrix) {
        node->local.matrix = p.matrix;
        node->local.flags |= kFlashTransformMatrix;
        if (sprite) {
            sprite->local.matrix = p.matrix;
            sprite->local.flags |= kFlashTransformMatrix;
        }
    }
    // A sprite created by this call has no earlier script values to restore, so it takes the
    // record as it is.
    if (sprite && !createdNow) {
        // What script set wins over the timeline.
        FlashMatrix& m = sprite->local.matrix;
        const uint32_t f = sprite->flags;
        if (f & kFlashSpriteSetX)
            m.tx = saved.matrix.tx;
        if (f & kFlashSpriteSetY)
            m.ty = saved.matrix.ty;
        if (f & kFlashSpriteSetAlpha)
            sprite->local.color.mult[3] = saved.color.mult[3];
        // Scale and rotation share the matrix cells: X scale restores sx and r0, Y scale restores
        // sy and r1, and rotation alone restores all four.
        if (f & (kFlashSpriteSetXScale | kFlashSpriteSetRotation)) {
            m.sx = saved.matrix.sx;
            m.r0 = saved.matrix.r0;
        }
        if (f & (kFlashSpriteSetYScale | kFlashSpriteSetRotation)) {
            m.sy = saved.matrix.sy;
            m.r1 = saved.matrix.r1;
        }
        // Keeps a restored matrix or colour marked as present even when this record carried none.
        sprite->local.flags |= saved.flags;
    }
    // Has to come after the local transforms are final, because the world transform is derived
    // from them.
    SetNodeWorld(node);
    if (p.flags & kFlashPlaceRatio)
        node->ratio = p.ratio;
    if (p.flags & kFlashPlaceName)
        std::memcpy(node->name, p.name, sizeof node->name);
    return fresh;
}

void FlashDisplayList::Remove(uint16_t depth)
{
    FlashResource* movie = gpActiveFlashResource;
    FlashDisplayNode* node = NodeAt(depth);
    if (!node || !movie)
        return;
    FlashRenderResource* instance = node->instance;
    Detach(node);
    if (instance) {
        const int32_t current = owner_ ? owner_->frame : 1;
        // With the owner at frame 10, an instance born at 4 is released, while one born at 10 is
        // kept so that a Place at this depth can take it back.
        if (instance->birthFrame < current) {
            movie->ReleaseInstance(instance);
        } else {
            // Looks at an instance already waiting at this depth: a stale one is released,
            // otherwise it goes back. The new one is kept last and is therefore found first.
            if (FlashRenderResource* older = TakeKept(depth)) {
                if (older->birthFrame < current)
                    movie->ReleaseInstance(older);
                else
                    Keep(older);
            }
            Keep(instance);
        }
    }
    Unlink(node);
    pool_->Give(node);
}

void FlashDisplayList::RemoveInstance(FlashRenderResource* instance)
{
    FlashResource* movie = gpActiveFlashResource;
    if (!instance || !movie)
        return;
    for (FlashDisplayNode* node = first_; node; node = node->next) {
        if (node->instance != instance)
            continue;
        Detach(node);
        // Instances marked as born from script are kept for later use instead of being released.
        if (instance->birthFrame == kFlashScriptBorn)
            Keep(instance);
        else
            movie->ReleaseInstance(instance);
        Unlink(node);
        pool_->Give(node);
        return;
    }
}

// Empties the list but spares the instances that already existed at the owner's current frame.
// With the owner at 8, one born at 3 moves to the kept list and one born at 12 is released. The
// owner's frame must therefore be set before the call.
void FlashDisplayList::Rewind()
{
    FlashResource* movie = gpActiveFlashResource;
    if (!movie)
        return;
    const int32_t current = owner_ ? owner_->frame : 1;
    // The kept list is filtered before the nodes are emptied into it, so instances added below are
    // not examined twice.
    FlashRenderResource** at = &kept_;
    while (*at) {
        FlashRenderResource* instance = *at;
        if (instance->birthFrame > current) {
            *at = instance->link;
            instance->link = nullptr;
            --keptCount_;
            movie->ReleaseInstance(instance);
        } else {
            at = &instance->link;
        }
    }
    while (FlashDisplayNode* node = first_) {
        FlashRenderResource* instance = node->instance;
        Detach(node);
        if (instance) {
            if (instance->birthFrame > current)
                movie->ReleaseInstance(instance);
            else
                Keep(instance);
        }
        Unlink(node);
        pool_->Give(node);
    }
}

void FlashDisplayList::Clear()
{
    FlashResource* movie = gpActiveFlashResource;
    if (!movie)
        return;
    // Reads the head afresh on each pass and releases the instance only after its node has left
    // the list, so the list is consistent during the release.
    while (FlashDisplayNode* node = first_) {
        FlashRenderResource* instance = node->instance;
        Detach(node);
        Unlink(node);
        pool_->Give(node);
        movie->ReleaseInstance(instance);
    }
    while (FlashRenderResource* instance = kept_) {
        kept_ = instance->link;
        instance->link = nullptr;
        --keptCount_;
        movie->ReleaseInstance(instance);
    }
    keptCount_ = 0;
}

void FlashDisplayList::UpdateWorldTransforms(const FlashTransform& parentWorld)
{
    // parentWorld serves just the nodes without a sprite; sprites update their own subtree, and
    // the node copies the result.
    for (FlashDisplayNode* node = first_; node; node = node->next) {
        if (FlashSprite* sprite = ListAsSprite(node->instance)) {
            sprite->UpdateWorldTree();
            node->world = sprite->world;
        } else {
            ComposeTransform(node->world, node->local, parentWorld);
        }
    }
}

// Matches one path segment against the sprites' names, lowest depth first. On success the cursor
// moves to the separator or end after the name; on failure it stays put and the depth is -1.
FlashSprite* FlashDisplayList::FindChild(const char*& cursor, int32_t* depthOut) const
{
    const char* path = cursor;
    for (FlashDisplayNode* node = first_; node; node = node->next) {
        FlashSprite* sprite = ListAsSprite(node->instance);
        if (!sprite)
            continue;
        size_t i = 0;
        bool match = true;
        for (; i < sizeof node->name && node->name[i]; ++i) {
            const char c = path[i];
            // Masking bit 0x20 ignores letter case: 'a' ^ 'A' is 0x20, which leaves 0. Separators
            // are tested first, so a name cannot match across them.
            if (c == 0 || c == '/' || c == ':' || ((c ^ node->name[i]) & ~0x20) != 0) {
                match = false;
                break;
            }
        }
        // The segment must end where the name ends: "menu" matches "menu/item" and leaves the
        // cursor at "/item", but it does not match "menubar".
        if (match && (path[i] == 0 || path[i] == '/' || path[i] == ':')) {
            cursor = path + i;
            if (depthOut)
                *depthOut = node->depth;
            return sprite;
        }
    }
    LOG_DEBUG("Sprite '%s' not found\n", path);
    if (depthOut)
        *depthOut = -1;
    return nullptr;
}

void FlashDisplayList::AdvanceChildren(bool advance)
{
    uint32_t seen = removals_;
    for (FlashDisplayNode* node = first_; node;) {
        FlashDisplayNode* next = node->next;
        // Saved before ProcessFrame, which may remove this very node; the pool then resets its
        // depth.
        const uint16_t depth = node->depth;
        if (FlashSprite* sprite = ListAsSprite(node->instance))
            sprite->ProcessFrame(advance);
        // After a removal, next may already be back in the pool. With depths 2, 5 and 9, if 2
        // removes 5, the search from the head resumes at 9.
        if (removals_ != seen) {
            // The list changed under the walk: go on after the depth just visited.
            seen = removals_;
            next = first_;
            while (next && next->depth <= depth)
                next = next->next;
        }
        node = next;
    }
}

void FlashDisplayList::GetBounds(const FlashTransform& transform, float bounds[4], bool& started) const
{
    for (FlashDisplayNode* node = first_; node; node = node->next) {
        FlashTransform composed;
        if (FlashSprite* sprite = ListAsSprite(node->instance)) {
            // Uses the local transforms on the way down, not the stored world ones, so the box
            // comes out in the space of the transform passed in.
            ComposeTransform(composed, sprite->local, transform);
            sprite->displayList.GetBounds(composed, bounds, started);
            continue;
        }
        // Sprites were handled above, so this skips buttons: they add nothing to the bounds.
        if (node->instance)
            continue;
        ComposeTransform(composed, node->local, transform);
        FlashCharacterBounds(node->record, (node->placeFlags & kFlashPlaceRatio) ? node->ratio : 0, composed, bounds,
                             started);
    }
}
