/*
 * Plays a cinematic from its binary block. Bind checks the chunks and track records, finds or
 * creates the actors and fills a caller's table that links references, scenes and media to them;
 * Evaluate then walks the same records for a given time, poses the actors and the camera, and
 * dispatches timed events; Reset gives back what the playback borrowed or spawned. Evaluation
 * reads the records without checking their bounds again, so it relies on a completed Bind and on
 * the block and the table staying in memory. The slots of actors, the list of consumed events and
 * the cut flag carry state from one evaluation to the next.
 */
#include "game/cinematic/cin_res_collection.h"

#include "ai/gs_ai.h"
#include "core/logger.h"
#include "filesystem/bank.h"
#include "flash/flash_managers.h"
#include "game/cinematic/cinematic_music_emitter.h"
#include "game/cinematic/cinematic_player.h"
#include "game/cinematic/key_track.h"
#include "flash/flash_player.h"
#include "game/avatar/gs_avatar.h"
#include "game/avatar/showcase_managers.h"
#include "game/avatar/transform_routines.h"
#include "game/gm_base.h"
#include "game/gm_scene.h"
#include "game/gm_world.h"
#include "game/mechanism/game_mechanism.h"
#include "game/scenaric/entity/entity_avatar.h"
#include "game/scenaric/entity/entity_driver.h"
#include "game/scenaric/scenaric_avatar_bank.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/entity/entity_data.h"
#include "game/scenaric/entity/entity_pedestrian.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_display.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_base.h"
#include "player_data/saved_garage.h"
#include "player_data/gs_player_data.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/mng_shadow.h"
#include "world/mng_world.h"
#include "audio/gs_audio.h"
#include "database/gs_database.h"
#include "world/terrain_queries.h"
#include "physics/gs_physics.h"
#include "game/scenaric/entity/entity.h"
#include "render/camera/camera.h"
#include "render/camera/gs_camera.h"
#include "render/gs_render.h"
#include "render/postfx/gs_postfx.h"
#include "world/gs_world_streaming.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

// True silences the per-evaluation dumps of cameras and actors; the lines about consumed messages
// and the cinematic mode do not ask it.
bool gCinematicTracesQuiet = false;

namespace {

using namespace cinformat;

// Bank data carries no alignment promise: every value is copied out.
template <typename T>
T CinRead(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}
uint32_t CinU32(const uint8_t* p) { return CinRead<uint32_t>(p); }
int32_t CinI32(const uint8_t* p) { return CinRead<int32_t>(p); }
uint16_t CinU16(const uint8_t* p) { return CinRead<uint16_t>(p); }
float CinF32(const uint8_t* p) { return CinRead<float>(p); }
uint64_t CinU64(const uint8_t* p) { return CinRead<uint64_t>(p); }

// One chunk of a block: tag, payload and its size.
struct CinChunk {
    uint32_t tag = 0;
    const uint8_t* payload = nullptr;
    uint32_t size = 0;
};

// Walks the chunks of [begin, begin + size); false when a chunk's header or payload runs
// past the block (the block is then refused as a whole).
template <typename Visit>
bool WalkCinChunks(const uint8_t* begin, size_t size, Visit visit)
{
    // Sizes are compared by subtraction, so a huge chunk size cannot wrap the sum. In a block of
    // 20 bytes whose first chunk has an 8-byte payload, the walk reaches 16, finds 4 bytes where a
    // header needs 8 and fails. An empty block succeeds without a visit; a visitor that returns
    // false fails the walk.
    size_t at = 0;
    while (at < size) {
        if (size - at < 8)
            return false;
        CinChunk chunk{CinU32(begin + at), begin + at + 8, CinU32(begin + at + 4)};
        if (chunk.size > size - at - 8)
            return false;
        if (!visit(chunk))
            return false;
        at += 8 + size_t(chunk.size);
    }
    return true;
}

// Where a track's key values start (relative to the record); stored data relies on the
// second rule, which is not 4 + 2n.
uint32_t CinValueOffset(const uint8_t* track)
{
    // With bit 0 of byte 14 set, 3 keys give 12 + 2 x (2 + 4) = 24 and 4 keys give 28; with it
    // clear, 3 keys give 28 and 4 keys give 32. The key times start at the same place in both
    // cases.
    const uint32_t n = CinU16(track + 12);
    return (track[14] & 1) ? 12 + 2 * ((n & ~1u) + 4) : 12 + 4 + 4 * n;
}

// Bytes per key value of a media track (0: the track is not evaluated).
uint32_t CinMediaValueSize(uint32_t type, uint16_t form)
{
    // CheckTracks measures media records with these sizes and ForEachCinMediaTrack steps through
    // them with the same ones, so the bytes that are read are the bytes that were checked. A new
    // layout has to be entered here before anything visits it. The 16 bytes of a form 2 position
    // or rotation are a reference index followed by three floats.
    switch (type) {
    case kTrackEvent: return 8;
    case kTrackPosition: return form == 1 ? 12 : form == 2 ? 16 : 0;
    case kTrackRotation: return form == 0 || form == 2 ? 16 : 0;
    case kTrackScale: return form == 1 ? 12 : 0;
    case kTrackVisibility: return 1;
    case kTrackAnimation: return kAnimationKeySize;
    case kTrackUp: return 12;
    case kTrackFov: return 4;
    default: return 0;
    }
}

const uint8_t* CinTimes(const uint8_t* track) { return track + kTrackHeaderSize; }
int32_t CinKeyCount(const uint8_t* track) { return CinU16(track + 12); }
// No bounds are checked here: the key must lie below the record's key count, and the size must be
// the one CheckTracks used for this kind of record.
const uint8_t* CinValue(const uint8_t* track, int32_t key, uint32_t size)
{
    return track + CinValueOffset(track) + size_t(key) * size;
}

float CinTimeAt(const uint8_t* times, int32_t i) { return CinF32(times + 4 * size_t(i)); }

bool CinTraceOn() { return !gCinematicTracesQuiet; }

// These are the second and third columns of the rotation that PoseToWorld builds from a
// quaternion, so a camera quaternion turns the opposite way from an actor's. The identity (0, 0,
// 0, 1) gives up = (0, 1, 0) and forward = (0, 0, 1).
void CinQuatAxes(const float* q, float* up, float* forward)
{
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    up[0] = 2 * (x * y + z * w);
    up[1] = 1 - 2 * (x * x + z * z);
    up[2] = 2 * (y * z - x * w);
    forward[0] = 2 * (x * z - y * w);
    forward[1] = 2 * (y * z + x * w);
    forward[2] = 1 - 2 * (x * x + y * y);
}

// One evaluated track of a media record: its type, form, the keys around the time and
// the values of both.
struct CinTrackAt {
    uint32_t id;
    uint16_t form;
    const uint8_t* track;
    CinKeySpan span;
    // Values of the keys span.first and span.second, pointing into the bank data; past the last
    // key both are that key.
    const uint8_t* a;
    const uint8_t* b;
    // Negative while the time lies before the first key, which is why events and animations test
    // it before they act.
    float sinceKey; // time since the current key

    // The three floats at byte offset at, interpolated between the two keys.
    void Lerp3(uint32_t at, float* out) const
    {
        // An offset of 4 skips the reference index that precedes the floats in form 2 positions
        // and rotations.
        for (int c = 0; c < 3; ++c) {
            const float va = CinF32(a + at + 4 * size_t(c)), vb = CinF32(b + at + 4 * size_t(c));
            out[c] = va + (vb - va) * span.fraction;
        }
    }
    void Slerp(float* out) const;
};

// Calls visit for every track of a media record that has keys of a known layout.
template <typename Visit>
void ForEachCinMediaTrack(const uint8_t* media, float x, Visit visit)
{
    // The walk ends at the declared count, at the end of the media record or at a record of size
    // 0, whichever comes first. A record without keys or of an unknown layout is stepped over, not
    // visited.
    const uint8_t* track = media + CinU32(media + 4);
    const int32_t trackCount = CinI32(media + 16);
    const uint8_t* end = media + CinU32(media);
    for (int32_t i = 0; i < trackCount && track < end; ++i) {
        const uint32_t size = CinU32(track + 4);
        if (size == 0)
            break;
        const uint32_t id = CinU32(track + 8);
        const uint16_t form = CinU16(track);
        const int32_t n = CinKeyCount(track);
        const uint32_t valueSize = CinMediaValueSize(id, form);
        if (n > 0 && valueSize) {
            const CinKeySpan span = FindCinKeys(CinTimes(track), n, x);
            visit(CinTrackAt{id, form, track, span, CinValue(track, span.first, valueSize),
                             CinValue(track, span.second, valueSize), x - CinTimeAt(CinTimes(track), span.first)});
        }
        track += size;
    }
}

// Packs the first character into the top byte, in the same order as CinematicCode does at run
// time, so that the results can serve as case labels: "plvo" becomes 0x706C766F.
constexpr uint32_t CinCodeOf(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

// Forgotten at each change of shot, so that a posture message can act again in the next one.
constexpr uint32_t kAvatarCodes[] = {CinCodeOf("avm1"), CinCodeOf("avm2"), CinCodeOf("avm3"), CinCodeOf("avm4")};
// Both the list of codes the car's door handling accepts and, in the intro mode, the codes
// forgotten at each change of shot.
constexpr uint32_t kDoorCodes[] = {CinCodeOf("cldl"), CinCodeOf("cldr"), CinCodeOf("clda"), CinCodeOf("opdl"),
                                   CinCodeOf("opdr"), CinCodeOf("opda"), CinCodeOf("opwr"), CinCodeOf("opwl"),
                                   CinCodeOf("opwa"), CinCodeOf("clwr"), CinCodeOf("clwl"), CinCodeOf("clwa")};
constexpr int32_t kIntroModeId = 26;
// The key the scenario passengers of a cinematic are held under in the avatar bank.
constexpr uint64_t kCinPassengerKey = 0xBAC4191EDD9581DAull;
constexpr int32_t kCinematicCameraView = 10;
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kCinematicAspect = 1.7777778f;

int32_t CurrentCinematicModeId()
{
    // Without a game mode the answer is -1, which matches no intro.
    return gpGameMode ? gpGameMode->GetModeId() : -1;
}

} // namespace

uint32_t CinematicCode(const char* text)
{
    // Only the first four characters count, so "plvo:line" and "plvo" share a code. Null or
    // shorter text gives 0, which none of the handled codes equals.
    if (!text || std::strlen(text) < 4)
        return 0;
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 | uint32_t(uint8_t(text[2])) << 8 |
           uint32_t(uint8_t(text[3]));
}

int32_t CinTrafficCarModel(const char* name)
{
    // The number after the last underscore is the model: "TRAFFICCAR_2031" gives 2031. A name
    // without an underscore, or with no number behind the last one, gives 0 from the parse and so
    // falls back to 2010.
    const char* underscore = std::strrchr(name, '_');
    const int32_t model = underscore ? std::atoi(underscore + 1) : 0;
    return model == 0 ? 2010 : model;
}

namespace {

bool CinStartsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool CinStartsWithNoCase(const char* text, const char* prefix)
{
    // A text shorter than the prefix ends the loop by itself, as its terminator differs from the
    // prefix character it meets.
    for (; *prefix; ++text, ++prefix)
        if (std::tolower(uint8_t(*text)) != std::tolower(uint8_t(*prefix)))
            return false;
    return true;
}

bool CinContains(const char* text, const char* part)
{
    return std::strstr(text, part) != nullptr;
}

} // namespace

// The first rule that fits wins, so the order carries meaning. "Pietonne" begins with "Pieton" and
// is therefore tested first. "AvatarM_Intro1" is an intro avatar in the intro mode and a named
// avatar in the others. "Avatar" must match whole, while most other rules look for a part of the
// name. Matching is case-sensitive except for the Convoy and Transport prefixes. A new rule
// belongs before any broader rule that would also accept its names.
CinActorBinding ClassifyCinActorName(const char* name, bool placedMode, bool introMode)
{
    using B = CinActorBinding;
    const bool namedAvatar = CinContains(name, "AvatarM_") || CinContains(name, "AvatarF_");
    if (CinStartsWith(name, "Pietonne"))
        return B::kPedestrianFemale;
    if (CinStartsWith(name, "Pieton") || CinStartsWith(name, "Enfant"))
        return B::kPedestrianMale;
    if (std::strcmp(name, "Avatar") == 0)
        return B::kPlayerAvatar;
    if (CinContains(name, "Avatar_"))
        return B::kUnimplementedAvatar;
    if (CinStartsWith(name, "Hostess"))
        return B::kHostess;
    if (CinContains(name, "PoliceWoman"))
        return B::kPoliceWoman;
    if (namedAvatar && CinContains(name, "_Intro") && introMode)
        return B::kIntroAvatar;
    if (namedAvatar)
        return B::kNamedAvatar;
    if (CinContains(name, "ShopGirl"))
        return B::kShopGirl;
    if (CinContains(name, "hitch"))
        return B::kHitchHiker;
    if (CinStartsWithNoCase(name, "Convoy"))
        return B::kConvoy;
    if (CinStartsWithNoCase(name, "Transport"))
        return B::kTransport;
    if (placedMode ? CinStartsWith(name, "Seller") : CinContains(name, "Seller"))
        return B::kSeller;
    if (std::strcmp(name, "glass") == 0)
        return B::kGlass;
    if (std::strcmp(name, "remote") == 0)
        return B::kRemote;
    if (std::strcmp(name, "phone") == 0)
        return B::kPhone;
    if (CinStartsWith(name, "PLAYER_CAR"))
        return B::kPlayerCar;
    if (CinStartsWith(name, "TRAFFICCAR"))
        return B::kTrafficCar;
    if (introMode && CinContains(name, "_D_CAR"))
        return B::kIntroCar;
    if (introMode && (CinContains(name, "_Fork_") || CinContains(name, "_Disc_")))
        return B::kIntroPart;
    if (CinContains(name, "PLANE"))
        return B::kPlane;
    return B::kNone;
}

namespace {

bool CinNeedsAvatarOrPedestrian(CinActorBinding binding)
{
    // The bindings that BindAvatarActor may try. Cars, props and the plane get their target
    // elsewhere, and an unimplemented avatar stays unbound unless the resolver hook takes it.
    switch (binding) {
    case CinActorBinding::kPedestrianFemale:
    case CinActorBinding::kPedestrianMale:
    case CinActorBinding::kPlayerAvatar:
    case CinActorBinding::kHostess:
    case CinActorBinding::kPoliceWoman:
    case CinActorBinding::kIntroAvatar:
    case CinActorBinding::kNamedAvatar:
    case CinActorBinding::kShopGirl:
    case CinActorBinding::kHitchHiker:
    case CinActorBinding::kConvoy:
    case CinActorBinding::kTransport:
    case CinActorBinding::kSeller: return true;
    default: return false;
    }
}

} // namespace

int32_t CinActorKindOf(CinActorBinding binding)
{
    switch (binding) {
    case CinActorBinding::kPlayerCar: return CinActorSlot::kKindPlayerCar;
    case CinActorBinding::kTrafficCar: return CinActorSlot::kKindTrafficCar;
    case CinActorBinding::kIntroCar: return CinActorSlot::kKindIntroCar;
    case CinActorBinding::kIntroPart: return CinActorSlot::kKindIntroPart;
    case CinActorBinding::kPlane: return CinActorSlot::kKindPlane;
    // Names that fit no rule land here too and count as entities, since the bank or the resolver
    // hook may still supply one.
    default: return CinActorSlot::kKindEntity;
    }
}

// The last two letters choose the wheel and "_Fork_" adds 4. With 4 wheels, anything but 'F' adds
// 1 << 1 = 2 and anything but 'L' adds 4 / 4 = 1, so a name ending in "_Disc_RL" gives 2 and
// "_Fork_RR" gives 2 + 1 + 4 = 7. With 2 wheels the rear adds 1 and the side adds 0.
int32_t CinIntroPartIndex(const char* name, int32_t wheels, int32_t partTotal)
{
    const size_t length = std::strlen(name);
    // Below two wheels the exponent is negative; far above, no car has that many parts.
    if (wheels < 2 || wheels > 32 || length < 2)
        return -1;
    const int64_t index = (name[length - 2] != 'F' ? int64_t(1) << (wheels / 2 - 1) : 0) +
                          (name[length - 1] != 'L' ? wheels / 4 : 0) + (std::strstr(name, "_Fork_") ? 4 : 0);
    // Both limits matter: the car may have fewer parts than the record has room for, and the
    // record's arrays end at kMaxParts.
    const int32_t limit = std::min(partTotal, CinIntroCarRecord::kMaxParts);
    return index < limit ? int32_t(index) : -1;
}

// Keeps one part's world matrix and answers whether all parts of the car have reported. The caller
// then decides if the car can be posed.
bool CinStoreIntroPart(CinIntroCarRecord& record, const char* name, int32_t wheels, const float* matrix)
{
    const int32_t index = CinIntroPartIndex(name, wheels, record.partTotal);
    if (index >= 0) {
        std::memcpy(record.parts[index], matrix, sizeof(record.parts[index]));
        record.stored[index] = true;
    } else {
        // A part that names no slot of its car would write past the car's parts.
        static bool reported = false;
        // The flag is static, so one warning is given for the whole run, whichever car or part is
        // concerned.
        if (!reported)
            LOG_WARN("Intro part '%s' names no part of its car (%d wheels, %d parts); ignored\n", name, wheels,
                     record.partTotal);
        reported = true;
    }
    // An ignored part still counts as arrived; otherwise the car would wait for a total it could
    // not reach and keep its pose pending.
    ++record.arrivals;
    return record.arrivals >= record.partTotal;
}

CinKeySpan FindCinKeys(const void* timesBytes, int32_t n, float x)
{
    const uint8_t* times = static_cast<const uint8_t*>(timesBytes);
    CinKeySpan span;
    // One key, or a time at or before the first one, returns the span as constructed.
    if (n < 2 || x <= CinTimeAt(times, 0))
        return span;
    if (x >= CinTimeAt(times, n - 1)) {
        span.first = span.second = n - 1;
        return span;
    }
    // Halving from the middle brings the start down to a key not later than x, or to key 1; the
    // scan below then only has to move forward. For x = 0.5 in the example above, 2 halves to 1
    // and the scan stops at once.
    int32_t i = n / 2;
    while (x < CinTimeAt(times, i) && i > 1)
        i /= 2;
    int32_t j = std::max(i, 1);
    while (j < n - 1 && !(x < CinTimeAt(times, j)))
        ++j;
    span.first = j - 1;
    span.second = j;
    const float t0 = CinTimeAt(times, j - 1), span1 = CinTimeAt(times, j) - t0;
    // Two keys at the same time would divide by zero; they give the first key's value.
    float f = span1 > 0.0f ? (x - t0) / span1 : 0.0f;
    if (f < 0.0f)
        f = 0.0f;
    span.fraction = std::min(f, 1.0f);
    return span;
}

// Blends along the shorter arc. q and -q are the same rotation, so the angle is taken from the
// absolute dot product and the second weight is negated when the dot product is negative. For
// rotations 90 degrees apart and f = 0.5 the dot product is 0.7071, the angle 0.7854, and both
// weights are 0.3827 / 0.7071 = 0.5412.
void CinSlerp(const float* q0, const float* q1, float f, float* out)
{
    const float d = q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3];
    const float ad = std::fabs(d);
    float w0 = 1.0f - f, w1 = f;
    // Near equal rotations the sine goes to zero, so the plain linear weights stay in use.
    if (ad < 0.9999999f) {
        const float theta = std::acos(ad), s = std::sin(theta);
        w0 = std::sin((1.0f - f) * theta) / s;
        w1 = std::sin(f * theta) / s;
    }
    if (d < 0.0f)
        w1 = -w1;
    for (int k = 0; k < 4; ++k)
        out[k] = w0 * q0[k] + w1 * q1[k];
}

