/*
 * Seats a scenario avatar in a car, animates it there and gives two kinds of passenger a voice.
 * AttachToCar looks up the car's dummies and seat node, and UpdateSeat derives seatPoint from
 * them, the origin that both the avatar's placement and its bone targets use. Seat modes mostly
 * just set state and mark the animations dirty; the next Update places the avatar and starts the
 * clips. For speech, a bank holds the samples, PassengerVoice chooses a slot, and the channel
 * keeps one pending sample that Pump must be called repeatedly to start and later to release.
 */
#include "game/scenaric/entity/entity_avatar_passenger.h"

#include "audio/audio_client.h"
#include "audio/gs_audio.h"
#include "audio/implementation/audio_memory.h"
#include "audio/implementation/audio_sample_data.h"
#include "audio/implementation/ka_audio_stream.h"
#include "core/logger.h"
#include "core/record_cursor.h"
#include "database/car_physics_row.h"
#include "database/gs_database.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_file.h"
#include "game/avatar/avatar_clothes.h"
#include "game/cinematic/cin_res_collection.h"
#include "game/cinematic/cinematic_entity.h"
#include "game/scenaric/entity/avatar_light_factors.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/ik_offset_db.h"
#include "game/vehicle/car_state.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_defaults.h"
#include "render/animation/anim_set.h"
#include "render/camera/camera.h"
#include "render/hierarchy_node.h"
#include "world/gs_world_streaming.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

constexpr uint32_t kPassengerViewFlag = 0x40000u;
constexpr int32_t kPassengerSeatDummy = 10;
constexpr int32_t kPassengerBackDummy = 11;
constexpr int32_t kPassengerFootRight = 12;
constexpr int32_t kPassengerFootLeft = 13;
// Six dummies in a row, 21 to 26, one for each entry of seatLinks.
constexpr int32_t kPassengerFirstLink = 21;

// Leaves rowOut untouched when there is no database, car or row, so a caller that starts it at
// null can tell "not a bike" from "unknown car". The row points into storage, which must outlive
// it.
bool PassengerRowIsBike(const CarState* car, const CarPhysicsRow** rowOut, CarPhysicsRow* storage)
{
    if (!gpDatabase || !car)
        return false;
    const uint8_t* row = gpDatabase->FindCar(uint32_t(car->carId));
    if (!row)
        return false;
    *storage = ReadCarPhysicsRow(row);
    *rowOut = storage;
    return gpDatabase->IsBike(storage);
}

void PassengerTargetFrom(AnimTarget& target, const Vec4& point)
{
    const float p[4] = {point.x, point.y, point.z, 0.0f};
    target.Set(p, 0.0f);
}

// A model point of a dummy relative to the seat point (false without a node).
bool PassengerDummyTarget(const DriverDummy& dummy, const Vec4& seatPoint, Vec4* out)
{
    Vec4 point;
    if (!EntityDriver::DummyPoint(dummy, &point))
        return false;
    *out = point - seatPoint;
    return true;
}

// Copies the resolved set and clip along with the reference, so a copy can play without being
// resolved again.
void PassengerCopyAnimation(DriverAnimation& to, const DriverAnimation& from)
{
    to.ref = from.ref;
    to.set = from.set;
    to.clip = from.clip;
}

void PassengerResolve(DriverAnimation& a, ScenaricBank* bank)
{
    if (!gpScenaric || a.ref.keys.empty())
        return;
    // Only the first key counts; it is split into two words, the low one first.
    const uint64_t k = a.ref.keys.front();
    const uint32_t key[2] = {uint32_t(k), uint32_t(k >> 32)};
    // The key is tried as an animation state first, and as a plain clip only when no state answers
    // to it.
    a.set = gpScenaric->ResolveAnimState(bank, key);
    if (!a.set)
        a.clip = reinterpret_cast<const AnimClip*>(gpScenaric->ResolveClip(bank, key));
}

} // namespace

// ---- voice bank

PassengerVoiceBank::PassengerVoiceBank(const char* bankPrefix, const char* sampleFormat, int32_t count)
    : prefix(bankPrefix), format(sampleFormat), voiceCount(std::clamp(count, 0, kMaxVoices))
{
}

PassengerVoiceBank::~PassengerVoiceBank() = default;

std::string PassengerVoiceBank::PathFor(const char* type) const
{
    // The player data service has the first word, and the stored language is asked only when that
    // service is absent. With no language from either, the path uses "US".
    const char* language = nullptr;
    if (gpPlayerData)
        language = gpPlayerData->GetLanguageCode();
    else if (!gPlayerLanguage.code.empty())
        language = gPlayerLanguage.code.c_str();
    char path[512];
    // Prefix "hh" and type "idiot" without a language give Sound/Voices/US/hh_idiot.bnk under the
    // resource root.
    std::snprintf(path, sizeof path, "%sSound/Voices/%s/%s_%s.bnk", GetFileServiceSettings().ResourceRoot().c_str(),
                  language ? language : "US", prefix, type ? type : "");
    return path;
}

