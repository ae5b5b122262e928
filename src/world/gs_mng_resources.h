#pragma once
// The shared world resources: render files, targets, fonts and texture pages that several
// managers and services use for the whole run. Each set is held by a holder loaded once when
// the service installs and unloaded at its release; the managers reach the holders through
// gpMngResources.

#include "core/vec4.h"
#include "filesystem/bank.h"
#include "game_system.h"
#include "render/file_collection_2d.h"
#include "render/file_collection_3d.h"
#include "render/font_glyph.h"
#include "render/render_settings.h"
#include "world/ocean_resource_user.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class BankBootSource;
class BankFileSource;
class HierarchyNode;
class MngEnvMap;
class PostFXNodeBlurOcean;
class PostFXNodeTexSample;
class Render2DB;
class Render2DM;
class Render3DD;
class Render3DG;
class RenderInstance;
class RenderTarget;
class RenderTargetTexture;
class UvAnimation;
struct Material;

// Where the holders read their files: the banks' file and boot sources, the boot-first order
// and the data folder in front of every path. The service fills it from the file services
// when it installs, unless a caller set one before.
struct ResourceFileSource {
    BankFileSource* files = nullptr;
    BankBootSource* boot = nullptr;
    bool bootFirst = true;
    std::string root;
};

class MngResources {
public:
    MngResources() = default;
    MngResources(const MngResources&) = delete;
    MngResources& operator=(const MngResources&) = delete;
    virtual ~MngResources() = default;
    virtual bool Load() = 0;
    virtual void Unload() = 0;
    // Unloads when loaded, then loads again; the loaded flag is the result.
    bool Reload();
    bool IsLoaded() const { return loaded; }

    bool loaded = false;

protected:
    static const ResourceFileSource& Source();
    // Loads a bank at the data folder; whether it parsed.
    static bool LoadBank(Bank& bank, const char* path);
};

// A list of bitmaps bound in place in a bank.
using BitmapFiles = std::vector<std::unique_ptr<Render2DB>>;

class TireSkidResources : public MngResources {
public:
    TireSkidResources();
    ~TireSkidResources() override;
    bool Load() override;
    void Unload() override;

    Bank bank;
    FileCollection2D collection;
    BitmapFiles bitmaps;
    std::unique_ptr<Render2DM> material;
};

class TallGrassResources : public MngResources {
public:
    TallGrassResources();
    ~TallGrassResources() override;
    bool Load() override;
    void Unload() override;

    FileCollection2D collection;
    std::unique_ptr<Render2DB> grass, bush;
    void* grassBlock = nullptr;
    void* bushBlock = nullptr;
    bool ownsGrass = false, ownsBush = false;
};

class SkyDomeResources : public MngResources {
public:
    struct Set {
        Bank bank;
        BitmapFiles bitmaps;
        std::unique_ptr<Render2DM> material;
        std::unique_ptr<Render3DG> geometry;
        std::unique_ptr<Render3DD> scene;
    };
    SkyDomeResources();
    ~SkyDomeResources() override;
    bool Load() override;
    void Unload() override;
    bool LoadClouds();
    bool LoadDome();

    FileCollection3D collection3D;
    FileCollection2D collection;
    Set clouds, dome;

private:
    bool LoadSet(Set& set, const char* path, size_t maxBitmaps);
    void UnloadSet(Set& set);
};


class WaterResources : public MngResources, public RenderConfigurationChangeListener {
public:
    static constexpr uint64_t kDetailHashcode = 0x00004C4941544544ull; // "DETAIL"
    static constexpr uint64_t kSecondOceanHashcode = 0x414C50414D569390ull;

    WaterResources();
    ~WaterResources() override;
    bool Load() override;
    void Unload() override;
    bool OnRenderConfigurationChange(int32_t eventCode) override;
    bool CreateReflectionTargets();
    void DestroyReflectionTargets();
    void AddOcean(OceanResourceUser* ocean);
    void RemoveOcean(OceanResourceUser* ocean);

