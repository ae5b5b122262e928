#version 450
// Shows what the hooks wrote: red and blue the self-lit constant's x and y (vertex c250),
// green the first window value (pixel c125, element 33 of the pixel block).

layout(location = 0) flat in vec4 inSelfLit;

layout(set = 0, binding = 10) uniform PixelBlock {
    vec4 c[36];
} pixelBlock;

layout(location = 0) out vec4 outColor;

void main()
{
    outColor = vec4(inSelfLit.x, pixelBlock.c[33].x, inSelfLit.y, 1.0);
}