// A bank that is loading or ready is kept, whatever type is asked for; only an idle one starts a
// load. A failed load returns to idle and can be tried again.
bool PassengerVoiceBank::Load(const char* type)
{
    if (state == kLoading || state == kReady)
        return true;
    // Kept as a member because loadContent builds the wanted sample names from it.
    std::snprintf(typeName, sizeof typeName, "%s", type ? type : "");
    // Set before the call, so that a loadContent running inside Bank::Load can leave kReady behind
    // without it being overwritten.
    state = kLoading;
    const std::string path = PathFor(typeName);
    if (!Bank::Load(files ? files : static_cast<BankFileSource*>(gpFile), path.c_str(), nullptr, 0, true)) {
        LOG_WARN("Passenger voices: can't read '%s'\n", path.c_str());
        state = kIdle;
        return false;
    }
    return true;
}

void PassengerVoiceBank::loadContent()
{
    // All slots are emptied, also those above voiceCount, so an unfilled slot reads as null and an
    // empty name.
    for (int32_t j = 0; j < kMaxVoices; ++j) {
        samples[j].reset();
        sampleNames[j][0] = '\0';
    }
    const uint32_t count = view_.GetEntryCount();
    BankEntry entry;
    for (uint32_t i = 0; i < count; ++i) {
        if (view_.GetEntry(int32_t(i), entry) != BankData::kOk)
            break;
        if (entry.type != 10 || entry.subtype != 6)
            continue;
        // Compares the bare file name: everything up to the last slash of either kind is cut off.
        const size_t cut = entry.name.find_last_of("\\/");
        const std::string shortName = cut == std::string::npos ? entry.name : entry.name.substr(cut + 1);
        for (int32_t j = 0; j < voiceCount; ++j) {
            char wanted[160];
            // The files are numbered from 2: slot 0 of the hitchhiker type "idiot" wants
            // V_M_HitchHiker_idiot_002.wav and slot 3 wants _005. Case is ignored in the
            // comparison.
            std::snprintf(wanted, sizeof wanted, format, typeName, j + 2);
            if (strcasecmp(shortName.c_str(), wanted) != 0)
                continue;
            auto sample = std::make_unique<AudioSampleData>();
            // Sample and name are set together and only after a successful load. If two entries
            // match the same slot, the later one replaces the earlier.
            if (sample->LoadFromMemory(entry.data, entry.usableSize)) {
                samples[j] = std::move(sample);
                std::snprintf(sampleNames[j], sizeof sampleNames[j], "%s", shortName.c_str());
            }
        }
    }
    // Ready does not mean complete: slots without a matching entry stay null, and queueing such a
    // slot plays nothing.
    state = kReady;
}

// The bank keeps ownership, so the pointer is good only until the bank reloads or is destroyed. A
// slot out of range gives null.
const AudioSampleData* PassengerVoiceBank::Sample(int32_t slot) const
{
    return slot >= 0 && slot < kMaxVoices ? samples[slot].get() : nullptr;
}

const char* PassengerVoiceBank::SampleName(int32_t slot) const
{
    return slot >= 0 && slot < kMaxVoices ? sampleNames[slot] : "";
}

// ---- voice channel

PassengerVoiceChannel::PassengerVoiceChannel() = default;

PassengerVoiceChannel::~PassengerVoiceChannel()
{
    Close();
}

// The stream is made and connected once; a later Open keeps it with its first description and only
// clears the pending state. Without audio the stream stays null, and Pump then discards what is
// queued.
void PassengerVoiceChannel::Open(const char* description)
{
    if (!stream) {
        client = gpAudio ? gpAudio->AcquireClient("ClientVoicePassenger") : nullptr;
        if (AudioPipeline* pipeline = client ? client->GetPipeline() : nullptr) {
            stream = std::make_unique<kaAudioStreamEntry>();
            stream->SetDescription(description);
            MutexGuard lock(AudioMutex());
            pipeline->Connect(stream.get());
        }
    }
    Clear();
}

// The order matters: the stream is stopped, taken out of the pipeline and only then freed, or the
// pipeline would be left with a dangling pointer. The client goes last because its pipeline is
// needed for the disconnect.
void PassengerVoiceChannel::Close()
{
    if (stream) {
        {
            // The block ends this lock before the next one is taken.
            MutexGuard lock(AudioMutex());
            stream->Stop(0.0f);
        }
        if (AudioPipeline* pipeline = client ? client->GetPipeline() : nullptr) {
            MutexGuard lock(AudioMutex());
            pipeline->Disconnect(stream.get());
        }
        stream.reset();
    }
    if (client && gpAudio)
        gpAudio->ReleaseClient(client);
    client = nullptr;
    Clear();
}

// Borrows both pointers, so the bank that owns them must stay loaded until the line has ended or
// the channel is cleared.
void PassengerVoiceChannel::SetPending(const AudioSampleData* sample, const char* name)
{
    pendingSample = sample;
    pendingName = name;
}

// pendingSample stays set while the line plays, which makes it the busy mark the speakers test
// before they choose another line. It is cleared once the stream reports that it has stopped.
void PassengerVoiceChannel::Pump()
{
    if (pendingSample && !playing) {
        if (stream) {
            stream->SetSample(pendingSample);
            stream->SetLoopCount(0);
            stream->volume = 1.0f;
            stream->PlayNamed(pendingName ? pendingName : "", 0.0f);
            playing = true;
        } else {
            // Without a stream the request is dropped, or the busy mark would stay on and no other
            // line would be chosen.
            pendingSample = nullptr;
            pendingName = nullptr;
        }
        // The test for the end waits for the next call, so a stream that has only just been
        // started is not taken for a stopped one.
        return;
    }
    if (playing && (!stream || stream->GetState() == kaAudioStreamEntry::kStopped)) {
        pendingSample = nullptr;
        pendingName = nullptr;
        playing = false;
    }
}

