/*
 * Reduces a parsed movie to chosen content and adds new sprites, labels and placements to it. The
 * constructor indexes the root's definitions by character id; lookups then read the source movie,
 * while the keep, add, new and replace calls only record what is wanted. Build turns the records
 * into a separate movie: it copies the definitions that the kept content reaches, applies the
 * placement edits, then the labels, and ends the root in a single frame. A call that returns false
 * leaves its reason in error.
 */
#include "tools/asset_extractor/vmf_editor.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace {

constexpr uint32_t kVmfEditDoAction = 12;
constexpr uint32_t kVmfEditButton = 7;
constexpr uint32_t kVmfEditSetBackground = 9;

// A frame label's text: its data up to the first zero byte.
std::string VmfEditLabelText(const VMFTag& tag)
{
    // Data without a zero byte is taken whole.
    const auto end = std::find(tag.data.begin(), tag.data.end(), uint8_t(0));
    return std::string(tag.data.begin(), end);
}

// A PlaceObject2 child that decodes and names a character.
bool VmfEditPlacedCharacter(const VMFTag& tag, VMFPlacement& placement)
{
    // Records that only move or recolour what is already on a depth carry no character and are
    // passed over.
    return tag.code == kVMFTagPlaceObject2 && placement.Parse(tag.data) && (placement.flags & kVMFPlaceHasCharacter);
}

// The frame of the first label with that text (frames from 1), 0 when there is none.
size_t VmfEditLabelFrame(const VMFTag& sprite, const std::string& label)
{
    // A frame ends at its ShowFrame tag, so a label belongs to the frame whose ShowFrame comes
    // next: one that follows the first ShowFrame is on frame 2.
    size_t frame = 1;
    for (const VMFTag& child : sprite.children) {
        if (child.code == kVMFTagFrameLabel && VmfEditLabelText(child) == label)
            return frame;
        if (child.code == kVMFTagShowFrame)
            ++frame;
    }
    return 0;
}

// Definitions copied whether or not the kept content reaches them.
bool VmfEditAlwaysKept(uint32_t code)
{
    return code == 10 || code == 14 || code == 20 || code == 64;
}

VMFTag VmfEditSimpleTag(uint32_t code, std::vector<uint8_t> data = {})
{
    VMFTag tag;
    tag.code = code;
    tag.data = std::move(data);
    return tag;
}

} // namespace

// One slot for each 16-bit id, so a lookup by uint16_t cannot leave the table. The slots point
// into the children of source, which must therefore stay unchanged while the editor is in use.
VMFEditor::VMFEditor(const VMFMovie& movie) : source(movie), dictionary(0x10000, nullptr)
{
    for (const VMFTag& child : source.root.children) {
        uint32_t id = 0;
        // The first definition of an id wins; a later one with the same id is not indexed.
        if (!child.GetCharacterId(id) || dictionary[uint16_t(id)])
            continue;
        dictionary[uint16_t(id)] = &child;
        // NewSprite numbers its sprites from here on, clear of the retail ids.
        highestId = std::max(highestId, uint32_t(uint16_t(id)));
    }
}

// Walks one placement name per path part: "menus/ss_menus" finds "menus" in the root, goes to the
// sprite it places and looks for "ss_menus" there. An empty path is the root itself.
const VMFTag* VMFEditor::FindSprite(const std::string& path) const
{
    const VMFTag* sprite = &source.root;
    if (path.empty())
        return sprite;
    size_t begin = 0;
    while (true) {
        const size_t slash = path.find('/', begin);
        const std::string name = path.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin);
        const VMFTag* next = nullptr;
        for (const VMFTag& child : sprite->children) {
            VMFPlacement placement;
            if (!VmfEditPlacedCharacter(child, placement) || placement.name != name)
                continue;
            const VMFTag* definition = Definition(placement.characterId);
            if (definition && definition->code == kVMFTagDefineSprite)
                next = definition;
            // The first placement with the name decides, even when its character is not a sprite;
            // the walk then ends with null instead of trying a later one.
            break;
        }
        if (!next)
            return nullptr;
        sprite = next;
        if (slash == std::string::npos)
            return sprite;
        begin = slash + 1;
    }
}

