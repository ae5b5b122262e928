#pragma once
// The ocean manager's debug switches, shown by the render service's debug panel under
// "Ocean" beside the process-wide OCEANENABLED switch.

struct OceanDebugSwitches {
    // "Reflect opaque heightmap (slot 0)": the near reflection takes the areas' and sectors'
    // geometry in variant 0 instead of variant 2.
    bool reflectOpaqueHeightmap = false;
};
inline OceanDebugSwitches gOceanDebugSwitches;