// Unlike Close, this keeps the stream connected, ready for the next line.
void PassengerVoiceChannel::Stop()
{
    if (stream) {
        MutexGuard lock(AudioMutex());
        stream->Stop(0.0f);
    }
    Clear();
}

void PassengerVoiceChannel::Clear()
{
    pendingSample = nullptr;
    pendingName = nullptr;
    playing = false;
}

// ---- voice choice

float PassengerDraw(uint32_t& seed)
{
    // Unsigned arithmetic wraps at 2^32, which is part of the generator. From seed 0 the next seed
    // is 715136305 and the result about 0.1665. Rounding to float lets the very highest seeds give
    // exactly 1.0.
    seed = seed * 2147001325u + 715136305u;
    return float(double(seed) * (1.0 / 4294967296.0));
}

// Picks among slots 0 to 3 one whose counter equals the lowest. Multiplier and increment both
// leave 1 when divided by 4, so the low two bits of the seed step through all four values in turn
// and the loop ends within four rounds. With seed 0 and counters {1, 1, 0, 1} it tries slot 1,
// then takes slot 2. Other constants could make it loop forever.
int32_t PickLeastUsedVoice(uint32_t counters[4], uint32_t& seed)
{
    const uint32_t m = *std::min_element(counters, counters + 4);
    uint32_t k;
    do {
        k = (seed + 1u) & 3u;
        seed = seed * 2147001325u + 715136305u;
    } while (counters[k] != m);
    counters[k] += 1;
    return int32_t(k);
}

// A line asked for before the bank is ready is dropped, not kept for later.
void PassengerVoice::Queue(int32_t k)
{
    if (bank.IsReady())
        channel.SetPending(bank.Sample(k), bank.SampleName(k));
}

// The larger x is, the lower the bar. Each silent call raises the odds of the next, as the
// accumulator becomes twice its old value plus r. With x = 0.3 the sum must exceed 0.7: three
// draws of 0.2 give sums of 0.2, 0.4 and 0.8, so the third call speaks and the accumulator returns
// to 0.
bool PassengerVoice::Speak(float x, float r)
{
    const float a = r + accumulator;
    if (a > 1.0f - x) {
        Queue(PickLeastUsedVoice(counters, seed));
        accumulator = 0.0f;
        return true;
    }
    accumulator += a;
    return false;
}

// Stops the line and forgets which voices were used; the seed, the accumulator and the loaded bank
// stay as they are.
void PassengerVoice::Reset()
{
    channel.Stop();
    std::fill(counters, counters + 4, 0u);
}

// ---- the passenger

EntityAvatarPassenger::EntityAvatarPassenger()
{
    // The driver pairs the same bone keys with its dummies 15 to 20.
    static constexpr uint32_t kLinkKeys[6] = {0xD4FDDB3Au, 0xD4FEDB3Au, 0xE8D2FBBEu,
                                              0xE8D2FCBEu, 0xD9D0CE95u, 0xD93741E5u};
    // The order matters: UpdateTargets pairs link i with dummy 21 + i.
    for (int i = 0; i < 6; ++i)
        seatLinks[i].boneKey = kLinkKeys[i];
    // Chain 0 takes its target from dummy 12 and chain 1 from dummy 13.
    legChains[0].rootKey = 0xD9B2D508u;
    legChains[0].middleKey = 0x74CDCA98u;
    legChains[0].endKey = 0x1F4220F4u;
    legChains[1].rootKey = 0xB4D7252Bu;
    legChains[1].middleKey = 0xCFCCB5C6u;
    legChains[1].endKey = 0x3536F885u;
    headTarget.boneKey = 0x6E6970B8u;
    headTarget.childKey = 0x42CAAEAAu;
    for (AnimExpression* e : std::initializer_list<AnimExpression*>{&legChains[0], &legChains[1], &headTarget})
        e->weight = e->targetWeight = 0.0f;
}

// The player holds a pointer to this object's expression list, so it must let go before the list
// is destroyed. A root set by someone else is left alone.
EntityAvatarPassenger::~EntityAvatarPassenger()
{
    if (animPlayer.ExpressionRoot() == &expressions)
        animPlayer.SetExpressionRoot(nullptr, -1);
}