void CinTrackAt::Slerp(float* out) const
{
    float q0[4], q1[4];
    for (int c = 0; c < 4; ++c)
        q0[c] = CinF32(a + 4 * size_t(c)), q1[c] = CinF32(b + 4 * size_t(c));
    CinSlerp(q0, q1, span.fraction, out);
}

// ---------------------------------------------------------------------------------------

CinResCollection::CinResCollection() = default;

CinResCollection::~CinResCollection()
{
    // Only the borrowed avatars go back here; cars, scene registrations and the flags set in other
    // services are undone in Reset.
    ReleaseAvatars();
}

size_t CinResCollection::BindingTableSlots(const void* block, size_t size)
{
    // 256 + 32 x words bytes of the 32-bit layout: one slot per four bytes; a block asking
    // for more than 2^24 words binds nothing.
    const uint32_t bytes = CinematicDataSize(block, size);
    // A declared size of 576 bytes stands for (576 - 256) / 32 = 10 words and gives 576 / 4 = 144
    // slots. The slots are counted by the 32-bit rule, even where a pointer-sized slot takes more
    // than four bytes. Zero slots mean that nothing can be bound.
    if (bytes == 0 || (bytes - 256) / 32 > (uint32_t(1) << 24))
        return 0;
    return bytes / 4;
}

namespace {

// The REFS chunk's entries as a bind lays them out: their places, as long as each entry fits
// its chunk (a bind fails at the first that does not).
std::vector<const uint8_t*> CinRefEntries(const uint8_t* refs, uint32_t size)
{
    std::vector<const uint8_t*> entries;
    if (!refs || size < 4 || CinI32(refs) < 0)
        return entries;
    const uint32_t count = uint32_t(CinI32(refs));
    size_t at = 4;
    // The stored count is only a claim: the loop also ends when the bytes run out, so a huge count
    // costs no more than the chunk can hold. The subtraction cannot wrap, because an entry is
    // accepted only if it fits.
    for (uint32_t i = 0; i < count && size - at >= 4; ++i) {
        const uint32_t entrySize = CinU16(refs + at + 2);
        if (entrySize < 4 || entrySize > size - at)
            break;
        entries.push_back(refs + at);
        at += entrySize;
    }
    return entries;
}

// The text of a REFS entry, when it carries one that ends inside it.
const char* CinRefText(const uint8_t* entry)
{
    // An entry holds its kind in byte 0, flags in byte 1 and its total size in bytes 2 and 3. Flag
    // 1 puts an 8-byte key at offset 4 and so moves the text from 4 to 12; flag 2 says there is a
    // text. The caller has to guarantee the first four bytes.
    const uint32_t entrySize = CinU16(entry + 2);
    const uint32_t textAt = (entry[1] & 1) ? 12 : 4;
    if (!(entry[1] & 2) || textAt >= entrySize || !std::memchr(entry + textAt, 0, entrySize - textAt))
        return nullptr;
    return reinterpret_cast<const char*>(entry + textAt);
}

// The slots of a scene's area: its DATA, one per media that fits the DATA chunk, two per
// REFS entry that fits the REFS chunk; 0 for a scene that does not bind.
uint64_t CinSceneAreaSlots(const BankData& bank, const char* name)
{
    BankEntry entry;
    if (bank.GetEntryByName(name, entry) != BankData::kOk || !entry.data)
        return 0;
    const uint8_t* data = nullptr;
    const uint8_t* refs = nullptr;
    uint32_t dataSize = 0, refsSize = 0;
    const bool walked = WalkCinChunks(entry.data, entry.usableSize, [&](const CinChunk& chunk) {
        if (chunk.tag == kTagData)
            data = chunk.payload, dataSize = chunk.size;
        else if (chunk.tag == kTagRefs)
            refs = chunk.payload, refsSize = chunk.size;
        return true;
    });
    // A scene that fails here adds no slots to the estimate.
    if (!walked || !data || dataSize < kSceneHeaderSize || CinI32(data + 4) < 0)
        return 0;
    const uint64_t media = std::min<uint64_t>(uint32_t(CinI32(data + 4)), (dataSize - kSceneHeaderSize) / kMediaHeaderSize);
    // This must follow the layout that BindScene writes: one slot for the DATA chunk, one per
    // media and two per reference. Five media and three references need 1 + 5 + 6 = 12.
    return 1 + media + 2 * uint64_t(CinRefEntries(refs, refsSize).size());
}

} // namespace

// Trims the declared table to what a bind of this block can fill, and does not exceed the declared
// size. With 10 references and 4 scenes of 12 slots each, 64 + 20 + 4 + 48 = 136 are enough where
// 144 are declared. Without a bank the scene areas are left out of the sum.
size_t CinResCollection::BindingTableSlots(const void* block, size_t size, const BankData* bank)
{
    const size_t declared = BindingTableSlots(block, size);
    if (declared == 0)
        return 0;
    const uint8_t* top = nullptr;
    const uint8_t* refs = nullptr;
    uint32_t topSize = 0, refsSize = 0;
    const bool walked = WalkCinChunks(static_cast<const uint8_t*>(block), size, [&](const CinChunk& chunk) {
        if (chunk.tag == kTagData)
            top = chunk.payload, topSize = chunk.size;
        else if (chunk.tag == kTagRefs)
            refs = chunk.payload, refsSize = chunk.size;
        return true;
    });
    // The bind refuses such a block whatever its table: it gets the rule's fixed head only.
    if (!walked || !top || topSize < kTopHeaderSize)
        return std::min<size_t>(declared, 64);
    // What a bind fills: two slots per top-level REFS entry, one per scene, and each bound
    // scene's area. Every count is bounded by the bytes that hold its items.
    const std::vector<const uint8_t*> entries = CinRefEntries(refs, refsSize);
    const int32_t scenes = std::max(CinI32(top + 12), 0);
    const uint64_t sceneCount = std::min<uint64_t>(uint32_t(scenes), (topSize - kTopHeaderSize) / 8);
    // The rule's fixed head (256 bytes) is kept, so that even an empty block has its table.
    uint64_t needed = 64 + 2 * uint64_t(entries.size()) + sceneCount;
    // Scenes named again are measured once: the work stays within the bytes of the block and
    // its scenes.
    std::map<std::string, uint64_t> measured;
    // Stops as soon as the estimate reaches the declared size, since the smaller of the two is
    // returned anyway.
    for (uint64_t s = 0; bank && s < sceneCount && needed < declared; ++s) {
        const uint8_t* reference = top + kTopHeaderSize + 8 * s;
        const int32_t index = CinI32(reference + 4);
        // Bind skips references of another kind as well, so they get no scene area.
        if (CinI32(reference) != 1 || index < 0 || size_t(index) >= entries.size())
            continue;
        const char* name = CinRefText(entries[size_t(index)]);
        if (!name)
            continue;
        auto [at, fresh] = measured.try_emplace(name, 0);
        if (fresh)
            at->second = CinSceneAreaSlots(*bank, name);
        // Added for each mention, even if the scene was measured before: every reference to a
        // scene is bound into an area of its own.
        needed += at->second;
    }
    return size_t(std::min<uint64_t>(declared, needed));
}

// Binding already reads rootSet, for the actor names, the seller limit and the avatar keys, so a
// placed cinematic needs its root before Bind. During evaluation the root then replaces the
// subtraction of the world origin.
void CinResCollection::SetRootTransform(const float* matrix)
{
    std::memcpy(root, matrix, sizeof(root));
    rootSet = true;
}

float CinResCollection::GetDuration() const
{
    // The first float of the DATA chunk; 0 until a bind has succeeded and again after Reset.
    return data ? CinF32(data) : 0.0f;
}

bool CinResCollection::Fill(size_t slot, uintptr_t value)
{
    // The one place that writes into the table. A refused slot makes the calling bind step fail,
    // so a table that is too small ends in a failed Bind and not in a write past its end.
    if (!table || slot >= tableSlots)
        return false;
    table[slot] = value;
    return true;
}

// Checks a list of track records lying in [first, end): each record's header, size, key
// times and key values must lie inside it, and the record inside the list.
bool CinResCollection::CheckTracks(const uint8_t* first, const uint8_t* end, int64_t count, bool topLevel) const
{
    // Fewer records than the count promises are accepted: the list may end exactly at its end or
    // with a record of size 0. The evaluation loops stop under the same conditions, so they meet
    // no record that was left unchecked here.
    const uint8_t* at = first;
    for (int64_t i = 0; i < count; ++i) {
        if (at == end)
            return true;
        if (size_t(end - at) < kTrackHeaderSize)
            return false;
        const uint32_t size = CinU32(at + 4);
        if (size == 0)
            return true;
        if (size < kTrackHeaderSize || size > size_t(end - at))
            return false;
        const uint32_t n = CinU16(at + 12);
        // The products are formed in 64 bits and compared with the record's size, so the largest
        // 16-bit key count cannot wrap them.
        if (kTrackHeaderSize + 4 * uint64_t(n) > size)
            return false;
        const uint16_t form = CinU16(at);
        const uint32_t type = CinU32(at + 8);
        uint32_t valueSize = 0;
        if (topLevel) {
            // A top-level record can be a shot by its form and an event by its type at once, and
            // Evaluate hands it to both readers. The larger value size is therefore the one to
            // check.
            if (form == 1)
                valueSize = kShotKeySize;
            if (type == kTrackEvent)
                valueSize = std::max<uint32_t>(valueSize, 8);
        } else {
            valueSize = CinMediaValueSize(type, form);
        }
        if (CinValueOffset(at) + uint64_t(n) * valueSize > size)
            return false;
        at += size;
    }
    return true;
}

// Reads the pair that ResolveRefs wrote: with the first slot at 20, reference 3 lies in slots 26
// and 27. A bad index returns the view as constructed and leaves the value untouched, so callers
// preset it. The text points into the bank data and is known to end there because ResolveRefs
// tested it.
CinResCollection::RefView CinResCollection::GetRef(const uint8_t* refTable, size_t firstSlot, int32_t count,
                                                   int32_t index, intptr_t* value) const
{
    RefView ref;
    if (!refTable || index < 0 || index >= count || firstSlot + 2 * size_t(index) + 1 >= tableSlots)
        return ref;
    const uint8_t* entry = reinterpret_cast<const uint8_t*>(table[firstSlot + 2 * size_t(index)]);
    if (!entry)
        return ref;
    ref.kind = entry[0];
    const uint8_t flags = entry[1];
    ref.hasKey = (flags & 1) != 0;
    if (ref.hasKey)
        ref.keyValue = CinU64(entry + 4);
    if (flags & 2)
        ref.text = reinterpret_cast<const char*>(entry + (ref.hasKey ? 12 : 4));
    if (value)
        *value = intptr_t(table[firstSlot + 2 * size_t(index) + 1]);
    return ref;
}

// Lays out and resolves the (entry, value) pairs of a REFS chunk from firstSlot on.
// A "plvo:<line>:<volume>" event takes the next voice emitter, which loads its line now.
intptr_t CinResCollection::PrepareVoice(const char* text)
{
    // The answer is a voice number from 1 up; 0 stands for no voice, either because the emitters
    // are used up or because the text has no line.
    if (voiceCount >= kMaxVoices || std::strlen(text) < 5 || text[4] != ':')
        return 0;
    const char* line = text + 5;
    const char* colon = std::strchr(line, ':');
    const std::string name = colon ? std::string(line, size_t(colon - line)) : std::string(line);
    // "plvo:L12:0.5" takes line "L12" at volume 0.5; "plvo:L12" and "plvo:L12:" both play at
    // volume 1.
    const float volume = colon && colon[1] ? float(std::atof(colon + 1)) : 1.0f;
    voices[voiceCount].Prepare(name.c_str(), volume, this);
    return ++voiceCount;
}

