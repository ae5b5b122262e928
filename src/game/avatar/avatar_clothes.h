#pragma once
// The render objects of a human figure and the pool of nine figures that can be shown at
// once. A render object (body, low-detail impostor, clothe or seat belt) copies one part's
// material and scene images out of an avatar bank into its own memory, binds them and, when
// shown, instantiates the part's hierarchy from its figure's file collection. A pooled entry
// bundles the render objects of one figure; the pool's per-frame step loads what was
// requested and puts new parts on display only once nothing requested is still loading, so a
// figure never shows half of its new clothes. Everything runs on the main thread.

#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/render_3dd.h"
#include "render/render_3dg.h"
#include "render/render_settings.h"
#include "render/scene_renderer.h"
#include "render/setup_node.h"

#include <cstddef>
#include <cstdint>

class AvatarBnk;
class AvatarBnkCache;
class AvatarClothePart;
class AvatarDBEntry;
class AvatarEyePart;
class AvatarImpostor;
class AvatarSkinPart;
class AvatarStylePart;
class FileCollection3D;
class HierarchyNode;
class RenderScene;
class RenderTarget;
struct AvatarConfiguration;
struct Material;
struct Matrix44;

// What the render objects need of the avatar service: its banks, its low-detail poses and
// the render scenes the impostors are captured in. The service fills it at install.
struct AvatarRenderHooks {
    AvatarBnk* commonBodies = nullptr;
    AvatarBnk* commonClothes = nullptr;
    AvatarBnkCache* cache = nullptr;
    // The low-detail pose by gender (0 man, 1 woman), 256 bone matrices each; null: none.
    const Matrix44* lodPose[2] = {};
    // The render scene of a row; null: the render service's.
    RenderScene* (*scene)(uint32_t row) = nullptr;
    // The name keys of the body materials shown and hidden by the clothes worn.
    uint64_t arms = 0, eyes = 0, feet = 0, hands = 0, head = 0, legs = 0, sexe = 0, teeth = 0, torso = 0,
             hideable = 0;
};
AvatarRenderHooks& GetAvatarRenderHooks();

// Shader keys of the avatar materials.
inline constexpr uint64_t kAvatarSkinShader = 0xD5013ED0DB79BABAull;
inline constexpr uint64_t kAvatarEyeShader = 0xD5013ED0DB79BBBBull;

class RenderAvatarBase {
public:
    static constexpr size_t kMemorySize = 0x2C00;
    static constexpr size_t kMaterialArea = 10240;
    static constexpr size_t kSceneArea = 1024;
    static constexpr size_t kSceneOffset = kMemorySize - kSceneArea;
    // Request states of the body and the impostor (and content states of a clothe).
    static constexpr int32_t kEmpty = 0;
    static constexpr int32_t kRequested = 1;
    static constexpr int32_t kLoading = 2;
    static constexpr int32_t kLoaded = 3;
    static constexpr int32_t kShown = 4;

    RenderAvatarBase() = default;
    RenderAvatarBase(const RenderAvatarBase&) = delete;
    RenderAvatarBase& operator=(const RenderAvatarBase&) = delete;
    virtual ~RenderAvatarBase();

    virtual bool Init(int32_t slot, FileCollection3D* collection, SetupNode* light, SetupNode* parameters);
    virtual void Shutdown();
    virtual const AvatarDBEntry* GetRecord() const { return pendingRecord ? pendingRecord : record; }
    virtual bool LoadFromBank(const AvatarDBEntry*, AvatarBnk*) { return false; }
    virtual void FreeResources();
    virtual void LinkFiles();
    virtual void UnlinkFiles();
    virtual void LinkTextures() = 0;