void EntityAvatarPassenger::ReadSerialized(RecordCursor& cursor)
{
    EntityAvatar::ReadSerialized(cursor);
    if (cursor.Failed())
        return;
    const uint32_t n = cursor.ReadU32();
    if (cursor.Failed())
        return;
    // Only logs; reading goes on with the count as it stands.
    if (n > uint32_t(kMaxAnims))
        ::LogAssertFailure(__FILE__, unsigned(__LINE__), "pOutAnims == nullptr || count <= maxAnims");
    animCount = 0;
    // References beyond the known ones are read too, to bring the cursor to the data behind them.
    for (uint32_t i = 0; i < n && !cursor.Failed(); ++i) {
        AnimStateRef ref;
        ref.Read(cursor);
        if (cursor.Failed())
            return;
        // The first reference is the seated animation and the second the lean; later ones are read
        // and thrown away.
        if (i == 0)
            seatedAnim.ref = std::move(ref);
        else if (i == 1)
            leanAnim.ref = std::move(ref);
        if (i < uint32_t(kMaxAnims))
            ++animCount;
    }
    // Older records end before these two references, and reading them there would consume whatever
    // follows.
    if (ScenaricFormatVersion() > ExtraReferencesAfter())
        for (DriverAnimation& extra : extraAnims) {
            extra.ref.Read(cursor);
            if (cursor.Failed())
                return;
        }
}

void EntityAvatarPassenger::ResolveReferences(ScenaricBank* bank, uint32_t count)
{
    EntityAvatar::ResolveReferences(bank, count);
    PassengerResolve(seatedAnim, bank);
    PassengerResolve(leanAnim, bank);
    for (DriverAnimation& extra : extraAnims)
        PassengerResolve(extra, bank);
}

// A target that is not a passenger gets the avatar part alone. The car and the seat mode are not
// carried over here, so the copy has to be seated by itself.
void EntityAvatarPassenger::CopyTo(Entity& copy) const
{
    EntityAvatar::CopyTo(copy);
    auto* passenger = dynamic_cast<EntityAvatarPassenger*>(&copy);
    if (!passenger)
        return;
    passenger->animCount = std::min(animCount, uint32_t(kMaxAnims));
    if (passenger->animCount > 0)
        PassengerCopyAnimation(passenger->seatedAnim, seatedAnim);
    if (passenger->animCount > 1)
        PassengerCopyAnimation(passenger->leanAnim, leanAnim);
    // The extra animations are outside animCount and are copied in any case.
    for (int i = 0; i < 2; ++i)
        PassengerCopyAnimation(passenger->extraAnims[i], extraAnims[i]);
}

void EntityAvatarPassenger::Instantiate()
{
    EntityAvatar::Instantiate();
    // Emptied first, so that instantiating again does not append the same expressions twice. The
    // list takes effect only once UpdateSeatedAnimation hands it to the player.
    expressions.Clear();
    for (AnimExpression* e : std::initializer_list<AnimExpression*>{
             &headTarget, &legChains[1], &legChains[0], &seatLinks[0], &seatLinks[1], &seatLinks[2], &seatLinks[3],
             &seatLinks[4], &seatLinks[5]})
        expressions.Append(e);
}

void EntityAvatarPassenger::Deactivate()
{
    // Leaving the car puts the seat node's own matrix back and marks the seat empty.
    AttachToCar(nullptr);
    Entity::Deactivate();
}

// Does nothing without a displayed car. The vehicle stores the opposite sense, empty rather than
// occupied.
void EntityAvatarPassenger::SetSeatFlag(bool occupied)
{
    if (carState && carState->display && carState->display->kind == VehicleBase::kKindCar)
        carState->display->SetSeatEmpty(1, !occupied);
}

void EntityAvatarPassenger::ResetDistanceLimits()
{
    std::copy(defaultLimits, defaultLimits + 3, limits);
}

// Leaves the present car and enters the given one; null only leaves. Passing the same car again is
// allowed and looks its nodes up afresh.
void EntityAvatarPassenger::AttachToCar(CarState* car)
{
    // The old seat is restored before its pointers are replaced. On attaching to the same car
    // again this also keeps an already shifted matrix from being saved as the original, which
    // would add the offsets twice.
    if (carState && seatNode) {
        seatNode->local = seatSaved;
        seatNode->dirty = true;
        HierarchyNode::UpdateChildren(seatNode);
        SetSeatFlag(false);
    }
    carState = car;
    seatNode = seatRoot = nullptr;
    seatHeight = seatDepth = nullptr;
    seatSaved = Matrix44{};
    if (!car)
        return;
    CarPhysicsRow storage;
    const CarPhysicsRow* row = nullptr;
    if (!PassengerRowIsBike(car, &row, &storage))
        EntityDriver::FindCarDummies(dummies, car);
    if (const IKCarRecord* record = gpScenaric ? gpScenaric->ikOffsets.FindVehicle(car->carId, true) : nullptr) {
        // These point into the record rather than copy it, so the record must stay in place while
        // the passenger is attached.
        seatHeight = &record->extraValues[0];
        seatDepth = &record->extraValues[1];
    }
    VehicleBase* vehicle = car->display;
    if (!vehicle || vehicle->kind != VehicleBase::kKindCar)
        return;
    // Remembered so that UpdateSeatedAnimation can notice when the vehicle switches its interior
    // models.
    interiorShown = vehicle->HasInteriorModels();
    seatNode = DriverFindVehicleNode(vehicle, "Seat_HR_R", true);
    if (!seatNode)
        seatNode = DriverFindVehicleNode(vehicle, "Seat_LR_R", false);
    // Being attached does not occupy the seat; the seat mode decides.
    SetSeatFlag(IsSeated());
    if (seatNode) {
        seatSaved = seatNode->local;
        seatRoot = seatNode;
        while (seatRoot->parent)
            seatRoot = seatRoot->parent;
        UpdateSeat();
    }
}

