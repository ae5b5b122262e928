// The world details' banks: any image as "Birds.bnk", "Papers.bnk" and "RoadPatch.bnk",
// each detail loaded, run for a frame and unloaded; the papers throw their sheets with the
// bank's materials into a cloth service that steps and draws them.
#include "audio/gs_ambiance.h"
#include "detail_fuzz_rig.h"
#include "physics/gs_cloth_system.h"
#include "support/ambiance_classes.h"
#include "world/details/birds.h"
#include "world/details/papers.h"
#include "world/details/road_patch.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static DetailFuzzRig* rig = new DetailFuzzRig;
    const std::vector<uint8_t> image(data, data + size);
    for (const char* name : {"Birds.bnk", "Papers.bnk", "RoadPatch.bnk"})
        rig->files.files[std::string("EURO/BNK/Details/") + name] = image;
    {
        Birds birds;
        birds.Load();
        if (birds.IsLoaded()) {
            birds.Update(0.016f);
            birds.Draw();
        }
        birds.Unload();
    }
    {
        static GSAmbiance* ambiance = [] {
            GSAmbiance* a = new GSAmbiance;
            static testsupport::AmbianceClasses classes(*a);
            classes.Set(6, true); // the paper ambiance
            return a;
        }();
        static GSClothSystem* cloths = [] {
            GSClothSystem* c = new GSClothSystem;
            c->Init(nullptr);
            return c;
        }();
        (void)ambiance;
        Papers papers;
        papers.Load();
        if (papers.IsLoaded()) {
            papers.Update(1.0f);
            cloths->Update(0.0f, 0.05f);
            cloths->Draw(0.0f);
        }
        papers.Unload();
    }
    {
        RoadPatch patches;
        patches.Load();
        if (patches.IsLoaded())
            patches.Draw();
        patches.Unload();
    }
    // The paths asked for and the device's calls are kept per input only: a list that grows
    // leaves every input with more allocations than frees, and libFuzzer then scans the whole
    // heap for a leak.
    rig->files.requested.clear();
    rig->device.calls.clear();
    rig->device.constantWrites.clear();
    return 0;
}