void CinResCollection::StopVoices()
{
    for (int32_t i = 0; i < voiceCount; ++i)
        voices[i].Stop();
}

void CinResCollection::ReleaseVoices()
{
    // All emitters are released, not just those counted, and numbering restarts at 1. Voice
    // numbers still in a table then have no meaning, so this runs at the start of a bind and at
    // the end of a reset.
    for (CinematicVoiceEmitter& voice : voices)
        voice.Release();
    voiceCount = 0;
}

// Writes two slots per entry: the entry's address and a value that depends on its kind. A key
// gives its index in the owner's list or -1, a voice event gives its voice number, an actor
// reference gives the actor's slot plus 1, and the rest give 0. A missing chunk is a valid empty
// list. The count is handed out after the whole chunk has passed; on failure it stays 0 while some
// pairs may already be written.
bool CinResCollection::ResolveRefs(const uint8_t* refTable, uint32_t size, size_t firstSlot, int32_t* countOut,
                                   bool prepareVoices)
{
    *countOut = 0;
    if (!refTable)
        return true;
    if (size < 4)
        return false;
    const int32_t count = CinI32(refTable);
    if (count < 0)
        return false;
    size_t at = 4;
    for (int32_t i = 0; i < count; ++i) {
        if (size - at < 4)
            return false;
        const uint8_t* entry = refTable + at;
        const uint32_t entrySize = CinU16(entry + 2);
        // An entry below its header would never advance, or read its neighbour.
        if (entrySize < 4 || entrySize > size - at)
            return false;
        const uint8_t flags = entry[1];
        const uint32_t textAt = (flags & 1) ? 12 : 4;
        // The key takes bytes 4 to 11, so an entry that claims one needs at least 12.
        if ((flags & 1) && entrySize < 12)
            return false;
        if ((flags & 2) && (textAt >= entrySize || !std::memchr(entry + textAt, 0, entrySize - textAt)))
            return false;
        intptr_t resolved = 0;
        const char* text = (flags & 2) ? reinterpret_cast<const char*>(entry + textAt) : nullptr;
        switch (entry[0]) {
        case kRefKey:
            // A clip: the key's place in the owner's animation key list.
            resolved = (flags & 1) && owner ? owner->FindResourceKeyIndex(CinU64(entry + 4)) : -1;
            break;
        case kRefEvent:
            // The first pass over the top-level references runs with prepareVoices off, so each
            // voice line claims one emitter and not two.
            if (prepareVoices && text && CinematicCode(text) == CinCodeOf("plvo"))
                resolved = PrepareVoice(text);
            // Remembers that an event opens a window. EnterPlayerCarCinematic reads the flag to
            // choose how the doors and windows start.
            if (text && gpGameModeScene &&
                (CinematicCode(text) == CinCodeOf("opwa") || CinematicCode(text) == CinCodeOf("opwl") ||
                 CinematicCode(text) == CinCodeOf("opwr")))
                usesWindows = true;
            break;
        case kRefActorNode:
            // The actor name lies between "Actors:" and the next colon. Length and characters must
            // both match, so that "Car" does not pick an actor called "Car2". Actors that are not
            // bound yet leave the value at 0, which is why references are resolved after the
            // actors they name.
            if (text && std::strncmp(text, "Actors:", 7) == 0) {
                const char* name = text + 7;
                const char* colon = std::strchr(name, ':');
                const size_t length = colon ? size_t(colon - name) : std::strlen(name);
                for (int32_t a = 0; a < actorCount; ++a)
                    if (std::strlen(actors[a].name) == length && std::strncmp(actors[a].name, name, length) == 0)
                        resolved = a + 1;
            }
            break;
        default:
            break;
        }
        // The address of the entry is stored, not a copy, so the block must stay where it is as
        // long as the table is used.
        if (!Fill(firstSlot + 2 * size_t(i), uintptr_t(entry)) || !Fill(firstSlot + 2 * size_t(i) + 1, uintptr_t(resolved)))
            return false;
        at += entrySize;
    }
    *countOut = count;
    return true;
}

// Binds one scene of the bank: checks its chunks, lays out its area of the table, finds or creates
// the actor of each media and finally resolves its references. Any refusal makes the whole Bind
// fail. The scene is stored in the list at the very end, so a half-bound one keeps no data there.
bool CinResCollection::BindScene(int32_t index, const char* name)
{
    BankEntry entry;
    if (!bank || bank->GetEntryByName(name, entry) != BankData::kOk || !entry.data)
        return false;
    Scene scene;
    bool versionOk = false;
    const bool walked = WalkCinChunks(entry.data, entry.usableSize, [&](const CinChunk& chunk) {
        // Unlike the top block, a scene must carry its version chunk: the flag starts out false.
        if (chunk.tag == kTagSce)
            versionOk = chunk.size >= 4 && CinU32(chunk.payload) == kSceVersion;
        else if (chunk.tag == kTagData)
            scene.data = chunk.payload, scene.dataSize = chunk.size;
        else if (chunk.tag == kTagRefs)
            scene.refs = chunk.payload, scene.refsSize = chunk.size;
        return true;
    });
    if (!walked || !versionOk || !scene.data || scene.dataSize < kSceneHeaderSize)
        return false;
    scene.mediaCount = CinI32(scene.data + 4);
    if (scene.mediaCount < 0)
        return false;
    // The scene's area of the table: its DATA, one slot per media, then its REFS pairs.
    const size_t area = nextArea;
    // The scene's index slot follows the pairs of the top-level references and records where its
    // area begins.
    if (!Fill(2 * size_t(refCount) + size_t(index), uintptr_t(area)) || !Fill(area, uintptr_t(scene.data)))
        return false;
    scene.mediaSlots = area + 1;
    // Comes before the media are read, so that a media named "PLAYER_CAR" finds this slot by name
    // and does not look for another car.
    if (playerCarPending && playerCar)
        AddPlayerCarSlot(playerCar);

    const uint8_t* end = scene.data + scene.dataSize;
    const uint8_t* media = scene.data + kSceneHeaderSize;
    for (int32_t m = 0; m < scene.mediaCount; ++m) {
        if (size_t(end - media) < kMediaHeaderSize)
            return false;
        const uint32_t size = CinU32(media);
        const uint32_t trackOffset = CinU32(media + 4);
        const int32_t trackCount = CinI32(media + 16);
        // The media must fit the rest of the chunk, its tracks must begin behind its header and
        // end inside it, and every track is checked. EvaluateShot and ForEachCinMediaTrack follow
        // these offsets unchecked.
        if (size < kMediaHeaderSize || size > size_t(end - media) || trackOffset < kMediaHeaderSize ||
            trackOffset > size || trackCount < 0 ||
            !CheckTracks(media + trackOffset, media + size, trackCount, false))
            return false;
        uintptr_t bound = 0;
        const uint32_t type = CinU32(media + 8);
        if (type == kMediaActor) {
            char name[32];
            // The name takes at most 31 bytes and is terminated here, whatever the data holds.
            std::memcpy(name, media + 20, 31);
            name[31] = '\0';
            int32_t slot = -1;
            // Actors are shared by name across all scenes of the cinematic: the first media to
            // name one binds it, and later ones reuse its slot.
            for (int32_t a = 0; a < actorCount && slot < 0; ++a)
                if (std::strcmp(actors[a].name, name) == 0)
                    slot = a;
            if (slot < 0 && actorCount < kMaxActors) {
                CinActorSlot candidate;
                std::memcpy(candidate.name, name, sizeof(candidate.name));
                candidate.key = CinU64(media + 52);
                candidate.media = media;
                bool handled = false;
                // The owner's scenario bank has the first say. If it knows the key, handled is set
                // even when no entity results, and then neither the name rules nor the resolver
                // hook are consulted.
                bool resolved = BindBankEntity(candidate, handled);
                const CinActorBinding binding =
                    handled ? CinActorBinding::kNone
                            : ClassifyCinActorName(name, rootSet, CurrentCinematicModeId() == kIntroModeId);
                if (!handled)
                    candidate.kind = CinActorKindOf(binding);
                // The phone is looked up in the scene as "telephone"; the glass and the remote go
                // by their own names.
                if (binding == CinActorBinding::kGlass || binding == CinActorBinding::kRemote ||
                    binding == CinActorBinding::kPhone)
                    resolved = BindSceneProp(candidate, binding == CinActorBinding::kPhone ? "telephone" : name);
                // The plane is the entity that the owner drives; its pose goes to that entity
                // through the default case of ApplyActor.
                if (binding == CinActorBinding::kPlane && owner && owner->drivenEntity) {
                    candidate.sceneEntity = owner->drivenEntity;
                    resolved = true;
                }
                if (binding == CinActorBinding::kUnimplementedAvatar)
                    UNIMPLEMENTED_ONCE();
                if (binding == CinActorBinding::kTrafficCar) {
                    candidate.kind = CinActorSlot::kKindTrafficCar;
                    candidate.model = CinTrafficCarModel(name);
                    // The car is spawned at a placeholder matrix. The flag makes the first
                    // keyframe put it in place at rest, not sweep it there with a velocity.
                    candidate.teleportPending = true;
                    // A display traffic vehicle, placed by its first pose; without one (no
                    // car-state service, no free slot or record) the actor poses nothing.
                    if (gpCarState)
                        candidate.car = gpCarState->SpawnVehicle(uint32_t(candidate.model), 0, -1, UINT64_MAX,
                                                                 CarSpawnParams::At(Matrix44{}), -1, 0,
                                                                 kSpawnTrafficCar);
                    resolved = true;
                }
                if (binding == CinActorBinding::kPlayerCar) {
                    // A player without a car gets one of the cinematic's own making.
                    CarState* car = PlayerCarInPlay();
                    if (!car)
                        car = SpawnPlayerCar();
                    if (car) {
                        candidate.car = car;
                        ReadBodyDisplay(candidate);
                        resolved = true;
                    }
                }
                // Takes the avatar that was bound before this media, so it has an effect only if
                // the player's avatar already has its slot.
                if (binding == CinActorBinding::kPlayerCar && candidate.car)
                    SeatPlayerAvatar(candidate.car);
                if (!resolved && !handled && actorResolver)
                    resolved = actorResolver(name, candidate.key, candidate);
                // The last resort, tried when the bank, the props, the cars and the resolver hook
                // have given nothing.
                if (!resolved && CinNeedsAvatarOrPedestrian(binding))
                    resolved = BindAvatarActor(candidate, binding, name);
                // An actor that nobody resolves takes no slot. Its media stays bound to 0, and its
                // poses and messages are dropped during evaluation.
                if (resolved) {
                    actors[actorCount] = candidate;
                    slot = actorCount++;
                    if (candidate.kind == CinActorSlot::kKindPlayerCar && candidate.car)
                        playerCarSlot = slot;
                }
            }
            if (slot >= 0) {
                // Refreshed for each media of the actor. ReleaseActor reads it as the sign that
                // the timeline uses the slot, since a slot added for the player's car starts
                // without one.
                actors[slot].media = media;
                // Stored plus 1, so that 0 can stand for an unbound media; EvaluateActor subtracts
                // it again.
                bound = uintptr_t(slot + 1);
            }
        } else if (type == kMediaCamera) {
            // Camera-less cinematics bind no camera.
            if (!(owner && (owner->recordFlags32 & kOwnerCameraLess))) {
                if (!camera && gpCamera)
                    camera = gpCamera->FindCamera(kCinematicCameraView, nullptr);
                // The media counts as bound even if no camera was found; ApplyView then does
                // nothing.
                bound = 1;
            }
        }
        if (!Fill(scene.mediaSlots + size_t(m), bound))
            return false;
        media += size;
    }
    // The references come last because those that name actors need the actors bound above. With
    // the area at 24, five media and three references, the media begin at 25, the references at 30
    // and the next area at 36.
    scene.refSlots = scene.mediaSlots + size_t(scene.mediaCount);
    if (!ResolveRefs(scene.refs, scene.refsSize, scene.refSlots, &scene.refCount, true))
        return false;
    nextArea = scene.refSlots + 2 * size_t(scene.refCount);
    scenes[size_t(index)] = scene;
    return true;
}

// Checks the block, fills the table and binds the actors; once bound, further calls return true
// and change nothing. The block, the bank and the table are used in place and must outlive the
// binding. A failed bind drops the table and the scenes, but actors already bound keep their slots
// until Reset.
bool CinResCollection::Bind(const void* block, size_t size, uintptr_t* bindingTable, size_t slots,
                            const BankData* sourceBank)
{
    if (data)
        return true;
    ReleaseVoices();
    usesWindows = false;
    bank = sourceBank;
    // A latch for the first evaluation: EvaluateShot raises the second flag on its first pass and
    // drops both on the next, so the first one is seen as true for one pass.
    firstEvaluation[0] = true;
    firstEvaluation[1] = false;
    refs = nullptr;
    refsSize = 0;
    refCount = 0;
    scenes.clear();
    table = bindingTable;
    tableSlots = bindingTable ? slots : 0;

    const uint8_t* top = nullptr;
    uint32_t topSize = 0;
    bool versionOk = true;
    const bool walked = WalkCinChunks(static_cast<const uint8_t*>(block), size, [&](const CinChunk& chunk) {
        // Starts out true, so a block without a version chunk is accepted; one with several needs
        // all of them to match.
        if (chunk.tag == kTagCin)
            versionOk = versionOk && chunk.size >= 4 && CinU32(chunk.payload) == kCinVersion;
        else if (chunk.tag == kTagData)
            top = chunk.payload, topSize = chunk.size;
        else if (chunk.tag == kTagRefs)
            refs = chunk.payload, refsSize = chunk.size;
        return true;
    });
    auto fail = [&] {
        data = nullptr;
        refs = nullptr;
        table = nullptr;
        tableSlots = 0;
        scenes.clear();
        return false;
    };
    if (!walked || !versionOk || !top || topSize < kTopHeaderSize)
        return fail();
    const int32_t sceneCount = CinI32(top + 12);
    const int32_t shotTracks = CinI32(top + 16);
    const int32_t eventTracks = CinI32(top + 20);
    // The scene references must fit behind the header. The sum is formed in 64 bits so that a
    // large count cannot wrap it.
    if (sceneCount < 0 || shotTracks < 0 || eventTracks < 0 || kTopHeaderSize + 8 * uint64_t(sceneCount) > topSize)
        return fail();
    const uint8_t* tracks = top + kTopHeaderSize + 8 * size_t(sceneCount);
    // All shot and event records are checked before any actor is acquired, and Evaluate later
    // walks them without looking at the bounds again.
    if (!CheckTracks(tracks, top + topSize, int64_t(shotTracks) + eventTracks, true))
        return fail();
    if (refs) {
        if (refsSize < 4 || CinI32(refs) < 0)
            return fail();
        refCount = CinI32(refs);
    }
    // The table begins with two slots per reference and one per scene. Three references and two
    // scenes take slots 0 to 7, and the first scene area starts at 8.
    if (2 * uint64_t(refCount) + uint64_t(sceneCount) > tableSlots)
        return fail();
    scenes.resize(size_t(sceneCount));
    nextArea = 2 * size_t(refCount) + size_t(sceneCount);
    // The REFS pairs are laid out (and checked) first, so the scene names are safe to read.
    int32_t laidOut = 0;
    if (!ResolveRefs(refs, refsSize, 0, &laidOut, false))
        return fail();

    for (int32_t s = 0; s < sceneCount; ++s) {
        const uint8_t* reference = top + kTopHeaderSize + 8 * size_t(s);
        // A reference of another kind leaves its scene empty; shots that point to it are skipped.
        if (CinI32(reference) != 1)
            continue;
        const int32_t index = CinI32(reference + 4);
        if (!refs) {
            ASSERT("pRefData != nullptr" && false);
            return fail();
        }
        if (index < 0 || index >= refCount) {
            ASSERT("index >= 0 && index < *static_cast<const int32_t *>( pRefData )" && false);
            return fail();
        }
        const RefView ref = GetRef(refs, 0, laidOut, index, nullptr);
        if (!ref.text)
            continue;
        if (!BindScene(s, ref.text))
            return fail();
    }
    int32_t resolved = 0;
    // The same pairs are written again now that the scenes have bound their actors: actor
    // references find their slots and voice lines get their emitters.
    if (!ResolveRefs(refs, refsSize, 0, &resolved, true))
        return fail();
    // Set last, because a non-null data pointer is what tells Evaluate and a second Bind that
    // everything is in place.
    data = top;
    dataSize = topSize;
    return true;
}