// Starts from the saved matrix each time, so repeated calls do not add up: a saved y of 0.5 with a
// height of 0.03 gives 0.53 after one call or ten.
void EntityAvatarPassenger::UpdateSeat()
{
    if (seatNode) {
        seatNode->local = seatSaved;
        seatNode->local.row[3].y += seatHeight ? *seatHeight : 0.0f;
        seatNode->local.row[3].z += seatDepth ? *seatDepth : 0.0f;
        seatNode->dirty = true;
        HierarchyNode::UpdateChildren(seatNode);
    }
    Vec4 point;
    // Read after the seat has moved, so that a dummy below the seat node includes the offsets.
    // Without a point the former seatPoint stays.
    if (EntityDriver::DummyPoint(dummies[kPassengerSeatDummy], &point))
        seatPoint = point;
}

void EntityAvatarPassenger::UpdateTargets()
{
    if (!IsSeated()) {
        for (AnimExpression* e : std::initializer_list<AnimExpression*>{&legChains[0], &legChains[1], &headTarget})
            e->weight = e->targetWeight = 0.0f;
        return;
    }
    // The legs and the head have their points, but only the seat links act.
    Vec4 point;
    if (PassengerDummyTarget(dummies[kPassengerFootRight], seatPoint, &point))
        PassengerTargetFrom(legChains[0].target, point);
    if (PassengerDummyTarget(dummies[kPassengerFootLeft], seatPoint, &point))
        PassengerTargetFrom(legChains[1].target, point);
    if (PassengerDummyTarget(dummies[kPassengerBackDummy], seatPoint, &point))
        PassengerTargetFrom(headTarget.target, point);
    for (AnimExpression* e : std::initializer_list<AnimExpression*>{&legChains[0], &legChains[1], &headTarget})
        e->weight = e->targetWeight = 0.0f;
    if (!seatNode)
        return;
    // From the node's local matrix up to the root gives the seat in model space, with the offsets
    // of UpdateSeat included.
    Matrix44 seatModel = seatNode->local;
    HierarchyNode::AccumulateToRoot(seatNode, seatModel);
    for (int i = 0; i < 6; ++i) {
        const IKPointSlot* offset = dummies[kPassengerFirstLink + i].offset;
        // A link without an offset record aims at the seat node's own origin.
        const Vec4 local = offset ? Vec4{offset->point[0], offset->point[1], offset->point[2], 1.0f}
                                  : Vec4{0.0f, 0.0f, 0.0f, 1.0f};
        // Update puts the avatar's origin at seatPoint, so targets are relative to it. With an
        // unrotated seat at (0.4, 0.5, 0), an offset of (0.1, 0, 0) and a seatPoint of (0.4, 0.3,
        // 0), the target is (0.1, 0.2, 0).
        Vec4 target = MatrixTransform(local, seatModel) - seatPoint;
        PassengerTargetFrom(seatLinks[i].target, target);
        seatLinks[i].weight = seatLinks[i].targetWeight = 1.0f;
    }
}

uint32_t EntityAvatarPassenger::SetSeatMode(uint32_t mode)
{
    const uint32_t previous = seatMode;
    // Stored before the switch because UpdateTargets asks IsSeated, which must see the new mode.
    seatMode = mode;
    switch (mode) {
    case kSeatNone:
        ResetDistanceLimits();
        animPlayer.ResetLayer(0);
        UpdateTargets();
        SetSeatFlag(false);
        break;
    case kSeatStill:
    case kSeatRiding:
        // Far, middle and near for someone inside a car; ResetDistanceLimits brings the shared
        // defaults back.
        limits[0] = 20.0f;
        limits[1] = 10.0f;
        limits[2] = 0.0f;
        if (mode == kSeatStill)
            animPlayer.ResetLayer(0);
        // Clips are not started here: UpdateSeatedAnimation does it on the next Update, and only
        // for kSeatRiding.
        animationsDirty = true;
        SetSeatFlag(true);
        break;
    case kSeatLeaving: {
        ResetDistanceLimits();
        UpdateTargets();
        // Once out of the seat, the avatar goes back to its own animation if it has one. It is
        // resolved on the spot and lands on the seated layer, since PassengerLayerOf does not know
        // it as the lean.
        if (!animationRef.keys.empty()) {
            DriverAnimation own;
            own.ref = animationRef;
            PassengerResolve(own, nullptr);
            PlayAnimRef(own, nullptr, int32_t(own.ref.value));
        }
        SetSeatFlag(false);
        break;
    }
    default: SetSeatFlag(false); break;
    }
    return previous;
}

// The same effect as SetSeatMode(kSeatRiding), without reporting the previous mode.
void EntityAvatarPassenger::SeatRiding()
{
    seatMode = kSeatRiding;
    limits[0] = 20.0f;
    limits[1] = 10.0f;
    limits[2] = 0.0f;
    animationsDirty = true;
    SetSeatFlag(true);
}

// Like SetSeatMode(kSeatNone), except that the vehicle's seat flag is left as it is.
void EntityAvatarPassenger::ResetSeat()
{
    seatMode = kSeatNone;
    ResetDistanceLimits();
    animPlayer.ResetLayer(0);
    UpdateTargets();
}

