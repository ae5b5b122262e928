/*
 * Builds vehicle sound banks: a configuration tree in XMB form, followed by WAV files.
 * WriteCarVstConfig turns slot specs into tree nodes, and WriteVehicleSoundBank puts the built
 * tree and the waves into one bank; the common sounds follow the same path with reverb presets in
 * place of slots. Slots refer to waves by index, so the order of the waves matters.
 * FullVehicleSoundBankSpec returns a filled spec for these writers rather than bytes.
 */
#include "support/vehicle_sound_writer.h"

#include "support/bnk_writer.h"
#include "support/wav_writer.h"

namespace testsupport {

namespace {

xmb::Node VehicleFloatArray(const char* name, const std::vector<float>& values)
{
    std::vector<xmb::Node> elements;
    for (float v : values)
        elements.push_back(xmb::Float("", v));
    // The element type and size are passed outright, so the array's description does not depend on
    // there being any elements.
    return xmb::Array(name, elements, 10, 4);
}

xmb::Node VehicleIntArray(const char* name, const std::vector<int32_t>& values)
{
    std::vector<xmb::Node> elements;
    for (int32_t v : values)
        elements.push_back(xmb::Int32("", v));
    return xmb::Array(name, elements, 4, 4);
}

xmb::Node VehicleStringArray(const char* name, const std::vector<std::string>& values)
{
    std::vector<xmb::Node> elements;
    for (const std::string& v : values)
        elements.push_back(xmb::String("", v));
    return xmb::Array(name, elements, 12, 4);
}

// An array of groups of the given shape and element size. Every element of a list of groups
// takes its layout from the first, so an empty array still describes the groups it would hold.
xmb::Node VehicleGroupArray(const char* name, std::vector<xmb::Node> elements, std::vector<xmb::Node> shape,
                            uint32_t size)
{
    if (!elements.empty())
        return xmb::Array(name, std::move(elements));
    // The size must match the shape, such as 12 for three floats of four bytes. The shape must
    // carry the same keys in the same order as the filled elements, since it stands in for them
    // when there are none.
    xmb::Node n = xmb::Array(name, {}, 0, size);
    n.children = std::move(shape);
    return n;
}

// Every slot carries every key, so that all elements of "SamplesConfig" share one layout.
xmb::Node VehicleSlotNode(const VehicleSoundSlotSpec& s)
{
    using namespace xmb;
    std::vector<Node> positions;
    for (const auto& p : s.positions)
        positions.push_back(Group("", {Float("fX", p[0]), Float("fY", p[1]), Float("fZ", p[2])}));
    std::vector<Node> links;
    for (const VehicleSoundLinkSpec& l : s.links)
        links.push_back(
            Group("", {VehicleIntArray("Physic", l.physic), UInt32("Audio", l.audio), VehicleFloatArray("CurveSet", l.curve)}));
    // An unset bank is written as 0 and unset state volumes as an empty array; leaving a key out
    // would give this slot another layout than its neighbours.
    return Group("", {UInt32("SampleID", s.sampleId), UInt32("Bank", s.bank.value_or(0)), Int32("nWaveIndex", s.waveIndex),
                      Bool("nMustBeLooped", s.looped), Bool("bIsTrigger", s.trigger), UInt32("PanelID", s.panelId),
                      Float("fBaseVolume", s.baseVolume), Float("fClipNear", s.clipNear), Float("fClipFar", s.clipFar),
                      Float("fRefractionFactor", s.refraction), Float("fTrackingClipNear", s.trackingClipNear),
                      Float("fTrackingClipFar", s.trackingClipFar),
                      Float("fTrackingRefractionFactor", s.trackingRefraction), String("sSampleName", s.name),
                      VehicleFloatArray("TrackingClippingFactors", s.trackingFactors),
                      VehicleFloatArray("PlaybackStateVolume", s.stateVolumes.value_or(std::vector<float>{})),
                      VehicleGroupArray("InstancePosition", positions, {Float("fX", 0), Float("fY", 0), Float("fZ", 0)}, 12),
                      VehicleGroupArray("Links", links,
                                        {VehicleIntArray("Physic", {}), UInt32("Audio", 0), VehicleFloatArray("CurveSet", {})},
                                        20)});
}

std::vector<std::string> VehicleSampleFiles(const std::vector<std::string>& given, const std::vector<VehicleWaveSpec>& waves)
{
    if (!given.empty())
        return given;
    // The names follow the order of the waves, so a slot's waveIndex counts in that same order. A
    // list given by the caller replaces them and is not checked against the waves.
    std::vector<std::string> names;
    for (const VehicleWaveSpec& w : waves)
        names.push_back(w.name);
    return names;
}

} // namespace

// Fields not set here keep the spec's defaults; the name comes from the id, as in slot7.
VehicleSoundSlotSpec VehicleSoundSlot(uint32_t sampleId, int32_t waveIndex, bool looped)
{
    VehicleSoundSlotSpec s;
    s.sampleId = sampleId;
    s.waveIndex = waveIndex;
    s.looped = looped;
    s.name = "slot" + std::to_string(sampleId);
    return s;
}

std::vector<uint8_t> VehicleToneWav(uint32_t frames)
{
    WavSpec wav;
    // At this rate 24000 frames last half a second.
    wav.rate = 48000;
    wav.samples = ToneSamples(frames, 1, 8000.0f, 96);
    return WriteWav(wav);
}

xmb::Image WriteCarVstConfig(const VehicleSoundBankSpec& spec)
{
    using namespace xmb;
    std::vector<Node> slots;
    for (const VehicleSoundSlotSpec& s : spec.slots)
        slots.push_back(VehicleSlotNode(s));
    std::vector<Node> children = {VehicleStringArray("SampleFiles", VehicleSampleFiles(spec.sampleFiles, spec.waves))};
    // The key is left out when there are no slots, rather than written as an empty array, which
    // would need a shape to describe its elements.
    if (!slots.empty())
        children.push_back(Array("SamplesConfig", slots));
    if (spec.reverbInternal)
        children.push_back(UInt32("nReverbInternal", *spec.reverbInternal));
    return Build(Group("CarVSTConfig", children));
}

std::vector<uint8_t> WriteVehicleSoundBank(const VehicleSoundBankSpec& spec)
{
    std::vector<BnkEntrySpec> entries;
    if (spec.withConfig)
        entries.push_back({"CarVSTConfig.xmb", 1, 0, WriteCarVstConfig(spec).bytes});
    // A wave without bytes of its own gets the default tone, so a spec can give just its name.
    for (const VehicleWaveSpec& w : spec.waves)
        entries.push_back({w.name, 10, 6, w.wav.empty() ? VehicleToneWav() : w.wav});
    return WriteBnk(entries);
}

std::vector<uint8_t> WriteCommonVehicleSounds(const CommonVehicleSoundsSpec& spec)
{
    using namespace xmb;
    std::vector<Node> presets;
    // Every preset carries the same keys, the Room group included, so the elements share one
    // layout.
    for (const VehicleReverbPresetSpec& p : spec.reverbPresets)
        presets.push_back(Group("", {Float("DryVolume", p.dryVolume), Float("WetVolume", p.wetVolume),
                                     Float("DryWetRatio", p.dryWetRatio), UInt32("LowPassCutoffFrequency", p.cutoff),
                                     Group("Room", {Float("Size", p.roomSize), UInt32("Complexity", p.complexity),
                                                    Float("Diffusion", p.diffusion)})}));
    std::vector<Node> children = {VehicleStringArray("SampleFiles", VehicleSampleFiles(spec.sampleFiles, spec.waves))};
    if (!presets.empty())
        children.push_back(Array("ReverbPresets", presets));
    std::vector<BnkEntrySpec> entries;
    if (spec.withConfig)
        entries.push_back({"CommonVSTConfig.xmb", 1, 0, Build(Group("CommonVSTConfig", children)).bytes});
    for (const VehicleWaveSpec& w : spec.waves)
        entries.push_back({w.name, 10, 6, w.wav.empty() ? VehicleToneWav() : w.wav});
    return WriteBnk(entries);
}

VehicleSoundBankSpec FullVehicleSoundBankSpec()
{
    VehicleSoundBankSpec spec;
    // Each wave is a tenth of a second longer than the one before: 24000 frames for wave0, 57600
    // for wave7.
    for (int i = 0; i < 8; ++i)
        spec.waves.push_back({"wave" + std::to_string(i) + ".wav", VehicleToneWav(24000 + 4800 * uint32_t(i))});
    const std::vector<std::array<float, 3>> wheels = {{0.8f, 0.0f, 1.3f}, {-0.8f, 0.0f, 1.3f}, {0.8f, 0.0f, -1.3f},
                                                      {-0.8f, 0.0f, -1.3f}};
    // Slots 0 to 11 are engine loops, 12 to 31 tyre and wind loops, and 32 to 42 triggers that do
    // not loop. Eight waves serve all 43, so slot 10 uses wave 2.
    for (uint32_t id = 0; id < 43; ++id) {
        VehicleSoundSlotSpec s = VehicleSoundSlot(id, int32_t(id % 8), id < 32);
        s.clipFar = 400.0f;
        s.trackingClipFar = 400.0f;
        if (id >= 32) {
            s.trigger = true;
        } else if (id < 12) {
            // Engine loops at staggered speeds: a volume bump and a pitch ramp over the rpm.
            const float centre = 1000.0f + 500.0f * float(id);
            // The curve lists its points as x, y pairs. Slot 4 is centred on 3000, so its volume
            // goes from 0 at 1500 to 1 at 3000 and back to 0 at 4500; the centres are 500 apart,
            // so neighbouring bumps overlap.
            s.links = {{{0, 0, 0, 0, 0}, 1, {centre - 1500.0f, 0.0f, centre, 1.0f, centre + 1500.0f, 0.0f}},
                       {{0, 0, 0, 0, 0}, 0, {0.0f, 0.5f, 8000.0f, 2.0f}}};
        } else {
            // Tyre and wind loops over the four wheels: wheel speed, slip and load.
            s.positions = wheels;
            s.trackingFactors = {1.0f, 1.0f, 0.8f, 1.0f, 1.0f, 1.0f, 1.0f};
            // Slots 12 to 19 start at 14, 20 to 25 at 22 and 26 to 31 at 30. Each link lists four
            // values, as many as there are wheel positions; with a base of 14 the first link names
            // the same 14 to 17 as the second.
            const int32_t base = id < 20 ? 14 : (id < 26 ? 22 : 30);
            s.links = {{{base, base + 1, base + 2, base + 3}, 1, {0.0f, 0.0f, 20.0f, 0.6f, 200.0f, 1.0f}},
                       {{14, 15, 16, 17}, 0, {0.0f, 0.8f, 300.0f, 1.5f}},
                       {{18, 19, 20, 21}, 1, {0.0f, 0.5f, 1.0f, 1.0f, 2.0f, 1.2f}}};
        }
        spec.slots.push_back(s);
    }
    spec.reverbInternal = 0;
    return spec;
}

} // namespace testsupport