// ---------------------------------------------------------------------------------------
// Evaluation

bool CinResCollection::IsConsumed(uint32_t code, const void* key) const
{
    // An event is known by its code and the address of its key in the bank data, so the same text
    // placed at another key acts on its own.
    for (const Consumed& c : consumed)
        if (c.code == code && c.key == key)
            return true;
    return false;
}

void CinResCollection::Consume(uint32_t code, const void* key)
{
    // Beyond the cap nothing is recorded, and IsConsumed goes on answering false for that event.
    if (consumed.size() < kMaxConsumed && !IsConsumed(code, key))
        consumed.push_back({code, key});
}

void CinResCollection::Unconsume(const uint32_t* codes, size_t count)
{
    // Goes by code alone: the events of these codes are forgotten at whatever key they sit.
    consumed.erase(std::remove_if(consumed.begin(), consumed.end(),
                                  [&](const Consumed& c) { return std::find(codes, codes + count, c.code) != codes + count; }),
                   consumed.end());
}

// Poses everything for one moment of the timeline. All shots run before any event, whatever their
// order in the data, so that events meet actors and cameras already placed for this time. The time
// need not move forward, but consumed events stay consumed when it goes back.
void CinResCollection::Evaluate(float time, float extra)
{
    if (!data)
        return;
    // Kept for two uses further down: it lengthens a fade to colour, and it is the time over which
    // KeyframeCar moves a car to its new pose.
    extraFade = extra;
    // The upper bound is applied before the lower one, so a cinematic of duration 0 is evaluated
    // at 0 and not at a negative time.
    float t = std::min(time, GetDuration() - 0.000001f);
    t = std::max(t, 0.0f);
    const int32_t sceneCount = CinI32(data + 12);
    const int64_t count = int64_t(CinI32(data + 16)) + CinI32(data + 20);
    const uint8_t* end = data + dataSize;
    const uint8_t* track = data + kTopHeaderSize + 8 * size_t(sceneCount);
    std::vector<const uint8_t*> records;
    for (int64_t i = 0; i < count && track < end; ++i) {
        const uint32_t size = CinU32(track + 4);
        if (size == 0)
            break;
        records.push_back(track);
        track += size;
    }
    for (const uint8_t* record : records)
        if (CinU16(record) == 1)
            EvaluateShot(record, t);
    if (refs && table)
        for (const uint8_t* record : records)
            if (CinU32(record + 8) == kTrackEvent)
                EvaluateEvents(record, t);
    // The listener entity may be an actor the timeline just moved.
    PlaceListener();
}

// Finds the shot that is current at t, handles the change of shot and the fades, then evaluates
// the scene's media at the scene's own time.
void CinResCollection::EvaluateShot(const uint8_t* track, float t)
{
    const int32_t n = CinKeyCount(track);
    if (n <= 0)
        return;
    const int32_t b = FindCinKeys(CinTimes(track), n, t).first;
    const uint8_t* key = CinValue(track, b, kShotKeySize);
    const float length = CinF32(key);
    const int32_t sceneIndex = CinI32(key + 4);
    const uint32_t cameraId = CinU32(key + 8);
    const float start = CinF32(key + 12), stop = CinF32(key + 16);
    const float d = t - CinTimeAt(CinTimes(track), b);
    // Maps the time in the shot onto the scene. A shot of length 4 that covers the scene from 2 to
    // 10 is, one second in, at 2 + 8 x 1 / 4 = 4, so the scene runs at double speed. A length of 0
    // stays at the start.
    const float sceneTime = length != 0.0f ? start + (stop - start) * d / length : start;
    // Leaves before the first-evaluation latch and the shot number are touched, so a shot without
    // a bound scene counts neither as a first pass nor as a cut.
    if (sceneIndex < 0 || size_t(sceneIndex) >= scenes.size() || !scenes[size_t(sceneIndex)].data)
        return;
    // The test for the second flag comes first: in the opposite order both would be raised and
    // dropped in one pass, and no actor would see its first evaluation.
    if (firstEvaluation[1])
        firstEvaluation[0] = firstEvaluation[1] = false;
    if (firstEvaluation[0])
        firstEvaluation[1] = true;

    if (b != currentShot) {
        currentShot = b;
        // Stays set until a car is keyframed with it; that car is then placed at rest and not
        // moved at speed across the distance between two shots.
        cut = true;
        Unconsume(kAvatarCodes, std::size(kAvatarCodes));
        if (CurrentCinematicModeId() == kIntroModeId)
            Unconsume(kDoorCodes, std::size(kDoorCodes));
        const float fadeIn = CinF32(key + 24);
        if (fadeIn > 0.0f && gpMngFade) {
            // The data holds colours from 0 to 1, the fade uses 0 to 255: 0.5 becomes 127.5.
            for (int k = 0; k < 3; ++k)
                fadeColour[k] = CinF32(key + 28 + 4 * size_t(k)) * 255.0f;
            // Colour to clear: bits 0 and 2; bit 1 is the fade manager's own, bit 3 cleared.
            gpMngFade->StartFade((gpMngFade->flags & 0x2u) | 0x1u | 0x4u, fadeIn, nullptr);
            fadeStarted = true;
        }
    }
    const float fadeOut = CinF32(key + 44);
    // In a shot of length 5 with a fade-out of 1 the fade starts after 4. An evaluation at 4.25 is
    // 0.25 late and asks for the remaining 0.75 plus the extra time. The test for a running fade
    // keeps the later evaluations from starting it again.
    const float s = length - fadeOut;
    if (d > s && fadeOut > 0.0f && gpMngFade && !gpMngFade->IsFading()) {
        const float e = d - s;
        if (fadeOut - e > 0.0f) {
            for (int k = 0; k < 3; ++k)
                fadeColour[k] = CinF32(key + 48 + 4 * size_t(k)) * 255.0f;
            // Clear to colour: bit 0.
            gpMngFade->StartFade((gpMngFade->flags & 0x2u) | 0x1u, (fadeOut - e) + extraFade, nullptr);
            fadeStarted = false;
        }
    }

    const Scene& scene = scenes[size_t(sceneIndex)];
    const uint8_t* media = scene.data + kSceneHeaderSize;
    for (int32_t m = 0; m < scene.mediaCount; ++m) {
        const uint32_t type = CinU32(media + 8), id = CinU32(media + 12);
        if (type == kMediaCamera) {
            if (CinTraceOn())
                LOG_DEBUG("[CINEVAL]   media[%d] CAMERA id=0x%x match=%d\n", m, id, int(id == cameraId));
            // A scene can hold several cameras; the shot picks one by its id. A media bound to 0,
            // as in a camera-less cinematic, is left out.
            if (id == cameraId && table[scene.mediaSlots + size_t(m)])
                EvaluateCamera(scene, media, sceneTime);
        } else if (type == kMediaActor) {
            if (CinTraceOn())
                LOG_DEBUG("[CINEVAL]   media[%d] ACTOR  id=0x%x dispatch\n", m, id);
            // Actors are posed whatever the shot's camera is, because the whole scene plays.
            EvaluateActor(scene, media, m, sceneTime);
        }
        media += CinU32(media);
    }
}

// Turns authored coordinates into those relative to the floating origin. With a root the point
// goes through the root matrix and the origin is not subtracted; KeyframeCar adds the origin in
// both cases, so the root counts as already relative to it. Directions pass point = false and take
// no translation. The result is built apart from the input, so both may be the same array.
void CinResCollection::TransformPoint(const float* in, float* out, bool point) const
{
    if (rootSet) {
        float r[3];
        for (int k = 0; k < 3; ++k)
            r[k] = root[k] * in[0] + root[4 + k] * in[1] + root[8 + k] * in[2] + (point ? root[12 + k] : 0.0f);
        std::memcpy(out, r, sizeof(r));
    } else if (point) {
        const Vec4 origin = WorldOrigin();
        out[0] = in[0] - origin.x;
        out[1] = in[1] - origin.y;
        out[2] = in[2] - origin.z;
    } else {
        std::memcpy(out, in, 3 * sizeof(float));
    }
}

// Gathers the camera tracks first and places the camera afterwards, as the form of the position
// track decides how. Form 1 is a free camera with a position and a rotation, applied at once. Form
// 2 is bound to references and waits for ApplyPendingCamera. Without a position track the last
// view remains.
void CinResCollection::EvaluateCamera(const Scene& scene, const uint8_t* media, float x)
{
    int32_t type = 0, posRef = -1, tgtRef = -1;
    float eye[3] = {}, target[3] = {}, up[3] = {0.0f, 1.0f, 0.0f}, head[4] = {0, 0, 0, 1}, fov = 0.0f;
    ForEachCinMediaTrack(media, x, [&](const CinTrackAt& t) {
        if (t.id == kTrackPosition && t.form == 1) {
            t.Lerp3(0, eye);
            type = 1;
        } else if (t.id == kTrackPosition && t.form == 2) {
            // The reference index comes from the earlier key and is not blended; the offset behind
            // it is.
            posRef = CinI32(t.a);
            t.Lerp3(4, eye);
            type = 2;
        } else if (t.id == kTrackRotation && t.form == 0) {
            t.Slerp(head);
        } else if (t.id == kTrackRotation && t.form == 2) {
            tgtRef = CinI32(t.a);
            t.Lerp3(4, target);
        } else if (t.id == kTrackUp) {
            t.Lerp3(0, up);
        } else if (t.id == kTrackFov) {
            const float va = CinF32(t.a), vb = CinF32(t.b);
            fov = va + (vb - va) * t.span.fraction;
        }
    });
    if (CinTraceOn())
        LOG_DEBUG("[CINCAM] t=%.3f type=%d fov=%.3f pos=(%.2f,%.2f,%.2f) head=(%.3f,%.3f,%.3f,%.3f) up=(%.2f,%.2f,%.2f) "
                  "tgt=(%.2f,%.2f,%.2f) tgtRef=%d posRef=%d\n",
                  double(x), type, double(fov), double(eye[0]), double(eye[1]), double(eye[2]), double(head[0]),
                  double(head[1]), double(head[2]), double(head[3]), double(up[0]), double(up[1]), double(up[2]),
                  double(target[0]), double(target[1]), double(target[2]), tgtRef, posRef);
    if (type == 1) {
        float forward[3];
        // Replaces what an up track may have given; that track counts for the bound camera only.
        CinQuatAxes(head, up, forward);
        TransformPoint(eye, view.eye, true);
        TransformPoint(up, view.up, false);
        float f[3];
        TransformPoint(forward, f, false);
        // The camera looks along a direction, so the target is put one step ahead of the eye.
        for (int c = 0; c < 3; ++c)
            view.target[c] = view.eye[c] + f[c];
        view.fov = fov;
        view.valid = true;
        ApplyView();
        if (CinTraceOn())
            LOG_DEBUG("[CINCAM]   view -> pos=(%.2f,%.2f,%.2f) target=(%.2f,%.2f,%.2f) up=(%.2f,%.2f,%.2f) fov=%.2f\n",
                      double(view.eye[0]), double(view.eye[1]), double(view.eye[2]), double(view.target[0]),
                      double(view.target[1]), double(view.target[2]), double(view.up[0]), double(view.up[1]),
                      double(view.up[2]), double(view.fov));
    } else if (type == 2) {
        CinView& next = pendingCamera.view;
        // Held back because the actors that follow in the scene have not moved yet, and a car
        // reaches its placement of this frame later still.
        pendingCamera.pending = true;
        auto place = [&](int32_t ref, const float* authored, float* out, CarPoint& carPoint) {
            carPoint = CarPoint{};
            intptr_t value = 0;
            const RefView r = GetRef(scene.refs, scene.refSlots, scene.refCount, ref, &value);
            // With a bound actor the authored values are an offset from it, turned by the root but
            // not moved. Otherwise they are a position in their own right.
            if (r.kind == kRefActorNode && value > 0 && value <= actorCount) {
                const CinActorSlot& slot = actors[value - 1];
                float offset[3];
                TransformPoint(authored, offset, false);
                // "Actors:<actor>:<node>": on a car the point follows the named node.
                const char* node = r.text ? std::strchr(r.text + std::min<size_t>(std::strlen(r.text), 7), ':') : nullptr;
                if (slot.car && node && node[1]) {
                    carPoint.car = slot.car;
                    std::snprintf(carPoint.node, sizeof carPoint.node, "%s", node + 1);
                    std::memcpy(carPoint.offset, offset, sizeof offset);
                    // The car and its node are remembered even if this fails, so
                    // ApplyPendingCamera can try again. Until then the point is the actor's own
                    // position plus the offset.
                    if (PlaceCarPoint(carPoint, out))
                        return;
                }
                for (int c = 0; c < 3; ++c)
                    out[c] = slot.world[12 + c] + offset[c];
            } else {
                TransformPoint(authored, out, true);
            }
        };
        place(posRef, eye, next.eye, pendingCamera.eye);
        place(tgtRef, target, next.target, pendingCamera.target);
        TransformPoint(up, next.up, false);
        next.fov = fov;
    }
}

// To be called after the cars have taken their placement for the frame. Points on a car are
// computed anew; a point without a car, or whose node is not found, keeps the place EvaluateCamera
// gave it. The flag is dropped, so one evaluation moves the camera once here.
void CinResCollection::ApplyPendingCamera()
{
    if (!pendingCamera.pending)
        return;
    PlaceCarPoint(pendingCamera.eye, pendingCamera.view.eye);
    PlaceCarPoint(pendingCamera.target, pendingCamera.view.target);
    view = pendingCamera.view;
    view.valid = true;
    pendingCamera.pending = false;
    ApplyView();
}

// Computes a node's world place, or returns false and leaves the output as it was.
bool CinResCollection::PlaceCarPoint(const CarPoint& point, float* out)
{
    if (!point.car)
        return false;
    HierarchyNode* hierarchy = point.car->display ? point.car->display->bodyHierarchy : nullptr;
    float at[4];
    if (!GetVehiclePointPosition(point.car, hierarchy, point.node, at))
        return false;
    // The node's place is in the car's own space: the car's placement of this frame puts it
    // in the world.
    const Matrix44& car = point.car->motion.worldTransform;
    for (int c = 0; c < 3; ++c) {
        const float* axis[4] = {&car.row[0].x, &car.row[1].x, &car.row[2].x, &car.row[3].x};
        // The node's position is turned and moved by the car, while the offset is added along the
        // world axes. An unrotated car at (100, 0, 50), a node at (0, 1, 2) and an offset of (0,
        // 0, -3) give (100, 1, 49).
        out[c] = at[0] * axis[0][c] + at[1] * axis[1][c] + at[2] * axis[2][c] + axis[3][c] + point.offset[c];
    }
    return true;
}

