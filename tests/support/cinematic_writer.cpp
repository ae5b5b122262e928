/*
 * Serialises cinematic blocks, scenes and key tracks from specs into little-endian bytes, and can
 * list where counts, sizes and indices landed so that a test can damage one of them. Tracks and
 * reference entries are built first, then gathered into DATA and REFS payloads, which become
 * chunks behind a short file head. A recorded offset starts relative to the piece it belongs to
 * and is moved on at each nesting step until it counts from the start of the file. The sample
 * builder ties a block and its scene together through reference indices.
 */
#include "support/cinematic_writer.h"

#include "support/bnk_writer.h"
#include "support/byte_writer.h"

#include <algorithm>
#include <cstring>

namespace testsupport {

namespace {

std::vector<uint8_t> CinFloats(std::initializer_list<float> values)
{
    ByteWriter w;
    for (float v : values)
        w.F32LE(v);
    return w.bytes;
}

void PutTag(ByteWriter& w, const char* tag)
{
    w.Text(std::string_view(tag, 4));
}

// Appends a chunk; its size field is recorded.
void PutChunk(ByteWriter& w, const char* tag, const std::vector<uint8_t>& payload, std::vector<CinField>* fields,
              size_t base)
{
    // The size covers the payload alone, without the eight bytes of tag and size. The recorded
    // offset points at the size word, four bytes into the chunk.
    PutTag(w, tag);
    if (fields)
        fields->push_back({base + w.Size(), 4, std::string(tag) + " size"});
    w.U32LE(uint32_t(payload.size()));
    w.Bytes(payload);
}

void Shift(std::vector<CinField>& fields, size_t from, size_t by)
{
    for (size_t i = from; i < fields.size(); ++i)
        fields[i].offset += by;
}

std::vector<uint8_t> WriteTrack(const CinTrackSpec& track, std::vector<CinField>* fields, const std::string& what)
{
    const uint32_t n = uint32_t(track.times.size());
    // With flag bit 0 the values start at 20 plus twice n rounded down to even, otherwise right
    // behind the times. For n = 2 both give 24; for n = 4 the flag gives 28, although the times
    // end at 32.
    const uint32_t valueAt = (track.flags & 1) ? 12 + 2 * ((n & ~1u) + 4) : 16 + 4 * n;
    size_t valueBytes = 0;
    for (const auto& v : track.values)
        valueBytes += v.size();
    // With the flag the values can end before the times do, so the larger end counts. Rounding
    // keeps the next track aligned: one key with a one-byte value ends at 21 and takes 24 bytes.
    size_t size = std::max<size_t>(16 + 4 * size_t(n), valueAt + valueBytes);
    size = (size + 3) & ~size_t(3);
    std::vector<uint8_t> out(size, 0);
    ByteWriter head;
    head.U16LE(track.form).U16LE(0).U32LE(uint32_t(size)).U32LE(track.type).U16LE(uint16_t(n)).U8(track.flags).U8(0);
    std::memcpy(out.data(), head.Data(), 16);
    for (uint32_t i = 0; i < n; ++i)
        std::memcpy(out.data() + 16 + 4 * i, &track.times[i], 4);
    // Values go in after the times, so they win where the two overlap.
    size_t at = valueAt;
    for (const auto& v : track.values) {
        std::memcpy(out.data() + at, v.data(), v.size());
        at += v.size();
    }
    if (fields) {
        fields->push_back({4, 4, what + " track size"});
        fields->push_back({12, 2, what + " key count"});
    }
    return out;
}

// An entry is a four-byte head, an optional 64-bit key and an optional text, padded to four. Its
// size includes head and padding: the text "ptof" needs 4 + 5 bytes and is stored as 12.
std::vector<uint8_t> WriteRefs(const std::vector<CinRefSpec>& refs, std::vector<CinField>* fields)
{
    ByteWriter w;
    if (fields)
        fields->push_back({0, 4, "REFS count"});
    w.U32LE(uint32_t(refs.size()));
    for (const CinRefSpec& ref : refs) {
        ByteWriter e;
        e.U8(ref.kind).U8(uint8_t((ref.hasKey ? 1 : 0) | (ref.hasText ? 2 : 0))).U16LE(0);
        if (ref.hasKey)
            e.U64LE(ref.key);
        if (ref.hasText)
            e.CString(ref.text);
        e.Align(4);
        // Replaces the zero size in the head now that the padded length is known; it has to fit in
        // 16 bits.
        e.bytes[2] = uint8_t(e.Size());
        e.bytes[3] = uint8_t(e.Size() >> 8);
        if (fields)
            fields->push_back({w.Size() + 2, 2, "REFS entry size"});
        w.Bytes(e.bytes);
    }
    return w.bytes;
}

void AppendTracks(ByteWriter& w, const std::vector<CinTrackSpec>& tracks, std::vector<CinField>* fields,
                  const std::string& what)
{
    for (const CinTrackSpec& track : tracks) {
        std::vector<CinField> local;
        const std::vector<uint8_t> bytes = WriteTrack(track, fields ? &local : nullptr, what);
        // The writer's size is the track's position only until the track is appended, so this loop
        // must come before Bytes. Without a field list, local stays empty and fields is not
        // touched.
        for (CinField& f : local) {
            f.offset += w.Size();
            fields->push_back(f);
        }
        w.Bytes(bytes);
    }
}

} // namespace

std::vector<uint8_t> CinShotKey(const CinShotSpec& s)
{
    ByteWriter w;
    w.F32LE(s.length).U32LE(uint32_t(s.scene)).U32LE(s.camera).F32LE(s.start).F32LE(s.end).F32LE(0).F32LE(s.fadeIn);
    for (float c : s.inColour)
        w.F32LE(c);
    w.F32LE(0).F32LE(s.fadeOut);
    for (float c : s.outColour)
        w.F32LE(c);
    return w.bytes;
}

std::vector<uint8_t> CinEventKey(int32_t refIndex, float duration)
{
    ByteWriter w;
    w.U32LE(uint32_t(refIndex)).F32LE(duration);
    return w.bytes;
}

std::vector<uint8_t> CinVec3Key(float x, float y, float z) { return CinFloats({x, y, z}); }

std::vector<uint8_t> CinRefVec3Key(int32_t refIndex, float x, float y, float z)
{
    ByteWriter w;
    w.U32LE(uint32_t(refIndex)).F32LE(x).F32LE(y).F32LE(z);
    return w.bytes;
}

std::vector<uint8_t> CinQuatKey(float x, float y, float z, float w) { return CinFloats({x, y, z, w}); }
std::vector<uint8_t> CinFloatKey(float value) { return CinFloats({value}); }
std::vector<uint8_t> CinByteKey(uint8_t value) { return {value}; }

// The eight phases sit between the clip reference and a closing zero float, 40 bytes in all.
std::vector<uint8_t> CinAnimationKey(int32_t clipRef, const float (&phases)[8])
{
    ByteWriter w;
    w.U32LE(uint32_t(clipRef));
    for (float p : phases)
        w.F32LE(p);
    w.F32LE(0);
    return w.bytes;
}

CinTrackSpec CinTrack(uint32_t type, uint16_t form, std::vector<float> times, std::vector<std::vector<uint8_t>> values,
                      uint8_t flags)
{
    CinTrackSpec track;
    track.type = type;
    track.form = form;
    track.flags = flags;
    track.times = std::move(times);
    track.values = std::move(values);
    return track;
}

std::vector<uint8_t> WriteCinematic(const CinBlockSpec& block, std::vector<CinField>* fields)
{
    // The binding table: two slots per REFS entry, one per scene, and per scene its DATA,
    // its media and two per scene REFS entry; the header word at 24 makes room for them.
    size_t needed = 2 * block.refs.size() + block.scenes.size();
    for (const CinSceneSpec* scene : block.sceneSpecs)
        needed += 1 + scene->media.size() + 2 * scene->refs.size();
    // Rounds up to units of eight slots and takes off two units per scene. The sample block needs
    // 10 + 1 slots and its scene 1 + 3 + 6, together 21, which is 3 units, so the word becomes 1.
    const int64_t words = int64_t(needed + 7) / 8;
    const int32_t word24 = int32_t(std::max<int64_t>(0, words - 2 * int64_t(block.scenes.size())));

    ByteWriter data;
    std::vector<CinField> dataFields;
    data.F32LE(block.duration).Zeros(8);
    dataFields.push_back({12, 4, "scene count"});
    dataFields.push_back({16, 4, "shot-track count"});
    dataFields.push_back({20, 4, "event-track count"});
    data.U32LE(uint32_t(block.scenes.size())).U32LE(uint32_t(block.shotTracks.size()));
    data.U32LE(uint32_t(block.eventTracks.size())).U32LE(uint32_t(word24)).Zeros(28).U32LE(0);
    for (const auto& [kind, index] : block.scenes) {
        dataFields.push_back({data.Size() + 4, 4, "scene REFS index"});
        data.U32LE(uint32_t(kind)).U32LE(uint32_t(index));
    }
    AppendTracks(data, block.shotTracks, fields ? &dataFields : nullptr, "shot");
    AppendTracks(data, block.eventTracks, fields ? &dataFields : nullptr, "event");

    ByteWriter w;
    std::vector<CinField> all;
    PutTag(w, "CIN!");
    w.U32LE(4);
    all.push_back({w.Size(), 4, "CIN! version"});
    w.U32LE(block.version);
    if (block.withData) {
        // Must be taken before PutChunk grows the writer. Behind the 12-byte file head the DATA
        // payload starts at 20, so the scene count at 12 within it is recorded at 32.
        const size_t payloadAt = w.Size() + 8;
        PutChunk(w, "DATA", data.bytes, &all, 0);
        // Counted after PutChunk, so that the chunk's own size field, already relative to the
        // file, is not shifted too.
        const size_t first = all.size();
        all.insert(all.end(), dataFields.begin(), dataFields.end());
        Shift(all, first, payloadAt);
    }
    if (block.withRefs) {
        std::vector<CinField> refFields;
        const std::vector<uint8_t> refs = WriteRefs(block.refs, &refFields);
        const size_t payloadAt = w.Size() + 8;
        PutChunk(w, "REFS", refs, &all, 0);
        const size_t first = all.size();
        all.insert(all.end(), refFields.begin(), refFields.end());
        Shift(all, first, payloadAt);
    }
    if (fields)
        *fields = all;
    return w.bytes;
}

std::vector<uint8_t> WriteCinScene(const CinSceneSpec& scene, std::vector<CinField>* fields)
{
    ByteWriter data;
    std::vector<CinField> dataFields;
    dataFields.push_back({4, 4, "media count"});
    data.U32LE(0).U32LE(uint32_t(scene.media.size())).Zeros(96);
    for (const CinMediaSpec& media : scene.media) {
        ByteWriter record;
        // Five words, a 32-byte name and an 8-byte key make the 60 stored as the track offset, so
        // a change to this head must change that number. The leading size is patched once the
        // tracks are in.
        record.U32LE(0).U32LE(60).U32LE(media.type).U32LE(media.id).U32LE(uint32_t(media.tracks.size()));
        char name[32] = {};
        std::strncpy(name, media.name.c_str(), 31);
        record.Bytes(name, 32).U64LE(media.key);
        std::vector<CinField> trackFields;
        AppendTracks(record, media.tracks, &trackFields, "media");
        record.PatchU32LE(0, uint32_t(record.Size()));
        const size_t at = data.Size();
        dataFields.push_back({at, 4, "media size"});
        dataFields.push_back({at + 4, 4, "media track offset"});
        dataFields.push_back({at + 16, 4, "media track count"});
        for (CinField f : trackFields) {
            // Moves the offset from the record to the payload. For the first media, at 104, the
            // first track's size field goes from 64 to 168, and the later shift by 20 makes it 188
            // in the file.
            f.offset += at;
            dataFields.push_back(f);
        }
        data.Bytes(record.bytes);
    }
    ByteWriter w;
    std::vector<CinField> all;
    PutTag(w, "SCE!");
    w.U32LE(4);
    all.push_back({w.Size(), 4, "SCE! version"});
    w.U32LE(scene.version);
    size_t payloadAt = w.Size() + 8;
    PutChunk(w, "DATA", data.bytes, &all, 0);
    size_t first = all.size();
    all.insert(all.end(), dataFields.begin(), dataFields.end());
    Shift(all, first, payloadAt);
    if (scene.withRefs) {
        std::vector<CinField> refFields;
        const std::vector<uint8_t> refs = WriteRefs(scene.refs, &refFields);
        payloadAt = w.Size() + 8;
        PutChunk(w, "REFS", refs, &all, 0);
        first = all.size();
        all.insert(all.end(), refFields.begin(), refFields.end());
        Shift(all, first, payloadAt);
    }
    if (fields)
        *fields = all;
    return w.bytes;
}

// Type, subtype and date stay zero and the bank takes the default options, so a scene is told from
// the others by its path.
std::vector<uint8_t> WriteCinSceneBank(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& scenes)
{
    std::vector<BnkEntrySpec> entries;
    for (const auto& [name, bytes] : scenes) {
        BnkEntrySpec entry;
        entry.path = name;
        entry.data = bytes;
        entries.push_back(entry);
    }
    return WriteBnk(entries);
}

// Stores as many low bytes of the value as the field is wide and skips those past the block's end.
// In a two-byte field 0x12345 becomes 45 23.
void DamageCinField(std::vector<uint8_t>& block, const CinField& field, uint32_t value)
{
    for (uint8_t i = 0; i < field.width && field.offset + i < block.size(); ++i)
        block[field.offset + i] = uint8_t(value >> (8 * i));
}

} // namespace testsupport