// Refuses the root as well as a missing sprite. Edits and labels name their target by sprite id,
// and Build looks for it among the root's children, where the root itself is not found.
const VMFTag* VMFEditor::ResolveNested(const std::string& path)
{
    const VMFTag* sprite = FindSprite(path);
    if (!sprite || sprite == &source.root) {
        error = "no sprite at '" + path + "'";
        return nullptr;
    }
    return sprite;
}

// Looks at everything behind the first matching label, through later frames up to the end of the
// sprite. childIndex is set only on success and counts all child tags, not just placements.
const VMFTag* VMFEditor::FindPlacementAfterLabel(const std::string& path, const std::string& label,
                                                 const std::function<bool(const VMFPlacement&)>& accept,
                                                 size_t& childIndex)
{
    const VMFTag* sprite = ResolveNested(path);
    if (!sprite)
        return nullptr;
    bool labelSeen = false;
    for (size_t i = 0; i < sprite->children.size(); ++i) {
        const VMFTag& child = sprite->children[i];
        if (!labelSeen) {
            labelSeen = child.code == kVMFTagFrameLabel && VmfEditLabelText(child) == label;
            continue;
        }
        VMFPlacement placement;
        if (VmfEditPlacedCharacter(child, placement) && accept(placement)) {
            childIndex = i;
            return sprite;
        }
    }
    error = "no matching placement past '" + label + "' in '" + path + "'";
    return nullptr;
}

bool VMFEditor::FindNamedPlacement(const std::string& path, const std::string& label, const std::string& name,
                                   VMFPlacement& out)
{
    size_t index = 0;
    const VMFTag* sprite =
        FindPlacementAfterLabel(path, label, [&](const VMFPlacement& p) { return p.name == name; }, index);
    if (!sprite)
        return false;
    // Starts from a fresh placement so that fields absent from the record keep their defaults. The
    // result is this one record alone, not the state built up over the frames as in DisplayListAt.
    out = VMFPlacement();
    out.Parse(sprite->children[index].data);
    return true;
}

