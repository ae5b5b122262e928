/*
 * Points a shader at its module bytes without copying them.
 */
#include "render/shaders/shader_object.h"

bool Shader::Init(const uint8_t* moduleCode, uint64_t size)
{
    code = moduleCode;
    codeSize = size;
    return true;
}
