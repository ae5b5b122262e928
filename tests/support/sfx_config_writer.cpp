/*
 * Builds the bytes of a sound effect configuration as a tree of nodes. WriteSfxConfig first
 * assembles SfxNodeBuilder values from the spec, then SfxWrite flattens them depth first into one
 * buffer. Each node gets a 16-byte header whose links are offsets from that node's own start, so a
 * subtree's bytes don't depend on where it lies.
 */
#include "support/sfx_config_writer.h"

#include <algorithm>
#include <cstring>

namespace testsupport {
namespace {

struct SfxNodeBuilder {
    std::vector<uint8_t> payload; // from byte 16
    std::vector<SfxNodeBuilder> children;
};

void SfxPut(std::vector<uint8_t>& out, size_t at, const void* v, size_t n) { std::memcpy(out.data() + at, v, n); }

// The width written follows the argument's type, so changing a field's type in the spec changes
// the layout; the bytes keep the host's order.
template <typename T>
void SfxAppend(std::vector<uint8_t>& out, T v)
{
    const size_t at = out.size();
    out.resize(at + sizeof(T));
    SfxPut(out, at, &v, sizeof(T));
}

void SfxAppendName(std::vector<uint8_t>& out, const std::string& name, size_t field)
{
    const size_t at = out.size();
    out.resize(at + field, 0);
    // At most field - 1 bytes are copied so that a zero ends the name: in a field of 32, a
    // 40-letter name keeps 31. The field must be at least 1.
    std::memcpy(out.data() + at, name.data(), std::min(name.size(), field - 1));
}

// Writes the node and its subtree; children follow the payload, each linked to the next.
void SfxWrite(std::vector<uint8_t>& out, const SfxNodeBuilder& node, bool last)
{
    const size_t start = out.size();
    out.resize(start + 16, 0);
    out.insert(out.end(), node.payload.begin(), node.payload.end());
    const int16_t count = int16_t(node.children.size());
    SfxPut(out, start + 12, &count, 2);
    if (!node.children.empty()) {
        // With a 12-byte payload the first child starts at 28. The offset has 16 bits, so a node
        // with children may hold at most 32751 payload bytes.
        const int16_t first = int16_t(out.size() - start);
        SfxPut(out, start + 14, &first, 2);
    }
    for (size_t i = 0; i < node.children.size(); ++i)
        SfxWrite(out, node.children[i], i + 1 == node.children.size());
    // The link can be set only now, when the size of the whole subtree is known; it stays 0 in the
    // last sibling.
    if (!last) {
        const int32_t next = int32_t(out.size() - start);
        SfxPut(out, start + 8, &next, 4);
    }
}

} // namespace

std::vector<uint8_t> WriteSfxConfig(const SfxConfigSpec& spec)
{
    SfxNodeBuilder file;
    SfxNodeBuilder samples;
    for (const std::string& name : spec.samples) {
        SfxNodeBuilder entry;
        SfxAppendName(entry.payload, name, name.size() + 1);
        samples.children.push_back(entry);
    }
    file.children.push_back(samples);
    if (spec.withPairChunk) {
        SfxNodeBuilder pairs;
        for (const SfxPair& p : spec.pairs) {
            SfxNodeBuilder pair;
            SfxAppend(pair.payload, p.materialA);
            SfxAppend(pair.payload, p.materialB);
            SfxAppend(pair.payload, p.kind);
            for (const SfxVariant& v : p.variants) {
                SfxNodeBuilder variant;
                for (float f : {v.lowMassA, v.highMassA, v.lowMassB, v.highMassB})
                    SfxAppend(variant.payload, f);
                for (const SfxLayer& l : v.layers) {
                    SfxNodeBuilder layer;
                    SfxAppend(layer.payload, int32_t(l.ranges.size()));
                    for (const SfxRange& r : l.ranges) {
                        SfxAppend(layer.payload, r.sample);
                        for (float f : {r.volumeLow, r.volumeHigh, r.pitchLow, r.pitchHigh, 0.0f, 0.0f, r.lowEnergy,
                                        r.highEnergy})
                            SfxAppend(layer.payload, f);
                        SfxAppendName(layer.payload, r.particles[0], 32);
                        SfxAppendName(layer.payload, r.particles[1], 32);
                        for (float f : {r.emission[0], r.emission[1], r.size[0], r.size[1], r.speed[0], r.speed[1],
                                        0.0f})
                            SfxAppend(layer.payload, f);
                    }
                    // The builder is copied here, so a node must be complete before it joins its
                    // parent.
                    variant.children.push_back(layer);
                }
                pair.children.push_back(variant);
            }
            pairs.children.push_back(pair);
        }
        file.children.push_back(pairs);
        // Settings are written only behind a pair chunk, which makes them the root's third child.
        if (spec.withSettings) {
            SfxNodeBuilder settings;
            SfxAppend(settings.payload, 0);
            for (float f : {spec.nearClip, spec.farClip, spec.refraction})
                SfxAppend(settings.payload, f);
            file.children.push_back(settings);
        }
    }
    std::vector<uint8_t> out;
    SfxWrite(out, file, true);
    return out;
}

} // namespace testsupport
