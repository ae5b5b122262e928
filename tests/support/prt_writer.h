#pragma once
// Writer of synthetic ".PRT" particle-system images and of particle banks: the frame and
// header, every table with the groups' index lists, link node lists, force-node curves with
// their samples, grid descriptors with cell tables, spring records and cell grids, and the
// "MAT." entries; a particle bank holds such images beside 2DB and 2DM files.

#include "filesystem/bank.h"
#include "support/memory_bank_files.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// A fixed-size record with typed writers at byte offsets.
struct PrtBytes {
    std::vector<uint8_t> bytes;

    explicit PrtBytes(size_t size = 0) : bytes(size, 0) {}
    PrtBytes& U8(uint32_t at, uint8_t v)
    {
        bytes.at(at) = v;
        return *this;
    }
    PrtBytes& U16(uint32_t at, uint16_t v) { return Raw(at, &v, 2); }
    PrtBytes& U32(uint32_t at, uint32_t v) { return Raw(at, &v, 4); }
    PrtBytes& I32(uint32_t at, int32_t v) { return Raw(at, &v, 4); }
    PrtBytes& F32(uint32_t at, float v) { return Raw(at, &v, 4); }
    PrtBytes& Vec(uint32_t at, float x, float y, float z, float w = 0.0f)
    {
        const float v[4] = {x, y, z, w};
        return Raw(at, v, 16);
    }
    PrtBytes& Identity(uint32_t at)
    {
        for (uint32_t r = 0; r < 4; ++r)
            Vec(at + 16 * r, r == 0, r == 1, r == 2, r == 3);
        return *this;
    }
    PrtBytes& Raw(uint32_t at, const void* data, size_t size)
    {
        if (at + size > bytes.size())
            bytes.resize(at + size);
        std::memcpy(bytes.data() + at, data, size);
        return *this;
    }
};

struct PrtCurveSpec {
    uint32_t flags = 0x01;
    float divisor = 1.0f;
    uint32_t target = 36;
    float samples[16] = {};
};

struct PrtForceSpec {
    PrtBytes node;
    std::vector<PrtCurveSpec> curves; // the flag 0x40 and the count are the caller's
};

// Grid of a group (modes 2 and 3).
struct PrtGridSpec {
    int32_t columns = 0, rows = 0;       // spring grid
    int32_t columnCursor = 0, rowCursor = 0;
    bool cellGrid = false;               // mode 2
    float cellSize = 1.0f;
    int32_t cellsPerAxis = 2;
    float origin[3] = {0, 0, 0};
    int32_t slotsPerCell = 2;
};

struct PrtGroupSpec {
    PrtBytes record;
    std::vector<uint32_t> emitters, forces, links, records; // indices into the tables
    bool withGrid = false;
    PrtGridSpec grid;
};

struct PrtLinkSpec {
    PrtBytes record;
    std::vector<uint32_t> nodes;
};

struct PrtSpec {
    float fixedStep = 0.05f;
    int32_t particles = 16;
    bool particleTables = true;
    std::vector<PrtGroupSpec> groups;
    std::vector<PrtBytes> emitters;
    std::vector<PrtForceSpec> forces;
    std::vector<PrtLinkSpec> links;
    std::vector<PrtBytes> records;
    std::vector<uint64_t> materials;
    uint32_t padTo = 0; // zero bytes before the "MAT." section up to this image size
};

// Where the writer placed things (image offsets).
struct PrtLayout {
    uint32_t particles = 0, velocities = 0, positions = 0;
    uint32_t groups = 0, emitters = 0, forces = 0, links = 0, records = 0;
    uint32_t materialSection = 0; // S + 16
    std::vector<uint32_t> grids;  // per group, 0 without one
    std::vector<uint32_t> cellGrids;
};

std::vector<uint8_t> WritePrt(const PrtSpec& spec, PrtLayout* layout = nullptr);

// Records with the defaults a working system needs.
PrtBytes DefaultPrtGroup(int32_t particles);         // integrate, time factor 1
PrtBytes DefaultPrtEmitter(float rate, float life);  // point shape, speed 0, uniform lifetime
PrtBytes DefaultPrtForce(uint16_t flags);
PrtBytes DefaultPrtRecord(uint32_t material = 0);    // kind 1, width 1, no corner shading

// One group of `particles` with one emitter node (rate, lifetime) and one render record of
// material 0 (hashcode `material`).
PrtSpec SimplePrtSpec(int32_t particles, float rate, float life, uint64_t material);

// A particle bank: PRT images by path, and 2DB / 2DM files.
struct ParticleBankSpec {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> systems;
    std::vector<std::vector<uint8_t>> bitmaps;   // 2DB files
    std::vector<std::vector<uint8_t>> materials; // 2DM files
};
constexpr int16_t kParticleSystemEntryType = 15;
constexpr int16_t kParticleSystemEntrySubtype = 9;
std::vector<uint8_t> WriteParticleBank(const ParticleBankSpec& spec);
// A 2DM holding one additive, two-sided material per hashcode (one single-texture layer
// each, or none: such a material takes the shaders of materials without layers).
std::vector<uint8_t> WriteParticleMaterials(const std::vector<uint64_t>& hashcodes, bool withLayers = true);

} // namespace testsupport