    // Copies the part's material and scene images out of the bank; an empty clothe mesh
    // loads nothing and succeeds.
    bool LoadImages(const AvatarDBEntry* part, AvatarBnk* bank);
    void Show();
    void Hide();
    void SetVisible(bool show);
    void SetWorldMatrix(const Matrix44& m);
    // Shows (clears bit 3) or hides every material of that name key.
    void ShowMaterials(uint64_t nameKey, bool show);
    static void CopyMaterialParameters(Material* target, Material* source);
    static void SetMaterialParameter(Material* material, uint32_t id, const float value[4]);
    // Every material of the bound material file whose first layer has that shader key.
    template <typename F>
    void ForEachMaterial(F&& visit)
    {
        if (!materialFile.IsBound())
            return;
        for (uint32_t i = 0; i < materialFile.GetMaterialCount(); ++i)
            if (Material* m = materialFile.GetMaterial(i))
                visit(m, materialFile.GetMaterialHashcode(i));
    }

    // Body and impostor requests.
    void Release();
    void RequestNow(const AvatarDBEntry* part);
    void ProcessPendingRequest();

    void AddImpostorCapture();
    void RemoveImpostorCapture();
    bool HasMemory() const { return memory != nullptr; }
    bool IsVisible() const { return visible; }

    const AvatarDBEntry* record = nullptr;
    uint8_t* materialImage = nullptr;
    Render2DM materialFile;
    uint8_t* sceneImage = nullptr;
    size_t sceneImageSize = 0;
    Render3DD sceneFile;
    HierarchyNode* hierarchy = nullptr;
    HierarchyNode* captureHierarchy = nullptr;
    uint8_t* memory = nullptr;
    AvatarImpostor* impostor = nullptr;
    FileCollection3D* fileCollection = nullptr;
    int32_t slotIndex = 0;
    SetupNode* lightNode = nullptr;
    SetupNode* parameterNode = nullptr;
    bool visible = false;
    int32_t requestState = kEmpty;
    const AvatarDBEntry* pendingRecord = nullptr;

    // Writes the marker the render core reads from the primitives the scene's records lead
    // to, where they lie in the scene image.
    void MarkScenePrimitives();

protected:
    void DropImages();
    // Gives every render instance of the hierarchy both setup nodes (or takes them away).
    void AttachSetupNodes(HierarchyNode* root, bool attach);
};

class AvatarLOD {
public:
    virtual ~AvatarLOD() = default;
};

class RenderAvatar : public AvatarLOD, public RenderAvatarBase {
public:
    bool LoadFromBank(const AvatarDBEntry* part, AvatarBnk* bank) override;
    void FreeResources() override;
    void LinkFiles() override;
    void UnlinkFiles() override;
    void LinkTextures() override {}
    // Eye matrices on every eye material: parameter 232 the second row, 233 the first.
    void SetEyeOrientation(const Matrix44& bone);

    Render3DG* geometryFile = nullptr;
    const uint8_t* skeleton = nullptr; // past the description's 32-byte header
};

class AvatarImpostor : public AvatarLOD, public RenderAvatarBase {
public:
    static constexpr uint16_t kCaptureWidth = 128;
    static constexpr uint16_t kCaptureHeight = 256;
    static constexpr uint32_t kFrontSceneRow = 5;
    static constexpr uint32_t kBackSceneRow = 14;

    bool Init(int32_t slot, FileCollection3D* collection, SetupNode* light, SetupNode* parameters) override;
    void Shutdown() override;
    bool LoadFromBank(const AvatarDBEntry* part, AvatarBnk* bank) override;
    void FreeResources() override;
    void LinkFiles() override;
    void UnlinkFiles() override;
    void LinkTextures() override;
    // Enables the two capture scenes while the countdown runs (every draw).
    void UpdateCaptureScenes();

