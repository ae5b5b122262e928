/*
 * Mirrors the render states and bindings given to the core device and forwards new ones to it. The
 * binding setters compare with the mirror and let the result of CountForward decide whether the
 * device is called, while the state setters forward without comparing. The mirror is updated even
 * when there is no device. The resets at the end differ in reach: some rewrite only the mirror,
 * others also send the cleared bindings to the device.
 */
#include "render/state_cache.h"

#include "render/ka_render.h"
#include "render/render_core_device.h"

#include <cstring>

// The constructor's body reads only a constexpr table, so filling the defaults does not depend on
// the order in which globals are built.
StateCache gStateCache;

namespace {

// The fixed-function defaults of the mirrored states (floats as their bit patterns), with
// three overrides: no depth test until a material asks, Phong shading, and a largest point
// size of 1.
constexpr uint32_t kStateCacheOne = 0x3F800000u;
// Pairs of state number and value, ended by kDefaultsEnd. Each number is used directly as an index
// into renderStates, and kStateCacheOne is the bit pattern of 1.0f.
constexpr StateCache::DefaultState kStateCacheDefaults[] = {
    {7, 0},           {8, 3},           {9, 3},           {14, 1},          {15, 0},          {16, 1},
    {19, 2},          {20, 1},          {22, 3},          {23, 4},          {24, 0},          {25, 8},
    {26, 0},          {27, 0},          {28, 0},          {29, 0},          {34, 0},          {35, 0},
    {36, 0},          {37, kStateCacheOne}, {38, kStateCacheOne}, {48, 0},   {52, 0},          {53, 1},
    {54, 1},          {55, 1},          {56, 8},          {57, 0},          {58, 0xFFFFFFFFu}, {59, 0xFFFFFFFFu},
    {60, 0xFFFFFFFFu}, {128, 0},        {129, 0},         {130, 0},         {131, 0},         {132, 0},
    {133, 0},         {134, 0},         {135, 0},         {136, 1},         {137, 1},         {139, 0},
    {140, 0},         {141, 1},         {142, 1},         {143, 0},         {145, 1},         {146, 2},
    {147, 0},         {148, 0},         {151, 0},         {152, 0},         {154, kStateCacheOne},
    {155, kStateCacheOne}, {156, 0},    {157, 0},         {158, kStateCacheOne}, {159, 0},    {160, 0},
    {161, 1},         {162, 0xFFFFFFFFu}, {163, 0},       {165, 0},         {166, kStateCacheOne}, {167, 0},
    {168, 0xF},       {170, 0},         {171, 1},         {172, 3},         {173, 1},         {174, 0},
    {175, 0},         {176, 0},         {178, kStateCacheOne}, {179, kStateCacheOne}, {180, 0}, {181, 0},
    {182, kStateCacheOne}, {183, 0},    {185, 0},         {186, 1},         {187, 1},         {188, 1},
    {189, 8},         {190, 0xF},       {191, 0xF},       {192, 0xF},       {193, 0xFFFFFFFFu}, {194, 0},
    {195, 0},         {198, 0},         {199, 0},         {200, 0},         {201, 0},         {202, 0},
    {203, 0},         {204, 0},         {205, 0},         {206, 0},         {207, 2},         {208, 1},
    {209, 1},         {StateCache::kDefaultsEnd, 0},
};

// Has the layout SetSampler writes: bytes 0, 1 and 5 from its arguments a, b and d, bytes 3 and 4
// both from c. Byte 2 is 0 here but becomes 2 with the first SetSampler on the slot.
constexpr uint8_t kStateCacheDefaultSampler[8] = {0, 0, 0, 2, 2, 0, 0, 0};

} // namespace

StateCache::StateCache()
{
    StoreDefaults();
}

const StateCache::DefaultState* StateCache::GetDefaults()
{
    return kStateCacheDefaults;
}

// Writes the mirror only; states without an entry in the table keep their value.
void StateCache::StoreDefaults()
{
    for (const DefaultState* d = kStateCacheDefaults; d->state != kDefaultsEnd; ++d)
        renderStates[d->state] = d->value;
}

// ---------------------------------------------------------------------------------------------
// Bindings

void StateCache::ForwardVertexStream(VulkanBuffer* buffer, uint32_t stream, uint32_t offset, uint32_t stride)
{
    // Expects a stream below kNumStreams and compares nothing. The device takes the stride before
    // the offset, the reverse of this method and of StreamBinding, and swapping the two would
    // still compile.
    if (RenderCoreDevice* device = GetCoreDevice())
        device->SetVertexBuffer(buffer, stream, stride, offset);
    streams[stream] = {buffer, offset, stride};
}

