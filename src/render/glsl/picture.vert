#version 450
// The picture holder's material (photos, bookmarks, the pages of the demo screens and the
// other pictures drawn over a movie's placeholder): the position of the movie's draw list
// through the scene's world-view-projection, as the movies' own vertex shader takes it
// (vertex registers c8 to c11 transposed, in the draw's element of the per-draw block), the
// vertex colour and the first texture coordinate handed on.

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
    outColor = inColor;
    outTexCoord = inTexCoord;
}
