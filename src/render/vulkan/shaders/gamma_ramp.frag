#version 450
#extension GL_EXT_samplerless_texture_functions : require
// The present pass: the backbuffer through the gamma ramp, with the HDR encodings and the
// HDR test pattern. render/vulkan/gamma_ramp_pass.cpp holds a CPU mirror of this shader;
// keep both in step.

layout(set = 0, binding = 0) uniform texture2D uBackbuffer;
layout(set = 0, binding = 1) uniform GammaRampBuffer {
    vec4 uGammaRamp[256];
};
layout(push_constant) uniform OutputConstants {
    uint uOutputTransfer;
    uint uApplyRamp;
    float uOutputScale;
    uint uTestPattern;
    float uOutputPeak;
    float uHighlightStrength;
};

layout(location = 0) out vec4 oColor;

float RampChannel(float c, int channel)
{
    float excess = max(c - 1.0, 0.0);
    float position = clamp(c, 0.0, 1.0) * 255.0;
    int index = min(int(position), 254);
    float weight = position - float(index);
    return mix(uGammaRamp[index][channel], uGammaRamp[index + 1][channel], weight) + excess;
}

vec3 ApplyGammaRamp(vec3 c)
{
    return vec3(RampChannel(c.r, 0), RampChannel(c.g, 1), RampChannel(c.b, 2));
}

float RollOffChannel(float x)
{
    float range = uOutputPeak - 1.0;
    float excess = max(x - 1.0, 0.0) * uHighlightStrength;
    float rolled = range > 0.0 ? 1.0 + range * (1.0 - exp(-excess / range)) : 1.0;
    return x < 1.0 ? x : rolled;
}

vec3 RollOffHighlights(vec3 x)
{
    return vec3(RollOffChannel(x.r), RollOffChannel(x.g), RollOffChannel(x.b));
}

vec3 EncodePQ(vec3 v)
{
    const float m1 = 0.1593017578125;
    const float m2 = 78.84375;
    const float c1 = 0.8359375;
    const float c2 = 18.8515625;
    const float c3 = 18.6875;
    vec3 y = pow(clamp(v, 0.0, 1.0), vec3(m1));
    return pow((c1 + c2 * y) / (1.0 + c3 * y), vec3(m2));
}

bool GetTestPatternColor(vec2 fragment, float width, out vec3 colour)
{
    vec2 p = fragment - vec2(width - 528.0, 24.0);
    colour = vec3(0.0);
    if (p.x < 0.0 || p.y < 0.0 || p.x >= 504.0 || p.y >= 216.0)
        return false;
    int row = int(p.y / 72.0);
    if (row < 2) {
        int cell = int(p.x / 72.0);
        if (mod(p.x, 72.0) >= 64.0 || mod(p.y, 72.0) >= 64.0)
            return false;
        const float greys[7] = float[7](0.0, 0.18, 0.5, 1.0, 2.0, 4.0, 8.0);
        const vec3 colours[7] = vec3[7](vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), vec3(4, 0, 0), vec3(0, 4, 0),
                                        vec3(0, 0, 4), vec3(4, 4, 0));
        colour = row == 0 ? vec3(greys[cell]) : colours[cell];
        return true;
    }
    if (p.y - 144.0 >= 64.0)
        return false;
    colour = vec3(exp2(p.x / 72.0 - 3.0));
    return true;
}

void main()
{
    vec4 color = texelFetch(uBackbuffer, ivec2(gl_FragCoord.xy), 0);
    vec3 rgb = uApplyRamp != 0u ? ApplyGammaRamp(color.rgb) : color.rgb;
    vec3 patchColour = vec3(0.0);
    bool onPatch = uTestPattern != 0u &&
                   GetTestPatternColor(floor(gl_FragCoord.xy), float(textureSize(uBackbuffer, 0).x), patchColour);
    if (onPatch && uOutputTransfer == 0u)
        rgb = pow(clamp(patchColour, 0.0, 1.0), vec3(0.454545));
    if (uOutputTransfer != 0u) {
        vec3 linear = onPatch ? patchColour : pow(max(rgb, vec3(0.0)), vec3(2.2));
        linear = RollOffHighlights(linear);
        if (uOutputTransfer == 1u) {
            const mat3 toBt2020 = transpose(mat3(0.627404, 0.329282, 0.0433136,
                                                 0.069097, 0.91954, 0.0113612,
                                                 0.0163916, 0.0880132, 0.895595));
            rgb = EncodePQ(toBt2020 * linear * uOutputScale);
        } else {
            rgb = linear * uOutputScale;
        }
    }
    oColor = vec4(rgb, color.a);
}
