#version 450
// The default material's vertex shader: every material whose own permutation the shader
// table does not hold draws with it. The position goes through the world-view-projection,
// which the render core sends transposed to vertex registers c8 to c11 (one column each) in
// the draw's own element of the per-draw block (32 registers each, picked by the instance
// index); the first vertex colour and the first texture coordinate are handed on. A vertex
// layout without one of them still draws: the device names the inputs the layout lacks in
// specialisation constant 14 (bit n for location n), and white or the texture's centre
// stands in for them.

layout(constant_id = 14) const uint absentInputs = 0u;

layout(location = 0) in vec3 inPosition;
layout(location = 6) in vec4 inColor;
layout(location = 8) in vec2 inTexCoord;

layout(set = 0, binding = 1) readonly buffer PerDraw {
    vec4 c[];
} perDraw;

layout(location = 0) out vec4 outColor;
layout(location = 1) out vec2 outTexCoord;

void main()
{
    const uint base = uint(gl_InstanceIndex) * 32u;
    const vec4 position = vec4(inPosition, 1.0);
    gl_Position = vec4(dot(position, perDraw.c[base]), dot(position, perDraw.c[base + 1u]),
                       dot(position, perDraw.c[base + 2u]), dot(position, perDraw.c[base + 3u]));
    outColor = (absentInputs & (1u << 6)) != 0u ? vec4(1.0) : inColor;
    outTexCoord = (absentInputs & (1u << 8)) != 0u ? vec2(0.5) : inTexCoord;
}
