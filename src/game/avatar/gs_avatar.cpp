/*
 * Keeps the part tables, configuration banks, common model banks and pool of rendered avatars, and
 * publishes them to the renderer through shared hooks. Install fills these in dependency order and
 * Release takes them down. A configuration, read from a bank by name or index, reaches a figure
 * through ApplyConfiguration, which looks its ids up in the part tables and requests body, skin,
 * eyes and clothes on the entity's pooled render object. GetConfiguration goes the other way, and
 * StorePlayerConfiguration uses it to save the player's look. The remaining queries work on the
 * player's owned colours, one bit per colour.
 */
#include "game/avatar/gs_avatar.h"

#include "player_data/achievement_checks.h"

#include "core/ka_store.h"
#include "core/logger.h"
#include "core/name_hash.h"
#include "database/avatar_rows.h"
#include "database/gs_database.h"
#include "filesystem/file_settings.h"
#include "game/avatar/avatar_layers.h"
#include "game/scenaric/entity/entity_avatar.h"
#include "player_data/achievement_checks.h"
#include "player_data/gs_player_data.h"
#include "render/animation/anim_player.h"
#include "render/animation/anim_set.h"
#include "render/animation/anim_skeleton.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Returns the first entry with the id, or null. The cast is unchecked, so T must be the type the
// given pool really holds.
template <typename T>
const T* AvsFind(const PartPool& pool, uint32_t id)
{
    for (int32_t i = 0; i < pool.Count(); ++i)
        if (const AvatarDBEntry* e = pool.At(i); e && e->id == id)
            return static_cast<const T*>(e);
    return nullptr;
}

// The slots the six clothe references of a non-player character row override, in order.
constexpr int32_t kAvsPnjSlots[PnjRow::kClothes] = {3, 4, 6, 5, 7, 8};

// The path is the resource root with the relative name appended directly, and the shared avatar
// file settings decide whether the boot data is searched first.
bool AvsLoadConfigurationBank(Bank& bank, const char* relative)
{
    AvatarBankFiles& files = GetAvatarBankFiles();
    const std::string path = GetFileServiceSettings().ResourceRoot() + relative;
    return bank.LoadWithBootDatas(files.Files(), files.Boot(), path.c_str(), files.SearchInBootFirst());
}

// Fails on a bank that is not loaded or has no entry of that name, so a failed bank load shows up
// here as a failed read.
bool AvsReadNamed(AvatarConfiguration& out, const Bank& bank, const std::string& name)
{
    if (!bank.IsLoaded())
        return false;
    BankEntry entry;
    if (bank.View().GetEntryByName(name.c_str(), entry) != BankData::kOk)
        return false;
    return GSAvatar::ReadConfigurationEntry(out, bank, entry.index);
}

// The layers play on the avatar entity's own animation player, present while a skeleton is
// bound. One adapter serves every avatar: a layer asks for its player at each use.
class AvsEntityLayerPlayer : public AvatarLayerPlayer {
public:
    void SetLayerMode(int32_t layerId, int32_t mode, float weight) override
    {
        // The player is used without a test because AvsEntityLayerPlayerOf hands out the adapter
        // only for an avatar that has one.
        avatar->GetAnimPlayer()->SetLayerMode(layerId, mode, weight);
    }
    void Play(int32_t layerId, int32_t animationId, const AnimEntry* entries, int32_t count) override
    {
        avatar->GetAnimPlayer()->Play(layerId, animationId, entries, count);
    }
    void ResetLayer(int32_t layerId) override { avatar->GetAnimPlayer()->ResetLayer(layerId); }
    int32_t FindBone(uint32_t key) const override
    {
        // Without a bound skeleton the answer is -1, the value for no bone.
        return avatar->boundSkeleton ? FindBoneIndex(avatar->boundSkeleton, key) : -1;
    }
    bool GetBoneMatrix(Matrix44& out, int32_t bone) const override
    {
        if (!avatar->boundSkeleton)
            return false;
        avatar->GetAnimPlayer()->GetBoneTransform(out.Data(), -1, bone);
        return true;
    }

    EntityAvatar* avatar = nullptr;
};