void StateCache::SetIndexBuffer(VulkanBuffer* buffer)
{
    // When CountForward returns false, both the device and the mirror are left alone.
    if (!CountForward(buffer != indexBuffer))
        return;
    if (RenderCoreDevice* device = GetCoreDevice())
        device->SetIndexBuffer(buffer);
    indexBuffer = buffer;
}

void StateCache::SetVertexShader(VulkanShader* shader)
{
    // Shaders are compared by address. A new shader at the address of a destroyed one would count
    // as already bound unless the mirror was cleared in between, which is what ForgetShaders is
    // for.
    if (!CountForward(shader != vertexShader))
        return;
    if (RenderCoreDevice* device = GetCoreDevice())
        device->SetVertexShader(shader);
    vertexShader = shader;
}

void StateCache::SetPixelShader(VulkanShader* shader)
{
    if (!CountForward(shader != pixelShader))
        return;
    if (RenderCoreDevice* device = GetCoreDevice())
        device->SetPixelShader(shader);
    pixelShader = shader;
}

void StateCache::BindTexture(Bitmap* bitmap, uint32_t slot)
{
    // The range test comes first, so textures is not read out of bounds and a bad slot does not
    // reach CountForward.
    if (slot >= kNumTextureSlots || !CountForward(textures[slot] != bitmap))
        return;
    if (RenderCoreDevice* device = GetCoreDevice())
        device->BindTexture(bitmap, slot);
    textures[slot] = bitmap;
}

void StateCache::SetVertexLayout(VertexLayout* layout)
{
    // A null layout is recorded but not sent, so the device keeps its last one. Setting A, null
    // and A again therefore presents A as a change both times.
    if (CountForward(layout != vertexLayout && layout)) {
        if (RenderCoreDevice* device = GetCoreDevice())
            device->SetVertexLayout(layout);
    }
    vertexLayout = layout;
}

void StateCache::SetColorWriteMask(bool red, bool green, bool blue, bool alpha)
{
    // One bit per channel: red and alpha alone give 1 | 8 = 9.
    const uint8_t mask = uint8_t((red ? 1 : 0) | (green ? 2 : 0) | (blue ? 4 : 0) | (alpha ? 8 : 0));
    if (!CountForward((flags & 0x0F) != mask))
        return;
    if (RenderCoreDevice* device = GetCoreDevice())
        device->SetColorWriteMask(red, green, blue, alpha);
    // Only the low four bits belong to the mask; the upper four are preserved, so flags 0xA3 with
    // mask 9 become 0xA9.
    flags = uint8_t((flags & ~0x0F) | mask);
}

// ---------------------------------------------------------------------------------------------
// States

void StateCache::SetBlendEnable(bool on)
{
    // As in the other state setters, the value is sent even when the mirror already holds it.
    if (RenderCoreDevice* device = GetCoreDevice())
        device->SetAlphaBlendEnable(on);
    renderStates[kRsBlendEnable] = on;
}

void StateCache::SetAlphaRef(uint32_t value)
{
    if (RenderCoreDevice* device = GetCoreDevice())
        device->SetAlphaRef(value);
    renderStates[kRsAlphaRef] = value;
}

void StateCache::SetAlphaTestEnable(bool on)
{
    if (RenderCoreDevice* device = GetCoreDevice())
        device->SetAlphaTestEnable(on);
    renderStates[kRsAlphaTest] = on;
}

void StateCache::SetAlphaFunc(uint32_t func)
{
    if (RenderCoreDevice* device = GetCoreDevice())
        device->SetAlphaFunc(func);
    renderStates[kRsAlphaFunc] = func;
}

void StateCache::SetBlend(uint32_t source, uint32_t destination, uint32_t operation)
{
    if (RenderCoreDevice* device = GetCoreDevice()) {
        device->SetSrcBlend(source);
        device->SetDestBlend(destination);
        device->SetBlendOp(operation);
    }
    renderStates[kRsSrcBlend] = source;
    renderStates[kRsDestBlend] = destination;
    renderStates[kRsBlendOp] = operation;
}

