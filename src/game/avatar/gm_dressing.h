#pragma once
// The dressing room (game mode 16, "DRESSING"): the player's avatar in the dressing room,
// where the movie "HOME" changes the owned clothes and their colours through the clothes
// catalogue, the haircut, facial hair, eyebrows and their tints, the eyes, the skin and the
// 31 face shapes, and switches between street clothes and bike gear. A second avatar wears
// the other set hidden; a set change dresses it and swaps the two once it is ready, so the
// change never shows a half-loaded figure. Leaving returns to the living room.

#include "flash/entities/flash_widget.h"
#include "game/avatar/avatar_catalog_scene.h"
#include "game/avatar/avatar_layers.h"
#include "game/gm_scene.h"
#include "render/mng_env_map.h"
#include "game/avatar/avatar_configuration.h"
#include "render/mng_reflection.h"

#include <cstdint>
#include <string>
#include <vector>

class EntityCinematic;

class GMDressing : public GameModeScene, public AvatarCatalogScene {
public:
    static constexpr uint32_t kFadeFlags = 39;
    static constexpr int32_t kFaceGauges = 31;
    static constexpr int32_t kWomanSkinOffset = 20;
    struct FaceSlider {
        const char* variable;
        const char* message;
    };
    static const FaceSlider kFaceSliders[kFaceGauges];
    // The tint and skin gauges, in this order.
    enum Gauge : int32_t { kPilosityTint = 0, kEyebrowTint = 1, kHairTint = 2, kSkin = 3 };
    // The part cursors: hair, pilosity, eyebrows, eyes; for each gender 0, 1 and the current.
    enum CursorGroup : int32_t { kHair = 0, kPilosity = 1, kEyebrows = 2, kEyes = 3 };

    GMDressing();
    ~GMDressing() override;

    bool Init(EngineInstance* instance) override;
    void Start() override;
    void Update(float delta, float time) override;
    // The swap of the two avatars once the hidden one is ready (after the frame's update).
    void Draw(float delta, float time) override;
    void Stop() override;
    void Release() override;
    bool OnFlashMessage(uint32_t message, FlashPlayer* movie) override;
    void DrawDebugMenu(float delta) override;

    void OnInteriorReady() override;
    AvatarPartCursor* MakeCursor(const PartPool* list, int32_t kind, int32_t gender, const char* brand,
                                 int32_t set) override;
    void SyncCursors(EntityAvatar* target) override;
    int32_t CountParts(const PartPool* list, int32_t gender, int32_t kind, const char* brand, int32_t set,
                       int32_t* excluded) override;
    int32_t IndexOfPart(const PartPool* list, const AvatarClothePart* clothe, int32_t set) override;
    bool ResetColour(const AvatarClothePart* clothe, uint8_t* colour) override;
    bool CycleColour(const AvatarClothePart* clothe, uint8_t* colour, int32_t count) override;
    void RefreshCounts() override;
    void RefreshChangeColour() override;

    void AdoptGender(EntityAvatar* target, int32_t gender);
    void InitGauges(EntityAvatar* target, int32_t gender);
    void UpdateGauges(float delta);
    void UpdateTint(FlashGauge& gauge, int32_t kind, AvatarPartCursor* cursor, float delta);
    void ChangeBodyPart(uint32_t message, uint32_t nextCode, uint32_t previousCode, int32_t kind,
                        AvatarPartCursor* cursor, FlashGauge& tint, const char* slider, const char* variable);
    void Undo();
    // Both avatars at the last "_ENT" of the interior (origin-relative); the number placed.
    int32_t PlaceAvatars();
    // The game camera at the interior's "_CAM" of the camera name; false without one.
    bool PlaceNamedCamera();
    // The intro at the current spot (once), the movies paused while it plays; at its end the
    // avatars, the camera and the pose and heel layers start again.
    void UpdateIntro();
    void WriteIsWoman();
    void WriteIsBikeGear();
    void SetGaugeActive(int32_t gauge, bool active) { gaugeActive[gauge] = active; }

    AvatarPartCursor*& CurrentPartCursor(int32_t group) { return partCursors[group * 3 + 2]; }

    MngReflection reflection;
    MngEnvMap environmentMap;
    float savedNearPlane = 0.0f;
    char cameraName[11] = "C_INTRO";
    EntityAvatar* avatarB = nullptr;
    EntityAvatar* initialA = nullptr;
    EntityAvatar* initialB = nullptr;
    bool swapPending = false;
    EntityCinematic* intro = nullptr;
    AvatarPoseLayer poseLayerA;
    AvatarLookAtLayer lookAtLayerA;
    AvatarHeelLayer heelLayerB;
    AvatarHelmetLayer helmetLayerB;
    AvatarPoseLayer poseLayerB;
    AvatarLookAtLayer lookAtLayerB;
    FlashGauge faceGauges[kFaceGauges];
    FlashGauge* activeFaceGauge = nullptr;
    FlashGauge gauges[4];
    bool gaugeActive[4] = {};
    AvatarPartCursor* partCursors[12] = {};
    bool cIntro = false;
    bool moviesSuspended = false;
    uint8_t savedDriverState[3] = {};
    std::vector<std::string> configurationNames;
    int32_t configurationIndex = 0;
    bool avatarBBorrowed = false;
    // Whether "/:IsGaugeOff" was last written 1 (an arrow of a gauge held).
    bool gaugeOff = false;

private:
    void ApplyDebugConfiguration(const AvatarConfiguration& configuration);
    void ReleaseCursorGroup();
};
