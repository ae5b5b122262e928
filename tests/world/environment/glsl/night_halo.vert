#version 450
// The lamp halos of the night device check: the quad's corners sit at the halo's centre and
// carry their offset in the vector channel; the stand-in spreads them 4 units apart in the
// billboard's plane and places them through the draw's world-view-projection (vertex
// registers c8 to c11, transposed, in the draw's element of the per-draw block).

layout(location = 0) in vec3 inPosition;
layout(location = 3) in vec3 inCorner;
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
    const vec4 position = vec4(inPosition + vec3(inCorner.xy * 4.0, 0.0), 1.0);
    gl_Position = vec4(dot(position, perDraw.c[base]), dot(position, perDraw.c[base + 1u]),
                       dot(position, perDraw.c[base + 2u]), dot(position, perDraw.c[base + 3u]));
    outColor = inColor;
    outTexCoord = inTexCoord;
}