// The single static adapter is pointed at the avatar of the latest call. A returned pointer must
// therefore be used at once and not kept across a call for another avatar, or it would drive the
// wrong figure.
AvatarLayerPlayer* AvsEntityLayerPlayerOf(EntityAvatar& avatar)
{
    static AvsEntityLayerPlayer adapter;
    if (!avatar.IsAnimationBound() || !avatar.GetAnimPlayer())
        return nullptr;
    adapter.avatar = &avatar;
    return &adapter;
}

} // namespace

GSAvatar::GSAvatar()
{
    // The first instance becomes the global one; a later instance leaves it alone, and the
    // destructor clears it only when it is its own.
    if (!gpAvatar)
        gpAvatar = this;
    // Each face range starts as the full 0 to 1 span.
    for (auto& gender : faceRanges)
        for (auto& range : gender) {
            range[0] = 0.0f;
            range[1] = 1.0f;
        }
    AvatarRenderHooks& hooks = GetAvatarRenderHooks();
    hooks.arms = ComputeNameKey("ARMS");
    hooks.eyes = ComputeNameKey("EYES");
    hooks.feet = ComputeNameKey("FEET");
    hooks.hands = ComputeNameKey("HANDS");
    hooks.head = ComputeNameKey("HEAD");
    hooks.legs = ComputeNameKey("LEGS");
    hooks.sexe = ComputeNameKey("SEXE");
    hooks.teeth = ComputeNameKey("TEETH");
    hooks.torso = ComputeNameKey("TORSO");
    hooks.hideable = ComputeNameKey("HIDEABLE");
}

GSAvatar::~GSAvatar()
{
    // Release is skipped when Install never finished, so the two banks are unloaded here as well.
    if (installed_)
        Release();
    pnjBank.Unload();
    stylesBank.Unload();
    if (gpAvatar == this)
        gpAvatar = nullptr;
}

bool GSAvatar::Init(EngineInstance* engineInstance)
{
    GameSystem::Init(engineInstance);
    return Install();
}

AvatarScenarioHooks& GetAvatarScenarioHooks()
{
    static AvatarScenarioHooks hooks;
    return hooks;
}

// The order matters: the part tables come first because the default configurations are picked from
// them, and the common banks must be loaded before the impostor pose, which needs their skeletons.
// The optional scenario hooks must be set before this runs, since they are tested once here.
bool GSAvatar::Install()
{
    parts.Build();
    // The career's clothes achievements count the player's owned colours of a brand.
    GetAchievementWorld().ownedClothes = [](const char* brand) -> uint32_t {
        return gpAvatar ? uint32_t(gpAvatar->CountOwnedClotheColours(gpAvatar->GetPlayerGender(), brand)) : 0;
    };
    LoadConfigurationBanks();
    // The face modifier set comes from the scenario bank "facemodifset", which the scenario
    // service loads.
    const AvatarScenarioHooks& scenario = GetAvatarScenarioHooks();
    if (scenario.loadFaceModifiers)
        faceAnimations = scenario.loadFaceModifiers();
    banks.LoadCommonBanks();
    AvatarRenderHooks& hooks = GetAvatarRenderHooks();
    hooks.commonBodies = &banks.commonBodies;
    hooks.commonClothes = &banks.commonClothes;
    hooks.cache = &banks.cache;
    hooks.lodPose[0] = lodPoses[0];
    hooks.lodPose[1] = lodPoses[1];
    pool.Init();
    // The impostors' pose needs the common bodies' skeletons.
    if (scenario.loadLodPose)
        scenario.loadLodPose(*this);
    RegisterEnvmapListener(this);
    GetAvatarLayerHooks().player = &AvsEntityLayerPlayerOf;
    installed_ = true;
    return true;
}

// Fills one pose array per gender, index 0 for the man and 1 for the woman. Until the common
// bodies are loaded it leaves both arrays as they were, and a skeleton that is not found leaves
// its own array untouched.
void GSAvatar::ComputeLodPoses(const AnimClip* const* clip, const AnimSet* state)
{
    if (banks.commonBodies.state != AvatarBnk::kStateLoaded)
        return;
    const char* const skeletons[2] = {"MAN_BODY", "WOMAN_BODY"};
    for (int32_t gender = 0; gender < 2; ++gender) {
        uint32_t size = 0;
        if (const uint8_t* description = banks.commonBodies.FindSkeleton(skeletons[gender], &size))
            ComputeLodPose(description, size, clip, state, lodPoses[gender], kLodBones);
    }
}

