#version 450
// The grass blades of the night device check: the four vertices of a blade stand at its foot
// in the cell; red and green of the colour mark the corner, the texture coordinate holds the
// band and the ground height (-90000 hides the blade). The stand-in lays each blade down as
// a 2 x 2 patch on the ground and places it through the draw's world-view-projection.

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
    const vec2 corner = vec2(inColor.r, inColor.g) - vec2(0.5);
    const vec4 position = vec4(inPosition.x + corner.x * 2.0, inTexCoord.y + inPosition.y,
                               inPosition.z + corner.y * 2.0, 1.0);
    gl_Position = vec4(dot(position, perDraw.c[base]), dot(position, perDraw.c[base + 1u]),
                       dot(position, perDraw.c[base + 2u]), dot(position, perDraw.c[base + 3u]));
    outColor = inColor;
    outTexCoord = inTexCoord;
}
