/*
 * Builds one shared array of default-constructed matrices on the first call.
 */
#include "render/identity_bone_palette.h"

#include <memory>

const Matrix44* IdentityBonePalette()
{
    static const std::unique_ptr<Matrix44[]> palette(new Matrix44[kIdentityPaletteBones]);
    return palette.get();
}