// Keeps the pointer until the next seated update, so the animation must live that long; a second
// call before then replaces the first. Null plays nothing but still has the seated animation
// restarted once layer 0 has finished.
void EntityAvatarPassenger::QueueOneShot(const DriverAnimation* animation)
{
    oneShot = animation;
    oneShotPending = true;
}

namespace {

// Decided by address, not content: a copy of leanAnim would go to the seated layer.
int32_t PassengerLayerOf(const EntityAvatarPassenger& p, const DriverAnimation& animation)
{
    return &animation == &p.leanAnim ? EntityAvatarPassenger::kLeanLayer : EntityAvatarPassenger::kSeatedLayer;
}

} // namespace

void EntityAvatarPassenger::PlayAnimRef(const DriverAnimation& animation, const DriverLayerRecord* record, int32_t tag)
{
    std::vector<AnimEntry> clips;
    CollectDriverAnimationClips(animation, clips);
    const int32_t layer = PassengerLayerOf(*this, animation);
    animPlayer.Play(layer, tag, clips.data(), int32_t(clips.size()));
    if (record) {
        // Weight and position go in after Play, for the entry it has just started. A null record
        // leaves them alone.
        const AnimEntry weights{nullptr, record->weight, record->position};
        animPlayer.SetEntryWeights(layer, &weights, 1);
    }
}

void EntityAvatarPassenger::PlayAnimRefBlended(const DriverAnimation& animation, const DriverLayerRecord* record,
                                               int32_t tag, bool restart)
{
    std::vector<AnimEntry> clips;
    CollectDriverAnimationClips(animation, clips);
    const int32_t layer = PassengerLayerOf(*this, animation);
    animPlayer.PlayWithTransition(layer, tag, clips.data(), int32_t(clips.size()), 0.2f, restart);
    if (record) {
        const AnimEntry weights{nullptr, record->weight, record->position};
        animPlayer.SetEntryWeights(layer, &weights, 1);
    }
}

// Runs one-shots first, then the return to the seated animation, then the lean. Out of the car it
// only drops the dirty mark.
void EntityAvatarPassenger::UpdateSeatedAnimation(float e)
{
    if (!IsSeated() || !carState) {
        animationsDirty = false;
        return;
    }
    // The seat node found earlier belongs to the other set of models, so the same car is attached
    // again to find the current one.
    if (carState->display && carState->display->HasInteriorModels() != interiorShown)
        AttachToCar(carState);
    seatedRecord = {1.0f, 2.0f};
    if (oneShotPending) {
        if (oneShot)
            PlayAnimRefBlended(*oneShot, nullptr, 1, false);
        oneShotPending = false;
        seatedAfterLayer0 = true;
    }
    // When the one-shot has run out on layer 0, the seated animation is blended in again from its
    // start.
    if (seatedAfterLayer0 && animPlayer.IsLayerFinished(0)) {
        seatedAfterLayer0 = false;
        PlayAnimRefBlended(seatedAnim, &seatedRecord, 0, true);
    }
    if (seatedAnim.Present() && animationsDirty && seatMode == kSeatRiding)
        PlayAnimRef(seatedAnim, &seatedRecord, 0);
    // The lean follows the car's sideways acceleration at 2.5 a second.
    const float wanted = carState->motion.acceleration.z;
    const float step = 2.5f * e;
    // The inner clamp limits the speed, the outer one the range. From 0 towards 3 with e = 0.04
    // the step is 0.1, so lean becomes 0.1; it stops at 1 however strong the acceleration. From -1
    // to 1 takes 0.8 seconds.
    lean = std::clamp(lean + std::clamp(wanted - lean, -step, step), -1.0f, 1.0f);
    // Maps -1 to 1 onto 0 to 0.999995, so the position stays just below 1; upright is near 0.5.
    leanRecord = {1.0f, (lean + 1.0f) * 0.4999975f};
    const AnimEntry weights{nullptr, leanRecord.weight, leanRecord.position};
    animPlayer.SetEntryWeights(kLeanLayer, &weights, 1);
    animPlayer.SetLayerMode(kLeanLayer, 4, 1.0f);
    if (leanAnim.Present()) {
        if (animationsDirty && seatMode == kSeatRiding)
            PlayAnimRef(leanAnim, &leanRecord, int32_t(leanAnim.ref.value));
        UpdateTargets();
        if (animationsDirty && leanAnim.set) {
            // The expressions need a layer of their own, so it is started without clips before the
            // root is attached to it.
            animPlayer.Play(kExpressionLayer, 0, nullptr, 0);
            animPlayer.SetExpressionRoot(&expressions, kExpressionLayer);
        }
        // Cleared only after the seated layer, the lean and the expressions have all looked at it.
        animationsDirty = false;
        skeletonRebound = false;
        return;
    }
    animationsDirty = false;
}

