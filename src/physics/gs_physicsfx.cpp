/*
 * Turns physics contacts into sounds and particle effects. Loading reads a configuration image of
 * linked nodes and a sample bank, and builds a sample table and a lookup from two materials and a
 * contact kind to a node. Contacts enter through PushEvent into one of two buffers under a mutex;
 * Update swaps the buffers, then starts or refreshes a slot for each event and advances the slots.
 * A slot holds up to two layers, each with one sound and up to two emitters. Playing sounds use
 * decoded samples made from bank memory, so the slots must be stopped before either is dropped.
 */
#include "physics/gs_physicsfx.h"

#include "audio/audio_client.h"
#include "audio/audio_sound_instance.h"
#include "audio/gs_audio.h"
#include "audio/implementation/audio_sample_data.h"
#include "core/logger.h"
#include "core/matrix44.h"
#include "core/name_hash.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_boot_datas.h"
#include "filesystem/gs_file.h"
#include "physics/gs_physics.h"
#include "render/particles/gs_particles.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

GSPhysicsFX* gpPhysicsFX = nullptr;

namespace {

// Bounds for the size field of a RIFF header, which leaves out the first eight bytes: the largest
// file taken is 67108856 + 8 = 67108864 bytes.
constexpr uint32_t kFxRiffMin = 37;
constexpr uint32_t kFxRiffMax = 67108856;

// Copied byte by byte because offsets in the image need not be aligned for a direct read.
uint32_t FxReadU32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

int16_t FxReadI16(const uint8_t* p)
{
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

std::string FxLower(const std::string& s)
{
    std::string out = s;
    // The cast matters: tolower is undefined for the negative values a plain char can hold.
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Accepts both kinds of separator; a name without one is returned whole.
std::string FxBaseName(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The order of the bodies does not matter, but the materials must swap with them: bodies A, B with
// materials 3, 7 match B, A with 7, 3 and not B, A with 3, 7. The kind is not compared.
bool FxSameBodies(const ContactFXEvent& a, const ContactFXEvent& b)
{
    return (a.bodyA == b.bodyA && a.bodyB == b.bodyB && a.materialA == b.materialA && a.materialB == b.materialB) ||
           (a.bodyA == b.bodyB && a.bodyB == b.bodyA && a.materialA == b.materialB && a.materialB == b.materialA);
}

// Also hands back the length, so callers can tell a usable direction from a zero vector, which
// comes back as the default one.
Vec4 FxNormalised(const Vec4& v, float& length)
{
    length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return length > 0.0f ? Vec4{v.x / length, v.y / length, v.z / length, 0.0f} : Vec4{};
}

Vec4 FxCross(const Vec4& a, const Vec4& b)
{
    return Vec4{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

// t is not clamped, so values outside 0 to 1 run on past the two ends.
float FxLerp(float a, float b, float t) { return a + (b - a) * t; }

} // namespace

// ---------------------------------------------------------------------------------------------
// Checked nodes of the configuration image

SfxNode SfxNode::FirstChild() const
{
    // An invalid node yields an invalid node, so calls can be chained and tested once at the end.
    if (!Valid())
        return {};
    // The offset is signed and counts from this node's start: 16 stored in a node at 32 leads to
    // 48. A child must have room for its 16-byte header inside the image.
    const int64_t at = int64_t(offset) + FxReadI16(image + offset + 14);
    if (at < 0 || at + 16 > int64_t(size))
        return {};
    return SfxNode{image, size, uint32_t(at)};
}

// The step is signed, so it can lead backwards or, when 0, to the same node. Following it need
// never end, which is why callers also stop at ChildCount.
SfxNode SfxNode::Next() const
{
    if (!Valid())
        return {};
    const int64_t at = int64_t(offset) + int32_t(FxReadU32(image + offset + 8));
    if (at < 0 || at + 16 > int64_t(size))
        return {};
    return SfxNode{image, size, uint32_t(at)};
}

// Negative counts become 0, and the 16-bit field limits the rest to 32767.
int32_t SfxNode::ChildCount() const { return Valid() ? std::max<int32_t>(0, FxReadI16(image + offset + 12)) : 0; }

// A value that does not fit in the image reads as 0, the same as a stored 0; where the difference
// matters, callers ask Has first.
int32_t SfxNode::Int(uint32_t at) const { return Has(at, 4) ? int32_t(FxReadU32(image + offset + at)) : 0; }

float SfxNode::Float(uint32_t at) const
{
    float v = 0.0f;
    if (Has(at, 4))
        std::memcpy(&v, image + offset + at, 4);
    return v;
}

// Returns a pointer into the image, not a copy, so it lasts only as long as the image does. The
// ending zero must lie within limit bytes, or before the image's end when limit is 0: 32
// characters with a limit of 32 and no zero give null.
const char* SfxNode::Name(uint32_t at, uint32_t limit) const
{
    if (!Has(at, 1))
        return nullptr;
    uint64_t end = size;
    if (limit)
        end = std::min<uint64_t>(end, uint64_t(offset) + at + limit);
    const uint8_t* start = image + offset + at;
    return std::memchr(start, 0, size_t(end - (offset + at))) ? reinterpret_cast<const char*>(start) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// The service

GSPhysicsFX::GSPhysicsFX() { gpPhysicsFX = this; }

// Leaves the global alone if another instance has taken it over since.
GSPhysicsFX::~GSPhysicsFX()
{
    if (gpPhysicsFX == this)
        gpPhysicsFX = nullptr;
}

// Returns true even when a file is missing: the rest of the game can start, and Update does
// nothing while loadedFlag is false.
bool GSPhysicsFX::Init(EngineInstance* engineInstance)
{
    GameSystem::Init(engineInstance);
    mute = false;
    const std::string root = GetFileServiceSettings().ResourceRoot();
    const std::string configPath = root + "Sound/Physics/SFXConfig.bin";
    void* content = nullptr;
    uint32_t size = 0;
    // At most 15 bytes cannot hold even one node header. The buffer is freed on this path too, and
    // free accepts null.
    if (!gpFile || !gpFile->LoadFile(configPath.c_str(), &content, &size) || size <= 15) {
        std::free(content);
        LOG_WARN("Could not load '%s'; collision FX are disabled\n", configPath.c_str());
        return true;
    }
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(content), static_cast<const uint8_t*>(content) + size);
    std::free(content);
    // The bank has to be in memory before LoadFromImage, which looks up the sample names among its
    // entries.
    const std::string bankPath = root + "Sound/Physics/Samples.bnk";
    LoadWithBootDatas(gpFile, gpBootDatas, bankPath.c_str(), GetFileServiceSettings().searchInBootFirst);
    if (!Bank::IsLoaded()) {
        LOG_WARN("Could not load '%s'; collision FX are disabled\n", bankPath.c_str());
        return true;
    }
    LoadFromImage(bytes.data(), uint32_t(bytes.size()));
    return true;
}

// Expects a root node whose children are, in order, the sample chunk, the pair chunk and an
// optional settings chunk. An image that fails the first checks is dropped and loadedFlag stays
// false; otherwise the flag is raised last.
void GSPhysicsFX::LoadFromImage(const uint8_t* config, uint32_t size)
{
    // A new configuration replaces everything the previous one built.
    StopAll();
    // Cleared only after the slots have stopped, since their sounds were playing from these
    // samples.
    decoded.clear();
    sampleTable.clear();
    // An entry of 0 means no pair; offset 0 belongs to the root node.
    std::memset(pairs, 0, sizeof(pairs));
    audioSettings = 0;
    pairEntries = 0;
    loadedFlag = false;
    image.assign(config, config + size);
    const SfxNode file = Node(0);
    const int32_t chunks = file.ChildCount();
    SfxNode samples = chunks >= 1 ? file.FirstChild() : SfxNode{};
    if (size <= 15 || !samples.Valid() || samples.ChildCount() < 1 || chunks < 2) {
        image.clear();
        return;
    }

    // Samples: the bank entry whose file name matches the configuration's name.
    std::vector<std::pair<std::string, SampleRef>> bankFiles;
    BankEntry entry;
    // The references point straight into the bank's memory, so the bank must stay loaded for as
    // long as sampleTable is in use.
    const uint32_t entryCount = Bank::IsLoaded() ? View().GetEntryCount() : 0;
    for (uint32_t i = 0; i < entryCount; ++i)
        if (View().GetEntry(int32_t(i), entry) == BankData::kOk && entry.data)
            bankFiles.emplace_back(FxLower(FxBaseName(entry.name)), SampleRef{entry.data, entry.usableSize});
    // A node whose next is itself stands for every entry its chunk still counts (up to 32767):
    // those entries repeat its own, so they are taken at once rather than read again one by one.
    SfxNode sample = samples.FirstChild();
    const int32_t sampleCount = samples.ChildCount();
    for (int32_t i = 0; i < sampleCount && sample.Valid(); ++i) {
        const char* name = bankFiles.empty() ? nullptr : sample.Name(16);
        // Stays empty when no bank file matches. It is still added, because ranges refer to
        // samples by their position in this table.
        SampleRef ref;
        if (name) {
            const std::string wanted = FxLower(name);
            for (const auto& [file, data] : bankFiles)
                if (file == wanted) {
                    ref = data;
                    break;
                }
        }
        const SfxNode next = sample.Next();
        if (next.Valid() && next.offset == sample.offset) {
            // With 100 samples and the repeating node at index 3, this adds 97 entries and the
            // table ends with 100.
            sampleTable.insert(sampleTable.end(), size_t(sampleCount - i), ref);
            break;
        }
        sampleTable.push_back(ref);
        sample = next;
    }

    // Pairs: stored both ways; later entries replace earlier ones.
    const SfxNode pairChunk = samples.Next();
    SfxNode pair = pairChunk.FirstChild();
    pairEntries = 0;
    const int32_t pairCount = pairChunk.ChildCount();
    for (int32_t i = 0; i < pairCount && pair.Valid(); ++i) {
        const SfxNode next = pair.Next();
        // A self-repeating pair would write the same offsets again, so it is stored once and only
        // counted for the rest: at index 10 of 50 it adds 40.
        const bool repeats = next.Valid() && next.offset == pair.offset;
        pairEntries += repeats ? pairCount - i : 1;
        if (pair.Has(16, 12)) {
            const int32_t a = pair.Int(16), b = pair.Int(20), kind = pair.Int(24);
            // The three values index the table directly, so an entry out of range is skipped.
            if (a >= 0 && a < kMaterials && b >= 0 && b < kMaterials && kind >= 0 && kind < kKinds) {
                pairs[kind][a][b] = pair.offset;
                pairs[kind][b][a] = pair.offset;
            }
        }
        if (repeats)
            break;
        pair = next;
    }
    if (chunks >= 3) {
        const SfxNode settings = pairChunk.Next();
        // Three floats must fit from byte 20 on; without them audioSettings stays 0 and StartLayer
        // leaves the sounds' distances as they are.
        if (settings.Valid() && settings.Has(20, 12))
            audioSettings = settings.offset;
    }
    // Acquired once and kept over reloads until Unload lets it go.
    if (!audioClient && gpAudio)
        audioClient = gpAudio->AcquireClient("ClientPhysicSFX");
    LOG_DEBUG("Collision FX loaded: %d/%d samples, %d material pairs, audio client %s\n", GetFoundSampleCount(),
              GetSampleCount(), pairEntries, audioClient ? "OK" : "MISSING");
    loadedFlag = true;
}

int32_t GSPhysicsFX::GetFoundSampleCount() const
{
    return int32_t(std::count_if(sampleTable.begin(), sampleTable.end(), [](const SampleRef& s) { return s.data; }));
}

// Folds surface numbers into the material indices of the pair table, all between 0 and 22.
// Surfaces without an entry of their own share index 6.
int32_t GSPhysicsFX::MapMaterial(uint32_t surface)
{
    if (surface <= 13)
        return int32_t(surface);
    if (surface == 14)
        return 16;
    if (surface == 17)
        return 14;
    if (surface >= 27 && surface <= 32)
        return 15;
    if (surface == 41)
        return 7;
    // 42 gives 17 and 46 gives 21, so this block ends just below the 22 used for everything from
    // 47 up.
    if (surface >= 42 && surface <= 46)
        return int32_t(surface) - 25;
    if (surface >= 47)
        return 22;
    return 6; // 15, 16, 18 to 26, 33 to 40
}

// Indices out of range give 0, the same answer as for materials without a pair.
uint32_t GSPhysicsFX::FindPair(int32_t materialA, int32_t materialB, int32_t kind) const
{
    if (materialA < 0 || materialA >= kMaterials || materialB < 0 || materialB >= kMaterials || kind < 0 ||
        kind >= kKinds)
        return 0;
    return pairs[kind][materialA][materialB];
}

// Contacts come from the physics stepping thread, hence the mutex. The first event of two bodies
// and their materials is kept until the next swap; later ones are dropped whatever their kind, and
// so is anything that meets a full buffer.
void GSPhysicsFX::PushEvent(const ContactFXEvent& event)
{
    MutexGuard guard(eventMutex);
    int32_t& count = eventCount[writeBuffer];
    if (count >= kEvents)
        return;
    for (int32_t i = 0; i < count; ++i)
        if (FxSameBodies(events[writeBuffer][i], event))
            return;
    events[writeBuffer][count++] = event;
}

int32_t GSPhysicsFX::GetPendingEventCount()
{
    MutexGuard guard(eventMutex);
    return eventCount[writeBuffer];
}

// Slots that are being released still count.
int32_t GSPhysicsFX::CountActiveSlots() const
{
    return int32_t(std::count_if(std::begin(slots), std::end(slots), [](const FXSlot& s) { return s.state != 0; }));
}

void GSPhysicsFX::Update(float, float delta)
{
    if (!loadedFlag)
        return;
    {
        // The lock covers only the swap. Afterwards PushEvent writes to the other buffer, so the
        // events can be worked through without holding up the contacts.
        MutexGuard guard(eventMutex);
        std::swap(writeBuffer, readBuffer);
        eventCount[writeBuffer] = 0;
    }
    for (int32_t i = 0; i < eventCount[readBuffer]; ++i) {
        const ContactFXEvent& event = events[readBuffer][i];
        // Events of kind 4 neither start nor prolong an effect.
        if (event.kind == 4)
            continue;
        FXSlot* match = nullptr;
        for (FXSlot& slot : slots)
            if (slot.state != FXSlot::kFree && slot.event.kind == event.kind && FxSameBodies(slot.event, event)) {
                match = &slot;
                break;
            }
        // A slot that is being released also matches, and then the event is dropped: no second
        // effect of the same contact starts until the old one has gone.
        if (!match) {
            StartEffect(event);
        } else if (match->state == FXSlot::kPlaying) {
            match->event = event;
            match->touched = true;
            // Each new event restarts the wait after which a looping effect is released.
            match->time = 0.0f;
        }
    }
    // Runs after the events, so a slot started or refreshed in this call is already placed at its
    // contact.
    for (FXSlot& slot : slots)
        UpdateSlot(slot, delta);
}

// Decodes on first use and keeps the result under the bank data's address, so table entries with
// the same data share one decode. The index must be in range, which StartLayer checks.
const AudioSampleData* GSPhysicsFX::DecodedSample(int32_t index)
{
    const SampleRef& ref = sampleTable[size_t(index)];
    if (!ref.data)
        return nullptr;
    auto found = decoded.find(ref.data);
    if (found != decoded.end())
        return found->second.get();
    // The entry exists, empty, before the checks below; a sample that fails is remembered as null
    // and not tried again.
    std::unique_ptr<AudioSampleData>& slot = decoded[ref.data];
    // The RIFF size is checked against the bank entry, so the decoder sees only its bytes.
    if (ref.size < 12 || std::memcmp(ref.data, "RIFF", 4) != 0 || std::memcmp(ref.data + 8, "WAVE", 4) != 0)
        return nullptr;
    const uint32_t riff = FxReadU32(ref.data + 4);
    // A size field of 1000 needs 1008 bytes in the entry. The sum is made in 64 bits so that it
    // cannot wrap.
    if (riff < kFxRiffMin || riff > kFxRiffMax || uint64_t(riff) + 8 > ref.size)
        return nullptr;
    auto sample = std::make_unique<AudioSampleData>();
    if (sample->LoadFromMemory(ref.data, riff + 8))
        slot = std::move(sample);
    return slot.get();
}

// Narrows down by materials and kind, then by the two masses, and only then takes a slot, so an
// event without a matching variant costs none.
void GSPhysicsFX::StartEffect(const ContactFXEvent& event)
{
    if (mute)
        return;
    const uint32_t pair = FindPair(event.materialA, event.materialB, event.kind);
    if (!pair)
        return;
    const SfxNode pairNode = Node(pair);
    SfxNode variant = pairNode.FirstChild();
    const int32_t variants = pairNode.ChildCount();
    bool found = false;
    for (int32_t i = 0; i < variants && variant.Valid(); ++i, variant = variant.Next()) {
        if (!variant.Has(16, 16))
            continue;
        // Both ends of a mass range count, and the first variant that fits wins.
        if (event.massA >= variant.Float(16) && event.massA <= variant.Float(20) && event.massB >= variant.Float(24) &&
            event.massB <= variant.Float(28)) {
            found = true;
            break;
        }
    }
    if (!found)
        return;
    FXSlot* slot = nullptr;
    for (FXSlot& s : slots)
        if (s.state == FXSlot::kFree) {
            slot = &s;
            break;
        }
    // With all slots busy the event is dropped; running effects are not cut short for it.
    if (!slot) {
        LOG_ERROR("Slot pool exhausted!\n");
        return;
    }
    SfxNode layer = variant.FirstChild();
    // StartLayer uses j as an index into the slot's layers, so further layers in the image are
    // ignored.
    const int32_t layers = std::min(variant.ChildCount(), 2);
    for (int32_t j = 0; j < layers && layer.Valid(); ++j, layer = layer.Next())
        StartLayer(*slot, j, layer.offset, event);
    // Set even if no layer could start: UpdateSlot then finds none active and frees the slot
    // within the same Update.
    slot->state = FXSlot::kPlaying;
    slot->event = event;
    slot->touched = true;
    slot->time = 0.0f;
}

// Picks the range that holds the event's energy, then starts its sound and up to two emitters.
// Returns false, with the layer untouched, if no sound can be played.
bool GSPhysicsFX::StartLayer(FXSlot& slot, int32_t j, uint32_t layerOffset, const ContactFXEvent& event)
{
    const SfxNode layer = Node(layerOffset);
    const int32_t ranges = layer.Int(16);
    if (ranges <= 0)
        return false;
    uint32_t range = 0;
    for (int32_t i = 0; i < ranges; ++i) {
        // Worked out in 64 bits and capped, so a large count cannot wrap round to a low offset
        // that would pass the check.
        const uint64_t at = uint64_t(20) + uint64_t(i) * kRangeBytes;
        if (!layer.Has(uint32_t(std::min<uint64_t>(at, 0xFFFFFFFFu)), kRangeBytes))
            break;
        const SfxNode record = Node(uint32_t(layerOffset + at));
        // The upper bound is left out, so an energy on the border of two adjoining ranges belongs
        // to the upper one.
        if (event.energy >= record.Float(28) && event.energy < record.Float(32)) {
            range = record.offset;
            break;
        }
    }
    if (!range)
        return false;
    const SfxNode r = Node(range);
    const int32_t sampleIndex = r.Int(0);
    if (sampleIndex < 0 || sampleIndex >= GetSampleCount())
        return false;
    const AudioSampleData* sample = DecodedSample(sampleIndex);
    // Checked before an instance is asked for, so there is none to give back on failure.
    if (!sample || !audioClient)
        return false;
    AudioDispatcherPlaybackSoundInstance* sound = audioClient->NewSoundInstance();
    if (!sound)
        return false;
    Layer& l = slot.layers[j];
    l.active = true;
    l.range = range;
    l.sound = sound;
    sound->SetSample(sample);
    // The energy's place in the range blends volume and pitch: 15 in a range from 10 to 30 gives t
    // = 0.25, which turns volumes of 0.2 and 0.6 into 0.3 before the master volume.
    const float low = r.Float(28), high = r.Float(32);
    const float t = high != low ? (event.energy - low) / (high - low) : 0.0f;
    sound->SetVolume(FxLerp(r.Float(4), r.Float(8), t) * masterVolume);
    sound->SetPitch(FxLerp(r.Float(12), r.Float(16), t));
    // Kinds 1 and 2 loop until UpdateSlot releases them; the others play once and end by
    // themselves.
    sound->SetLoopCount(event.kind == 1 || event.kind == 2 ? -1 : 0);
    if (audioSettings) {
        const SfxNode settings = Node(audioSettings);
        sound->SetClipDistances(settings.Float(20), settings.Float(24));
        sound->SetRefractionFactor(settings.Float(28));
    }
    sound->SetPosition(event.position.x, event.position.y, event.position.z, false);
    sound->Play(0.0f);
    if (!gpParticles)
        return true;
    for (int32_t p = 0; p < 2; ++p) {
        // The two names take 32 bytes each, at 36 and 68; the density, scale and speed of both
        // follow as pairs of floats from 100 on.
        const char* name = r.Name(36 + 32 * uint32_t(p), 32);
        if (!name || !*name)
            continue;
        ParticleEmitter* emitter = gpParticles->StartEffect(ComputeNameKey(name), true);
        if (!emitter) {
            LOG_ERROR("Particle '%s' is not registered\n", name);
            continue;
        }
        emitter->density = r.Float(100 + 4 * uint32_t(p));
        emitter->scale = r.Float(108 + 4 * uint32_t(p));
        emitter->speed = r.Float(116 + 4 * uint32_t(p));
        // The emitter gets its place from UpdateSlot, which runs later in the same Update because
        // the new slot is marked as touched.
        l.emitters[p] = emitter;
    }
    return true;
}

// Stops the sound before letting go of its sample, after which the decoded data may be freed.
// Emitters are told to stop, and the layer returns to its empty state.
void GSPhysicsFX::ClearLayer(Layer& layer)
{
    if (layer.sound) {
        layer.sound->Stop(0.0f);
        layer.sound->ReleaseSample();
    }
    for (ParticleEmitter*& emitter : layer.emitters)
        if (emitter) {
            emitter->state = ParticleEmitter::kStateStopping;
            emitter->Stop();
            emitter = nullptr;
        }
    layer = Layer{};
}

// Moves a touched slot to its latest contact, clears layers whose sound has ended, and releases
// loops that have had no contact for kReleaseDelay.
void GSPhysicsFX::UpdateSlot(FXSlot& slot, float delta)
{
    if (slot.state == FXSlot::kFree)
        return;
    const ContactFXEvent& e = slot.event;
    if (slot.touched) {
        float length = 0.0f;
        // The contact normal becomes the frame's y axis; a normal too short to give a direction is
        // replaced by straight up.
        Vec4 y = FxNormalised(e.normal, length);
        if (length <= 1e-4f)
            y = Vec4{0, 1, 0, 0};
        // A reference almost parallel to y would leave a cross product near zero, so a steep
        // normal uses the x axis instead. For y = (0, 1, 0) this gives x = (0, 0, 1) and z = (1,
        // 0, 0).
        const Vec4 reference = std::fabs(y.y) > 0.99f ? Vec4{1, 0, 0, 0} : Vec4{0, 1, 0, 0};
        Vec4 x = FxNormalised(FxCross(reference, y), length);
        if (length <= 1e-4f)
            x = Vec4{1, 0, 0, 0};
        const Vec4 z = FxCross(y, x);
        Matrix44 frame;
        frame.row[0] = x;
        frame.row[1] = y;
        frame.row[2] = z;
        frame.row[3] = Vec4{e.position.x, e.position.y, e.position.z, 1.0f};
        for (Layer& layer : slot.layers) {
            if (!layer.active)
                continue;
            if (layer.sound) {
                // Only kind 2 follows the energy of later events; other kinds keep the volume and
                // pitch they started with.
                if (e.kind == 2) {
                    const SfxNode r = Node(layer.range);
                    const float low = r.Float(28), high = r.Float(32);
                    const float t = high != low ? (e.energy - low) / (high - low) : 0.0f;
                    layer.sound->SetVolume(FxLerp(r.Float(4), r.Float(8), t) * masterVolume);
                    layer.sound->SetPitch(FxLerp(r.Float(12), r.Float(16), t));
                }
                layer.sound->SetPosition(e.position.x, e.position.y, e.position.z, false);
            }
            for (ParticleEmitter* emitter : layer.emitters)
                if (emitter)
                    emitter->world = frame;
        }
    }
    bool anyActive = false;
    for (Layer& layer : slot.layers) {
        // A layer lives as long as its sound: when that stops, its emitters are stopped as well.
        if (layer.active && layer.sound && layer.sound->GetState() == kaAudioStreamEntry::kStopped)
            ClearLayer(layer);
        anyActive = anyActive || layer.active;
    }
    if (!anyActive) {
        slot = FXSlot{};
        return;
    }
    if (slot.state == FXSlot::kPlaying) {
        slot.time += delta;
        // A single sound that plays once keeps the slot from being released here; it then ends
        // with its sounds.
        bool looping = true;
        for (const Layer& layer : slot.layers)
            if (layer.sound && layer.sound->GetLoopCount() != -1)
                looping = false;
        if (slot.time >= kReleaseDelay && looping) {
            for (Layer& layer : slot.layers) {
                for (ParticleEmitter*& emitter : layer.emitters)
                    if (emitter) {
                        emitter->state = ParticleEmitter::kStateStopping;
                        emitter->Stop();
                        emitter = nullptr;
                    }
                if (layer.sound) {
                    // The sound and its sample are kept for now. The releasing slot waits until
                    // the sound reports that it has stopped, and only then does ClearLayer let the
                    // sample go.
                    layer.sound->SetLoopCount(0);
                    layer.sound->Stop(0.0f);
                }
            }
            slot.state = FXSlot::kReleasing;
        }
    }
    // Until the next event arrives, the effect stays where it is.
    slot.touched = false;
}

// Ends everything at once, without the wait of the releasing state.
void GSPhysicsFX::StopSlots()
{
    for (FXSlot& slot : slots) {
        for (Layer& layer : slot.layers)
            if (layer.active || layer.sound)
                ClearLayer(layer);
        slot = FXSlot{};
    }
}

void GSPhysicsFX::StopAll()
{
    StopSlots();
    MutexGuard guard(eventMutex);
    // Both buffers are emptied, so contacts queued before the stop start nothing afterwards.
    eventCount[0] = eventCount[1] = 0;
    writeBuffer = 0;
    readBuffer = 1;
}

// The order matters: the slots give up their samples first, then the decoded data and the table
// that points into the bank go, and the bank itself follows.
void GSPhysicsFX::Unload()
{
    StopAll();
    decoded.clear();
    sampleTable.clear();
    image.clear();
    std::memset(pairs, 0, sizeof(pairs));
    audioSettings = 0;
    pairEntries = 0;
    Bank::Unload();
    // The next LoadFromImage acquires a client again.
    audioClient = nullptr;
    loadedFlag = false;
}

void GSPhysicsFX::Release()
{
    // The services go in the reverse order of their start, this one before the physics: the
    // stepping thread, whose contacts ask this one for their effects, ends first.
    if (gpPhysics)
        gpPhysics->StopThread();
    if (loadedFlag)
        Unload();
}