    // A capture's bitmap lives in a block of the impostor's own and stays out of the texture
    // cache: every impostor names its captures alike, so the cache could hold only the first.
    struct Capture {
        Capture() = default;
        Capture(const Capture&) = delete;
        Capture& operator=(const Capture&) = delete;
        ~Capture() { ReleaseFile(); }
        // Unbinds the bitmap (its texture goes with it) and frees the block.
        void ReleaseFile();
        Render2DB file;
        uint8_t* block = nullptr;
        RenderTarget* target = nullptr;
    };
    Render3DG* geometryFile = nullptr;
    Capture front, back;
    // The target lists of the two capture scenes: a scene binds all eight slots of its list,
    // so each list is full length with the capture target in slot 0 alone.
    static constexpr uint32_t kTargetSlots = 8;
    RenderTarget* captureTargets[2][kTargetSlots] = {};
    int32_t captureCountdown = 0;

private:
    bool BuildCapture(Capture& capture, const char* name, uint32_t sceneRow);
    void FreeCapture(Capture& capture, uint32_t sceneRow);
};

class AvatarClothe : public RenderAvatarBase {
public:
    static constexpr int32_t kSlots = 7;
    static constexpr int32_t kMaxReferences = 16;
    static constexpr int32_t kSlotShared = 0;
    static constexpr int32_t kSlotOwned = 1;
    static constexpr int32_t kSlotFree = 2;

    // A bitmap or geometry slot: shared from a common bank, or owned (copied into the arena
    // and bound here), with its references and the key (hashcode or name key) it holds.
    template <typename File>
    struct FileSlot {
        int32_t kind = kSlotFree;
        int32_t refCount = 0;
        uint64_t key = 0;
        uint8_t* copy = nullptr;
        File* shared = nullptr;
        File own;
    };
    using TextureSlot = FileSlot<Render2DB>;
    using GeometrySlot = FileSlot<Render3DG>;
    struct Arena {
        uint8_t* start = nullptr;
        uint8_t* cursor = nullptr;
        size_t size = 0;
        size_t Remaining() const { return start ? size - size_t(cursor - start) : 0; }
    };

    ~AvatarClothe() override;
    // Sets the arenas the clothe copies its own bank's images into (empty: none).
    void SetArenas(size_t geometryBytes, size_t textureBytes);
    void Shutdown() override;
    const AvatarDBEntry* GetRecord() const override;
    bool LoadFromBank(const AvatarDBEntry* part, AvatarBnk* bank) override;
    void FreeResources() override;
    void LinkFiles() override;
    void LinkTextures() override;

    // A new request; answers the request state reached.
    int32_t Request(const AvatarDBEntry* part, int32_t colour, bool deferred, bool late);
    void Release();
    void Process();
    void LoadPending();
    void ApplyColourVariant(const AvatarDBEntry* part, AvatarBnk* bank);
    // Discards a loaded part for reloading (a newer request is ready): content 1.
    void DiscardLoaded();

    Render3DG* GetGeometry(int32_t reference) const;
    Render2DB* GetTexture(int32_t reference) const;

    // Bank handle.
    AvatarBnk* bank = nullptr;
    const AvatarDBEntry* loadingRecord = nullptr;
    bool deferred = false;
    bool late = false;
    int32_t contentState = kEmpty;
    int32_t textureRefs[kMaxReferences] = {};
    int32_t textureRefCount = 0;
    TextureSlot textures[kSlots];
    Arena textureArena;
    int32_t geometryRefs[kMaxReferences] = {};
    int32_t geometryRefCount = 0;
    GeometrySlot geometries[kSlots];
    Arena geometryArena;
    int32_t colour = 0;
    int32_t variantCount = 0;

private:
    bool StepBank();
    void DropBank();
    int32_t AcquireGeometry(uint64_t key, AvatarBnk* from);
    int32_t AcquireTexture(uint64_t key, AvatarBnk* from);
    void AcquireTextures(AvatarBnk* from);
    void FinishRequest();
};

// One figure of the pool.
class PooledAvatarEntry : public RenderDeviceResetListener {
public:
    static constexpr int32_t kClothes = 9;
    static constexpr int32_t kWornCar = 0;
    static constexpr int32_t kWornBike = 1;
    static constexpr int32_t kWornNone = 3;
    static constexpr uint32_t kDrawFlags = 0x30;

    PooledAvatarEntry();
    ~PooledAvatarEntry();
    PooledAvatarEntry(const PooledAvatarEntry&) = delete;
    PooledAvatarEntry& operator=(const PooledAvatarEntry&) = delete;