// Poses a temporary animation player and copies its skin matrices. The source is chosen in order:
// the given clip, the set's clip when it holds a single one, then all of the set's entries played
// together. Returns false with out untouched when the skeleton is invalid or no clip is found.
bool GSAvatar::ComputeLodPose(const uint8_t* skeletonDescription, uint32_t size, const AnimClip* const* clip,
                              const AnimSet* state, Matrix44* out, int32_t maxBones)
{
    if (!skeletonDescription || size <= 32 || !out)
        return false;
    // The skeleton data starts 32 bytes into the description, so the size shrinks by the same
    // amount; sizes up to 32 were refused above.
    const AnimSkeleton* skeleton = AnimSkeleton::Check(skeletonDescription + 32, size - 32);
    if (!skeleton)
        return false;
    const AnimClip* const* single = clip && *clip ? clip : nullptr;
    AnimEntry first;
    if (!single && state && state->IsSingleClip() && state->GetEntry(0, &first) && first.clip && *first.clip)
        single = first.clip;
    std::vector<AnimEntry> entries;
    if (!single && state) {
        // Entries with a null clip pointer, or a pointer to a null clip, are dropped so that the
        // player receives only real clips.
        state->CollectEntries(entries);
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [](const AnimEntry& e) { return !e.clip || !*e.clip; }),
                      entries.end());
    }
    if (!single && entries.empty())
        return false;
    AnimPlayer player;
    player.Bind(&skeleton, single);
    if (!single)
        player.Play(0, 0, entries.data(), int32_t(entries.size()));
    player.Update(1.0f);
    // Copies no more than both sides hold: with maxBones 60 and 45 bones, 45 matrices are written
    // and the last 15 stay as they were.
    const int32_t count = std::min(maxBones, player.BoneCount());
    static_assert(sizeof(AnimMatrix) == sizeof(Matrix44));
    for (int32_t i = 0; i < count; ++i)
        std::memcpy(&out[i], player.SkinMatrices()[i].m, sizeof(Matrix44));
    return true;
}

// Opens the two banks and builds the fallback look of each gender. The part tables must already be
// built, as each slot takes its clothe from parts.defaults.
void GSAvatar::LoadConfigurationBanks()
{
    AvsLoadConfigurationBank(stylesBank, "Avatar/CONFIG/STYLES.bnk");
    AvsLoadConfigurationBank(pnjBank, "Avatar/CONFIG/PNJ.bnk");
    AvatarConfiguration* defaults[2] = {&defaultConfiguration, &defaultWomanConfiguration};
    defaultConfiguration.style = 0;
    defaultConfiguration.body = 0;
    defaultConfiguration.skin = 0;
    defaultConfiguration.eye = 0;
    defaultWomanConfiguration.style = 8;
    defaultWomanConfiguration.body = 1;
    defaultWomanConfiguration.skin = 20;
    defaultWomanConfiguration.eye = 8;
    for (int32_t g = 0; g < 2; ++g) {
        for (int32_t s = 0; s < AvatarConfiguration::kSets; ++s)
            for (int32_t k = 0; k < AvatarConfiguration::kSlots; ++k)
                for (int32_t i = 0; i < parts.defaults.Count(); ++i) {
                    const auto* d = static_cast<const AvatarDefaultPart*>(parts.defaults.At(i));
                    // The first default that matches gender, slot and set wins. One marked for
                    // both vehicles fits every set, so the order of the pool decides between it
                    // and a specific one.
                    if (d->gender == g && d->slot == k &&
                        (d->vehicle == AvatarClothePart::kVehicleBoth || d->vehicle == s)) {
                        defaults[g]->clotheId[s][k] = d->id;
                        break;
                    }
                }
        // Face values run from 0 to 15 when applied, so 8 is about the middle.
        std::fill(std::begin(defaults[g]->faceParam), std::end(defaults[g]->faceParam), uint8_t(8));
        defaults[g]->SyncSharedParts();
    }
}

void GSAvatar::Update(float, float)
{
    pool.Update();
}

void GSAvatar::Draw(float)
{
    for (PooledAvatarEntry& e : pool.entries)
        e.impostorObject.UpdateCaptureScenes();
}

