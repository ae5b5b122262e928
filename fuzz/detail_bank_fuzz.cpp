// The world details' banks: any image as "Birds.bnk", "Papers.bnk" and "RoadPatch.bnk",
// each detail loaded, run for a frame and unloaded.
#include "detail_fuzz_rig.h"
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
        Papers papers;
        papers.Load();
        papers.Unload();
    }
    {
        RoadPatch patches;
        patches.Load();
        if (patches.IsLoaded())
            patches.Draw();
        patches.Unload();
    }
    return 0;
}