    void Init(int32_t slot);
    void Shutdown();
    void Activate();
    void ReleaseAll();
    int32_t GetLoadState() const;
    // Event 4 (the device's resources were made again): the impostor is captured again.
    bool OnDeviceReset(int32_t event) override;

    bool RequestClothe(const AvatarClothePart* part, int32_t colour, int32_t set, bool deferredLoad, bool lateLoad);
    void CopyConfigurationClothes(const AvatarConfiguration& configuration);
    bool SetBody(const AvatarDBEntry* body);
    void ApplySkin();
    void ApplyEyes();
    void ApplyEnvironmentMap();
    // The (x, 0, z, 0) value of parameter 223 for the environment-mapped materials; the entity
    // sets it every frame.
    void SetParameterPosition(float x, float z);

    void DrawFull(RenderScene* scene);
    void DrawLowDetail(RenderScene* scene);
    // The impostor alone at low detail, else the clothes (the helmet off the car set) and the body.
    void AddShadowCasters(bool lowDetail, float caster);
    // Parameters 230 (l0, l1, 0, 1) and 231 (l2..l5) of the lit avatar materials.
    void SetLightParameters(const float l[6]);
    void SetWorldMatrix(const Matrix44& m);
    void SetSkinMatrices(const Matrix44* bones, uint32_t count);
    void ShowMaterials(uint64_t nameKey, bool show);

    // The pool's step for one entry: the clothe slots (and the belt) of a selection.
    void ProcessSelection(int32_t selection);
    bool ShowLoadedParts();
    void UpdateBodyMaterials();
    void UpdateBelt();

    RenderAvatarBase* Object(int32_t n); // 0..8 clothes, 9 body, 10 impostor, 11 belt

    FileCollection3D* fileCollection = nullptr;
    RenderAvatar body;
    AvatarImpostor impostorObject;
    AvatarClothe clothes[kClothes];
    AvatarClothe belt;
    const float* skinTone = nullptr;
    const AvatarSkinPart* skin = nullptr;
    RenderAvatar* skinSource = nullptr;
    bool useLiveEnvironmentMap = false;
    Render2DB* cubeMap = nullptr; // the entry's own environment cube map
    const AvatarEyePart* eye = nullptr;
    uint16_t clotheIds[2][kClothes] = {};
    uint8_t clotheColours[2][kClothes] = {};
    bool motoClothes = false;
    const AvatarStylePart* style = nullptr;
    int32_t wornSet = kWornNone;
    bool inUse = false;
    bool active = false;
    bool changeBit = false;
    const uint8_t* skeletonDescription = nullptr;
    uint32_t skeletonDescriptionSize = 0;
    uint8_t* matrixBuffer = nullptr;
    size_t matrixBufferSize = 0;
    RenderLight light;
    LightSetupNode lightNode;
    ShaderParameterSetupNode parameterNode;
    // The node's one record: parameter 223 of every material of shader key
    // 0x183157B81C6C7357 worn by the figure, whichever part it comes from.
    static constexpr uint64_t kPositionShader = 0x183157B81C6C7357ull;
    static constexpr uint32_t kPositionParameter = 223;
    float parameterValue[4] = {};
    ShaderParameter parameterRecord{nullptr, nullptr, kPositionParameter, parameterValue, 1, 0, kPositionShader};

private:
    void TakeSkeletonDescription(const AvatarDBEntry* part);
};

class AvatarPool : public RenderConfigurationChangeListener {
public:
    static constexpr int32_t kEntries = 9;

    void Init();
    PooledAvatarEntry* Acquire();
    void Update();
    // Event 0 (the screen targets were made again): every impostor is captured again.
    bool OnRenderConfigurationChange(int32_t event) override;
    void Release();

    PooledAvatarEntry entries[kEntries];
};

// Whether a selection of the pool step takes a clothe slot.
bool AvatarSelectionTakes(int32_t selection, const AvatarClothe& clothe);