// Clears installed_ first, which makes a second call, such as the one from the destructor, do
// nothing.
void GSAvatar::Release()
{
    if (!installed_)
        return;
    installed_ = false;
    GetAchievementWorld().ownedClothes = nullptr;
    if (faceAnimations && GetAvatarScenarioHooks().releaseFaceModifiers)
        GetAvatarScenarioHooks().releaseFaceModifiers();
    faceAnimations = nullptr;
    UnregisterEnvmapListener(this);
    // A hook is cleared only while it still points to what Install put there, so one replaced
    // since then survives. The common bank hooks below follow the same rule.
    if (GetAvatarLayerHooks().player == &AvsEntityLayerPlayerOf)
        GetAvatarLayerHooks().player = nullptr;
    pool.Release();
    banks.ReleaseCommonBanks();
    AvatarRenderHooks& hooks = GetAvatarRenderHooks();
    if (hooks.commonBodies == &banks.commonBodies) {
        hooks.commonBodies = nullptr;
        hooks.commonClothes = nullptr;
        hooks.cache = nullptr;
        hooks.lodPose[0] = hooks.lodPose[1] = nullptr;
    }
    pnjBank.Unload();
    stylesBank.Unload();
    // Leaves the part tables empty, so later searches by id find nothing until Build runs again.
    for (PartPool* p : {&parts.clothes, &parts.defaults, &parts.bodies, &parts.lodBodies, &parts.styles, &parts.skins,
                        &parts.belts, &parts.eyes})
        p->Init(0, 0, nullptr);
}

// Refreshes only the entries in use, whereas SetEnvironmentMapForAll writes to the whole pool.
bool GSAvatar::OnEnvMapChanged(bool)
{
    for (PooledAvatarEntry& e : pool.entries)
        if (e.inUse)
            e.ApplyEnvironmentMap();
    return true;
}

// Any gender other than 1 gets the man's defaults, including the value for both.
const AvatarConfiguration& GSAvatar::DefaultOf(int32_t gender) const
{
    return gender == 1 ? defaultWomanConfiguration : defaultConfiguration;
}

// Dresses the figure from scratch unless it already looks this way. The entity's own copy of the
// configuration and set is stored even without a render object; everything after that needs one.
void GSAvatar::ApplyConfiguration(EntityAvatar& avatar, const AvatarConfiguration& configuration, int32_t clotheSet,
                                  bool deferred, bool late)
{
    // What the avatar wears, for the readers of the entity itself.
    avatar.configuration = configuration;
    avatar.clotheSet = clotheSet;
    PooledAvatarEntry* e = avatar.renderObject;
    if (!e)
        return;
    AvatarConfiguration current;
    // The comparison reads the render object and the face values, not the copy stored above, which
    // would always match. Face values must therefore be written after it.
    GetConfiguration(avatar, current);
    if (current.Equals(configuration) && clotheSet == e->wornSet)
        return;

    // Everything worn is released before the new requests, and the skeleton description is cleared
    // along with the body it was set for.
    for (AvatarClothe& c : e->clothes)
        c.Release();
    e->impostorObject.Release();
    e->body.Release();
    e->skeletonDescription = nullptr;
    e->skeletonDescriptionSize = 0;

    // An unknown style id keeps the previous style, while an unknown body id leaves the figure
    // without a new body.
    if (const auto* style = AvsFind<AvatarStylePart>(parts.styles, configuration.style))
        e->style = style;
    const auto* body = AvsFind<AvatarNamedPartPart>(parts.bodies, configuration.body);
    if (body) {
        e->SetBody(body);
        // The first dressing (head bone still 0) binds the skeleton at once, so that the layers
        // and the head matrix have bones before the first update; a later change of body is
        // bound by the entity on its next update.
        if (avatar.headBone == 0 && e->skeletonDescription)
            avatar.BindSkeleton(e->body.skeleton, e->skeletonDescriptionSize > 32 ? e->skeletonDescriptionSize - 32 : 0);
    }
    SetSkin(avatar, configuration);
    SetEyes(avatar, configuration);
    if (body)
        for (int32_t i = 0; i < parts.lodBodies.Count(); ++i)
            if (const AvatarDBEntry* lod = parts.lodBodies.At(i); lod->gender == body->gender) {
                // The impostor takes the first low-detail body of the same gender and is requested
                // immediately, whatever the deferred argument says.
                e->impostorObject.RequestNow(lod);
                break;
            }
    ApplyClothes(avatar, configuration, clotheSet, deferred, late);
    for (int32_t i = 0; i < AvatarConfiguration::kFaceParams; ++i)
        avatar.faceValues[i] = std::min<uint16_t>(configuration.faceParam[i], 15);
    avatar.faceDirty = true;
    // Slots 3 and 4 of set 0 decide this even when another set is worn; the configuration's own
    // flag can also turn it on.
    e->motoClothes = IsMotoClothe(configuration.clotheId[0][3]) || IsMotoClothe(configuration.clotheId[0][4]) ||
                     configuration.motoClothes != 0;
}

