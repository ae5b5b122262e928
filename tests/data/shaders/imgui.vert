#version 450
// ImGui's vertices in the debug windows' scene: one four-float stream holding the position
// (x, y in display pixels) and the texture coordinate (u, v), and the colour 16 bytes on,
// which ImGui writes as red, green, blue, alpha bytes and the vertex format reads as a
// Direct3D colour (blue first). The scene's projection maps the display onto clip space.

layout(location = 0) in vec4 inPositionTexCoord;
layout(location = 6) in vec4 inColor;

layout(set = 0, binding = 0) uniform Constants {
    mat4 worldViewProjection;
} constants;

layout(location = 0) out vec4 outColor;
layout(location = 1) out vec2 outTexCoord;

void main()
{
    gl_Position = constants.worldViewProjection * vec4(inPositionTexCoord.xy, 0.0, 1.0);
    outColor = inColor.bgra;
    outTexCoord = inPositionTexCoord.zw;
}
