#pragma once
// The avatar service behind every human figure: the avatar part database, the configuration
// banks "Avatar/CONFIG/STYLES.bnk" and "Avatar/CONFIG/PNJ.bnk", the default man and woman,
// the common avatar banks and the clothe bank cache, and the pool of nine render objects the
// scenario avatars dress. A late service, registered after the cloth system.

#include "core/matrix44.h"
#include "filesystem/bank.h"
#include "game/avatar/avatar_bnk.h"
#include "game/avatar/avatar_clothes.h"
#include "game/avatar/avatar_configuration.h"
#include "game/avatar/avatar_parts.h"
#include "game_system.h"
#include "render/mng_env_map.h"

#include <cstdint>
#include <string>

class AnimClip;
class AnimSet;
class EntityAnmSet;
class EntityAvatar;
class GSAvatar;
struct PnjRow;

// Where the avatar service takes its face modifier set and its low-detail pose from: the
// scenario banks "facemodifset" and "lod_bod_anim" of "scenarics/Avatars", which the scenario
// service above loads. Null entries (no scenario service): no face modifier set, and the
// low-detail poses stay at identity.
struct AvatarScenarioHooks {
    const EntityAnmSet* (*loadFaceModifiers)() = nullptr;
    void (*releaseFaceModifiers)() = nullptr;
    // Loads "lod_bod_anim" for the time of the call and hands the animation of its "LOD_pose"
    // entity to GSAvatar::ComputeLodPoses.
    void (*loadLodPose)(GSAvatar& avatar) = nullptr;
};
AvatarScenarioHooks& GetAvatarScenarioHooks();

class GSAvatar : public GameSystem, public EnvmapUnknown {
public:
    static constexpr int32_t kAvatarSlots = 9;
    static constexpr int32_t kLodBones = 256;

    // Publishes itself in gpAvatar when no avatar service is published.
    GSAvatar();
    ~GSAvatar() override;

    const char* GetName() const override { return "Service : Avatar"; }
    bool Init(EngineInstance* engineInstance) override;
    // Fills the part lists, loads the banks and sets up the pool; always succeeds.
    bool Install();
    void Update(float time, float delta) override;
    void Draw(float delta) override;
    void Release() override;
    // Event 1: every pool entry in use binds its environment map again.
    bool OnEnvMapChanged(bool reloaded) override;

    // Dressing a scenario avatar (clothe set 0 car, 1 bike).
    void ApplyConfiguration(EntityAvatar& avatar, const AvatarConfiguration& configuration, int32_t clotheSet,
                            bool deferred = false, bool late = false);
    void ApplyClothes(EntityAvatar& avatar, const AvatarConfiguration& configuration, int32_t clotheSet, bool deferred,
                      bool late);
    void SetEyes(EntityAvatar& avatar, const AvatarConfiguration& configuration);
    void SetSkin(EntityAvatar& avatar, const AvatarConfiguration& configuration);
    // The seat belt of the car's belt code for a driver (0) or a passenger (1).
    bool FitSeatBelt(const char* beltCode, EntityAvatar* avatar, bool passenger);
    void GetConfiguration(const EntityAvatar& avatar, AvatarConfiguration& out) const;
    void SetEnvironmentMapForAll(bool useLiveMap, Render2DB* cubeMap);

    // Configurations of the banks.
    bool LoadAvtConfiguration(AvatarConfiguration& out, const uint8_t* row) const;
    bool LoadPnjConfiguration(AvatarConfiguration& out, const char* name) const;
    bool LoadStyleConfiguration(AvatarConfiguration& out, const char* name) const;
    int32_t GetPnjConfigurationCount() const;
    bool GetPnjConfiguration(int32_t index, std::string& name, AvatarConfiguration& out) const;
    static bool ReadConfigurationEntry(AvatarConfiguration& out, const Bank& bank, int32_t index);

    // The part database and the player's wardrobe.
    const AvatarClothePart* FindClothe(uint16_t id) const;
    int32_t GetPlayerGender() const;
    int32_t CountOwnedClotheColours(int32_t gender, const char* brand) const;
    void MarkClotheOwned(uint16_t id, uint16_t bits) const;
    void MarkWornClothesOwned() const;
    void StorePlayerConfiguration(const EntityAvatar& avatar) const;

    // Empties the nine avatar slots.
    void ClearSlots();

    // The pose the impostors are captured in: both low-detail poses from the animation (its
    // single clip, else the clips of its set) on the skeletons "MAN_BODY" and "WOMAN_BODY" of
    // the common bodies bank; nothing while that bank is not loaded, and a skeleton it lacks
    // leaves its array as it was.
    void ComputeLodPoses(const AnimClip* const* clip, const AnimSet* state);
    // One skeleton description's pose (32-byte header, then the skeleton): a player bound to
    // the skeleton plays the clip, else the set's entries that have a clip on its first layer,
    // for one second, and the first min(maxBones, bone count) skin matrices are copied to out.
    // False, out untouched, without a usable skeleton or without anything to play.
    static bool ComputeLodPose(const uint8_t* skeletonDescription, uint32_t size, const AnimClip* const* clip,
                               const AnimSet* state, Matrix44* out, int32_t maxBones);

    EntityAvatar* slots[kAvatarSlots] = {};
    Matrix44 lodPoses[2][kLodBones]; // man, woman
    AvatarPartLists parts;
    AvatarPool pool;
    Bank pnjBank;
    Bank stylesBank;
    AvatarConfiguration defaultConfiguration;      // the default man
    AvatarConfiguration defaultWomanConfiguration; // the default woman
    float faceRanges[2][AvatarConfiguration::kFaceParams][2] = {};
    // The face animation set (entries 20 man, 21 woman) the avatars' face morphs come from
    // (borrowed; null without one), and the dressing screen's debug switch that turns the
    // face morphs off.
    const EntityAnmSet* faceAnimations = nullptr;
    static inline bool faceMorphsDisabled = false;
    AvatarBanks banks;

    // Loads the two configuration banks (a missing one stays unloaded) and fills both
    // default configurations.
    void LoadConfigurationBanks();

private:
    const AvatarConfiguration& DefaultOf(int32_t gender) const;
    bool installed_ = false;
};

inline GSAvatar* gpAvatar = nullptr;

// The player's avatar configuration (a cleared one without the player data).
const AvatarConfiguration& PlayerAvatarConfiguration();