// Fills each slot with the configured clothe, else the gender's default, else nothing. A part is
// accepted only when its slot and gender fit the body, so a woman's top in a man's configuration
// falls back to the man's default.
void GSAvatar::ApplyClothes(EntityAvatar& avatar, const AvatarConfiguration& configuration, int32_t clotheSet,
                            bool deferred, bool late)
{
    PooledAvatarEntry* e = avatar.renderObject;
    if (!e || clotheSet < 0 || clotheSet >= AvatarConfiguration::kSets)
        return;
    // Copied before the loop, which reads ids and colours from the render object.
    e->CopyConfigurationClothes(configuration);
    e->wornSet = clotheSet;
    const AvatarDBEntry* body = e->body.record;
    // Without a body the gender falls to 0, but both requests below also test the body, so every
    // slot is then released.
    const int32_t gender = body ? body->gender : 0;
    const AvatarConfiguration& fallback = DefaultOf(gender);
    for (int32_t i = 0; i < AvatarConfiguration::kSlots; ++i) {
        const AvatarClothePart* c = FindClothe(e->clotheIds[clotheSet][i]);
        if (body && c && c->slot == i && c->gender == gender) {
            e->RequestClothe(c, e->clotheColours[clotheSet][i], clotheSet, deferred, late);
            continue;
        }
        const auto* d = AvsFind<AvatarDefaultPart>(parts.defaults, fallback.clotheId[clotheSet][i]);
        if (body && d && d->slot == i && d->gender == gender) {
            e->RequestClothe(d, fallback.color[clotheSet][i], clotheSet, deferred, late);
            continue;
        }
        e->clothes[i].Release();
    }
}

// An unknown id keeps the current eyes.
void GSAvatar::SetEyes(EntityAvatar& avatar, const AvatarConfiguration& configuration)
{
    PooledAvatarEntry* e = avatar.renderObject;
    const auto* eye = AvsFind<AvatarEyePart>(parts.eyes, configuration.eye);
    if (!e || !eye)
        return;
    e->eye = eye;
    e->ApplyEyes();
}

void GSAvatar::SetSkin(EntityAvatar& avatar, const AvatarConfiguration& configuration)
{
    PooledAvatarEntry* e = avatar.renderObject;
    const auto* skin = AvsFind<AvatarSkinPart>(parts.skins, configuration.skin);
    if (!e || !skin)
        return;
    e->skin = skin;
    // The tone is set only while the common bodies are loaded and is null otherwise; ApplySkin
    // still runs in both cases.
    e->skinTone = banks.commonBodies.state == AvatarBnk::kStateLoaded ? skin->tone : nullptr;
    e->ApplySkin();
}

// The first character of the code chooses the kind, '2', '3' and '4' giving 0, 1 and 2. The size
// comes from the top in slot 3 of set 0, whichever set is worn: code "3" for a passenger asks for
// kind 1, side 1, in that top's size and the body's gender.
bool GSAvatar::FitSeatBelt(const char* beltCode, EntityAvatar* avatar, bool passenger)
{
    if (!beltCode || !avatar || !avatar->renderObject)
        return false;
    int32_t kind = -1;
    switch (beltCode[0]) {
    case '2':
        kind = 0;
        break;
    case '3':
        kind = 1;
        break;
    case '4':
        kind = 2;
        break;
    default:
        return false;
    }
    PooledAvatarEntry* e = avatar->renderObject;
    const AvatarClothePart* top = FindClothe(e->clotheIds[0][3]);
    const AvatarDBEntry* body = e->body.GetRecord();
    if (!top || !body)
        return false;
    for (int32_t i = 0; i < parts.belts.Count(); ++i) {
        const auto* belt = static_cast<const AvatarBeltPart*>(parts.belts.At(i));
        if (belt->size == top->size && belt->gender == body->gender && belt->kind == kind &&
            belt->side == (passenger ? 1 : 0)) {
            e->belt.Request(belt, 0, true, false);
            return true;
        }
    }
    return false;
}