// Replays the place and remove records from the first frame up to the end of the target frame and
// returns what then stands on each depth.
bool VMFEditor::DisplayListAt(const std::string& path, const std::string& label, int32_t offset,
                              std::vector<VMFPlacement>& out)
{
    const VMFTag* sprite = ResolveNested(path);
    if (!sprite)
        return false;
    const size_t frame = VmfEditLabelFrame(*sprite, label);
    // For a label on frame 5, an offset of -1 asks for frame 4; for a label on frame 1 it gives 0
    // and is refused.
    const int64_t target = int64_t(frame) + offset;
    if (frame == 0 || target < 1 || target > int64_t(CountFrames(*sprite))) {
        error = "no frame '" + label + "' in '" + path + "'";
        return false;
    }
    // Ordered by depth, so the result comes out from the lowest depth to the highest.
    std::map<uint16_t, VMFPlacement> list;
    int64_t current = 1;
    for (const VMFTag& child : sprite->children) {
        if (child.code == kVMFTagShowFrame) {
            // Stops at the ShowFrame that closes the target, so the records of that frame itself
            // are still applied.
            if (current == target)
                break;
            ++current;
        } else if (child.code == kVMFTagRemoveObject2 && child.data.size() >= 2) {
            // The depth is stored low byte first: the bytes 03 01 mean 259.
            list.erase(uint16_t(child.data[0] | child.data[1] << 8));
        } else if (child.code == kVMFTagPlaceObject2) {
            VMFPlacement record;
            if (!record.Parse(child.data))
                continue;
            const auto entry = list.find(record.depth);
            // A move on an occupied depth changes only the fields it carries. A record with a
            // character otherwise starts the depth afresh, also when it is a move to an empty
            // depth; a move to an empty depth without a character has no effect.
            if ((record.flags & kVMFPlaceMove) && entry != list.end()) {
                VMFPlacement& e = entry->second;
                if (record.flags & kVMFPlaceHasCharacter)
                    e.characterId = record.characterId;
                if (record.flags & kVMFPlaceHasMatrix) {
                    // The matrix is replaced as a whole, so its old bits are cleared first.
                    // Otherwise a scale bit would outlive a new matrix that only translates.
                    constexpr uint16_t matrixBits =
                        kVMFPlaceHasMatrix | kVMFPlaceMatrixRotate | kVMFPlaceMatrixScale | kVMFPlaceMatrixTranslate;
                    e.flags = uint16_t((e.flags & ~matrixBits) | (record.flags & matrixBits));
                    e.scaleX = record.scaleX;
                    e.scaleY = record.scaleY;
                    e.rotateSkew0 = record.rotateSkew0;
                    e.rotateSkew1 = record.rotateSkew1;
                    e.translateX = record.translateX;
                    e.translateY = record.translateY;
                }
                if (record.flags & kVMFPlaceHasColorTransform)
                    e.colorTransform = record.colorTransform;
                if (record.flags & kVMFPlaceHasRatio)
                    e.ratio = record.ratio;
                if (record.flags & kVMFPlaceHasName)
                    e.name = record.name;
                if (record.flags & kVMFPlaceHasClipDepth)
                    e.clipDepth = record.clipDepth;
                // These bits only add up: a field set by an earlier record stays present when a
                // later move does not mention it.
                e.flags |= uint16_t(record.flags & (kVMFPlaceHasCharacter | kVMFPlaceHasColorTransform |
                                                    kVMFPlaceHasRatio | kVMFPlaceHasName | kVMFPlaceHasClipDepth));
            } else if (record.flags & kVMFPlaceHasCharacter) {
                // The entry now stands for a complete placement. With the move bit left on,
                // writing it into a new sprite would ask to alter a depth that is still empty.
                record.flags &= uint16_t(~kVMFPlaceMove);
                list[record.depth] = std::move(record);
            }
        }
    }
    out.clear();
    for (auto& [depth, placement] : list) {
        placement.rest.clear();
        out.push_back(std::move(placement));
    }
    return true;
}

bool VMFEditor::AddFrameLabel(const std::string& path, const std::string& label, int32_t offset,
                              const std::string& name)
{
    const VMFTag* sprite = ResolveNested(path);
    if (!sprite)
        return false;
    const size_t frame = VmfEditLabelFrame(*sprite, label);
    if (frame == 0) {
        error = "'" + path + "' has no label '" + label + "'";
        return false;
    }
    const int64_t target = int64_t(frame) + offset;
    if (target < 1 || target > int64_t(CountFrames(*sprite))) {
        error = "frame out of '" + path + "'";
        return false;
    }
    // Only recorded here; the target frame is already worked out, so Build needs neither the label
    // nor the offset.
    labels.push_back({uint16_t(sprite->spriteId), uint16_t(target), name});
    return true;
}

// Keeps the first root placement with that name as its own record, without applying later moves.
// Its character is one of the starting points from which Build collects definitions.
bool VMFEditor::KeepPlacementInRoot(const std::string& name)
{
    for (const VMFTag& child : source.root.children) {
        VMFPlacement placement;
        if (VmfEditPlacedCharacter(child, placement) && placement.name == name) {
            keptPlacements.push_back(std::move(placement));
            return true;
        }
    }
    error = "no root placement named '" + name + "'";
    return false;
}

// Keeps all the action tags of that root frame. A frame without actions or past the end adds
// nothing and is no error. Build puts the kept actions into its single root frame in the order of
// the calls.
void VMFEditor::KeepRootFrameActions(uint16_t frame)
{
    size_t current = 1;
    for (const VMFTag& child : source.root.children) {
        if (child.code == kVMFTagShowFrame)
            ++current;
        else if (child.code == kVmfEditDoAction && current == frame)
            keptActions.push_back(&child);
    }
}

