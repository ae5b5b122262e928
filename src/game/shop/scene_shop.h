#pragma once
// SceneShop: the 3D side of the shop mode. It loads the shop's interior bank and builds the
// interior, fills the carousel with the cars the logic listed and parks them on the shop
// data's car slots, moves the interior camera from car to car (a camera move within a room, a
// one-second jump in a rental agency), plays the option cinematics on the selected car and
// keeps the small "viewport_details" view of the car that the movie shows inside "buy/lure".

#include "core/matrix44.h"
#include "filesystem/bank.h"
#include "game/scene_car.h"
#include "game/scene_interior.h"
#include "render/render_2db.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CameraCinematic;
class EntityCinematic;
class FlashDrawTarget;
class FlashPlayer;
class FlashSprite;
class GMShop;
class Render2DM;
class RenderScene;
class RenderTarget;
struct FlashRenderState;
struct Material;
struct SceneViewport;

// One car slot of the interior's shop data: where its car stands and the room it is in.
struct ShopDataSlot {
    Matrix44 transform;
    int32_t room = 1;
    bool hasViewpoint = true;
    float transitionTime = 0.0f;
};

class Render2DB;

class SceneShop {
public:
    static constexpr const char* kFallbackBank = "Interior/ICD_15B.bnk";
    static constexpr const char* kDetailName = "viewport_details";
    static constexpr uint32_t kDetailClearColour = 0xFFCF9358u;
    static constexpr uint32_t kDetailSceneAnchor = 32;
    static constexpr uint32_t kDetailSetupScene = 43;
    static constexpr uint64_t kDetailMaterialHashcode = 0x73078865CA37336Dull;
    static constexpr size_t kDetailMaterialBytes = 896;
    static constexpr const char* kDetailHook = "lure";
    static constexpr const char* kDetailSprite = "buy/lure";
    static constexpr float kRentalMove = 1.0f;
    static constexpr float kJumpSkipHold = 0.5f;

    SceneShop();
    virtual SceneInterior& GetInterior() { return interior; }
    virtual ~SceneShop();
    virtual void Release();
    virtual void Update(float delta);
    virtual void SetUp();
    virtual void Shutdown();

    void Load(bool rental);
    void OnInteriorReady();
    void SelectViewpoint(int32_t slot);
    // The camera from slot a to slot b of one room (a fade for a missing viewpoint or a wrap
    // over more than two cars).
    void MoveToSlot(int32_t from, int32_t to);
    // The jump of a selection made during a camera move: at once, "/:skipCine" held at 0.
    void JumpToSlot(int32_t slot, bool resetTimers);
    bool PlayCinematic(const char* name, int32_t slot, bool view);
    void StopOptionCinematic(int32_t slot);
    void StopViewCinematic(int32_t slot);
    void AddRenderObjects();
    void TakeCarControl();
    void ShowCar();
    void ReleaseCarControl();
    void EndShowCar();
    // Whether the detail view draws this frame: a view cinematic plays and "buy/lure" shows.
    bool DetailViewShown() const;
    bool InTransition() const { return transitionTime >= 0.0f || skipTime >= 0.0f; }
    // Creates the detail bitmap, its target, the material that samples it and the detail
    // render scene; without a target none of the detail view is set up (the bitmap is
    // unloaded).
    bool SetUpDetailView();
    // The "lure" render hook: the detail material over the "buy/lure" rectangle while a view
    // cinematic plays.
    static void DrawDetailView(FlashDrawTarget* context, float time, FlashSprite* sprite, void* user,
                               FlashRenderState* state, const char* name);
    // Whether the detail render scene is on this frame.
    bool IsDetailSceneEnabled() const;

    int32_t SlotCount() const { return int32_t(slots.size()); }
    SceneCar& GetCarousel() { return carousel; }
    Bank& GetBank() { return bank; }

    GMShop* owner = nullptr;
    RuntimeRender2DB detailBitmap;
    RenderTarget* detailTarget = nullptr;
    // The detail scene's eight target slots: the detail target, then none.
    RenderTarget* detailTargets[8] = {};
    bool detailSceneSet = false;
    bool detailEnabled = false;
    bool rental = false;
    struct AlignedBlockDeleter {
        void operator()(uint8_t* block) const;
    };
    std::unique_ptr<uint8_t, AlignedBlockDeleter> detailMaterialMemory;
    Material* detailMaterial = nullptr;
    std::unique_ptr<Render2DM> detailMaterialFile;
    std::unique_ptr<SceneViewport> detailViewport;
    // The detail scene's camera, which the view cinematics drive instead of the game camera.
    std::unique_ptr<CameraCinematic> detailCamera;
    std::unique_ptr<RenderScene> detailScene;
    EntityCinematic* currentView = nullptr;
    EntityCinematic* currentOption = nullptr;
    EntityCinematic* pendingView = nullptr;
    EntityCinematic* pendingOption = nullptr;
    // The shop data's car slots (the carousel slots 0 .. n - 1).
    std::vector<ShopDataSlot> slots;
    int32_t firstViewpoint = -1;
    int32_t viewpointIndex = 0;
    float transitionTime = -1.0f;
    float skipTime = -1.0f;
    FlashPlayer* skipMovie = nullptr;
    bool optionFlag = false;
    bool interiorAttached = false;
    std::string bankPath;
    // The interior's cube bitmaps "CUBECAR" and "CUBECARB", kept while it is built. The cars
    // bind materials, which these bitmaps are not: the cars keep their own environment maps.
    Render2DB* cubeMaps[2] = {};

private:
    void ReadShopData();
    FlashPlayer* ShopsMovie() const;
    void ReleaseDetailView();

    SceneInterior interior;
    SceneCar carousel;
    Bank bank;
};
