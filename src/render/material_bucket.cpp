// Classification of materials into the render service's 45 buckets. The shader family (the
// first layer's parameter hashcode) decides most buckets; some families also settle state the
// shaders cannot use, or drop texture slots whose feature the parameters switch off.

#include "render/material.h"

#include <cmath>
#include <cstring>

namespace {

// Picks a bucket number for a material and, on the way, rewrites some of its state. GetBucket
// first asks the shader family of a single-texture layer; a family may answer, or leave the choice
// open after adjusting the layer. Open cases fall back to blend, alpha test and depth write state,
// and certain buckets then get fixed stencil settings. Because material, slots and parameters are
// changed in place, this is not a plain query: Apply sees the changes only if it runs afterwards.
constexpr uint64_t kShadowMapMarker = 0x100000000ull;
constexpr int32_t kBucketUndecided = -1;
constexpr float kBucketFeatureEpsilon = 0.0001f;

// Blend operation 6 stands for opaque throughout this classification; any other value counts as
// blended.
bool BucketIsOpaque(const Material* m) { return m->blendOp == 6; }
// Zero means the test is on, so switching it off is done by writing 1.
bool BucketIsAlphaTested(const Material* m) { return m->alphaTestMode == 0; }
bool BucketWritesNoDepth(const Material* m) { return m->depthWriteMode == 2; }

// Writes a slot hashcode of the layer's set; nothing when it has none.
void BucketSetSlotHashcode(MaterialLayer* layer, uint32_t slot, uint64_t hashcode)
{
    // The bound is the slot array's size, not the set's slot count. It also catches a slot of 0
    // minus 1, which wraps to a huge number.
    TextureSlotSet* set = layer->GetTextureSlot(0);
    if (set && slot < kMaxTextureSlots)
        set->slots[slot].hashcode = hashcode;
}

// Float n of a parameter's data (of entry 0 when the id is absent); false when there is none.
bool BucketParameterFloat(MaterialLayer* layer, uint32_t id, uint32_t n, float* out)
{
    uint32_t index = 0;
    if (!layer->FindParameterEntry(id, &index))
        index = 0;
    uint8_t* data = layer->GetParameterData(index);
    // Float n needs 4 * (n + 1) bytes: for n = 1 the entry must hold at least 8.
    if (!data || layer->GetParameterEntry(index)->dataSize < 4 * (n + 1))
        return false;
    std::memcpy(out, data + 4 * n, 4);
    return true;
}

// A value that cannot be read counts as not near zero, so a missing parameter never switches a
// feature off.
bool BucketParameterNearZero(MaterialLayer* layer, uint32_t id, uint32_t n)
{
    float value = 0;
    return BucketParameterFloat(layer, id, n, &value) && std::fabs(value) <= kBucketFeatureEpsilon;
}

// Feature 28 (a texture the parameters 62 switch off) is dropped with its slot.
void BucketDropFeature28(MaterialLayer* layer, uint32_t slot, bool clearByte60)
{
    // Either of the first two floats being near zero is enough to drop the feature.
    if (!layer->Byte(28) || !(BucketParameterNearZero(layer, 62, 0) || BucketParameterNearZero(layer, 62, 1)))
        return;
    layer->Byte(28) = 0;
    BucketSetSlotHashcode(layer, slot, 0);
    if (clearByte60)
        layer->Byte(60) = 0;
    // Byte 25 goes with the slot just before: when slot 3 is dropped, slot 2 is dropped as well.
    if (layer->Byte(25)) {
        BucketSetSlotHashcode(layer, slot - 1, 0);
        layer->Byte(25) = 0;
    }
}

int32_t BucketOfBuilding(const Material* m)
{
    // Depth writes are tested first, so a material that writes no depth lands in 29 whether it is
    // opaque or not.
    if (BucketWritesNoDepth(m))
        return 29;
    if (!BucketIsOpaque(m))
        return 28;
    return BucketIsAlphaTested(m) ? 5 : 4;
}

int32_t BucketByHashcode(Material* m, MaterialLayer* layer)
{
    switch (layer->parameterHashcode) {
        case 0xFFEEDDCCCCDDEEFFull:
            return 43;
        case 0x1B38348331D3942Aull:
        case 0xC288DFC455AE5EF8ull:
        case 0x69F07F72719BF862ull:
        case 0xCAB12190A00D5C4Eull:
            // These car shaders read parameter 62 in the pixel stage.
            if (MaterialParameterEntry* entry = layer->FindParameterEntry(62))
                entry->stage = 1;
            // Stage 1 makes CollectShaderConstants mark the write for the pixel stage. Apart from
            // that these families share the buckets below.
            [[fallthrough]];
        case 0x183157B81C6C7357ull:
        case 0xB39C35015789E65Cull:
        case 0xABCDEFFEDCBAABCDull:
        case 0x6638348331D66466ull:
            if (!BucketIsOpaque(m))
                return 34;
            return BucketIsAlphaTested(m) ? 1 : 0;
        case 0xD5013ED0DB79DADBull:
        case 0xD5013ED0DB79BABAull:
        case 0xD5013ED0DB79EAEAull:
        case 0xD5013ED0DBAABEBEull:
        case 0xD5013ED0DB79DACBull:
        case 0xD5013ED0DB79BAEDull:
        case 0xD5013ED0DBDEDEDEull:
        case 0xD5013ED0DB79BBBBull: {
            // The two bytes form a small index: byte 57 = 1 and byte 56 = 0 give 2, hence bucket
            // 32. An index above 3 falls through to the ordinary tests, which keeps the result
            // within 30 to 33.
            const uint32_t layerIndex = 2u * layer->Byte(57) + layer->Byte(56);
            if (BucketWritesNoDepth(m) && layerIndex <= 3)
                return int32_t(30 + layerIndex);
            if (!BucketIsOpaque(m))
                return 27;
            return BucketIsAlphaTested(m) ? 3 : 2;
        }
        case 0x73078865CACA336Dull:
        case 0x73078865CACACACAull:
            if (BucketWritesNoDepth(m)) {
                // Changes the material as well as choosing the bucket: the alpha test is switched
                // off for good.
                m->alphaTestMode = 1;
                return 36;
            }
            if (!BucketIsOpaque(m))
                return 35;
            return BucketIsAlphaTested(m) ? 7 : 6;
        case 0x183157B81C6CFF57ull:
            // Cleared only when the feature is on and its first float is near zero; the bucket
            // does not depend on it.
            if (layer->Byte(31) && BucketParameterNearZero(layer, 27, 0))
                layer->Byte(31) = 0;
            BucketDropFeature28(layer, 3, true);
            return BucketOfBuilding(m);
        case 0x241375B81C6CEE57ull:
            BucketDropFeature28(layer, 4, false);
            return BucketOfBuilding(m);
        case 0xC8AD93C95455291Bull:
            // Forces opaque without alpha test, so the state agrees with the fixed bucket whatever
            // the material held before.
            m->blendOp = 6;
            m->alphaTestMode = 1;
            return 10;
        case 0xB0F1234B0F123473ull:
            // The marker is non-zero with a zero low byte. If the slot has no bitmap and is named
            // SHADOW, MaterialLayer::Bind then uses the shadow bitmap instead of reporting a
            // missing texture.
            BucketSetSlotHashcode(layer, 2, kShadowMapMarker);
            layer->Byte(58) = 1;
            return kBucketUndecided;
        case 0xCD453201027C8ABAull:
            m->flags |= 4;
            m->alphaRef = 10;
            m->blendSrc = 5;
            m->blendDst = 6;
            // Any value other than 6 makes the material count as blended, in line with the blend
            // factors set here.
            m->blendOp = 1;
            m->alphaTestMode = 0;
            return 21;
        case 0x8EAF208EE0D55315ull:
            if (BucketWritesNoDepth(m))
                return 18;
            if (!BucketIsOpaque(m))
                return 17;
            // Reached only by opaque materials that are not in depth write mode 2; the blended
            // ones above keep their alpha test.
            m->alphaTestMode = 1;
            return 8;
        case 0x33378865CA373333ull:
            return BucketWritesNoDepth(m) ? 18 : 17;
        case 0x0123210123210123ull:
        case 0x0123210456210123ull:
            return BucketWritesNoDepth(m) ? 16 : 15;
        case 0x0CEA000000000002ull:
            return 14;
        case 0xCAFE8DECA8C8CACAull:
            return 25;
        case 0xCE03A89B647B3BE4ull:
            return 8;
        case 0xFACAA96BDEBDBAEFull:
            return 41;
        case 0xFD9658BAC68E90CDull:
            return 20;
        case 0x83078865CACA336Dull:
            layer->Byte(38) = 1;
            layer->Byte(29) = 1;
            return kBucketUndecided;
        case 0xAC78CE32BC4589EEull:
            m->alphaTestMode = 0;
            m->alphaRef = 0;
            m->depthWriteMode = 2;
            return 40;
        case 0xAC78DF32BC4589FFull:
            m->alphaTestMode = 1;
            m->blendOp = 6;
            m->colourWriteMask = 4;
            layer->Byte(38) = 0;
            // Both results are among the buckets that receive the fixed stencil state in
            // GetBucket.
            return m->depthMode == 1 ? 8 : 37;
        case 0x97ABE1891446886Dull: {
            m->alphaRef = 10;
            m->alphaTestMode = 0;
            m->depthWriteMode = 2;
            BucketSetSlotHashcode(layer, 2, kShadowMapMarker);
            layer->Byte(31) = 0;
            const uint16_t one = 1;
            // Writes two bytes at offset 40 by copy, since the layer is addressed here as raw
            // bytes.
            std::memcpy(layer->Bytes() + 40, &one, 2);
            layer->Byte(38) = 1;
            return 19;
        }
        case 0xDDDDDDDD1C6C7357ull:
            layer->Byte(36) = 2;
            // The layer byte is set, yet the bucket still comes from the general state tests in
            // GetBucket.
            return kBucketUndecided;
        case 0x643CDCB28A4EFD79ull:
            BucketSetSlotHashcode(layer, 1, kShadowMapMarker);
            return kBucketUndecided;
        default:
            return kBucketUndecided;
    }
}

} // namespace

