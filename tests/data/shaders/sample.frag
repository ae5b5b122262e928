#version 450
// A tiny pixel shader for the sample game folder and the renderer's tests: the interpolated
// colour tinted by the pixel stage's constant block.

layout(location = 0) in vec4 inColor;

layout(set = 0, binding = 10) uniform Tint {
    vec4 color;
} tint;

layout(location = 0) out vec4 outColor;

void main()
{
    outColor = inColor * tint.color;
}