void CinResCollection::ApplyView()
{
    // Without a camera the view is still computed and kept, but nothing is shown with it.
    if (!camera || !view.valid)
        return;
    // The tracks give degrees, the camera takes radians: 60 becomes 1.047.
    const float fov = view.fov * kDegreesToRadians;
    const Vec4 eye{view.eye[0], view.eye[1], view.eye[2], 1.0f};
    const Vec4 target{view.target[0], view.target[1], view.target[2], 1.0f};
    const Vec4 up{view.up[0], view.up[1], view.up[2], 0.0f};
    camera->SetFieldOfView(fov);
    camera->SetRelativePosition(eye);
    camera->SetRelativeTarget(target);
    camera->up = up;
    camera->FitFieldOfView(kCinematicAspect, fov);
    camera->LookAt(eye, up, target);
}

// Works out two pairs of clip planes and hands them to the camera, the second for its indoor
// planes. Normally the preset is the first pair and the renderer's defaults are the second. While
// the override is on, the override is the first pair and the preset moves to the second.
void CinResCollection::ApplyClipPreset(ClipPair preset)
{
    const float defaultNear = gpRender ? gpRender->nearPlane : 0.8f;
    const float defaultFar = gpRender ? gpRender->farPlane : 40000.0f;
    auto resolve = [&](ClipPair pair) {
        // A negative plane in a preset asks for the default, each plane on its own: near -1 with
        // far 500 keeps 500 and takes the default near plane.
        return ClipPair{pair.nearPlane < 0.0f ? defaultNear : pair.nearPlane,
                        pair.farPlane < 0.0f ? defaultFar : pair.farPlane};
    };
    const ClipPair wanted = resolve(preset);
    if (clipOverride) {
        secondClip = wanted;
        firstClip = resolve(overrideClip);
    } else {
        secondClip = {defaultNear, defaultFar};
        firstClip = wanted;
    }
    if (camera) {
        camera->near = firstClip.nearPlane;
        camera->far = firstClip.farPlane;
        camera->indoorNear = secondClip.nearPlane;
        camera->indoorFar = secondClip.farPlane;
    }
    ReportCameraPlanes(firstClip.nearPlane, firstClip.farPlane, secondClip.nearPlane, secondClip.farPlane);
}

void CinResCollection::SetClipOverride(bool on)
{
    if (on)
        overrideClip = {100.0f, 40000.0f};
    clipOverride = on;
    // Applied in both directions, so switching the override off ends with the near preset and not
    // with the one that was active before.
    ApplyClipPreset(kClipNear);
}

void CinResCollection::ApplyAnimation(EntityActor& actor, const CinematicPose& pose) const
{
    if (!owner)
        return;
    // Without the first clip the actor keeps what it is playing. The second may be missing, as it
    // is outside a blend, and is passed on as found.
    const AnimSet* outgoing = owner->FindClipSlot(actor.variant, pose.clipA);
    if (!outgoing)
        return;
    const AnimSet* incoming = owner->FindClipSlot(actor.variant, pose.clipB);
    actor.animPlayer.PlayCrossFade(outgoing, pose.phaseA, incoming, pose.phaseB, pose.weightB);
}

// Builds scale, rotation and translation as row vectors and appends the root, so the pose is
// relative to the root. Each scale multiplies one row, that is one axis of the actor itself.
// Without a root the result is made relative to the floating origin.
void CinResCollection::PoseToWorld(const CinematicPose& pose, float* out) const
{
    const float x = pose.rotation[0], y = pose.rotation[1], z = pose.rotation[2], w = pose.rotation[3];
    float m[16] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0,
                   2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0,
                   2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0,
                   pose.position[0], pose.position[1], pose.position[2], 1};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            m[4 * c + r] *= pose.scale[c];
    if (rootSet) {
        float product[16];
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                product[4 * c + r] = root[r] * m[4 * c] + root[4 + r] * m[4 * c + 1] + root[8 + r] * m[4 * c + 2] +
                                     root[12 + r] * m[4 * c + 3];
        std::memcpy(out, product, sizeof(product));
    } else {
        const Vec4 origin = WorldOrigin();
        m[12] -= origin.x;
        m[13] -= origin.y;
        m[14] -= origin.z;
        std::memcpy(out, m, sizeof(m));
    }
}

// Reads all tracks of one actor media into a single pose and a list of messages, and hands both
// over together at the end. The messages live on the stack and point into the bank data, so a
// receiver may use them during the call only.
void CinResCollection::EvaluateActor(const Scene& scene, const uint8_t* media, int32_t mediaIndex, float x)
{
    CinematicPose pose;
    CinematicMessage messages[kMaxActorMessages];
    int32_t messageCount = 0;
    ForEachCinMediaTrack(media, x, [&](const CinTrackAt& t) {
        const float d = t.sinceKey;
        if (t.id == kTrackPosition && t.form == 1) {
            t.Lerp3(0, pose.position);
            pose.transformed = true;
        } else if (t.id == kTrackRotation && t.form == 0) {
            t.Slerp(pose.rotation);
            pose.transformed = true;
        } else if (t.id == kTrackScale && t.form == 1) {
            t.Lerp3(0, pose.scale);
        } else if (t.id == kTrackVisibility) {
            // Visibility takes the earlier key's byte and switches at the keys; nothing is
            // blended.
            pose.visible = t.a[0] != 0;
        } else if (t.id == kTrackEvent && d >= 0.0f && messageCount < kMaxActorMessages) {
            const float duration = CinF32(t.a + 4);
            intptr_t value = 0;
            const RefView ref = GetRef(scene.refs, scene.refSlots, scene.refCount, CinI32(t.a), &value);
            // A message is due from its key for its duration; a negative duration keeps it due
            // until the next key. With a key at 2 and a duration of 0.5 it is due from 2 up to but
            // not including 2.5.
            if ((d < duration || duration < 0.0f) && ref.kind == kRefEvent && ref.text) {
                CinematicMessage& message = messages[messageCount++];
                message.value = value;
                // The key's address identifies the message in the list of consumed events.
                message.key = t.a;
                message.text = ref.text;
                message.length = uint32_t(std::strlen(ref.text));
                message.duration = duration;
                message.elapsed = d;
            }
        } else if (t.id == kTrackAnimation && d >= 0.0f) {
            const int32_t key = t.span.first;
            const uint8_t* cur = t.a;
            const float blend = CinF32(cur + 28), mainLength = CinF32(cur + 32);
            auto clipOf = [&](const uint8_t* animKey) {
                intptr_t value = -1;
                const RefView ref = GetRef(scene.refs, scene.refSlots, scene.refCount, CinI32(animKey), &value);
                return ref.kind == kRefKey ? int32_t(value) : -1;
            };
            // Inside the blend the previous key's clip fades out while this one fades in, and both
            // advance. With a blend of 0.5 and 0.125 passed, w is 0.25: the incoming clip weighs
            // 0.25 and each phase lies a quarter of the way through its blend range. The first key
            // has no predecessor and goes to the other branch.
            if (d < blend && key > 0) {
                const float w = blend > 0.0f ? d / blend : 0.0f;
                const uint8_t* prev = CinValue(t.track, key - 1, kAnimationKeySize);
                pose.clipA = clipOf(prev);
                pose.phaseA = (1 - w) * CinF32(prev + 12) + w * CinF32(prev + 24);
                pose.clipB = clipOf(cur);
                pose.phaseB = (1 - w) * CinF32(cur + 4) + w * CinF32(cur + 16);
                pose.weightB = w;
            } else {
                // After the blend the clip runs alone: with a blend of 0.5, a main length of 2 and
                // 1 second passed, u = 0.25. From u = 1 on no clip is set and the pose keeps its
                // initial clip values.
                const float u = mainLength > 0.0f ? (d - blend) / mainLength : 0.0f;
                if (u < 1.0f) {
                    pose.clipA = clipOf(cur);
                    pose.phaseA = (1 - u) * CinF32(cur + 8) + u * CinF32(cur + 20);
                }
            }
        }
    });
    const intptr_t slotValue = intptr_t(table[scene.mediaSlots + size_t(mediaIndex)]);
    // Undoes the plus 1 of the bind; 0 means an unbound media and gives no slot.
    CinActorSlot* slot = slotValue > 0 && slotValue <= actorCount ? &actors[slotValue - 1] : nullptr;
    if (CinTraceOn())
        LOG_DEBUG("[CINACT] t=%.3f '%s' entity=%p vis=%d pos=(%.2f,%.2f,%.2f) head=(%.3f,%.3f,%.3f,%.3f) "
                  "scale=(%.2f,%.2f,%.2f)\n",
                  double(x), slot ? slot->name : "?", slot ? static_cast<void*>(slot->entity) : nullptr,
                  int(pose.visible), double(pose.position[0]), double(pose.position[1]), double(pose.position[2]),
                  double(pose.rotation[0]), double(pose.rotation[1]), double(pose.rotation[2]),
                  double(pose.rotation[3]), double(pose.scale[0]), double(pose.scale[1]), double(pose.scale[2]));
    if (slot)
        ApplyActor(*slot, pose, messages, messageCount);
}

// Gives the pose to whatever stands behind the slot. Entities take messages before the pose, so
// that a message can influence how the pose of the same evaluation is applied. Cars go through
// their physics body; everything else just records its world matrix.
void CinResCollection::ApplyActor(CinActorSlot& slot, const CinematicPose& pose, const CinematicMessage* messages,
                                  int32_t count)
{
    switch (slot.kind) {
    case CinActorSlot::kKindEntity:
        if (!slot.entity)
            return;
        // Once per binding, before any message or pose reaches the entity.
        if (firstEvaluation[0])
            slot.entity->BeginCinematic(pose, this, pose.scale[0]);
        for (int32_t i = 0; i < count; ++i) {
            const CinematicMessage& message = messages[i];
            const uint32_t code = CinematicCode(message.text);
            if (IsConsumed(code, message.key))
                continue;
            // An avatar speaks its line itself (the voice follows it).
            auto* speaker = code == CinCodeOf("plvo") ? dynamic_cast<EntityAvatar*>(slot.entity) : nullptr;
            // The voice number counts from 1. A number out of range passes a null emitter and
            // leaves the decision to the avatar.
            const bool accepted =
                speaker ? speaker->SetVoiceEmitter(message.value > 0 && message.value <= voiceCount
                                                    ? &voices[message.value - 1]
                                                    : nullptr)
                        : slot.entity->OnCinematicMessage(message);
            // A message that is refused is not recorded and is offered again at the next
            // evaluation while its window lasts.
            if (accepted) {
                Consume(code, message.key);
                LOG_DEBUG("Cinematic '%s' actor '%s' consumed message '%s'\n",
                          owner ? owner->GetName() : "", slot.name, message.text);
            }
        }
        slot.entity->ApplyCinematicPose(pose, this);
        break;
    case CinActorSlot::kKindPlayerCar: {
        if (!slot.car)
            return;
        if (firstEvaluation[0])
            EnterPlayerCarCinematic(slot);
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t code = CinematicCode(messages[i].text);
            if (!IsConsumed(code, messages[i].key) && HandleCarMessage(slot, messages[i]))
                Consume(code, messages[i].key);
        }
        PoseToWorld(pose, slot.world);
        // The cut flag is passed by reference and comes back false, so the car that takes it
        // consumes it. Without position or rotation tracks the car is not moved.
        if (pose.transformed)
            KeyframeCar(slot, cut);
        // Read after the placement, so the slot does not lag behind the pose just given.
        ReadBodyDisplay(slot);
        FocusShadowOnPlayerCar(slot);
        break;
    }
    case CinActorSlot::kKindTrafficCar:
        PoseToWorld(pose, slot.world);
        // Each traffic car has its own flag for the first placement, independent of the cuts
        // between shots.
        if (slot.car && pose.transformed)
            KeyframeCar(slot, slot.teleportPending);
        else if (pose.transformed)
            slot.teleportPending = false;
        ReadBodyDisplay(slot);
        break;
    case CinActorSlot::kKindIntroCar: {
        CinIntroCarRecord* record = slot.introCar;
        if (!record) {
            PoseToWorld(pose, slot.world);
            break;
        }
        // The car waits for its parts: the first pose of a frame is kept until they are in.
        record->carSlot = &slot;
        if (!record->posePending) {
            record->pose = pose;
            record->posePending = true;
        }
        // The parts may be evaluated before the car. If they are all in, the car is posed here;
        // otherwise the last part does it in the case below.
        if (record->arrivals >= record->partTotal)
            ApplyIntroCar(*record);
        break;
    }
    case CinActorSlot::kKindIntroPart: {
        CinIntroCarRecord* record = slot.introCar;
        PoseToWorld(pose, slot.world);
        if (!record)
            break;
        // Without a car the part names are read as those of a four-wheeler.
        const int32_t wheels = record->car ? record->car->wheelCount : 4;
        if (CinStoreIntroPart(*record, slot.name, wheels, slot.world) && record->posePending)
            ApplyIntroCar(*record);
        break;
    }
    default:
        PoseToWorld(pose, slot.world);
        // The driven entity receives the matrix directly, with no physics in between.
        if (slot.sceneEntity) {
            Matrix44 world;
            std::memcpy(world.Data(), slot.world, sizeof(slot.world));
            slot.sceneEntity->SetTransform(world, false);
        }
        if (CinTraceOn())
            LOG_DEBUG("[CINACT]   applied -> entity world pos=(%.2f,%.2f,%.2f)\n", double(slot.world[12]),
                      double(slot.world[13]), double(slot.world[14]));
        break;
    }
}

// Dispatches the event whose key is current, provided the time lies inside its window: a key at 3
// with a duration of 0.5 acts from 3 up to but not including 3.5. Unlike the messages of an actor,
// an event with a negative duration does not act here.
void CinResCollection::EvaluateEvents(const uint8_t* track, float t)
{
    const int32_t n = CinKeyCount(track);
    if (n <= 0)
        return;
    const int32_t k = FindCinKeys(CinTimes(track), n, t).first;
    const uint8_t* key = CinValue(track, k, 8);
    const float d = t - CinTimeAt(CinTimes(track), k);
    if (!(d >= 0.0f && d < CinF32(key + 4)))
        return;
    intptr_t value = 0;
    const RefView ref = GetRef(refs, 0, refCount, CinI32(key), &value);
    if (ref.kind != kRefEvent || !ref.text || !ref.text[0])
        return;
    DispatchSceneEvent(key, ref.text, value);
}