// Makes a one-frame sprite and returns its id, usable in placements at once. With a highest source
// id of 300 the first sprite gets 301 and the next 302.
uint16_t VMFEditor::NewSprite(const std::vector<VMFPlacement>& placements)
{
    VMFTag sprite;
    sprite.code = kVMFTagDefineSprite;
    sprite.spriteId = uint16_t(highestId + 1 + newSprites.size());
    uint32_t depthCount = 0;
    for (const VMFPlacement& placement : placements) {
        sprite.children.push_back(VmfEditSimpleTag(kVMFTagPlaceObject2, placement.Write()));
        // One more than the highest depth in use, so depths 0 and 4 give 5; no placements give 0.
        depthCount = std::max(depthCount, uint32_t(placement.depth) + 1);
    }
    sprite.depthCount = uint16_t(depthCount);
    sprite.children.push_back(VmfEditSimpleTag(kVmfEditDoAction, {0x07, 0x00, 0x00, 0x00}));
    sprite.children.push_back(VmfEditSimpleTag(kVMFTagShowFrame));
    newSprites.push_back(std::move(sprite));
    return uint16_t(newSprites.back().spriteId);
}

// Records the change for the first placement at that depth behind the label; a null placement asks
// for its removal. The child index counts in the source sprite, which is why Build applies edits
// before it inserts labels.
bool VMFEditor::ReplacePlacement(const std::string& path, const std::string& label, uint16_t depth,
                                 const VMFPlacement* placement)
{
    size_t index = 0;
    const VMFTag* sprite =
        FindPlacementAfterLabel(path, label, [&](const VMFPlacement& p) { return p.depth == depth; }, index);
    if (!sprite)
        return false;
    PlacementEdit edit;
    edit.spriteId = uint16_t(sprite->spriteId);
    edit.childIndex = index;
    edit.remove = placement == nullptr;
    if (placement) {
        edit.placement = *placement;
        // The depth that was searched for overrides the one in the given placement, so later
        // records for this depth in the sprite still meet the new character.
        edit.placement.depth = depth;
    }
    edits.push_back(std::move(edit));
    return true;
}

// The kind is the tag code of the definition, or 0 when the id has none.
uint32_t VMFEditor::GetCharacterKind(uint16_t id) const
{
    const VMFTag* definition = Definition(id);
    return definition ? definition->code : 0;
}

// Marks id and everything reached from it. Repeated calls may share kept, since marked ids are not
// visited again; that check also ends the walk when definitions refer to each other in a circle.
void VMFEditor::CollectDependencies(uint16_t id, std::vector<bool>& kept) const
{
    std::vector<uint16_t> work = {id};
    while (!work.empty()) {
        const uint16_t next = work.back();
        work.pop_back();
        if (kept[next])
            continue;
        kept[next] = true;
        const VMFTag* definition = Definition(next);
        if (!definition)
            continue;
        // A sprite adds the characters it places to the work list, so nesting of any depth is
        // followed without recursion.
        if (definition->code == kVMFTagDefineSprite)
            definition->CollectPlacedCharacters(work);
        else if (definition->code == kVmfEditButton && definition->data.size() >= 18)
            work.push_back(uint16_t(definition->data[16] | definition->data[17] << 8));
    }
}