// The arguments come as pass, depth fail, fail, function, while the device calls start with fail.
// All four have the same type, so a mix-up would not be caught by the compiler.
void StateCache::SetBackStencil(uint32_t pass, uint32_t depthFail, uint32_t fail, uint32_t func)
{
    if (RenderCoreDevice* device = GetCoreDevice()) {
        device->SetBackStencilFail(fail);
        device->SetBackStencilZFail(depthFail);
        device->SetBackStencilPass(pass);
        device->SetBackStencilFunc(func);
    }
    renderStates[kRsBackStencilFail] = fail;
    renderStates[kRsBackStencilDepthFail] = depthFail;
    renderStates[kRsBackStencilPass] = pass;
    renderStates[kRsBackStencilFunc] = func;
}

void StateCache::SetClipPlaneEnable(uint32_t mask)
{
    if (RenderCoreDevice* device = GetCoreDevice())
        device->SetClipPlaneEnable(mask);
    renderStates[kRsClipPlaneEnable] = mask;
}

void StateCache::SetCullMode(uint32_t mode)
{
    if (RenderCoreDevice* device = GetCoreDevice())
        device->SetCullMode(mode);
    renderStates[kRsCullMode] = mode;
}

void StateCache::SetDepthFunc(uint32_t func)
{
    if (RenderCoreDevice* device = GetCoreDevice())
        device->SetDepthFunc(func);
    renderStates[kRsDepthFunc] = func;
}

void StateCache::SetDepthTestEnable(bool on)
{
    if (RenderCoreDevice* device = GetCoreDevice())
        device->SetDepthTestEnable(on);
    renderStates[kRsDepthTest] = on;
}

void StateCache::SetDepthWriteEnable(bool on)
{
    if (RenderCoreDevice* device = GetCoreDevice())
        device->SetDepthWriteEnable(on);
    renderStates[kRsDepthWrite] = on;
}

void StateCache::SetFillMode(uint32_t mode)
{
    if (RenderCoreDevice* device = GetCoreDevice())
        device->SetFillMode(mode);
    renderStates[kRsFillMode] = mode;
}

void StateCache::SetStencilEnable(bool on)
{
    if (RenderCoreDevice* device = GetCoreDevice())
        device->SetStencilEnable(on);
    renderStates[kRsStencilEnable] = on;
}

// Takes its arguments in the same order as SetBackStencil, but fills the separate set of states
// without Back in their names.
void StateCache::SetStencilOps(uint32_t pass, uint32_t depthFail, uint32_t fail, uint32_t func)
{
    if (RenderCoreDevice* device = GetCoreDevice()) {
        device->SetStencilFail(fail);
        device->SetStencilZFail(depthFail);
        device->SetStencilPass(pass);
        device->SetStencilFunc(func);
    }
    renderStates[kRsStencilFail] = fail;
    renderStates[kRsStencilDepthFail] = depthFail;
    renderStates[kRsStencilPass] = pass;
    renderStates[kRsStencilFunc] = func;
}

void StateCache::SetStencilValues(uint32_t reference, uint32_t mask, uint32_t writeMask)
{
    if (RenderCoreDevice* device = GetCoreDevice()) {
        device->SetStencilRef(reference);
        device->SetStencilMask(mask);
        device->SetStencilWriteMask(writeMask);
    }
    renderStates[kRsStencilRef] = reference;
    renderStates[kRsStencilMask] = mask;
    renderStates[kRsStencilWriteMask] = writeMask;
}

void StateCache::SetStreamFrequency(uint32_t stream, uint32_t value)
{
    // Frequencies have an array of their own beside renderStates; a stream outside it is ignored.
    if (stream >= kNumStreams)
        return;
    if (RenderCoreDevice* device = GetCoreDevice())
        device->SetStreamSourceFrequency(stream, value);
    frequencies[stream] = value;
}

void StateCache::SetTwoSidedStencil(bool on)
{
    if (RenderCoreDevice* device = GetCoreDevice())
        device->SetTwoSidedStencil(on);
    renderStates[kRsTwoSidedStencil] = on;
}

// Changes parts of a slot's key and sends the whole key; an argument of 0xFF keeps the stored
// byte. From the default key {0, 0, 0, 2, 2, 0, 0, 0}, the arguments 1, 0xFF, 3, 0xFF give {1, 0,
// 2, 3, 3, 0, 0, 0}.
void StateCache::SetSampler(uint32_t slot, uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    if (slot >= kNumSamplers)
        return;
    uint8_t* key = samplerKeys[slot];
    if (a != 0xFF)
        key[0] = a;
    if (b != 0xFF)
        key[1] = b;
    // Written on every call, whatever the arguments.
    key[2] = 2;
    if (c != 0xFF)
        key[3] = key[4] = c;
    if (d != 0xFF)
        key[5] = d;
    if (RenderCoreDevice* device = GetCoreDevice())
        device->SetSampler(key, slot);
}

