#pragma once
// Writers of synthetic render files: the frame (file header, nested sections with computed
// sizes and child offsets, records behind the sections, 32-bit offset fields listed in a
// "REAL" section) and on it 2DB bitmaps, UVA chunk files and native 2DM materials.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace testsupport {

constexpr uint32_t RenderTag(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

struct RenderSectionSpec {
    uint32_t tag = 0;
    uint16_t value0 = 0, value1 = 0;
    std::vector<uint8_t> body;
    std::vector<RenderSectionSpec> children;
    std::string label; // names the section for links and offsets
    // Damaged files: the written total size or child offset.
    std::optional<uint32_t> sizeOverride, childOffsetOverride;
};

// A block behind the sections (slot tables, UV-animation links).
struct RenderRecordSpec {
    std::string label;
    std::vector<uint8_t> bytes;
    uint32_t alignment = 4;
};

// A 32-bit field holding the image offset of a target: `field` counts from the body of the
// section (or the start of the record) labelled `from`, `toOffset` from the header of the
// target section (or the start of the record) labelled `to`.
struct RenderLinkSpec {
    std::string from;
    uint32_t field = 0;
    std::string to;
    uint32_t toOffset = 0;
    bool real = true; // listed in the "REAL" section
};

struct RenderFileSpec {
    uint16_t major = 2, minor = 0;
    uint32_t flags = 0;
    uint32_t magic = 0;
    std::vector<RenderSectionSpec> sections;
    std::vector<RenderRecordSpec> records;
    std::vector<RenderLinkSpec> links;
    std::vector<uint32_t> extraRealEntries; // raw entries after the links' ones
    bool runtimeAlign = false; // every section header and body on 16 bytes
    std::optional<uint32_t> headerSizeOverride;
};

struct RenderFileImage {
    std::vector<uint8_t> bytes;
    std::map<std::string, uint32_t> sections; // label -> section header offset
    std::map<std::string, uint32_t> records;  // label -> record offset
    uint32_t realSection = 0;                 // offset of the "REAL" section, 0 without one

    uint32_t Body(const std::string& label) const { return sections.at(label) + 16; }
    uint32_t U32(uint32_t at) const;
    uint64_t U64(uint32_t at) const;
};

RenderFileImage WriteRenderFile(const RenderFileSpec& spec);

// ---- 2DB

// Bytes of one level by the files' level-size rule.
uint64_t Bitmap2DBLevelSize(uint32_t format, uint32_t width, uint32_t height);

struct Bitmap2DBSpec {
    std::string name = "texture";
    uint64_t hashcode = 0; // 0: the name key of `name`
    uint16_t width = 4, height = 4, depth = 1;
    uint8_t mips = 1;
    uint32_t format = 3; // VF_A8R8G8B8
    uint32_t flags = 0;
    uint8_t loadFlags = 0;
    uint16_t major = 2, minor = 0;
    uint32_t magic = RenderTag(".2DB");
    std::vector<uint8_t> pixels; // empty: a pattern of the size the rule gives
    int64_t pixelBytesDelta = 0; // shortens (or lengthens) the written pixels
    uint64_t textureField = 0;   // what the file's texture field holds
};

// The pixel bytes a 2DB spec's bitmap takes (faces x the sum of its levels).
uint64_t Bitmap2DBPixelSize(const Bitmap2DBSpec& spec);
std::vector<uint8_t> Write2DB(const Bitmap2DBSpec& spec);
// The 48-byte bitmap record of a spec.
std::vector<uint8_t> Bitmap2DBRecord(const Bitmap2DBSpec& spec);

// ---- UVA

struct UvaChunkSpec {
    uint32_t tag = 0;
    std::vector<uint8_t> body;
    std::optional<uint32_t> sizeOverride;
};

std::vector<uint8_t> UvaHeaderBody(float version, uint64_t hashcode);
std::vector<uint8_t> WriteUva(const std::vector<UvaChunkSpec>& chunks);
// "ANM!" (version 1.1 and the hashcode), "DATA" with the keys, "EOF!".
std::vector<uint8_t> WriteSimpleUva(uint64_t hashcode, const std::vector<uint8_t>& keys = {1, 2, 3, 4});

// One channel of a UVA "DATA" body: key times and values (the layout flag byte as given).
struct UvaChannelSpec {
    std::vector<float> times;
    std::vector<float> values;
    uint8_t layout = 0;
};
// A "DATA" body: the animation length at 4, the channel mask at 12, the channels from 24.
std::vector<uint8_t> UvaDataBody(float length, uint16_t mask, const std::vector<UvaChannelSpec>& channels);

// ---- native 2DM

struct Native2DMSlot {
    uint64_t name = 0;
    uint64_t hashcode = 0;
    uint8_t settings[7] = {};
    int table = -1; // index into the slot tables, -1 none
};

struct Native2DMSlotSet {
    uint32_t words[3] = {};
    std::optional<uint8_t> slotCount; // default: the number of slots
    std::vector<Native2DMSlot> slots; // at most 8
};

struct Native2DMParameter {
    uint32_t id = 0;
    uint32_t value = 0;
    uint8_t stage = 0;
    std::vector<uint8_t> data;
};

struct Native2DMLayer {
    uint32_t kind = 2;
    uint64_t parameterHashcode = 0;
    std::map<uint32_t, uint8_t> bytes; // layer bytes 16 to 63 by offset
    std::vector<int> sets;             // kind 2: one set; kind 1: up to 8
    std::vector<Native2DMParameter> parameters;
    int64_t bodyDelta = 0; // damaged files: bytes cut from (or added to) the body
};

struct Native2DMMaterial {
    uint64_t hashcode = 0;
    std::vector<int> layers;
    // Bytes of the runtime record (offsets 24 to 87) to set, e.g. {34, 1} for blending.
    std::map<uint32_t, uint8_t> state;
    std::optional<uint16_t> layerCountOverride;
};

struct Native2DMSlotTable {
    std::optional<uint32_t> countOverride;
    std::vector<std::pair<uint32_t, int>> entries; // kind, UV link index (-1: offset 0)
};

struct Native2DMSpec {
    std::vector<Native2DMSlotSet> sets;
    std::vector<Native2DMLayer> layers;
    std::vector<Native2DMMaterial> materials;
    std::vector<Native2DMSlotTable> tables;
    std::vector<uint64_t> uvLinks; // animation hashcodes
    uint32_t flags = 0;
    bool realEntries = true; // list the offset fields in a "REAL" section
};

// Labels: "LAYA", "PARA", "MATA", "HASH", "set<i>", "layer<i>", "mat<i>" sections and
// "table<i>", "uv<i>" records.
RenderFileImage WriteNative2DM(const Native2DMSpec& spec);

// ---- native 3DG

struct Native3DGStream {
    std::vector<uint8_t> data;      // the stream bytes, from body offset 64
    uint32_t words[3] = {};         // body 8, 12, 16
    uint16_t word24 = 0;
    uint8_t bytes26[2] = {};
    std::optional<uint32_t> bodySize; // damaged files: the body's size (data cut or padded)
};

struct Native3DGPrimitive {
    uint32_t word0 = 0; // low half: the material index
    uint8_t type = 3;
    uint8_t byte25 = 0;
    uint16_t indexFormat = 1;
    uint32_t firstVertex = 0, vertexCount = 0, firstIndex = 0, indexCount = 0;
    // Per element kind: element count and vertex format.
    std::vector<std::pair<uint8_t, uint8_t>> descriptors = std::vector<std::pair<uint8_t, uint8_t>>(13, {0, 0});
    // Stream offsets (d of them); empty: the streams back to back in element order.
    std::vector<uint32_t> streamOffsets;
    int indexStream = -1, vertexStream = -1; // indices into the written file's stream list
    std::vector<uint8_t> trailing;
    // Height map (type 7): heights written behind the sections, their offset at body 120.
    std::vector<float> heights;
    int32_t heightsOffsetDelta = 0;          // moves the offset the field holds
    std::optional<uint32_t> heightCountOverride; // the count at body 36
    std::optional<uint32_t> bodySize;            // damaged files: cut the body to this size
};

struct Native3DGGeometry {
    uint64_t hashcode = 0;
    uint32_t tag = RenderTag("GEOM");
    std::vector<Native3DGPrimitive> primitives;
};

struct Native3DGSpec {
    std::vector<Native3DGGeometry> geometries;
    std::vector<Native3DGStream> streams;
    // Extra "HASH" entries: hashcode and the label of what the offset names (+ offset).
    std::vector<std::tuple<uint64_t, std::string, uint32_t>> extraHashEntries;
    uint16_t major = 3;
    uint32_t flags = 0;
};

// Bytes per element of the vertex formats (0 to 25).
uint32_t Native3DGFormatBytes(uint8_t format);
// Labels: "GEOA", "HASH", "geo<i>", "prim<i>_<j>", "stream<k>" sections, "heights<i>_<j>" records.
RenderFileImage WriteNative3DG(const Native3DGSpec& spec);
// A stream of `count` u16 (or u32) indices.
std::vector<uint8_t> IndexStreamData(const std::vector<uint32_t>& indices, bool sixteenBit);
// Three floats per vertex.
std::vector<uint8_t> PositionStreamData(const std::vector<float>& xyz);

// ---- native 3DD

struct Native3DDObject {
    uint64_t hashcode = 0;
    uint32_t word0 = 0;
    uint32_t primitiveCount = 1;
    float sphere[4] = {0, 0, 0, 1};
    bool heightMap = false;            // "HMAP" instead of "OBJ."
    uint32_t heightMapWords[4] = {};   // native 32 to 47
    std::vector<uint8_t> heightMapData; // native 48 on
    std::optional<uint32_t> bodySize;
};

struct Native3DDLevel {
    int object = -1;
    float threshold = 0.0f;
};

struct Native3DDInstance {
    uint64_t hashcode = 0;
    float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    int bank = -1;
    uint32_t colour = 0x80808080;
    std::vector<Native3DDLevel> levels; // at most 4 written
    std::optional<uint16_t> levelCountOverride;
    std::optional<uint32_t> bodySize;
};

struct Native3DDBank {
    std::vector<uint64_t> materials;
    // Entries whose offset field holds a raw value (e.g. naming no section).
    std::vector<std::pair<uint64_t, uint32_t>> rawEntries;
};

struct Native3DDRecord {
    uint32_t flags = 0;
    int instance = -1;
    uint16_t subtreeCount = 0;
    uint16_t word10 = 0;
    int parent = -1;
    std::optional<uint32_t> bodySize;
};

struct Native3DDSpec {
    std::vector<Native3DDBank> banks;
    std::vector<Native3DDObject> objects;
    std::vector<Native3DDInstance> instances;
    std::vector<Native3DDRecord> records;                // in file order
    std::vector<std::pair<uint64_t, int>> hierarchies; // hashcode, root record
    bool withHierarchies = true;                         // write "HIEA"
    uint32_t flags = 0;
};

// Labels: "MBNA", "OBJA", "INSA", "HIEA" containers, "bank<i>", "obj<i>", "ins<i>", "rec<i>".
RenderFileImage WriteNative3DD(const Native3DDSpec& spec);

// ---- model-instance records of scenario banks

struct ModelRecordSpec {
    uint64_t proxyHashcode = 0;              // written for bank versions above 19
    uint32_t referenceCount = 0;
    std::vector<uint64_t> references;        // written as given
    std::vector<uint64_t> entries;           // written for bank versions above 3
    std::optional<uint32_t> entryCountOverride;
};

std::vector<uint8_t> WriteModelRecord(const ModelRecordSpec& spec, uint32_t bankVersion);

// ---- height-map error pyramids

// The errors of one tile (costs of levels 1 to 4) and its height.
struct HeightMapTileError {
    float e[4] = {1, 1, 1, 1};
    float height = 0;
};

// The 256 x 5 floats of a pyramid, tile (r, c) at 16 r + c (the native body from byte 48).
std::vector<uint8_t> WriteHeightMapPyramid(const std::vector<HeightMapTileError>& tiles);

// A runtime "HMAP" section (header and body): sphere at body 32, NumTiles at 48, TileSize at
// 60, then `pyramid` (cut or empty for the short cases). 16-byte aligned by the caller's storage.
std::vector<uint8_t> WriteRuntimeHeightMapSection(const float sphere[4], uint32_t numTiles, float tileSize,
                                                  const std::vector<uint8_t>& pyramid);

// The spot screens bank "FrontEnd/AllRes/SpotsScr.bnk": a material file holding the fallback
// picture's material "undf" and, with `withBitmap`, one bitmap.
std::vector<uint8_t> WriteSpotScreensBank(bool withBitmap = true);

} // namespace testsupport