namespace testsupport {

// Both outputs must be non-null. Keys name their references by position, so the order of the two
// refs lists matters: in the scene, index 0 serves the prop's event, 1 the second camera and 2 the
// prop's animation.
void WriteCinSample(std::vector<uint8_t>* block, std::vector<uint8_t>* scene, bool secondRule, const char* propName,
                    uint64_t propKey)
{
    constexpr uint32_t kCamera = 0x2A043536, kEvent = 0x73D8CCAE, kPosition = 0xD7E2D8C4, kRotation = 0x64C8D3B1;
    CinSceneSpec s;
    CinMediaSpec camera;
    camera.type = kCamera;
    camera.id = 7;
    // With two keys both placement rules put the values at byte 24, so secondRule changes just
    // this track's flag byte.
    camera.tracks.push_back(
        CinTrack(kPosition, 1, {0.0f, 10.0f}, {CinVec3Key(0, 0, 0), CinVec3Key(10, 0, 0)}, secondRule ? 1 : 0));
    camera.tracks.push_back(CinTrack(kRotation, 0, {0.0f, 5.0f}, {CinQuatKey(0, 0, 0, 1), CinQuatKey(0, 1, 0, 0)}));
    CinMediaSpec lookAt;
    lookAt.type = kCamera;
    lookAt.id = 8;
    lookAt.tracks.push_back(CinTrack(kPosition, 2, {0.0f}, {CinRefVec3Key(1, 0, 2, 0)}));
    lookAt.tracks.push_back(CinTrack(kRotation, 2, {0.0f}, {CinRefVec3Key(1, 0, 0, 0)}));
    CinMediaSpec prop;
    prop.name = propName;
    prop.key = propKey;
    prop.tracks.push_back(CinTrack(kPosition, 1, {0.0f}, {CinVec3Key(1, 2, 3)}));
    prop.tracks.push_back(CinTrack(0xD2DF4B2C, 0, {0.0f}, {CinByteKey(1)}));
    const float phases[8] = {0, 1, 2, 1, 2, 3, 0.5f, 1};
    prop.tracks.push_back(CinTrack(0xDCD2E210, 0, {0.0f, 2.0f}, {CinAnimationKey(2, phases), CinAnimationKey(2, phases)}));
    prop.tracks.push_back(CinTrack(kEvent, 0, {1.0f}, {CinEventKey(0, -1.0f)}));
    s.media = {camera, lookAt, prop};
    s.refs = {{11, false, 0, true, "ptof"}, {12, false, 0, true, "Actors:Prop:Body:x"}, {2, true, 42, false, ""}};

    CinBlockSpec b;
    b.duration = 10.0f;
    b.scenes = {{1, 0}};
    CinShotSpec first;
    first.length = 5.0f;
    first.camera = 7;
    first.end = 5.0f;
    first.fadeIn = 0.5f;
    first.fadeOut = 1.0f;
    // Starts as a copy, so the second shot keeps the length and fades of the first.
    CinShotSpec second = first;
    second.camera = 8;
    second.start = 5.0f;
    second.end = 10.0f;
    b.shotTracks.push_back(CinTrack(0, 1, {0.0f, 5.0f}, {CinShotKey(first), CinShotKey(second)}));
    b.eventTracks.push_back(CinTrack(kEvent, 0, {0.0f}, {CinEventKey(1, 10.0f)}));
    b.eventTracks.push_back(CinTrack(kEvent, 0, {0.0f}, {CinEventKey(2, 10.0f)}));
    b.eventTracks.push_back(CinTrack(kEvent, 0, {0.0f}, {CinEventKey(3, 10.0f)}));
    b.refs = {{0, false, 0, true, "scene01"},
              {11, false, 0, true, "321g"},
              {11, false, 0, true, "zzzz:hello"},
              {11, false, 0, true, "avm2"},
              {3, false, 0, false, ""}};
    b.sceneSpecs = {&s};
    *block = WriteCinematic(b);
    *scene = WriteCinScene(s);
}

std::vector<uint8_t> WriteKeyTrack(const std::vector<float>& times, const std::vector<std::vector<float>>& values,
                                   uint8_t flags)
{
    ByteWriter out;
    const uint32_t n = uint32_t(times.size());
    out.U16LE(uint16_t(n)).U8(flags).U8(0);
    for (float t : times)
        out.F32LE(t);
    // The placement rule of WriteTrack, 12 bytes earlier because the head is 4 bytes instead of
    // 16. Three keys put the values at 12 with the flag and at 16 without it.
    const size_t at = (flags & 1) ? 8 + 2 * size_t(n & ~1u) : 4 + 4 * size_t(n);
    ByteWriter keys;
    for (const std::vector<float>& key : values)
        for (float v : key)
            keys.F32LE(v);
    // Taking the larger end keeps times that the values do not reach; the copy then overwrites any
    // times from this position on.
    out.bytes.resize(std::max(out.Size(), at + keys.Size()));
    std::copy(keys.bytes.begin(), keys.bytes.end(), out.bytes.begin() + std::ptrdiff_t(at));
    return out.bytes;
}

// Tags are numbers here, stored low byte first. Chunks follow one another without a file head or
// padding, so the caller must pad the data if the next chunk has to be aligned.
std::vector<uint8_t> WriteCinChunks(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& chunks)
{
    ByteWriter out;
    for (const auto& [tag, data] : chunks)
        out.U32LE(tag).U32LE(uint32_t(data.size())).Bytes(data);
    return out.bytes;
}

} // namespace testsupport