void VMFEditor::Build(VMFMovie& out) const
{
    // Copying everything carries over the movie's other fields; the root's children are then
    // rebuilt from nothing.
    out = source;
    out.trailingBytes.clear();
    out.error.clear();
    out.warnings.clear();
    out.root.children.clear();

    std::vector<bool> kept(0x10000, false);
    for (const VMFPlacement& placement : keptPlacements)
        CollectDependencies(placement.characterId, kept);
    // A removal brings in no character. The walk follows the source sprites as they were before
    // the edits, so a character that an edit replaces is still copied when its sprite is kept.
    for (const PlacementEdit& edit : edits)
        if (!edit.remove)
            CollectDependencies(edit.placement.characterId, kept);
    // New sprites are all written out, so what they place is collected even when nothing places
    // the sprite itself.
    for (const VMFTag& sprite : newSprites) {
        std::vector<uint16_t> placed;
        sprite.CollectPlacedCharacters(placed);
        for (const uint16_t id : placed)
            CollectDependencies(id, kept);
    }

    std::vector<VMFTag>& children = out.root.children;
    // The first background tag goes to the front. It has to be copied separately because the loop
    // below takes only tags with a character id.
    const auto background = std::find_if(source.root.children.begin(), source.root.children.end(),
                                         [](const VMFTag& c) { return c.code == kVmfEditSetBackground; });
    if (background != source.root.children.end())
        children.push_back(*background);
    // Keeps the source order among the definitions. Tags without a character id, such as the old
    // root's placements, actions and frame ends, are left behind.
    for (const VMFTag& child : source.root.children) {
        uint32_t id = 0;
        if (child.GetCharacterId(id) && (VmfEditAlwaysKept(child.code) || kept[uint16_t(id)]))
            children.push_back(child);
    }
    // In order of creation, so a sprite built from an earlier new sprite comes after it.
    children.insert(children.end(), newSprites.begin(), newSprites.end());

    // Edits run from the largest child index down, so that a removal does not move the
    // children that later edits name; a second definition of the same id with fewer
    // children is left as it is.
    std::vector<const PlacementEdit*> order;
    for (const PlacementEdit& edit : edits)
        order.push_back(&edit);
    // The stable sort keeps edits of the same child in the order they were made, so the last of
    // several replacements wins.
    std::stable_sort(order.begin(), order.end(),
                     [](const PlacementEdit* a, const PlacementEdit* b) { return a->childIndex > b->childIndex; });
    for (const PlacementEdit* edit : order)
        for (VMFTag& sprite : children) {
            if (sprite.code != kVMFTagDefineSprite || sprite.spriteId != edit->spriteId ||
                edit->childIndex >= sprite.children.size())
                continue;
            if (edit->remove)
                sprite.children.erase(sprite.children.begin() + std::ptrdiff_t(edit->childIndex));
            else
                sprite.children[edit->childIndex].data = edit->placement.Write();
        }

    // Labels go in only after every edit, so the source's child indexes held for the edits.
    for (const LabelAddition& label : labels)
        for (VMFTag& sprite : children) {
            if (sprite.code != kVMFTagDefineSprite || sprite.spriteId != label.spriteId ||
                CountFrames(sprite) < label.frame)
                continue;
            // Moves past label.frame - 1 ShowFrame tags: for frame 3 it stops right behind the
            // second one, for frame 1 at index 0. The frame count test above keeps the index
            // within the children. Of several labels on one frame, the one added last comes first.
            size_t at = 0;
            for (size_t ended = 0; ended + 1 < label.frame; ++at)
                if (sprite.children[at].code == kVMFTagShowFrame)
                    ++ended;
            sprite.children.insert(sprite.children.begin() + std::ptrdiff_t(at), MakeFrameLabelTag(label.name));
        }

    // Placements follow the definitions, so each kept character is defined before the root places
    // it.
    for (const VMFPlacement& placement : keptPlacements)
        children.push_back(VmfEditSimpleTag(kVMFTagPlaceObject2, placement.Write()));
    for (const VMFTag* action : keptActions)
        children.push_back(*action);
    // The root's closing actions come before the ShowFrame because a tag belongs to the frame
    // whose end follows it.
    children.push_back(VmfEditSimpleTag(kVmfEditDoAction, {0x07, 0x00, 0x00, 0x00}));
    children.push_back(VmfEditSimpleTag(kVMFTagShowFrame));

    // The count has to cover the ids of the new sprites, and it does not fall below the source's
    // even when many definitions were left out.
    out.characterCount = std::max(source.characterCount, out.NextFreeCharacterId());
}