    Bank oceanBank;
    BitmapFiles oceanBitmaps;
    Render2DB* detailBitmap = nullptr;
    Render2DB* secondOceanBitmap = nullptr;
    std::unique_ptr<RenderTargetTexture> reflection;
    std::unique_ptr<RenderTargetTexture> blur[2];
    RenderTarget* blurTargets[2] = {};
    std::unique_ptr<PostFXNodeTexSample> sampleNode;
    std::unique_ptr<PostFXNodeBlurOcean> blurNode;
    Bank riverBank;
    BitmapFiles riverBitmaps;
    std::vector<std::unique_ptr<UvAnimation>> riverAnimations;
    std::unique_ptr<Render2DM> riverFile;
    Material* riverMaterial = nullptr; // the copy in riverBlock
    void* riverBlock = nullptr;
    std::vector<OceanResourceUser*> oceans;

private:
    bool registered = false;
};

class SunResources : public MngResources {
public:
    SunResources();
    ~SunResources() override;
    bool Load() override;
    void Unload() override;

    Bank bank;
    BitmapFiles bitmaps;
};

// One of the two globe instances of the GPS map: its node, its render instance, and the tint
// and position the GPS look gives it (written into the instance by Apply).
struct EarthInstance {
    HierarchyNode* root = nullptr;
    RenderInstance* instance = nullptr;
    uint8_t alpha = 255;
    uint8_t colour[3] = {255, 255, 255};
    Vec4 vector;
    void Apply();
};

class EarthResources : public MngResources {
public:
    EarthResources();
    ~EarthResources() override;
    bool Load() override;
    void Unload() override;

    Bank bank;
    FileCollection2D collection;
    FileCollection3D collection3D;
    BitmapFiles bitmaps;
    std::unique_ptr<Render2DM> material;
    std::unique_ptr<Render3DG> geometry;
    std::unique_ptr<Render3DD> scene;
    // [0] "HAWAII", the instantiated hierarchy; [1] its node "EARTH".
    EarthInstance earth[2];
};

class TerrainResources : public MngResources {
public:
    static constexpr uint32_t kCopies = 11;
    static constexpr uint64_t kHashcode = 0x30C13B48948A3573ull;

    TerrainResources() = default;
    ~TerrainResources() override;
    bool Load() override;
    void Unload() override;
    // The lowest free copy, or null (not loaded, or all in use).
    Material* Acquire();
    void Release(Material* material);

    uint8_t* block = nullptr;
    uint32_t copySize = 0;
    uint32_t inUse = 0;
    Material* copies[kCopies] = {};
};

class HUDMapResources : public MngResources {
public:
    static constexpr uint64_t kHashcode = 0x230588678A67836Dull;
    static constexpr uint32_t kScene = 23;

    HUDMapResources();
    ~HUDMapResources() override;
    bool Load() override;
    void Unload() override;

    void* materialBlock = nullptr;
    std::unique_ptr<Render2DM> material;
    void* bitmapBlock = nullptr;
    std::unique_ptr<Render2DB> bitmap;
    RenderTarget* target = nullptr;
};

struct FontDescriptor {
    char name[65] = {};
    std::vector<FontGlyph> glyphs;
    Material* material = nullptr;
    uint32_t glyphCount = 0;
};

class FontResources : public MngResources {
public:
    static constexpr const char* kDefaultEntry = "krv_pc.fnt";

    FontResources();
    ~FontResources() override;
    bool Load() override;
    void Unload() override;
    // The descriptor of that name (any case) becomes current; else the default one.
    void SelectFont(const char* name);
    // Reads one descriptor stream; false leaves the descriptor empty.
    static bool ReadDescriptor(const uint8_t* data, uint32_t size, const Render2DM* page, FontDescriptor& out);

    // The current font, as the label renderer reads it.
    Material* material = nullptr;
    uint32_t glyphCount = 0;
    const FontGlyph* glyphs = nullptr;
    Render2DM* file = nullptr; // the page material file

    Bank bank;
    FileCollection2D collection; // the flash service's collection stands in here
    std::unique_ptr<Render2DM> page;
    BitmapFiles bitmaps;
    std::vector<FontDescriptor> descriptors;
    int32_t defaultFont = -1;
    int32_t currentFont = -1;

private:
    void MakeCurrent(int32_t index);
};

