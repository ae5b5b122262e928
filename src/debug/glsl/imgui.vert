#version 450
// ImGui's vertices in the debug windows' scene: one four-float stream holding the position
// (x, y in display pixels) and the texture coordinate (u, v), and the colour 16 bytes on,
// which ImGui writes as red, green, blue, alpha bytes and the vertex format reads as a
// Direct3D colour (blue first). The scene's world-view-projection maps the display onto
// clip space: the render core sends it transposed to vertex registers c8 to c11 (one column
// of the matrix each), which live in the draw's own element of the per-draw block (the
// draw's instance index picks the element, 32 registers each).

layout(location = 0) in vec4 inPositionTexCoord;
layout(location = 6) in vec4 inColor;

layout(set = 0, binding = 1) readonly buffer PerDraw {
    vec4 c[];
} perDraw;

layout(location = 0) out vec4 outColor;
layout(location = 1) out vec2 outTexCoord;

void main()
{
    const uint base = uint(gl_InstanceIndex) * 32u;
    const vec4 position = vec4(inPositionTexCoord.xy, 0.0, 1.0);
    gl_Position = vec4(dot(position, perDraw.c[base]), dot(position, perDraw.c[base + 1u]),
                       dot(position, perDraw.c[base + 2u]), dot(position, perDraw.c[base + 3u]));
    outColor = inColor.bgra;
    outTexCoord = inPositionTexCoord.zw;
}
