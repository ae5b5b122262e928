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

class EntityAnmSet;
class EntityAvatar;
struct PnjRow;

// Where the avatar service takes its face modifier set from: the scenario bank "facemodifset"
// of "scenarics/Avatars", which the scenario service above loads and keeps. Null entries (no
// scenario service): no face modifier set.
struct AvatarScenarioHooks {
    const EntityAnmSet* (*loadFaceModifiers)() = nullptr;
    void (*releaseFaceModifiers)() = nullptr;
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