// A texture page of the front end: the holder is its bank, whose content binds the page.
class PageResources : public MngResources, public Bank {
public:
    explicit PageResources(const char* pagePath, bool loads);
    // The holder's flag; Bank::IsLoaded tells whether its bank parsed.
    using MngResources::IsLoaded;
    ~PageResources() override;
    bool Load() override;
    void Unload() override;
    void loadContent() override;
    // The page material of that name, none while not loaded.
    Material* FindMaterial(const char* name) const;

    FileCollection2D collection;
    BitmapFiles bitmaps;
    std::unique_ptr<Render2DM> page;

private:
    const char* path;
    bool loads;
};

class LogoResources : public PageResources {
public:
    LogoResources() : PageResources("FrontEnd/AllRes/LogoTexturePage.bnk", true) {}
};

// The flag page is not loaded: no part of the game shows it.
class FlagResources : public PageResources {
public:
    FlagResources() : PageResources("FrontEnd/AllRes/FlagPage.bnk", false) {}
};

class ShadowResources : public MngResources {
public:
    static constexpr uint32_t kSize = 900;

    ShadowResources();
    ~ShadowResources() override;
    bool Load() override;
    void Unload() override;

    // Shows targets made elsewhere (the render tools and tests) as the two maps.
    void Use(RenderTarget* exteriorTarget, uint32_t w, uint32_t h, RenderTarget* cockpitTarget, uint32_t cw, uint32_t ch)
    {
        exteriorMap = exteriorTarget;
        exteriorWidth = w;
        exteriorHeight = h;
        cockpitMap = cockpitTarget;
        cockpitWidth = cw;
        cockpitHeight = ch;
    }

    std::unique_ptr<RenderTargetTexture> exterior, cockpit;
    RenderTarget* exteriorMap = nullptr; // "SHADOW"
    uint32_t exteriorWidth = 0, exteriorHeight = 0;
    RenderTarget* cockpitMap = nullptr; // "COCKPIT SHADOW"
    uint32_t cockpitWidth = 0, cockpitHeight = 0;
};

class CubemapResources : public MngResources, public RenderConfigurationChangeListener {
public:
    CubemapResources();
    ~CubemapResources() override;
    bool Load() override;
    void Unload() override;
    bool OnRenderConfigurationChange(int32_t eventCode) override;

    void AddManager(MngEnvMap* manager)
    {
        if (std::find(managers.begin(), managers.end(), manager) == managers.end())
            managers.push_back(manager);
    }
    void RemoveManager(MngEnvMap* manager) { managers.erase(std::remove(managers.begin(), managers.end(), manager), managers.end()); }

    std::unique_ptr<RenderTargetTexture> capture, mini, env;
    Render2DB* captureCubeMap = nullptr; // "CUBEMAP"
    RenderTarget* captureTarget = nullptr;
    Render2DB* staticCubeMap = nullptr; // "CUBEMAPB"
    RenderTarget* miniTarget = nullptr;
    Render2DB* sphereMap = nullptr;       // "ENV"
    Render2DB* sphereParameter = nullptr; // the sphere parameter texture
    std::vector<MngEnvMap*> managers;
};

// Whether the render service's HDR switch changed since its previous configuration.
bool RenderHdrSwitchChanged();
bool RenderHdrSwitchOn();

class GSMngResources : public GameSystem {
public:
    GSMngResources();
    ~GSMngResources() override;

    const char* GetName() const override { return "Service : MngResources"; }
    bool Init(EngineInstance* engineInstance) override;
    void Release() override;
    void DrawDebug(float) override { debugPanel = false; }

    // The file source of the next install (tests; the service uses the file services).
    static void SetFileSource(const ResourceFileSource& source);
    static const ResourceFileSource& GetFileSource();

    TireSkidResources tireSkid;
    TallGrassResources tallGrass;
    SkyDomeResources skyDome;
    WaterResources water;
    SunResources sun;
    EarthResources earth;
    HUDMapResources hudMap;
    FontResources font;
    LogoResources logo;
    FlagResources flag;
    ShadowResources shadow;
    CubemapResources cubemap;
    TerrainResources terrain;
};

inline GSMngResources* gpMngResources = nullptr;
