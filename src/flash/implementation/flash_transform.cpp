/*
 * Combines a local transform with its parent's, building the result aside so that both inputs are
 * fully read before out changes.
 */
#include "flash/implementation/flash_transform.h"

void ComposeTransform(FlashTransform& out, const FlashTransform& local, const FlashTransform& parent)
{
    FlashTransform result;
    const FlashMatrix& l = local.matrix;
    const FlashMatrix& p = parent.matrix;
    result.matrix.sx = l.sx * p.sx + l.r0 * p.r1;
    result.matrix.r1 = l.r1 * p.sx + l.sy * p.r1;
    result.matrix.tx = l.tx * p.sx + l.ty * p.r1 + p.tx;
    result.matrix.r0 = l.sx * p.r0 + l.r0 * p.sy;
    result.matrix.sy = l.r1 * p.r0 + l.sy * p.sy;
    result.matrix.ty = l.tx * p.r0 + l.ty * p.sy + p.ty;
    for (int i = 0; i < 4; ++i) {
        result.color.mult[i] = int16_t((int32_t(parent.color.mult[i]) * local.color.mult[i]) >> 8);
        // The local offset is scaled by the parent first: 100 with a parent multiplier of 128 and
        // offset of 10 gives 50 + 10 = 60.
        result.color.add[i] = int16_t(((int32_t(local.color.add[i]) * parent.color.mult[i]) >> 8) + parent.color.add[i]);
    }
    result.flags = (local.flags | parent.flags) & (kFlashTransformColor | kFlashTransformMatrix);
    out = result;
}
