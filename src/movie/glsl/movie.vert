#version 450
// The movie screen's vertex shader: the 2D quad spans the 2D screen
// (0 to 1, y down), which it maps onto the whole target itself (the device flips y), with its
// texture coordinate.

layout(location = 0) in vec3 inPosition;
layout(location = 8) in vec2 inTexCoord;

layout(location = 0) out vec2 outTexCoord;

void main()
{
    gl_Position = vec4(2.0 * inPosition.x - 1.0, 1.0 - 2.0 * inPosition.y, 0.0, 1.0);
    outTexCoord = inTexCoord;
}
