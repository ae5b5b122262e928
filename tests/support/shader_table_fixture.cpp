/*
 * Points the render context's shader hash table at nodes the fixture owns, enters shader objects
 * under the hashcodes asked for, and detaches the table again at the end. The render context must
 * exist for the fixture's whole life.
 */
#include "support/shader_table_fixture.h"

#include "render/render_context.h"
#include "render/shader_fallback_reports.h"

namespace testsupport {

// One array serves both buckets and links: 97 + 256 = 353 nodes by default.
ShaderTableFixture::ShaderTableFixture(bool fallbacks, uint32_t buckets, uint32_t links) : nodes(buckets + links)
{
    gpRenderContext->GetShaderHashTable().Init(nodes.data(), buckets, links);
    ForgetReportedShaderFallbacks(); // a table of its own: its missing pairs are told anew
    if (fallbacks) {
        AddVertexShader(kNoLayerVertexShader);
        AddPixelShader(kNoLayerPixelShader);
        AddVertexShader(kOpaqueFallbackVertexShader);
        AddPixelShader(kOpaqueFallbackPixelShader);
    }
}

ShaderTableFixture::~ShaderTableFixture()
{
    gpRenderContext->GetShaderHashTable().Init(nullptr, 0, 0);
}

VertexShader* ShaderTableFixture::AddVertexShader(uint64_t hashcode)
{
    // A deque leaves its elements in place as it grows, so pointers already handed out stay valid.
    VertexShader& shader = vertexShaders.emplace_back();
    shader.hashcode = hashcode;
    gpRenderContext->GetShaderHashTable().Insert(hashcode, &shader);
    return &shader;
}

PixelShader* ShaderTableFixture::AddPixelShader(uint64_t hashcode)
{
    PixelShader& shader = pixelShaders.emplace_back();
    shader.hashcode = hashcode;
    gpRenderContext->GetShaderHashTable().Insert(hashcode, &shader);
    return &shader;
}

} // namespace testsupport