// Writes only what the render object has. A missing style, skin, body or eye leaves that field of
// out unchanged, so the caller's starting values matter; without a render object nothing is
// written.
void GSAvatar::GetConfiguration(const EntityAvatar& avatar, AvatarConfiguration& out) const
{
    const PooledAvatarEntry* e = avatar.renderObject;
    if (!e)
        return;
    if (e->style)
        out.style = e->style->id;
    if (e->skin)
        out.skin = e->skin->id;
    if (const AvatarDBEntry* body = e->body.GetRecord())
        out.body = body->id;
    if (e->eye)
        out.eye = e->eye->id;
    for (int32_t s = 0; s < AvatarConfiguration::kSets; ++s)
        for (int32_t k = 0; k < AvatarConfiguration::kSlots; ++k) {
            out.clotheId[s][k] = e->clotheIds[s][k];
            out.color[s][k] = e->clotheColours[s][k];
        }
    for (int32_t i = 0; i < AvatarConfiguration::kFaceParams; ++i)
        out.faceParam[i] = uint8_t(avatar.faceValues[i] & 0xFF);
    out.motoClothes = e->motoClothes ? 1 : 0;
}

// Includes entries that are not in use, unlike OnEnvMapChanged.
void GSAvatar::SetEnvironmentMapForAll(bool useLiveMap, Render2DB* cubeMap)
{
    for (PooledAvatarEntry& e : pool.entries) {
        e.useLiveEnvironmentMap = useLiveMap;
        e.cubeMap = cubeMap;
        e.ApplyEnvironmentMap();
    }
}

// An empty entry or a bad index fails before out is touched.
bool GSAvatar::ReadConfigurationEntry(AvatarConfiguration& out, const Bank& bank, int32_t index)
{
    BankEntry entry;
    if (!bank.IsLoaded() || bank.View().GetEntry(index, entry) != BankData::kOk || !entry.data || !entry.usableSize)
        return false;
    kaStore store;
    store.set_buffer(entry.data, entry.usableSize);
    return out.ReadFields(store);
}

// Reads the character's file, then lets the database row override six clothes in every set.
// Without a database the file's configuration stands and the call still succeeds.
bool GSAvatar::LoadAvtConfiguration(AvatarConfiguration& out, const uint8_t* row) const
{
    if (!row || !AvsReadNamed(out, pnjBank, std::string(AvatarRowFileName(row)) + ".avt"))
        return false;
    if (!gpDatabase)
        return true;
    // The six clothe references and their colours by their header names: a reference cell
    // ('r') names the clothe row itself, a number cell its index; not set (-1, or no row)
    // keeps the file's slot.
    const DbLayout& layout = gpDatabase->Layout(kDbPNJ);
    const std::vector<ClotheRow>& rows = gpDatabase->clotheRows;
    for (int32_t k = 0; k < PnjRow::kClothes; ++k) {
        const uint32_t field = uint32_t(PnjField::top) + uint32_t(k);
        int32_t r = -1;
        if (layout.Letter(field) == 'r') {
            // The reference is a row address, so its index is found by walking the clothes table
            // until the address matches. The index is then used in clotheRows, which must keep the
            // same order as that table.
            if (const uint8_t* clothe = layout.RowRef(row, field))
                for (uint32_t i = 0; const uint8_t* at = gpDatabase->Row(kDbClothes, i); ++i)
                    if (at == clothe) {
                        r = int32_t(i);
                        break;
                    }
        } else {
            r = layout.Int(row, field);
        }
        if (r < 0 || size_t(r) >= rows.size())
            continue;
        // Colour fields follow the same order as the clothe fields, so the same k serves both. The
        // slot comes from the table above: k 2 goes to slot 6 and k 3 to slot 5.
        const uint8_t colour = uint8_t(uint32_t(layout.Int(row, uint32_t(PnjField::topColour) + uint32_t(k))) & 0xFF);
        for (int32_t s = 0; s < AvatarConfiguration::kSets; ++s) {
            out.clotheId[s][kAvsPnjSlots[k]] = rows[size_t(r)].id;
            out.color[s][kAvsPnjSlots[k]] = colour;
        }
    }
    return true;
}

