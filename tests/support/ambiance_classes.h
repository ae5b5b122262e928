#pragma once
// Makes ambiance classes audible or silent on an ambiance service that was not installed:
// one silent environment per class 0 to 8 and, per audible class, a zone without points
// (present wherever the listener is). For the tests of what follows the ambiance.

#include "audio/gs_ambiance.h"
#include "support/ambiance_writer.h"

namespace testsupport {

class AmbianceClasses {
public:
    explicit AmbianceClasses(GSAmbiance& ambiance) : ambiance(ambiance)
    {
        AmbianceCommonSpec spec;
        for (uint32_t c = 0; c < uint32_t(GSAmbiance::kRegionClasses); ++c) {
            AmbianceEnvironmentSpec e;
            e.typeName = "Class" + std::to_string(c);
            e.classId = c;
            spec.environments.push_back(e);
        }
        common = WriteAmbianceCommon(spec);
        ambiance.BuildTables(common.Data(), common.Size());
    }

    void Set(int32_t classId, bool audible)
    {
        ambiance.UnregisterEmitters(&owners[classId]);
        if (audible) {
            AmbianceZoneSpec zone;
            zone.environment = uint32_t(classId);
            const std::vector<uint8_t> zones = WriteAmbianceZones({zone});
            zoneImages[classId] = zones;
            ambiance.RegisterEmitters(zoneImages[classId].data(), zoneImages[classId].size(), &owners[classId]);
        }
        ambiance.Update(0.0f, 0.0f);
    }

private:
    GSAmbiance& ambiance;
    xmb::Image common;
    char owners[GSAmbiance::kRegionClasses] = {};
    std::vector<uint8_t> zoneImages[GSAmbiance::kRegionClasses];
};

} // namespace testsupport
