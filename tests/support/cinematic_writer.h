#pragma once
// Writer of cinematic blocks ("CIN!" 150 with DATA and REFS) and scene blocks ("SCE!" 251
// with DATA and REFS) for tests: every REFS kind, media and track form (both value-offset
// rules), shot, event, vector, quaternion, visibility and animation keys. It sizes the
// binding table through the two header words, records where every size, count and version
// lies so that a test can damage any of them, and puts scenes into a bank.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct CinRefSpec {
    uint8_t kind = 11;
    bool hasKey = false;
    uint64_t key = 0;
    bool hasText = true;
    std::string text;
};

struct CinTrackSpec {
    uint16_t form = 1;
    uint32_t type = 0;
    // Bit 0: the second value-offset rule (values at 12 + 2 x (even n + 4)).
    uint8_t flags = 0;
    std::vector<float> times;
    std::vector<std::vector<uint8_t>> values; // one per key
};

struct CinMediaSpec {
    uint32_t type = 0xD039FA46; // actor; 0x2A043536 camera
    uint32_t id = 0;
    std::string name;
    uint64_t key = 0;
    std::vector<CinTrackSpec> tracks;
};

struct CinSceneSpec {
    std::vector<CinMediaSpec> media;
    std::vector<CinRefSpec> refs;
    bool withRefs = true;
    uint32_t version = 251;
};

struct CinShotSpec {
    float length = 1.0f;
    int32_t scene = 0;
    uint32_t camera = 1;
    float start = 0.0f, end = 1.0f;
    float fadeIn = 0.0f;
    float inColour[3] = {};
    float fadeOut = 0.0f;
    float outColour[3] = {};
};

struct CinBlockSpec {
    float duration = 1.0f;
    // Scene references {kind, REFS index}; kind 1 names a bank entry through the entry's text.
    std::vector<std::pair<int32_t, int32_t>> scenes;
    std::vector<CinTrackSpec> shotTracks;
    std::vector<CinTrackSpec> eventTracks;
    std::vector<CinRefSpec> refs;
    bool withRefs = true;
    bool withData = true;
    uint32_t version = 150;
    // Media and REFS entries of the scenes, for sizing the binding table.
    std::vector<const CinSceneSpec*> sceneSpecs;
};

// Where a size, count or version lies in a written block.
struct CinField {
    size_t offset = 0;
    uint8_t width = 4;
    std::string what;
};

// Key values.
std::vector<uint8_t> CinShotKey(const CinShotSpec& shot);
std::vector<uint8_t> CinEventKey(int32_t refIndex, float duration);
std::vector<uint8_t> CinVec3Key(float x, float y, float z);
std::vector<uint8_t> CinRefVec3Key(int32_t refIndex, float x, float y, float z);
std::vector<uint8_t> CinQuatKey(float x, float y, float z, float w);
std::vector<uint8_t> CinFloatKey(float value);
std::vector<uint8_t> CinByteKey(uint8_t value);
std::vector<uint8_t> CinAnimationKey(int32_t clipRef, const float (&phases)[8]);

// A track of one key value per time.
CinTrackSpec CinTrack(uint32_t type, uint16_t form, std::vector<float> times, std::vector<std::vector<uint8_t>> values,
                      uint8_t flags = 0);

std::vector<uint8_t> WriteCinematic(const CinBlockSpec& block, std::vector<CinField>* fields = nullptr);
std::vector<uint8_t> WriteCinScene(const CinSceneSpec& scene, std::vector<CinField>* fields = nullptr);

// A bank holding the scenes under their names.
std::vector<uint8_t> WriteCinSceneBank(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& scenes);

// A key track as the shared samplers read it: u16 key count, the flags byte, a spare byte,
// the key times, then the values (3 or 4 floats a key) where the flags put them (4 + 4n, or
// 8 + 2 x the even part of n with bit 0, over the times).
std::vector<uint8_t> WriteKeyTrack(const std::vector<float>& times, const std::vector<std::vector<float>>& values,
                                   uint8_t flags = 0);
// Chunks back to back: u32 tag, u32 size, then the bytes.
std::vector<uint8_t> WriteCinChunks(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& chunks);

// Overwrites one recorded field.
void DamageCinField(std::vector<uint8_t>& block, const CinField& field, uint32_t value);

} // namespace testsupport

namespace testsupport {

// A small complete timeline: one scene ("scene01") with a moving camera and an actor
// "Prop" with a message, two shots with fades, and scene event keys of every run kind.
// secondRule writes the camera's position track with the second value-offset rule.
// The prop actor may be renamed and given a key (a bank entity it binds to).
void WriteCinSample(std::vector<uint8_t>* block, std::vector<uint8_t>* scene, bool secondRule = false,
                    const char* propName = "Prop", uint64_t propKey = 0);

} // namespace testsupport