bool GSAvatar::LoadPnjConfiguration(AvatarConfiguration& out, const char* name) const
{
    const uint8_t* row = name ? FindAvatarRowByName(name) : nullptr;
    return row && LoadAvtConfiguration(out, row);
}

// Unlike a non-player character, a style takes its file as it is, with no database overrides.
bool GSAvatar::LoadStyleConfiguration(AvatarConfiguration& out, const char* name) const
{
    return name && AvsReadNamed(out, stylesBank, std::string(name) + ".avt");
}

int32_t GSAvatar::GetPnjConfigurationCount() const
{
    return pnjBank.IsLoaded() ? int32_t(pnjBank.View().GetEntryCount()) : 0;
}

// The name is written only once the configuration has been read.
bool GSAvatar::GetPnjConfiguration(int32_t index, std::string& name, AvatarConfiguration& out) const
{
    BankEntry entry;
    if (!pnjBank.IsLoaded() || pnjBank.View().GetEntry(index, entry) != BankData::kOk ||
        !ReadConfigurationEntry(out, pnjBank, index))
        return false;
    name = entry.name;
    return true;
}

const AvatarClothePart* GSAvatar::FindClothe(uint16_t id) const
{
    return AvsFind<AvatarClothePart>(parts.clothes, id);
}

// Follows the gender of the player's style, not of the body; no player data or an unknown style
// gives the value for both.
int32_t GSAvatar::GetPlayerGender() const
{
    if (!gpPlayerData)
        return AvatarDBEntry::kGenderBoth;
    const auto* style = AvsFind<AvatarStylePart>(parts.styles, PlayerAvatarConfiguration().style);
    return style ? style->gender : AvatarDBEntry::kGenderBoth;
}

// Counts colours, not clothes: a clothe with 3 of its 4 colours owned adds 3. Gender is compared
// exactly, so passing the value for both does not count the clothes of each gender.
int32_t GSAvatar::CountOwnedClotheColours(int32_t gender, const char* brand) const
{
    if (!gpPlayerData || !brand)
        return 0;
    int32_t owned = 0;
    for (int32_t i = 0; i < parts.clothes.Count(); ++i) {
        const auto* c = static_cast<const AvatarClothePart*>(parts.clothes.At(i));
        const char* b = c->GetBrandName();
        if (c->gender != gender || !b || std::strcmp(b, brand) != 0)
            continue;
        for (int32_t colour = 0; colour < c->GetColourCount(); ++colour)
            owned += c->IsColourOwned(colour) ? 1 : 0;
    }
    return owned;
}

// Adds bits without losing earlier ones: word 1 with bits 4 becomes 5. An unknown clothe or an
// unreadable word changes nothing.
void GSAvatar::MarkClotheOwned(uint16_t id, uint16_t bits) const
{
    uint16_t word = 0;
    if (FindClothe(id) && ReadOwnedColourWord(id, word))
        WriteOwnedColourWord(id, uint16_t(word | bits));
}

void GSAvatar::MarkWornClothesOwned() const
{
    if (!gpPlayerData)
        return;
    const AvatarConfiguration& worn = PlayerAvatarConfiguration();
    for (int32_t s = 0; s < AvatarConfiguration::kSets; ++s)
        for (int32_t k = 0; k < AvatarConfiguration::kSlots; ++k)
            if (const AvatarClothePart* c = FindClothe(worn.clotheId[s][k]))
                MarkClotheOwned(c->id, uint16_t(1u << (worn.color[s][k] & 15)));
}

// Writes straight into the player's data, so parts the figure lacks keep their stored values.
void GSAvatar::StorePlayerConfiguration(const EntityAvatar& avatar) const
{
    if (gpPlayerData)
        GetConfiguration(avatar, gpPlayerData->GetAvatarConfiguration());
}

// Forgets the entities without destroying them.
void GSAvatar::ClearSlots()
{
    for (EntityAvatar*& slot : slots)
        slot = nullptr;
}

// Without player data callers get a default configuration that lives for the whole run, so they
// can read the result without a test.
const AvatarConfiguration& PlayerAvatarConfiguration()
{
    static const AvatarConfiguration cleared;
    return gpPlayerData ? gpPlayerData->GetAvatarConfiguration() : cleared;
}
