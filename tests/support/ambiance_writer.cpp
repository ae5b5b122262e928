/*
 * Turns the specs into the bytes of two resources. WriteAmbianceCommon builds a tree of XMB nodes,
 * in which all channels share one generated tone, and hands it to Build. WriteAmbianceZones writes
 * a 48-byte header and then, for each zone, a 32-byte record followed directly by its points of 16
 * bytes each.
 */
#include "support/ambiance_writer.h"

#include "support/wav_writer.h"

#include <cstring>

namespace testsupport {

namespace {

void AmbiancePut32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void AmbiancePutFloat(std::vector<uint8_t>& out, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    AmbiancePut32(out, v);
}

} // namespace

xmb::Image WriteAmbianceCommon(const AmbianceCommonSpec& spec)
{
    using namespace xmb;
    std::vector<Node> presets;
    for (const AmbianceReverbSpec& p : spec.presets)
        presets.push_back(Group("", {String("Name", p.name), Float("DryVolume", p.dryVolume),
                                     Float("WetVolume", p.wetVolume), Float("DryWetRatio", p.dryWetRatio),
                                     UInt32("LowPassCutoffFrequency", p.cutoff),
                                     Group("Room", {Float("Size", p.roomSize), UInt32("Complexity", p.complexity),
                                                    Float("Diffusion", p.diffusion)}),
                                     UInt32("Priority", p.priority)}));
    WavSpec wav;
    wav.samples = ToneSamples(480, 1, 4000.0f, 120); // short: a blob is written byte by byte
    const std::vector<uint8_t> tone = WriteWav(wav);
    std::vector<Node> environments;
    for (const AmbianceEnvironmentSpec& e : spec.environments) {
        // The sample name is derived from the type name, so "Env" gives "Env.wav"; the tone itself
        // is embedded in the channels below.
        std::vector<Node> children = {String("TypeName", e.typeName), UInt32("TypeID", e.typeId),
                                      UInt32("ClassID", e.classId), UInt32("PriorityRank", e.rank),
                                      Float("PriorityFactor", e.priorityFactor), Bool("IsTunnel", e.tunnel),
                                      String("SampleName", e.typeName + ".wav"), Float("FadeStart", e.fadeStart),
                                      Float("FadeStop", e.fadeStop), Float("Attenuation", e.attenuation),
                                      UInt32("ReverbPresetIndex", e.reverbPresetIndex)};
        // Every environment carries a "Resource", so that all of them share one layout; one
        // without channels makes no description.
        std::vector<Node> channels;
        for (uint32_t c = 0; c < e.channels; ++c)
            channels.push_back(Group("", {Blob("Sample", tone)}));
        Node channelList = Array("Channels", channels);
        // Without channels there is no element to show the list's layout, so a Sample without
        // bytes is attached as its child by hand.
        if (channels.empty()) {
            channelList = Array("Channels", {}, 0, 8);
            channelList.children = {Blob("Sample", {})};
        }
        // This Attenuation is fixed at 0; the value from the spec is the one in the environment's
        // outer group.
        children.push_back(Group("Resource", {channelList, Bool("LoopState", true), Float("Volume", e.volume),
                                              Float("Pitch", 1.0f), Float("ClipFar", 1000.0f),
                                              Float("ClipNear", 100.0f), Float("EmittersDistance", e.emittersDistance),
                                              Float("Attenuation", 0.0f)}));
        environments.push_back(Group("", children));
    }
    std::vector<Node> root;
    // An empty list leaves its node out of the root altogether instead of writing an array of no
    // elements.
    if (!presets.empty())
        root.push_back(Array("ReverbPresets", presets));
    if (!environments.empty())
        root.push_back(Array("Environments", environments));
    return Build(Group("Ambiance", root));
}

std::vector<uint8_t> WriteAmbianceZones(const std::vector<AmbianceZoneSpec>& zones)
{
    // The header is zero except for the two tags at 0 and 16 and the zone count at 32.
    std::vector<uint8_t> out(48, 0);
    std::memcpy(out.data(), "ESDZ", 4);
    std::memcpy(out.data() + 16, "ZONE", 4);
    const uint32_t count = uint32_t(zones.size());
    std::memcpy(out.data() + 32, &count, 4);
    for (const AmbianceZoneSpec& z : zones) {
        AmbiancePut32(out, z.environment);
        AmbiancePutFloat(out, z.x);
        // The origin's z is stored negated, so z = 5 becomes -5. The points below keep the sign of
        // their z, which goes into the third of their four floats.
        AmbiancePutFloat(out, -z.z);
        AmbiancePutFloat(out, 0.0f);
        AmbiancePutFloat(out, 1.0f);
        AmbiancePut32(out, uint32_t(z.points.size()));
        AmbiancePut32(out, 0);
        AmbiancePut32(out, 0);
        // A zone without points ends after its record with a count of 0; AmbianceClasses uses such
        // zones to be present wherever the listener is.
        for (const auto& p : z.points) {
            AmbiancePutFloat(out, p[0]);
            AmbiancePutFloat(out, 0.0f);
            AmbiancePutFloat(out, p[1]);
            AmbiancePutFloat(out, 0.0f);
        }
    }
    return out;
}

AmbianceZoneSpec AmbianceSquare(uint32_t environment, float x, float z, float h)
{
    AmbianceZoneSpec zone;
    zone.environment = environment;
    zone.x = x;
    zone.z = z;
    // The corners are relative to the origin and run around the square in order. With h = 10 they
    // go from (-10, -10) to (10, 10), a side of 20.
    zone.points = {{-h, -h}, {h, -h}, {h, h}, {-h, h}};
    return zone;
}

} // namespace testsupport