void EntityAvatarPassenger::Update(void* context, float dt, double time)
{
    EntityAvatar::Update(context, dt, time);
    if (IsSeated() && carState) {
        // The car's rotation is taken over whole, and only the position row is replaced by the
        // seat point carried into the world.
        Matrix44 m = carState->motion.worldTransform;
        Vec4 seat = MatrixTransform(Vec4{seatPoint.x, seatPoint.y, seatPoint.z, 1.0f}, m);
        m.row[3] = seat;
        m.row[3].w = 1.0f;
        SetTransform(m, false);
    }
    if (renderObject)
        renderObject->belt.SetVisible(IsSeated());
    UpdateSeatedAnimation(dt);
    if (IsSeated() && carState) {
        CarPhysicsRow storage;
        const CarPhysicsRow* row = nullptr;
        const bool bike = PassengerRowIsBike(carState, &row, &storage);
        // Without a row the former preset stays. A bike rider gets the factors for outside a car,
        // and two body types have factors of their own.
        if (row) {
            if (bike)
                lightPreset = gAvatarLightFactors.outCar;
            else if (row->bodyTypeHash == 5666317u || row->bodyTypeHash == 5766317u)
                lightPreset = gAvatarLightFactors.convertible;
            else
                lightPreset = gAvatarLightFactors.inCar;
        }
    } else {
        lightPreset = gAvatarLightFactors.outCar;
    }
}

bool EntityAvatarPassenger::Draw(RenderScene* scene)
{
    const AvatarViewCamera camera = GetAvatarViewCamera();
    if (!camera.valid)
        return false;
    // True with bit 0x10000 set and the passenger view bit 0x40000 clear: flags of 0x10000 hide a
    // seated passenger, while 0x50000 or 0 draw it. The hidden case still returns true, unlike a
    // missing camera.
    if (IsSeated() && (camera.viewFlags & 0x50000u) == 0x10000u)
        return true;
    return EntityAvatar::Draw(scene);
}

// Uses the same view test as Draw, but an invalid camera counts as shown here.
bool EntityAvatarPassenger::IsShown() const
{
    if (!renderObject || showCount <= 0)
        return false;
    const AvatarViewCamera camera = GetAvatarViewCamera();
    return !(IsSeated() && camera.valid && (camera.viewFlags & 0x50000u) == 0x10000u);
}

int32_t EntityAvatarPassenger::GetDrawListId()
{
    const AvatarViewCamera camera = GetAvatarViewCamera();
    if (IsSeated() && camera.valid && (camera.viewFlags & kPassengerViewFlag))
        return kListIntroCloseUp;
    return EntityAvatar::GetDrawListId();
}

void EntityAvatarPassenger::GetCarAlphaParams(float out[4])
{
    // In a car the vehicle's screen rectangle stands in for the avatar's own.
    if (carState && carState->display) {
        carState->display->ComputeScreenRect(out);
        return;
    }
    EntityAvatar::GetCarAlphaParams(out);
}

int32_t EntityAvatarPassenger::BindSkeleton(const uint8_t* skeletonData, size_t size)
{
    const int32_t head = EntityAvatar::BindSkeleton(skeletonData, size);
    skeletonRebound = true;
    return head;
}

void EntityAvatarPassenger::ComputeLighting()
{
    if (!IsSeated()) {
        EntityAvatar::ComputeLighting();
        return;
    }
    // Seated without a displayed vehicle, the light rows keep their last values.
    if (carState && carState->display)
        TakeInteriorLight(*carState->display);
}

bool EntityAvatarPassenger::OnCinematicMessage(const CinematicMessage& message)
{
    if (EntityAvatar::OnCinematicMessage(message))
        return true;
    const uint32_t code = CinematicCode(message.text);
    if (!code)
        return false;
    CarState* player = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
    if (code == CinematicCode("avm1")) {
        avatarMode = 1;
        seatMode = kSeatNone;
        ResetDistanceLimits();
        animPlayer.ResetLayer(0);
        UpdateTargets();
        SetSeatFlag(false);
        return true;
    }
    // Both messages store mode 3 and are handled alike.
    if (code == CinematicCode("avm2") || code == CinematicCode("avm3")) {
        avatarMode = 3;
        if (player)
            gpScenaric->SeatPassenger(player, this);
        // Set after SeatPassenger, so the passenger ends up still whatever that call does, and
        // SetSeatFlag finds the car already attached.
        seatMode = kSeatStill;
        limits[0] = 20.0f;
        limits[1] = 10.0f;
        limits[2] = 0.0f;
        animPlayer.ResetLayer(0);
        animationsDirty = true;
        SetSeatFlag(true);
        return true;
    }
    // Leaves the seat mode to SeatPassenger. The message counts as taken even without a player
    // car.
    if (code == CinematicCode("avm4")) {
        avatarMode = 4;
        if (player)
            gpScenaric->SeatPassenger(player, this);
        return true;
    }
    return false;
}

void EntityAvatarPassenger::OnCinematicStart(const CinematicPose& pose, CinResCollection* collection)
{
    // Mode 0 means no posture message is in force, so the passenger gives up its seated pose
    // before the cinematic begins; other modes keep it.
    if (avatarMode == 0) {
        seatMode = kSeatNone;
        ResetDistanceLimits();
        animPlayer.ResetLayer(0);
        UpdateTargets();
        SetSeatFlag(false);
    }
    EntityAvatar::OnCinematicStart(pose, collection);
}

// ---- the talking passengers

const char* const EntityAvatarHitchHiker::kVoiceTypes[3] = {"standard", "idiot", "hippy"};
// The names go unchanged into the bank path and the sample names, so spelling and order must match
// the data: index 2 loads sg_seductive.bnk.
const char* const EntityAvatarShoppingGirl::kVoiceTypes[6] = {"standard", "trucker", "seductive",
                                                              "stuckup",  "foreign", "hurry"};

