#version 450
// The ocean surface and the sea of the device check, seen by a camera 10 above the origin
// looking level along -z with a field of view of 90 degrees: the perspective written out.

layout(location = 0) in vec3 inPosition;

void main()
{
    const float d = max(-inPosition.z, 0.01);
    gl_Position = vec4(inPosition.x, inPosition.y - 10.0, 0.5 * d, d);
}