// Splits the event codes in two groups. The first describes a state and is applied at each
// evaluation in its window; the second is a one-time action and is skipped once it is consumed.
// Most branches also tell the hook, if one is set.
void CinResCollection::DispatchSceneEvent(const void* key, const char* text, intptr_t value)
{
    const uint32_t code = CinematicCode(text);
    switch (code) {
    // Codes that act on every evaluation inside their window.
    case CinCodeOf("dof1"):
    case CinCodeOf("avm1"):
    case CinCodeOf("avm2"):
    case CinCodeOf("avm3"):
    case CinCodeOf("avm4"):
    case CinCodeOf("zcne"):
    case CinCodeOf("zcfa"):
    case CinCodeOf("zcde"):
    case CinCodeOf("zcvn"):
    case CinCodeOf("chmi"):
        switch (code) {
        case CinCodeOf("dof1"): ApplyDepthOfField(text); break;
        case CinCodeOf("chmi"): ApplyMicrophone(text); break;
        case CinCodeOf("zcne"): ApplyClipPreset(kClipNear); break;
        case CinCodeOf("zcfa"): ApplyClipPreset(kClipFar); break;
        case CinCodeOf("zcde"): ApplyClipPreset(kClipDefault); break;
        case CinCodeOf("zcvn"): ApplyClipPreset(kClipVeryNear); break;
        case CinCodeOf("avm1"):
        case CinCodeOf("avm2"):
        case CinCodeOf("avm3"):
        // The digit behind "avm" is the mode: "avm3" gives 3.
        case CinCodeOf("avm4"): ApplyAvatarPosture(uint32_t(text[3] - '0')); break;
        default: break;
        }
        if (sceneEventHook)
            sceneEventHook(code, text);
        // Recorded although this group does not ask for it, so that IsConsumed answers alike for
        // both groups.
        Consume(code, key);
        return;
    default:
        break;
    }
    if (IsConsumed(code, key))
        return;
    switch (code) {
    // Accepted without any action; it is consumed below and does not reach the listener.
    case CinCodeOf("lafe"):
        break;
    case CinCodeOf("321g"):
        // The countdown sprite of the HUD: "3_go", "2_go" or "1_go" by the argument.
        if (FlashPlayer* hud = gpGameModeWorld ? gpGameModeWorld->GetHudMovie() : nullptr) {
            const char digit = std::strlen(text) > 5 ? text[5] : '\0';
            const GameMechanism* mechanism = gpGameModeWorld->GetMechanism();
            hud->GotoLabel(digit == '3' ? "3_go" : digit == '2' ? "2_go" : "1_go",
                           mechanism && mechanism->GetKind() == GameMechanism::kKindExtra ? "/go_extra" : "/3_2_1_go",
                           true);
        }
        if (sceneEventHook)
            sceneEventHook(code, text);
        break;
    case CinCodeOf("rbof"):
    case CinCodeOf("rbon"):
        SwitchRadialBlur(code == CinCodeOf("rbon"), text);
        if (sceneEventHook)
            sceneEventHook(code, text);
        break;
    case CinCodeOf("plvo"):
        // The value is the voice number from the second pass of ResolveRefs; 0 means the line got
        // no emitter.
        if (value > 0 && value <= voiceCount)
            voices[value - 1].Play();
        if (sceneEventHook)
            sceneEventHook(code, text);
        break;
    // The music emitter's codes.
    case CinCodeOf("play"):
    case CinCodeOf("plon"):
    case CinCodeOf("pllo"):
    case CinCodeOf("stop"):
        if (music) {
            // "stop" ends the music and the other three start it; "pllo" differs from them in the
            // first argument.
            if (code == CinCodeOf("stop"))
                music->Stop(0.0f);
            else
                music->Play(code == CinCodeOf("pllo"), 0.0f);
        }
        if (sceneEventHook)
            sceneEventHook(code, text);
        break;
    default:
        // Anything else is the listener's; it stays unconsumed until someone takes it.
        if (!owner || !owner->listener || !owner->listener->OnCinematicMessage(owner, text))
            return;
        break;
    }
    Consume(code, key);
}

void CinResCollection::ApplyDepthOfField(const char* text)
{
    float values[3] = {};
    // The values follow the code and its colon, as in "dof1:1:2:3". All three must be read, or the
    // camera keeps its settings.
    if (std::strlen(text) <= 5 || std::sscanf(text + 5, "%f:%f:%f", &values[0], &values[1], &values[2]) != 3)
        return;
    // The settings go to the game camera of view 0, not to the cinematic's own camera.
    if (CameraGame* view = gpCamera ? gpCamera->FindCamera(0, nullptr) : nullptr)
        std::copy(std::begin(values), std::end(values), std::begin(view->depthOfField));
}

// The view flag follows the switch in both directions, while the strength is written only when
// switching on. Text without a readable number gives 20.
void CinResCollection::SwitchRadialBlur(bool on, const char* text)
{
    if (gpCamera) {
        if (on)
            gpCamera->viewFlags |= GSCamera::kViewKeepRadialBlur;
        else
            gpCamera->viewFlags &= uint8_t(~GSCamera::kViewKeepRadialBlur);
    }
    if (!on || !gpPostFX)
        return;
    float strength = 20.0f;
    if (std::strlen(text) > 5)
        std::sscanf(text + 5, "%f", &strength);
    gpPostFX->radialBlurStrength = strength;
}

// The cars a cinematic moves: their physics vehicle, engine and wheels.
namespace {

PhysicsVehicle* CinActiveVehicle(const CarState* car)
{
    PhysicsVehicle* vehicle = car ? car->physicsVehicle : nullptr;
    // Callers take null as nothing to do: a car may have no physics vehicle, or one without a
    // chassis.
    return vehicle && vehicle->HasChassis() ? vehicle : nullptr;
}

// The engine a cinematic asks of a car: 0 off, 1 on, 2 given back running to its driver. A
// keyframed body runs no ignition stages of its own, so the stage follows the requests here.
void CinSetEngineState(PhysicsVehicle& vehicle, int32_t state)
{
    VehicleEngine& engine = vehicle.model.drivetrain.engine;
    if (state == 0) {
        vehicle.SetIgnition(false, true);
        engine.stage = EngineStage::Off;
        return;
    }
    vehicle.SetIgnition(true, false);
    // A stop asked for earlier would otherwise still be pending when the engine is switched on.
    engine.stopRequest = false;
    if (engine.stage != EngineStage::Running) {
        engine.stage = EngineStage::Running;
        // An engine that was standing is lifted to idle speed at once; one that already turns
        // faster keeps its speed.
        engine.speed = std::max(engine.speed, engine.idleSpeed);
        engine.stageTimer = engine.revCutWindow;
    }
}

Matrix44 CinMatrixOf(const float* m)
{
    Matrix44 out;
    std::memcpy(out.Data(), m, sizeof(float) * 16);
    return out;
}

// An intro display car's wheels are posed by its part actors once every wheel of the vehicle
// has its disc: each wheel shows two nodes, its disc (parts 0 to 3) and its carrier, the fork
// (parts 4 to 7). The vehicle hands the first poses to the discs and the second to the
// carriers; a wheel whose fork part has not reported carries its fork with the disc.
bool CinIntroWheelPoses(const CinIntroCarRecord& record, int32_t wheelCount,
                        Matrix44 (&discs)[CinIntroCarRecord::kWheelParts],
                        Matrix44 (&forks)[CinIntroCarRecord::kWheelParts])
{
    // Treats a car as having between one wheel and as many as the pose arrays hold.
    const int32_t n = std::clamp(wheelCount, 1, CinIntroCarRecord::kWheelParts);
    // With fewer parts than wheels the discs cannot all arrive, so the caller lets the vehicle
    // pose its own wheels.
    if (n > record.partTotal)
        return false;
    for (int32_t i = 0; i < n; ++i)
        if (!record.stored[i])
            return false;
    // All entries are filled, whatever the wheel count. On a two-wheeler entries 0 and 1 are its
    // wheels, and 2 and 3 repeat wheel 1.
    for (int32_t i = 0; i < CinIntroCarRecord::kWheelParts; ++i) {
        // Wheels the vehicle does not have repeat its last one.
        const int32_t wheel = std::min(i, n - 1);
        const int32_t fork = CinIntroCarRecord::kFirstFork + wheel;
        discs[i] = CinMatrixOf(record.parts[wheel]);
        forks[i] = record.stored[fork] ? CinMatrixOf(record.parts[fork]) : discs[i];
    }
    return true;
}

} // namespace

// Asks the entities only; cars, parts and empty slots do not hold the start back, and without
// actors the answer is true.
bool CinResCollection::AreActorsReady() const
{
    for (int32_t i = 0; i < actorCount; ++i)
        if (actors[i].kind == CinActorSlot::kKindEntity && actors[i].entity && !actors[i].entity->IsCinematicReady())
            return false;
    return true;
}

CinIntroHooks& GetCinIntroHooks()
{
    // One set of hooks for all collections, created at the first call. Each hook may be unset and
    // is tested before use.
    static CinIntroHooks hooks;
    return hooks;
}

// Undoes a playback in an order that matters: cars first, while their slots and the mode flag are
// still valid, then the scene's actors and avatars, then the slots themselves. After it Bind can
// run again. The root transform and the clip override are not touched and carry over to the next
// binding.
void CinResCollection::Reset()
{
    for (int32_t i = 0; i < actorCount; ++i)
        if (actors[i].kind == CinActorSlot::kKindPlayerCar)
            ReleaseActor(i);
    // The intro's cars go back to it: the last holder's release destroys the car.
    for (int32_t i = 0; i < actorCount; ++i)
        if (actors[i].kind == CinActorSlot::kKindIntroCar && actors[i].car) {
            if (const auto& release = GetCinIntroHooks().releaseCar)
                release(owner, actors[i].name);
            actors[i].car = nullptr;
            actors[i].introCar = nullptr;
        }
    // Catches a car whose slot ReleaseActor passed over. It has to come before playerCar is
    // cleared, as the car may be found through that pointer.
    if (playerCarCinematic)
        SetPlayerCarCinematicMode(false);
    for (int32_t i = 0; i < actorCount; ++i)
        if (actors[i].kind == CinActorSlot::kKindTrafficCar && actors[i].car) {
            // The body is made dynamic again before the car returns to the pool, so its next user
            // does not get a keyframed one. The lock ends with this block, before the release.
            if (PhysicsVehicle* vehicle = CinActiveVehicle(actors[i].car)) {
                const PhysicsLock lock;
                vehicle->directPedals = false;
                vehicle->SetKeyframed(false, false);
            }
            // The car and the record its spawn took both go back to the pool.
            if (gpCarState)
                gpCarState->Release(actors[i].car, false, false);
            actors[i].car = nullptr;
        }
    // The scene's actors this playback registered leave it, whatever their bank's state now
    // (the scene must not keep entities it does not own); the next playback begins anew.
    for (Entity* entity : sceneActors)
        if (gpMngActorWorld)
            gpMngActorWorld->RemoveEntity(entity);
    sceneActors.clear();
    // Clears the mark of a begun cinematic while the slots still point to their entities;
    // ReleaseAvatars forgets the avatars just below.
    for (int32_t i = 0; i < actorCount; ++i)
        if (auto* entity = actors[i].kind == CinActorSlot::kKindEntity ? dynamic_cast<Entity*>(actors[i].entity)
                                                                        : nullptr)
            entity->SetCinematicBegun(false);
    // The avatars stop speaking this cinematic's lines.
    for (int32_t i = 0; i < actorCount; ++i)
        if (auto* avatar = dynamic_cast<EntityAvatar*>(actors[i].entity))
            for (const CinematicVoiceEmitter& voice : voices)
                if (avatar->voiceEmitter == &voice)
                    avatar->voiceEmitter = nullptr;
    ReleaseAvatars();
    avatarCount = 0;
    sellerCount = 0;
    playerAvatar = nullptr;
    // Restored only if this collection switched it off; otherwise the setting belongs to someone
    // else.
    if (worldFollowCleared && gpMngWorld)
        gpMngWorld->follow = 1;
    worldFollowCleared = false;
    if (shadowFocusSet && gpMngShadow)
        gpMngShadow->SetFlag(MngShadow::kFlagFocusOverride, false);
    shadowFocusSet = false;
    playerCar = nullptr;
    playerCarPending = false;
    playerCarSlot = -1;
    spawnedPlayerCar = nullptr;
    // From here on Evaluate does nothing and Bind no longer returns early.
    data = nullptr;
    dataSize = 0;
    refs = nullptr;
    refsSize = 0;
    refCount = 0;
    table = nullptr;
    tableSlots = 0;
    bank = nullptr;
    scenes.clear();
    // Comes after all the loops that read the slots, since it wipes their cars and entities.
    for (int32_t i = 0; i < actorCount; ++i)
        actors[i] = CinActorSlot{};
    actorCount = 0;
    consumed.clear();
    usesWindows = false;
    currentShot = -1;
    pendingCamera = PendingCamera{};
    camera = nullptr;
    // Gives the listener back to the camera if this collection held it, and leaves it alone
    // otherwise.
    SetListenerEntity(nullptr);
    ReleaseVoices();
}

// ---------------------------------------------------------------------------------------
// Cars

void CinResCollection::ReadBodyDisplay(CinActorSlot& slot)
{
    // A car without an active body leaves the matrix in the slot as it was.
    PhysicsVehicle* vehicle = CinActiveVehicle(slot.car);
    if (!vehicle)
        return;
    const PhysicsLock lock;
    // The body as displayed (visual pitch, roll and ride height), in absolute coordinates.
    Matrix44 body = vehicle->bodyDisplay;
    const Vec4 origin = PhysicsOriginPoint();
    // The body's matrix is relative to the physics origin; a body at x = 5 with the origin at 1000
    // is stored at 1005. Only the position changes.
    body.row[3] = Vec4{body.row[3].x + origin.x, body.row[3].y + origin.y, body.row[3].z + origin.z, 1.0f};
    std::memcpy(slot.bodyDisplay, body.Data(), sizeof(slot.bodyDisplay));
}

void CinResCollection::SetPlayerCar(CarState* car)
{
    playerCar = car;
    // The slot itself is added when the next scene is bound, so the car has to be set before Bind.
    // Null withdraws a pending car.
    playerCarPending = car != nullptr;
}

bool CinResCollection::AddPlayerCarSlot(CarState* car)
{
    // Dropped before the tests, so a car that finds its name taken or the slots full is not tried
    // again with each scene.
    playerCarPending = false;
    for (int32_t a = 0; a < actorCount; ++a)
        if (std::strcmp(actors[a].name, "PLAYER_CAR") == 0)
            return false;
    if (actorCount >= kMaxActors)
        return false;
    CinActorSlot& slot = actors[actorCount];
    slot = CinActorSlot{};
    std::strcpy(slot.name, "PLAYER_CAR");
    slot.kind = CinActorSlot::kKindPlayerCar;
    slot.car = car;
    ReadBodyDisplay(slot);
    playerCarSlot = actorCount++;
    return true;
}

void CinResCollection::SetPlayerCarCinematicMode(bool on)
{
    // The actor's car comes first; without such a slot the car the player has in play is taken.
    SetCarCinematicMode(playerCarSlot >= 0 ? actors[playerCarSlot].car : PlayerCarInPlay(), on);
}

void CinResCollection::SetCarCinematicMode(CarState* car, bool on)
{
    PhysicsVehicle* vehicle = CinActiveVehicle(car);
    // Asking for the current state does nothing. The flag follows a successful change, so a car
    // without an active body does not leave the collection believing that the mode is on.
    if (!vehicle || playerCarCinematic == on)
        return;
    LOG_DEBUG("PLAYER_CAR: %s cinematic mode (driving input %s)\n", on ? "entered" : "left",
              on ? "detached" : "restored");
    playerCarCinematic = on;
    const PhysicsLock lock;
    // Detached, the pedals reach the body unshaped and nothing asks it to stop or hold (the
    // cinematic's placements drive it); restored, the body is dynamic again.
    vehicle->directPedals = on;
    // Entering does not keyframe the body; the first KeyframeCar does that and places it at rest.
    // Leaving makes it dynamic.
    if (on) {
        vehicle->inputOverrideMode = 0;
        vehicle->overrideLock = 0;
    } else {
        vehicle->SetKeyframed(false, false);
    }
}

// Runs at the first evaluation, before the messages of that evaluation, so a door or window event
// acts on parts already put at rest.
void CinResCollection::EnterPlayerCarCinematic(CinActorSlot& slot)
{
    SetPlayerCarCinematicMode(true);
    if (PhysicsVehicle* vehicle = CinActiveVehicle(slot.car)) {
        const PhysicsLock lock;
        vehicle->ResetWheelState();
        vehicle->blendFactor = 1.0f;
    }
    // The door-and-window controller takes the car: closed, or with its windows at rest as
    // authored when the cinematic moves them.
    if (MngShowCaseCarControl* doors = GetDoorController(); doors && slot.car && slot.car->display) {
        doors->SetVehicleQuiet(slot.car->display);
        if (usesWindows)
            doors->ResetOpenables();
        else
            doors->CloseAll();
    }
}