// ---------------------------------------------------------------------------------------------
// Resets

void StateCache::ResetStates()
{
    // Filling with 0xFF first leaves 0xFFFFFFFF in each state that has no default, so no earlier
    // value survives. The device is not told.
    std::memset(renderStates, 0xFF, sizeof(renderStates));
    StoreDefaults();
}

// Expects a slot below kNumSamplers, as the loops in ApplyDefaults and ResetSamplers ensure;
// unlike SetSampler it replaces the whole key.
void StateCache::SetDefaultSampler(uint32_t slot)
{
    std::memcpy(samplerKeys[slot], kStateCacheDefaultSampler, 8);
    if (RenderCoreDevice* device = GetCoreDevice())
        device->SetSampler(samplerKeys[slot], slot);
}

// Render states are restored in the mirror only, while streams, index buffer, samplers, textures
// and shaders are also reset on the device. The vertex layout and the colour write mask are not
// touched.
bool StateCache::ApplyDefaults()
{
    StoreDefaults();
    RenderCoreDevice* device = GetCoreDevice();
    for (uint32_t stream = 0; stream < kNumStreams; ++stream) {
        streams[stream] = StreamBinding();
        if (device) {
            device->SetVertexBuffer(nullptr, stream, 0, 0);
            device->SetStreamSourceFrequency(stream, 1);
        }
        frequencies[stream] = 1;
    }
    if (device)
        device->SetIndexBuffer(nullptr);
    indexBuffer = nullptr;
    for (uint32_t slot = 0; slot < kNumSamplers; ++slot)
        SetDefaultSampler(slot);
    UnbindTextures();
    UnbindShaders();
    // Starts at 1, so the target in slot 0 is not cleared here.
    for (uint32_t slot = 1; slot < kaRender::kNumTargetSlots; ++slot)
        gKaRender.SetRenderTarget(nullptr, slot, false);
    return true;
}

// Unlike ResetStates, this does not fill the array first, so states without a default keep the
// value last set.
void StateCache::ReloadDefaults()
{
    StoreDefaults();
}

void StateCache::ResetSamplers()
{
    for (uint32_t slot = 0; slot < kNumSamplers; ++slot)
        SetDefaultSampler(slot);
}

// Goes past the comparison in BindTexture, so the device is told to unbind each slot even where
// the mirror already holds null.
void StateCache::UnbindTextures()
{
    RenderCoreDevice* device = GetCoreDevice();
    for (uint32_t slot = 0; slot < kNumTextureSlots; ++slot) {
        if (device)
            device->BindTexture(nullptr, slot);
        textures[slot] = nullptr;
    }
}

void StateCache::UnbindShaders()
{
    if (RenderCoreDevice* device = GetCoreDevice()) {
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);
    }
    // Runs with or without a device, so the mirror ends up null in both cases.
    ForgetShaders();
}

// Clears the mirror without a device call. The next shader that is not null then differs from it
// and is offered for forwarding, even if the device still has it bound.
void StateCache::ForgetShaders()
{
    vertexShader = nullptr;
    pixelShader = nullptr;
}

void StateCache::ForgetTextures()
{
    // The loop variable is a reference to the pointer; a plain copy would leave the array
    // unchanged.
    for (Bitmap*& texture : textures)
        texture = nullptr;
}

// Removes a buffer from the mirror without a device call, so that a later buffer at the same
// address is not mistaken for it.
void StateCache::ForgetBuffer(const VulkanBuffer* buffer)
{
    // Null would match each unbound stream and wipe its stored offset and stride.
    if (!buffer)
        return;
    // The loop does not stop at the first match, because one buffer can feed several streams.
    for (StreamBinding& binding : streams)
        if (binding.buffer == buffer)
            binding = StreamBinding();
    if (indexBuffer == buffer)
        indexBuffer = nullptr;
}

// Unlike the other Forget methods, this one also unbinds the vertex buffers on the device; the
// index buffer is left as it is.
void StateCache::ForgetStreams()
{
    RenderCoreDevice* device = GetCoreDevice();
    for (uint32_t stream = 0; stream < kNumStreams; ++stream) {
        streams[stream] = StreamBinding();
        if (device)
            device->SetVertexBuffer(nullptr, stream, 0, 0);
        frequencies[stream] = 1;
    }
}
