#pragma once
// The post effects on the recording fakes: the render module without a device, the render
// core's and the post effects' fake devices recording into one call list, constant maps built,
// a shader table with every post-effect hashcode (on constant map 1, as the "PostFX" rows
// say) and the quad renderer initialised. Targets draw into run-time 2DBs.

#include "render/ka_render.h"
#include "render/postfx/postfx_renderer.h"
#include "render/postfx/postfx_render_hooks.h"
#include "render/render_context.h"
#include "render/render_target.h"
#include "render/shaders/shader_object.h"
#include "render/postfx/postfx_steps.h"
#include "support/fake_postfx_device.h"
#include "support/fake_render_device.h"
#include "support/render_module_fixture.h"
#include "support/shader_table_fixture.h"

#include <deque>
#include <string>
#include <vector>

namespace postfxtest {

inline constexpr uint64_t kPostFXTestShaders[] = {
    0xECF48BB0FC0643C7ull, 0xECF48BB0BC0643C7ull, 0xECF48BB0AC0643C7ull, 0xECF48BB0ED0643C7ull, 0xECF48BB0F00643C7ull};
inline constexpr uint64_t kPostFXTestPixelShaders[] = {
    0x6C6CDC43D32BC9DAull, 0x6C6CDC43932BC9DAull, 0x6C6CDC43832BC9DAull, 0x6C6CDC43F22BC9DAull, 0x6C6CDC43C72BC9DAull,
    0x6C6CDC43CF2BC9DAull, 0x6C6CDC43DA2BC9DAull, 0x6C6CDC43D92BC9DAull, 0x6C6CDC43C92BC9DAull,
    0x6C6CDC43532BC9DAull, 0x6C6CDC43D02BC9DAull, 0x6C6CDC43DF2BC9DAull, 0x6C6CDC43C62BC9DAull,
    0x6C6CDC43C52BC9DAull, 0x6C6CDC43C42BC9DAull, 0x6C6CDC43CA2BC9DAull, 0x6C6CDC43C22BC9DAull,
    0x6C6CDC43C12BC9DAull, 0x6C6CDC43CB2BC9DAull};

// Scene targets and sizes the steps read, set by the tests.
class PostFXTestHooks : public PostFXRenderHooks {
public:
    PostFXTestHooks() { gpPostFXRenderHooks = this; }
    ~PostFXTestHooks() override { gpPostFXRenderHooks = nullptr; }
    RenderTarget* GetSceneColourTarget(uint32_t scene) override { return scene < 76 ? sceneTargets[scene] : nullptr; }
    RenderObjectBase* GetSceneObject(uint32_t scene) override { return scene < 76 ? sceneObjects[scene] : nullptr; }
    uint32_t GetRenderWidth() override { return width; }
    uint32_t GetRenderHeight() override { return height; }
    bool IsFloatScene() override { return floatScene; }
    RenderTarget* GetSceneDown4() override { return sceneDown4; }

    RenderTarget* sceneTargets[76] = {};
    RenderObjectBase* sceneObjects[76] = {};
    uint32_t width = 64;
    uint32_t height = 32;
    bool floatScene = false;
    RenderTarget* sceneDown4 = nullptr;
};

class PostFXFakeRig {
public:
    PostFXFakeRig() : postfx(&core.calls)
    {
        gpRenderContext->BuildConstantMaps();
        for (uint64_t hash : kPostFXTestShaders)
            shaders.AddVertexShader(hash)->constantMap = 1;
        for (uint64_t hash : kPostFXTestPixelShaders)
            shaders.AddPixelShader(hash)->constantMap = 1;
        core.formatCaps[2] = core.formatCaps[19] = core.formatCaps[20] = 0x0F;
        gPostFXRenderer.Init();
    }
    ~PostFXFakeRig()
    {
        for (RenderTarget* target : targets)
            RenderTarget::Destroy(target);
        gPostFXRenderer.Shutdown();
    }
    PostFXFakeRig(const PostFXFakeRig&) = delete;
    PostFXFakeRig& operator=(const PostFXFakeRig&) = delete;

    // A target drawing into a run-time 2DB of its own.
    RenderTarget* MakeTarget(uint32_t width, uint32_t height, uint32_t format = 2)
    {
        RuntimeRender2DB& file = files.emplace_back();
        if (!PostFXCreateTargetBitmap(file, width, height, format, 0, "test"))
            return nullptr;
        RenderTarget* target = RenderTarget::CreateFromRender2DB(&file, RenderTarget::k2DBNoDepth);
        targets.push_back(target);
        return target;
    }
    // The texture names of the SetRenderTarget calls of slot 0, in order.
    std::vector<std::string> BoundTargets() const
    {
        std::vector<std::string> names;
        for (const std::string& call : core.CallsOf("SetRenderTarget "))
            if (call.size() > 2 && call.compare(call.size() - 2, 2, " 0") == 0)
                names.push_back(call.substr(16, call.size() - 18));
        return names;
    }
    std::string NameOf(const RenderTarget* target) const { return core.Name(target->GetTexture()); }

    testsupport::RenderModuleFixture module;
    testsupport::FakeRenderDevice core;
    testsupport::FakePostFXDevice postfx;
    testsupport::ShaderTableFixture shaders{true};
    PostFXTestHooks hooks;

private:
    std::deque<RuntimeRender2DB> files;
    std::vector<RenderTarget*> targets;
};

} // namespace postfxtest