// ---------------------------------------------------------------------------------------
// Scenario entities

namespace {

// The 64-bit key of an avatar named in a cinematic: byte i mod 8 accumulates the upper-cased
// characters of the name.
uint64_t CinNamedAvatarKey(const char* name)
{
    uint8_t bytes[8] = {};
    // Character 8 adds to byte 0 again, modulo 256: in "AvatarM_B" the 'B' (0x42) joins the 'A'
    // (0x41) and makes 0x83. Upper-casing makes names that differ in case share a key.
    for (size_t i = 0; name[i]; ++i)
        bytes[i % 8] = uint8_t(bytes[i % 8] + uint8_t(std::toupper(uint8_t(name[i]))));
    uint64_t key;
    std::memcpy(&key, bytes, sizeof key);
    return key;
}

// The configuration a cinematic dresses an avatar in, by the database's name, else the
// avatar service's default.
AvatarConfiguration CinAvatarConfiguration(const char* name)
{
    AvatarConfiguration configuration;
    LoadAvatarConfigurationByName(configuration, name);
    return configuration;
}

AvatarConfiguration CinDefaultAvatarConfiguration()
{
    AvatarConfiguration configuration;
    if (gpAvatar)
        configuration = gpAvatar->defaultConfiguration;
    return configuration;
}

} // namespace

// Binds the actor to the entity the owner's bank holds under its key. The two results are
// separate: handled says that the bank knows the key, the return value that an entity is bound. A
// known key that yields nothing keeps the caller from going by name.
bool CinResCollection::BindBankEntity(CinActorSlot& candidate, bool& handled)
{
    ScenaricBank* own = owner ? owner->scenarioBank : nullptr;
    Entity* entity = own ? own->FindEntityByKey(candidate.key) : nullptr;
    handled = entity != nullptr;
    if (!entity)
        return false;
    switch (entity->TypeCode()) {
    // A camera position is known to the bank but is no actor, so it ends here as handled and
    // unbound.
    case Entity::kTypePosCam:
        return false;
    case Entity::kTypeNpcTemplate: {
        // A non-player character is a new avatar of the scenario avatar bank, dressed as the
        // database names the template.
        ScenaricAvatarBank* avatars = gpScenaric ? gpScenaric->avatarBank : nullptr;
        if (avatarCount >= kMaxNpcAvatars || !avatars)
            return false;
        // The template itself is not used as the actor. The avatar taken in its place carries a
        // bank reference, which TakeBankAvatar marks for release.
        EntityAvatar* avatar = avatars->AcquireAvatar(candidate.key, EntityAvatar::kKindAny);
        if (!avatar)
            return false;
        // The record's configuration name dresses it; a template read without one falls back
        // to its entity name.
        const auto* pnj = dynamic_cast<const EntityPnj*>(entity);
        const char* dress = pnj && pnj->configurationName ? pnj->configurationName : entity->name.c_str();
        avatar->ApplyConfiguration(CinAvatarConfiguration(dress), false, false);
        ++avatarCount;
        TakeAvatarKey(candidate.key, true);
        return TakeBankAvatar(candidate, avatar);
    }
    case Entity::kTypePlayerAvatar:
        if (auto* avatar = dynamic_cast<EntityAvatar*>(entity)) {
            if (EntityDriver* driver = avatar->AsDriver())
                driver->ResetForCinematic();
            avatar->SetPostureMode(0);
            // The first player avatar that is bound stays the one that postures and seating apply
            // to.
            if (!playerAvatar)
                playerAvatar = avatar;
        }
        ++avatarCount;
        TakeAvatarKey(candidate.key, true);
        break;
    case Entity::kTypeActor:
        // A prop the cinematic hid acts again.
        entity->hiddenByCinematic = false;
        entity->Show();
        // Lit like the player's driver beside it.
        if (auto* actor = dynamic_cast<EntityActor*>(entity))
            actor->UpdateLightVariant();
        entity->renderParameter = 100.0f;
        break;
    default:
        break;
    }
    // These avatars belong to the owner's bank. The slot is not marked as owning them, so
    // ReleaseAvatars leaves them alone.
    if (entity->IsAvatarType()) {
        entity->Show();
        const ScenaricAvatarBank* avatars = gpScenaric ? gpScenaric->avatarBank : nullptr;
        candidate.avatarRefCount = avatars ? int32_t(avatars->GetReferenceCount(entity)) : 0;
        // The player's avatar took its key above and stopped any other holder; the others register
        // theirs without stopping anyone.
        if (entity->TypeCode() != Entity::kTypePlayerAvatar)
            TakeAvatarKey(candidate.key, false);
    }
    candidate.kind = CinActorSlot::kKindEntity;
    candidate.entity = entity;
    return true;
}

// Keeps two cinematics from moving one avatar. With stopHolder another cinematic that holds the
// key is stopped. The key is then registered for this owner, but only for a placed cinematic.
void CinResCollection::TakeAvatarKey(uint64_t key, bool stopHolder)
{
    // An actor without a key (0) names no avatar another cinematic could hold.
    if (!gpMngLifeSet || key == 0)
        return;
    EntityCinematic* holder = gpMngLifeSet->FindCinematicByKey(key);
    if (stopHolder && holder && holder != owner) {
        // The key is dropped before the holder is stopped, so it no longer points to that
        // cinematic while the stop runs.
        gpMngLifeSet->ForgetKey(key);
        holder->Stop(false);
    }
    if (rootSet && owner)
        gpMngLifeSet->AddCinematicKey(key, owner);
}

bool CinResCollection::TakeBankAvatar(CinActorSlot& candidate, EntityAvatar* avatar)
{
    if (!avatar)
        return false;
    const ScenaricAvatarBank* avatars = gpScenaric ? gpScenaric->avatarBank : nullptr;
    candidate.kind = CinActorSlot::kKindEntity;
    candidate.entity = avatar;
    // Marks the reference that ReleaseAvatars returns. Each avatar acquired from the bank must
    // pass through here, or its reference would be kept.
    candidate.ownsAvatar = true;
    candidate.avatarRefCount = avatars ? int32_t(avatars->GetReferenceCount(avatar)) : 0;
    return true;
}


// Supplies a person for a name that neither the bank nor the hook could fill. Pedestrians come
// from the scenario, intro avatars from the intro's hook and the rest from the avatar bank, each
// with its own configuration and key. False leaves the actor unbound.
bool CinResCollection::BindAvatarActor(CinActorSlot& candidate, CinActorBinding binding, const char* actorName)
{
    using B = CinActorBinding;
    if (binding == B::kPedestrianFemale || binding == B::kPedestrianMale) {
        // The scenario's one pedestrian template, shown as the first model of the gender.
        auto* pedestrian = gpScenaric ? dynamic_cast<EntityPedestrian*>(gpScenaric->FindPedestrianTemplate()) : nullptr;
        if (!pedestrian)
            return false;
        // The gender decides which model is taken, so it is set first. The template is not a bank
        // avatar and is not marked for release.
        pedestrian->gender = binding == B::kPedestrianFemale ? 1 : 0;
        pedestrian->model = FirstPedestrianModel(pedestrian->gender);
        candidate.kind = CinActorSlot::kKindEntity;
        candidate.entity = pedestrian;
        return true;
    }
    if (binding == B::kIntroAvatar) {
        // The name picks one of three variants: "_IntroMoto" 1, "_IntroSG" 2, the others 0.
        const int32_t variant = CinContains(actorName, "_IntroMoto") ? 1 : CinContains(actorName, "_IntroSG") ? 2 : 0;
        const auto& lend = GetCinIntroHooks().avatar;
        // The lent reference goes back to the avatar bank at the reset.
        return TakeBankAvatar(candidate, lend ? lend(variant) : nullptr);
    }
    ScenaricAvatarBank* avatars = gpScenaric ? gpScenaric->avatarBank : nullptr;
    if (!avatars)
        return false;
    const CinematicVoiceChallenge& challenge = gCinematicVoiceChallenge;
    switch (binding) {
    case B::kPlayerAvatar: {
        const CarState* car = PlayerCarInPlay();
        const uint8_t* row = gpDatabase && car ? gpDatabase->FindCar(uint32_t(car->carId)) : nullptr;
        // A car whose database row has the placeholder name asks the bank for the alternative form
        // of the avatar.
        const bool alternative = row && gpDatabase->IsCarNamePlaceholder(row);
        EntityAvatar* avatar = avatars->AcquireConfiguredAvatar(PlayerAvatarConfiguration(), candidate.key,
                                                                EntityAvatar::kKindPlayerDriver, alternative);
        if (avatar)
            playerAvatar = avatar;
        return TakeBankAvatar(candidate, avatar);
    }
    case B::kHostess:
    case B::kPoliceWoman:
        return TakeBankAvatar(candidate, avatars->AcquireConfiguredAvatar(
                                             CinAvatarConfiguration(binding == B::kHostess ? "shop_lamborghini" : "cop_man"),
                                             candidate.key, EntityAvatar::kKindAny));
    case B::kNamedAvatar: {
        AvatarConfiguration configuration;
        // An unknown name is dressed as "hostess" instead of leaving the actor unbound.
        if (!FindAvatarConfigurationByName(configuration, actorName))
            configuration = CinAvatarConfiguration("hostess");
        EntityAvatar* avatar =
            avatars->AcquireConfiguredAvatar(configuration, CinNamedAvatarKey(actorName), EntityAvatar::kKindAny);
        if (avatar)
            ++avatarCount;
        return TakeBankAvatar(candidate, avatar);
    }
    case B::kShopGirl:
    case B::kHitchHiker:
    case B::kConvoy:
    case B::kTransport: {
        if (avatarCount > kMaxScenarioAvatars)
            return false;
        const int32_t kind = binding == B::kShopGirl     ? EntityAvatar::kKindShopGirl
                             : binding == B::kHitchHiker ? EntityAvatar::kKindHitchHiker
                             : binding == B::kConvoy     ? EntityAvatar::kKindConvoy
                                                         : EntityAvatar::kKindTransport;
        // The passenger wears the challenge's configuration; a convoy's or transport's second
        // passenger ("02") the challenge's second one.
        const AvatarConfiguration* wanted = challenge.active ? challenge.configuration : nullptr;
        if ((binding == B::kConvoy || binding == B::kTransport) && CinContains(actorName, "02") && challenge.active &&
            challenge.hasType && (challenge.tag == CinCodeOf("CVOY") || challenge.tag == CinCodeOf("TRAN")))
            wanted = challenge.secondConfiguration;
        const AvatarConfiguration configuration = wanted ? *wanted : CinDefaultAvatarConfiguration();
        // All passengers share one key; the kind is what tells them apart in the bank.
        EntityAvatar* avatar = avatars->AcquireConfiguredAvatar(configuration, kCinPassengerKey, kind);
        if (avatar)
            ++avatarCount;
        return TakeBankAvatar(candidate, avatar);
    }
    case B::kSeller: {
        // The seller limit holds only for a cinematic without a root.
        if (!rootSet && sellerCount >= kMaxSellers)
            return false;
        EntityAvatar* avatar = avatars->AcquireAvatar(ScenaricAvatarBank::kAnyKey, EntityAvatar::kKindAny);
        if (!avatar)
            return false;
        // A placed cinematic's sellers come as the bank dresses them.
        if (!rootSet) {
            AvatarConfiguration configuration = CinDefaultAvatarConfiguration();
            if (const uint8_t* row = FindAvatarRowByPrefix("Seller"); row && gpAvatar)
                gpAvatar->LoadAvtConfiguration(configuration, row);
            avatar->ApplyConfiguration(configuration, false, false);
        }
        ++sellerCount;
        TakeAvatarKey(candidate.key, true);
        return TakeBankAvatar(candidate, avatar);
    }
    default:
        return false;
    }
}

void CinResCollection::SeatPlayerAvatar(CarState* car)
{
    // The player's avatar takes the wheel of a car nobody drives.
    EntityDriver* driver = playerAvatar ? playerAvatar->AsDriver() : nullptr;
    // A car that already has a driver keeps it.
    if (car && !car->driver && driver && gpScenaric)
        gpScenaric->SeatDriver(car, driver);
}

// Sends the mode to the player's avatar as the text an actor track would carry, so mode 2 becomes
// "avm2". If the avatar is no driver or refuses the message, the mode is set directly. The text is
// local and valid during the call only.
void CinResCollection::ApplyAvatarPosture(uint32_t mode)
{
    if (!playerAvatar || mode < 1 || mode > 4)
        return;
    // The driver's own posture messages; an avatar that is no driver only takes the mode.
    const char text[5] = {'a', 'v', 'm', char('0' + mode), 0};
    CinematicMessage message;
    message.text = text;
    message.length = 4;
    if (!playerAvatar->AsDriver() || !playerAvatar->OnCinematicMessage(message))
        playerAvatar->SetPostureMode(mode);
}

// Returns each avatar marked as owned and clears the mark, so that a second call, from Reset and
// then from the destructor, gives nothing back twice.
void CinResCollection::ReleaseAvatars()
{
    ScenaricAvatarBank* avatars = gpScenaric ? gpScenaric->avatarBank : nullptr;
    for (int32_t i = 0; i < actorCount; ++i) {
        CinActorSlot& slot = actors[i];
        if (!slot.ownsAvatar)
            continue;
        // Only a live avatar goes back; the slot forgets it either way.
        auto* avatar = dynamic_cast<EntityAvatar*>(slot.entity);
        if (avatars && avatar && avatar->GetCinematicState() == 1)
            avatars->ReleaseAvatar(avatar);
        // The shortcut to the player's avatar goes with its slot, or it would outlive the
        // reference.
        if (playerAvatar == avatar)
            playerAvatar = nullptr;
        slot.entity = nullptr;
        slot.ownsAvatar = false;
    }
}

bool CinResCollection::HasLiveActor(const char* actorName) const
{
    // The first slot of that name decides; a car or an empty slot counts as not live.
    for (int32_t i = 0; i < actorCount; ++i)
        if (std::strcmp(actors[i].name, actorName) == 0)
            return actors[i].entity && actors[i].entity->GetCinematicState() == 1;
    return false;
}

bool CinResCollection::BindSceneProp(CinActorSlot& candidate, const char* actorName)
{
    // The prop stays the scene's: the slot only points to it and nothing is released later.
    Entity* prop = gpMngActorWorld ? gpMngActorWorld->FindByName(actorName) : nullptr;
    if (!prop)
        return false;
    candidate.kind = CinActorSlot::kKindEntity;
    candidate.entity = prop;
    return true;
}

bool CinResCollection::SceneActorAllowed(const Entity* entity) const
{
    const ScenaricBank* own = owner ? owner->scenarioBank : nullptr;
    // Registration needs an entity whose record marks it as a scene actor and an owner whose
    // scenario bank has finished loading.
    return entity && own && (entity->recordFlags & Entity::kRecordSceneActor) && !own->IsLoading();
}

bool CinResCollection::RegisterSceneActor(Entity* entity)
{
    if (!SceneActorAllowed(entity) || !gpMngActorWorld)
        return false;
    // What the scene had before stays the scene's.
    if (gpMngActorWorld->Contains(entity))
        return true;
    if (!gpMngActorWorld->AddEntity(entity))
        return false;
    // Only entities added here are listed. Reset removes the list, so what the scene already had
    // stays in it.
    sceneActors.push_back(entity);
    return true;
}

bool CinResCollection::UnregisterSceneActor(Entity* entity)
{
    if (!SceneActorAllowed(entity) || !gpMngActorWorld || !gpMngActorWorld->RemoveEntity(entity))
        return false;
    // Taken off the list as well, so that Reset does not remove the entity a second time.
    std::erase(sceneActors, entity);
    return true;
}

