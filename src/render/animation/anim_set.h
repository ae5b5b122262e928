#pragma once
// Animation sets: a resource of scenario banks made of sections, each an 8-byte header {tag,
// payload size} and its payload: "DATA" (the set data), "REFS" (references to resolve), "BAS!"
// (skipped); any other tag ends the walk, and at most 32 sections are read.
//
// DATA: its first word is the offset of the root header (three words, the third the number m
// of 16-byte items that follow it); after the items comes the descriptor: flags (bit 0: the
// averaged length of the set uses the clips' durations, else their second length values), 0
// for a single-clip set or non-zero for a set of entries, then the single clip's reference
// slot, or the entry count c, c reference slots and c pairs of weight and phase.
// REFS: one skipped word, then records {u32 b: kind in the low byte, bit 8 a flag, size in bytes
// in bits 16-31}; records of kind 1 with the flag hold a count c, c offsets into DATA of
// reference slots, and two words that identify the target for the resolver.
//
// Parse checks all of it against the bytes of the resource; a refused set keeps its state.

#include "render/animation/anim_clip.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Answers the clip reference that a REFS record's two identifying words name (null: none).
using AnimSetResolver = const AnimClip* const* (*)(void* context, uint32_t first, uint32_t second);

class AnimSet {
public:
    static constexpr uint32_t kMaxSections = 32;

    // Reads the sections of the size bytes at resource; false (with a log line for damaged
    // data) when no usable DATA section is found.
    bool Parse(const void* resource, size_t size);
    // Resolves every reference slot named by the REFS records through resolver.
    void ResolveRefs(AnimSetResolver resolver, void* context);

    void CollectEntries(std::vector<AnimEntry>& list) const;
    bool GetEntry(int32_t index, AnimEntry* out) const;
    // Descriptor words 2 and 0 (0 without data).
    uint32_t GetCount() const;
    uint32_t GetFlags() const;
    bool IsSingleClip() const;

private:
    struct Resolved {
        uint32_t offset; // of the reference slot, from the start of DATA
        const AnimClip* const* target;
    };

    uint32_t DataWord(size_t offset) const;
    const AnimClip* const* ResolveSlot(size_t offset) const;
    AnimEntry EntryAt(uint32_t index) const;

    const uint8_t* data_ = nullptr;
    size_t dataSize_ = 0;
    const uint8_t* refs_ = nullptr;
    size_t refsSize_ = 0;
    size_t descriptor_ = 0;
    std::vector<Resolved> resolved_;
};