uint32_t Material::GetBucket()
{
    // No layers means no family to ask, so the general tests decide alone.
    MaterialLayer* layer = layerCount ? GetLayer(0) : nullptr;
    int32_t bucket = kBucketUndecided;
    if (layer && layer->kind == kLayerSingleTexture)
        bucket = BucketByHashcode(this, layer);
    // Texture lists skip the family switch: blended gives 13, alpha tested 12, plain opaque 11.
    if (bucket == kBucketUndecided && layer && layer->kind == kLayerTextureList)
        bucket = !BucketIsOpaque(this) ? 13 : BucketIsAlphaTested(this) ? 12 : 11;
    if (bucket == kBucketUndecided) {
        // The last resort always decides. Blend operation 6 with alpha test mode 0 gives 9, for
        // example; depth write mode 2 matters only for blended materials.
        if (!BucketIsOpaque(this))
            bucket = BucketWritesNoDepth(this) ? 40 : 38;
        else
            bucket = BucketIsAlphaTested(this) ? 9 : 8;
    }
    // The opaque buckets, the sea and the video layer draw with one-sided stencil.
    if (bucket <= 12 || bucket == 14 || bucket == 37 || bucket == 43) {
        // The bucket is settled by now, so the undecided value -1 cannot slip through the test
        // above. Only the front operations are written; the back ones and the write mask keep
        // their values.
        stencilMode = 1;
        const uint8_t ops[4] = {0, 0, 2, 7};
        std::memcpy(frontStencil, ops, 4);
        stencilReadMask = 0xFFFFFFFFu;
    }
    return uint32_t(bucket);
}

uint16_t Material::ComputeShaderKind()
{
    // The largest bucket returned is 43, so narrowing to 16 bits loses nothing. Each call
    // classifies again and repeats the state changes.
    bucketId = uint16_t(GetBucket());
    return bucketId;
}