void CinResCollection::ApplyMicrophone(const char* text)
{
    // "chmi:<name>": the owner's microphone of that name hears the scene; without one the
    // listener goes back to the camera.
    const char* name = std::strlen(text) > 5 ? text + 5 : "";
    // The name ends at the next colon: "chmi:mic1:x" looks for "mic1".
    const std::string wanted(name, std::strcspn(name, ":"));
    const Entity* microphone = nullptr;
    if (const ScenaricBank* own = owner ? owner->scenarioBank : nullptr)
        for (void* element : own->entities.elements)
            if (const auto* entity = static_cast<const Entity*>(element); entity && entity->TypeCode() == Entity::kTypeMicrophone && entity->name == wanted) {
                microphone = entity;
                break;
            }
    if (!gpAudio)
        return;
    // The flag is set before PlaceListener is called, which does nothing while the listener
    // follows the camera.
    gpAudio->listenerFollowsCamera = microphone == nullptr;
    listenerEntity = microphone;
    if (microphone)
        PlaceListener();
}

void CinResCollection::SetListenerEntity(const Entity* entity)
{
    // Remembers whether an entity was set before. Clearing hands the listener back to the camera
    // in that case only, so a collection that did not take it does not disturb it.
    const bool held = listenerEntity != nullptr;
    listenerEntity = entity;
    if (!gpAudio)
        return;
    if (entity) {
        gpAudio->listenerFollowsCamera = false;
        PlaceListener();
    } else if (held) {
        gpAudio->listenerFollowsCamera = true;
    }
}

void CinResCollection::PlaceListener() const
{
    if (!listenerEntity || !gpAudio || gpAudio->listenerFollowsCamera)
        return;
    // Row 3 is the position, row 2 forward and row 1 up. The velocity is passed as zero, however
    // fast the entity moves.
    const Matrix44& m = listenerEntity->world;
    const float position[3] = {m.row[3].x, m.row[3].y, m.row[3].z};
    const float velocity[3] = {};
    const float forward[3] = {m.row[2].x, m.row[2].y, m.row[2].z};
    const float up[3] = {m.row[1].x, m.row[1].y, m.row[1].z};
    gpAudio->SetListener(position, velocity, forward, up);
}

MngShowCaseCarControl* CinResCollection::GetDoorController() const
{
    // A controller set on this collection takes precedence over the one of the current scene.
    if (doorController)
        return doorController;
    return gpGameModeScene ? &gpGameModeScene->GetShowCaseCarControl() : nullptr;
}

// Moves a car's body to the world matrix in its slot. The teleport flag comes in by reference and
// is false on return in every case, so the caller's pending cut is used up even when there is no
// body to move.
void CinResCollection::KeyframeCar(CinActorSlot& slot, bool& teleport, CinIntroCarRecord* parts)
{
    PhysicsVehicle* vehicle = CinActiveVehicle(slot.car);
    if (!vehicle) {
        teleport = false;
        return;
    }
    Matrix44 target = CinMatrixOf(slot.world);
    const Vec4 origin = WorldOrigin();
    // The slot's matrix is relative to the floating origin, the physics placement takes absolute
    // coordinates: 5 with an origin of 1000 becomes 1005.
    target.row[3] = Vec4{target.row[3].x + origin.x, target.row[3].y + origin.y, target.row[3].z + origin.z, 1.0f};
    const PhysicsLock lock;
    if (!vehicle->keyframed) {
        vehicle->SetKeyframed(true, false);
        // The body stood wherever the game left it. Without a teleport the first pose would give
        // it the velocity needed to cover that distance in one step.
        teleport = true;
    }
    Matrix44 discs[CinIntroCarRecord::kWheelParts], forks[CinIntroCarRecord::kWheelParts];
    // Only an intro car passes its parts. If the discs are incomplete, null pointers let the
    // vehicle place its own wheels.
    const bool given = parts && CinIntroWheelPoses(*parts, vehicle->GetWheelCount(), discs, forks);
    // The body goes to this frame's pose with the velocity that takes over the frame time (the
    // engine, gear and steering follow); a cut places it there at rest.
    vehicle->PlaceWithVelocity(target, extraFade, teleport, given ? discs : nullptr, given ? forks : nullptr);
    teleport = false;
}

void CinResCollection::FocusShadowOnPlayerCar(const CinActorSlot& slot)
{
    // Applies while the cinematic controls the car and shows its own camera; a camera-less one
    // leaves the shadows to the game.
    if (!playerCarCinematic || !shadowFocus || (owner && (owner->recordFlags32 & kOwnerCameraLess)))
        return;
    if (gpMngShadow) {
        const Vec4 origin = WorldOrigin();
        gpMngShadow->focusOverride =
            Vec4{slot.world[12] + origin.x, slot.world[13] + origin.y, slot.world[14] + origin.z, 1.0f};
        gpMngShadow->SetFlag(MngShadow::kFlagFocusOverride, true);
        shadowFocusSet = true;
    }
    if (worldOption && gpMngWorld && gpMngWorld->active && gpMngWorld->follow) {
        gpMngWorld->follow = 0;
        // Remembered so that Reset switches the follow setting on again only if it was switched
        // off here.
        worldFollowCleared = true;
    }
}

// Returns true when the message has been handled; the caller then records it as consumed. False
// leaves it to be offered again while its window lasts.
bool CinResCollection::HandleCarMessage(CinActorSlot& slot, const CinematicMessage& message)
{
    const uint32_t code = CinematicCode(message.text);
    switch (code) {
    case CinCodeOf("ctia"):
        // The body has to be dynamic before the AI pool can drive it.
        SetPlayerCarCinematicMode(false);
        // The AI pool holds the car until "ctci" or the release takes it back.
        if (gpAI && slot.car && !slot.aiVehicle)
            slot.aiVehicle = gpAI->pool.AddCinematicVehicle(slot.car);
        // The AI may take the car far from its track, so the next keyframe has to place it and not
        // sweep it back.
        cut = true;
        return true;
    case CinCodeOf("rspo"):
        cut = true;
        return true;
    case CinCodeOf("moof"):
    case CinCodeOf("moon"):
        // Remembered in the slot, because ReleaseActor restores the engine only if a cinematic
        // message has touched it.
        slot.engineState = code == CinCodeOf("moon") ? 1 : 0;
        if (PhysicsVehicle* vehicle = CinActiveVehicle(slot.car)) {
            const PhysicsLock lock;
            CinSetEngineState(*vehicle, slot.engineState);
        }
        return true;
    case CinCodeOf("ctci"):
        // The reverse of "ctia": the cinematic mode comes back first, then the pool gives up the
        // car.
        SetPlayerCarCinematicMode(true);
        GiveBackFromAi(slot);
        if (PhysicsVehicle* vehicle = CinActiveVehicle(slot.car)) {
            const PhysicsLock lock;
            vehicle->controlState = 2;
        }
        return true;
    default:
        break;
    }
    if (std::find(std::begin(kDoorCodes), std::end(kDoorCodes), code) == std::end(kDoorCodes))
        return false;
    MngShowCaseCarControl* doors = GetDoorController();
    if (!doors)
        return false;
    // A car whose database entry carries the reserved name has no doors to animate.
    if (const uint8_t* row = gpDatabase && slot.car ? gpDatabase->FindCar(uint32_t(slot.car->carId)) : nullptr;
        row && gpDatabase->IsCarNamePlaceholder(row))
        return false;
    float animationTime = 0.0f;
    if (std::strlen(message.text) > 5)
        std::sscanf(message.text + 5, "%f", &animationTime);
    // "op"/"cl", then 'd' door or 'w' window, then 'l', 'r' or 'a' (both sides). Outside the
    // intro a run starts from the part's starting state.
    const uint8_t target = message.text[0] == 'o' ? 1 : 0;
    const bool animate = CurrentCinematicModeId() == kIntroModeId;
    const char side = message.text[3];
    for (int32_t s = 0; s < 2; ++s) {
        // Index 0 is the left side and 1 the right; 'a' passes for both.
        if (side != 'a' && side != (s == 0 ? 'l' : 'r'))
            continue;
        if (message.text[2] == 'd')
            doors->StartDoor(s == 0, target, animate, animationTime);
        else
            doors->windows[s].Start(target, animate, animationTime);
    }
    return true;
}

void CinResCollection::GiveBackFromAi(CinActorSlot& slot)
{
    // The pool's vehicle still holds this car unless the car states released it meanwhile.
    if (slot.aiVehicle && gpAI && slot.car && slot.aiVehicle->Car() == slot.car)
        gpAI->pool.RemoveVehicle(slot.aiVehicle, "RemoveCinematic", false);
    // Cleared in any case, so that a second call does nothing and "ctia" can add the car again.
    slot.aiVehicle = nullptr;
}

// Gives the player's car back to the game: out of the AI pool, out of the cinematic mode, engine
// running, doors and windows at rest. A slot of another kind, or one the timeline has not used, is
// left alone.
void CinResCollection::ReleaseActor(int32_t index)
{
    if (index < 0 || index >= actorCount)
        return;
    CinActorSlot& slot = actors[index];
    if (slot.kind != CinActorSlot::kKindPlayerCar || !slot.car || !slot.media)
        return;
    if (playerCarSlot == index)
        playerCarSlot = -1;
    GiveBackFromAi(slot);
    // The car is passed by itself, because the slot number used by SetPlayerCarCinematicMode has
    // just been cleared.
    SetCarCinematicMode(slot.car, false);
    // A negative state means that no message switched the engine, and then it stays as it is.
    if (slot.engineState >= 0) {
        slot.engineState = 2; // restored
        if (PhysicsVehicle* vehicle = CinActiveVehicle(slot.car)) {
            const PhysicsLock lock;
            CinSetEngineState(*vehicle, slot.engineState);
        }
    }
    // The doors and windows rest again and the controller lets the car go.
    if (MngShowCaseCarControl* doors = GetDoorController(); doors && slot.car->display &&
                                                          doors->GetVehicle() == slot.car->display) {
        doors->ResetOpenables();
        doors->SetVehicleQuiet(nullptr);
    }
    // A car the cinematic spawned for the player goes with it: its interior, the local
    // player's binding, then the car itself.
    if (slot.car == spawnedPlayerCar) {
        if (slot.car->display)
            slot.car->display->ReleaseInteriorBank();
        // The binding is cleared before the car is released, so the local player does not point to
        // a car returned to the pool.
        if (gpScenaric && gpScenaric->localPlayer.carState == slot.car)
            gpScenaric->GetLocalPlayer().SetCarState(nullptr);
        if (gpCarState)
            gpCarState->Release(slot.car, false, false);
        spawnedPlayerCar = nullptr;
        slot.car = nullptr;
    }
}

// The first match wins: the car set for this cinematic, then the local player's, then the one of
// the game mode. Null makes the bind spawn a car.
CarState* CinResCollection::PlayerCarInPlay() const
{
    if (playerCar)
        return playerCar;
    if (gpScenaric && gpScenaric->localPlayer.carState)
        return gpScenaric->localPlayer.carState;
    return gpGameModeWorld ? gpGameModeWorld->GetPlayerCar() : nullptr;
}

// Makes a car from the player's current garage slot. Null, during the first tutorial steps or
// without a valid slot, leaves the actor without a car.
CarState* CinResCollection::SpawnPlayerCar()
{
    // The tutorial's first steps keep the player on foot.
    const int32_t tutorialStep = gpGameModeScene ? gpGameModeScene->GetTutorialStep() : 0;
    if (tutorialStep >= 1 && tutorialStep <= 7)
        return nullptr;
    const GarageSlot* current = gpPlayerData ? gpPlayerData->GetCurrentCarSlot() : nullptr;
    if (!current || !current->IsValid() || !gpCarState)
        return nullptr;
    // At the floating origin; the first pose places it.
    Matrix44 at;
    const Vec4 origin = WorldOrigin();
    at.row[3] = Vec4{origin.x, origin.y, origin.z, 1.0f};
    CarState* car = gpCarState->SpawnVehicle(current->GetCarId(), current->colourIndex, current->rimIndex,
                                             current->afterMarketPack, CarSpawnParams::At(at), -1, 0, kSpawnPlayer);
    if (!car)
        return nullptr;
    // Makes the car the local player's, so that PlayerCarInPlay finds it from now on.
    if (gpScenaric)
        gpScenaric->GetLocalPlayer().SetCarState(car);
    if (car->display) {
        car->display->ApplyCarDesc(*current);
        // The spawn makes a player's car the reflection vehicle only while the environment
        // maps are managed; the cinematic's car becomes it in any case.
        if (gpCarDisplay && gpCarDisplay->reflectionVehicle != car->display)
            gpCarDisplay->SetReflectionVehicle(car->display);
    }
    // Tells ReleaseActor that this car is the cinematic's to release, unlike one that the game
    // supplied.
    spawnedPlayerCar = car;
    return car;
}

// Returns the car to normal driving without releasing it: the slot and the binding stay, and only
// the first player car is looked at.
void CinResCollection::RestorePlayerCar()
{
    for (int32_t i = 0; i < actorCount; ++i)
        if (actors[i].kind == CinActorSlot::kKindPlayerCar) {
            if (playerCarCinematic)
                SetPlayerCarCinematicMode(false);
            return;
        }
}

void CinResCollection::SnapActorToGround(Entity& actor, bool addWorldOrigin, bool usePhysics)
{
    const Vec4 origin = addWorldOrigin ? WorldOrigin() : Vec4{};
    // The query starts one unit above the actor, so an actor that has sunk slightly into the
    // ground still finds it.
    const Vec4 query{actor.world.row[3].x + origin.x, actor.world.row[3].y + 1.0f + origin.y,
                     actor.world.row[3].z + origin.z, 1.0f};
    float height = kHoleHeight;
    const float map = GetGroundHeight(query);
    if (usePhysics) {
        if (gpPhysics && !gpPhysics->GetGroundHeight(query, false, &height, nullptr, false))
            height = kHoleHeight;
        // The height map wins where it lies above the bodies but not above the query.
        if (map > height && map < query.y + 1.0f)
            height = map;
    } else {
        height = map;
    }
    // No ground was found, so the actor stays where it is and does not drop to the height that
    // stands for a hole.
    if (!(height > kHoleHeight))
        return;
    Matrix44 placed = actor.world;
    // The origin is taken off again, so x and z are unchanged and only the height differs; the
    // rotation is kept.
    placed.row[3] = Vec4{query.x - origin.x, height - origin.y, query.z - origin.z, 1.0f};
    actor.SetTransform(placed, false);
}

void CinResCollection::ApplyIntroCar(CinIntroCarRecord& record)
{
    CinActorSlot* slot = record.carSlot;
    // Cleared before anything else, so that the next frame collects a new pose and a new count
    // even if there is no slot. The stored part matrices stay and serve until they are
    // overwritten.
    record.posePending = false;
    record.arrivals = 0;
    if (!slot)
        return;
    if (slot->car && slot->car->display) {
        VehicleBase* display = slot->car->display;
        // Only the visible bit is changed; the other display flags belong to the rest of the game.
        display->displayFlags = record.pose.visible ? uint8_t(display->displayFlags | VehicleBase::kDisplayVisible)
                                                    : uint8_t(display->displayFlags & ~VehicleBase::kDisplayVisible);
    }
    PoseToWorld(record.pose, slot->world);
    // The collection's cut moves the car (and is taken by it) as it does the player's car.
    if (record.pose.transformed && CinActiveVehicle(slot->car))
        KeyframeCar(*slot, cut, &record);
    ReadBodyDisplay(*slot);
}