EntityAvatarHitchHiker::EntityAvatarHitchHiker() : voice("hh", "V_M_HitchHiker_%s_%03d.wav", 4) {}

void EntityAvatarHitchHiker::SetVoiceType(int32_t index)
{
    // An index out of range falls back to the first type.
    if (index < 0 || index >= 3)
        index = 0;
    voice.bank.Load(kVoiceTypes[index]);
    voice.channel.Open("SCAvatarHitchHiker");
}

void EntityAvatarHitchHiker::SpeakRandom(float x)
{
    // Tested before the draw, so the seed does not advance while a line is pending or playing.
    if (voice.channel.pendingSample)
        return;
    voice.Speak(x, PassengerDraw(voice.seed));
}

void EntityAvatarHitchHiker::ResetVoice()
{
    voice.Reset();
}

void EntityAvatarHitchHiker::Update(void* context, float dt, double time)
{
    EntityAvatarPassenger::Update(context, dt, time);
    // In other seat modes a queued line waits, and the end of a playing one goes unnoticed until
    // riding resumes.
    if (seatMode == kSeatRiding)
        voice.channel.Pump();
}

// Slots 0 to 3 are the random lines; 4 and 5 are kept for UpdateComments.
EntityAvatarShoppingGirl::EntityAvatarShoppingGirl() : voice("sg", "V_F_Shopping_%s_%03d.wav", 6) {}

void EntityAvatarShoppingGirl::SetVoiceType(int32_t index)
{
    if (index < 0 || index >= 6)
        index = 0;
    voice.bank.Load(kVoiceTypes[index]);
    voice.channel.Open("SCAvatarShoppingGirl");
    // -1 marks that no comment has been considered yet, which gives the first one its own
    // threshold.
    commentIndex = -1;
    lastCommentSpoken = true;
}

void EntityAvatarShoppingGirl::SpeakRandom(float x)
{
    if (voice.channel.pendingSample)
        return;
    voice.Speak(x, PassengerDraw(voice.seed));
}

void EntityAvatarShoppingGirl::ResetVoice()
{
    voice.Reset();
    commentIndex = -1;
    lastCommentSpoken = true;
}

bool EntityAvatarShoppingGirl::InCommentView() const
{
    const AvatarViewCamera camera = GetAvatarViewCamera();
    if (!camera.valid || !(camera.viewFlags & kPassengerViewFlag))
        return false;
    // Without a camera object to test against, the view flag alone decides.
    if (!camera.camera)
        return true;
    Vec4 point{0, 0, 0, 1};
    // Without a node the point stays at the model origin.
    if (const HierarchyNode* node = dummies[kPassengerBackDummy].node) {
        Matrix44 model = node->local;
        HierarchyNode::AccumulateToRoot(node, model);
        point = model.row[3];
    }
    Vec4 centre = carState ? MatrixTransform(Vec4{point.x, point.y, point.z, 1.0f}, carState->motion.worldTransform)
                           : point;
    // The car's transform is relative to the floating origin, which is added back before the test
    // with a sphere of radius 1.
    const Vec4 origin = WorldOrigin();
    centre.x += origin.x;
    centre.y += origin.y;
    centre.z += origin.z;
    return camera.camera->ClassifySphere(centre, 1.0f) != 0;
}

// Out of view the timer pauses without being reset, while Pump goes on so that a line can finish.
// The random source is a parameter, so a caller can supply its own draws.
void EntityAvatarShoppingGirl::UpdateComments(float e, bool inView, float (*draw)(uint32_t& seed))
{
    if (inView) {
        commentTimer += e;
        if (commentTimer < kCommentDelay) {
            voice.channel.Pump();
            return;
        }
        // The gesture is queued whenever the delay runs out, even if no line follows.
        if (extraAnims[1].Present())
            QueueOneShot(&extraAnims[1]);
        if (!voice.channel.pendingSample) {
            const float r = draw(voice.seed);
            bool speak;
            if (commentIndex == -1) {
                commentIndex = 0;
                speak = r >= 0.2f;
            } else {
                // After a spoken comment the bar is 0.4, after a silent one 0.1. A draw of 0.3
                // right after speaking stays silent and is saved; a next draw of 0.05 makes 0.35
                // and speaks.
                speak = r + voice.accumulator >= (lastCommentSpoken ? 0.4f : 0.1f);
            }
            lastCommentSpoken = speak;
            if (speak) {
                voice.Queue(4 + commentIndex);
                // Alternates between slots 4 and 5; a silent turn does not switch.
                commentIndex = 1 - commentIndex;
                voice.accumulator = 0.0f;
            } else {
                voice.accumulator += r;
            }
        }
        // Restarted even when the channel was busy, so the next chance comes a full delay later.
        commentTimer = 0.0f;
    }
    voice.channel.Pump();
}

void EntityAvatarShoppingGirl::Update(void* context, float dt, double time)
{
    EntityAvatarPassenger::Update(context, dt, time);
    if (seatMode == kSeatRiding)
        UpdateComments(dt, InCommentView(), &PassengerDraw);
}
