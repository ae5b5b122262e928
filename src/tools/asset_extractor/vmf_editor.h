#pragma once
// An editor over a parsed movie: it answers queries about the source (the sprite a path of
// placement names reaches, the display list at a labelled frame, where a named placement
// stands), records what a reduced copy must hold (root placements and actions to keep, frame
// labels to add, placements to replace or remove, new sprites made of placements) and builds
// that copy: one root frame placing the kept content, after only the definitions it needs.
// The source is never changed. A failed query records nothing and leaves its message in
// Error().
//
// Paths join placement names with "/" ("keymap/list"), starting at the root; frames count
// from 1 and each ShowFrame ends one; names and labels compare exactly.

#include "tools/asset_extractor/vmf_movie.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class VMFEditor {
public:
    explicit VMFEditor(const VMFMovie& source);

    // The sprite the path reaches; the empty path gives the root; nullptr when none.
    const VMFTag* FindSprite(const std::string& path) const;
    // The nested sprite of the path and, in childIndex, its first PlaceObject2 child (with a
    // character) from the first frame label `label` onwards that the predicate accepts.
    const VMFTag* FindPlacementAfterLabel(const std::string& path, const std::string& label,
                                          const std::function<bool(const VMFPlacement&)>& accept,
                                          size_t& childIndex);
    bool FindNamedPlacement(const std::string& path, const std::string& label, const std::string& name,
                            VMFPlacement& out);
    // The placements standing at the end of the frame of `label` + offset, by ascending depth.
    bool DisplayListAt(const std::string& path, const std::string& label, int32_t offset,
                       std::vector<VMFPlacement>& out);
    bool AddFrameLabel(const std::string& path, const std::string& label, int32_t offset, const std::string& name);
    bool KeepPlacementInRoot(const std::string& name);
    void KeepRootFrameActions(uint16_t frame);
    // A new sprite of one stopped frame placing the placements; answers its character id.
    uint16_t NewSprite(const std::vector<VMFPlacement>& placements);
    // Replaces (or, placement null, removes) the placement at depth found after the label.
    bool ReplacePlacement(const std::string& path, const std::string& label, uint16_t depth,
                          const VMFPlacement* placement);
    // The code of the character's definition; 0 when the dictionary has none.
    uint32_t GetCharacterKind(uint16_t id) const;
    void Build(VMFMovie& out) const;

    const std::string& Error() const { return error; }

private:
    struct LabelAddition {
        uint16_t spriteId = 0;
        uint16_t frame = 0;
        std::string name;
    };
    struct PlacementEdit {
        uint16_t spriteId = 0;
        size_t childIndex = 0;
        bool remove = false;
        VMFPlacement placement;
    };

    const VMFTag* ResolveNested(const std::string& path);
    const VMFTag* Definition(uint16_t id) const { return dictionary[id]; }
    void CollectDependencies(uint16_t id, std::vector<bool>& kept) const;

    const VMFMovie& source;
    std::vector<const VMFTag*> dictionary; // by character id; the first definition counts
    uint32_t highestId = 0;                // 0 when the dictionary is empty
    std::vector<VMFPlacement> keptPlacements;
    std::vector<const VMFTag*> keptActions;
    std::vector<LabelAddition> labels;
    std::vector<PlacementEdit> edits;
    std::vector<VMFTag> newSprites;
    std::string error;
};
