/*
 * Keeps the tables of lamp models, headlights and window profiles, and answers lookups by key.
 * Adding an entry that matches an existing one overwrites it in place, so indices already handed
 * out stay valid. FindLampModel supplies the index that AddLamp stores with a placement. Pointers
 * returned by the lookups lead into vectors and last only until the table grows.
 */
#include "world/lamp_glow.h"

#include "world/instance_layer.h"

#include <cstdlib>
#include <cstring>

LampGlowTables gLampGlow;

namespace {

// The tolerance is relative: the distance may be a thousandth of the shorter vector's length, so
// 0.002 for a length of 2. Zero matches zero but not (0.001, 0, 0).
bool SamePosition(const float a[3], const float b[3])
{
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    const float d2 = dx * dx + dy * dy + dz * dz;
    const float la = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
    const float lb = b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
    return d2 <= 1e-6f * (la < lb ? la : lb);
}

} // namespace

void LampGlowTables::AddLampModel(const LampModel& model)
{
    for (LampModel& m : lampModels)
        if (m.key == model.key && SamePosition(m.position, model.position)) {
            m = model;
            return;
        }
    lampModels.push_back(model);
}

void LampGlowTables::SetHeadlights(const float values[10])
{
    std::memcpy(headlights.h, values, sizeof headlights.h);
    headlights.configured = true;
}

void LampGlowTables::SetWindowProfile(const std::string& name, const float values[9])
{
    // The cache also remembers misses, and a new name may beat an earlier choice, so every cached
    // answer is dropped.
    profileCache.clear();
    for (WindowProfile& p : windowProfiles)
        if (p.name == name) {
            std::memcpy(p.values, values, sizeof p.values);
            return;
        }
    WindowProfile p;
    p.name = name;
    std::memcpy(p.values, values, sizeof p.values);
    windowProfiles.push_back(p);
}

// An exact "0x" name wins, then the longest name that begins the key's bytes: with "a" and "ab"
// present, a key starting "ab" takes "ab". An empty name matches with length 0 and so serves as
// the default.
const WindowProfile* LampGlowTables::FindWindowProfile(uint64_t key)
{
    auto cached = profileCache.find(key);
    if (cached != profileCache.end())
        return cached->second < 0 ? nullptr : &windowProfiles[size_t(cached->second)];
    int32_t best = -1;
    for (size_t i = 0; i < windowProfiles.size() && best < 0; ++i) {
        const std::string& n = windowProfiles[i].name;
        if (n.size() > 2 && n[0] == '0' && n[1] == 'x' &&
            std::strtoull(n.c_str() + 2, nullptr, 16) == key)
            best = int32_t(i);
    }
    if (best < 0) {
        // The key's bytes, first byte first, compared with the profile names.
        char bytes[8];
        std::memcpy(bytes, &key, sizeof bytes);
        size_t bestLength = 0;
        for (size_t i = 0; i < windowProfiles.size(); ++i) {
            const std::string& n = windowProfiles[i].name;
            if (n.size() >= 2 && n[0] == '0' && n[1] == 'x')
                continue;
            // The length test comes first, since a name over 8 characters would make memcmp read
            // past the key.
            if (n.size() > sizeof bytes || std::memcmp(n.data(), bytes, n.size()) != 0)
                continue;
            if (best < 0 || n.size() > bestLength) {
                best = int32_t(i);
                bestLength = n.size();
            }
        }
    }
    // A miss is stored as -1, which the check at the top turns back into null.
    profileCache[key] = best;
    return best < 0 ? nullptr : &windowProfiles[size_t(best)];
}

// Several entries may share a key at different positions; the first one is returned. On a miss the
// index is left untouched.
const LampModel* LampGlowTables::FindLampModel(uint64_t hashcode, int32_t* index) const
{
    for (size_t i = 0; i < lampModels.size(); ++i)
        if (lampModels[i].key == hashcode) {
            if (index)
                *index = int32_t(i);
            return &lampModels[i];
        }
    return nullptr;
}

void LampGlowTables::AddLamp(InstanceLayer& layer, int32_t model, const Matrix44& matrix, const Vec4& origin) const
{
    layer.lamps.push_back({model, matrix, origin});
}
