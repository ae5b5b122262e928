#pragma once
// The map screen's look of the aircraft and boat models: in map view a model of two or more
// detail levels keeps its second level (automatic level choice off) and the aircraft's
// materials of the map-tinted shader take the map bucket; leaving map view gives both back.

class RenderInstance;

// Entering clears the automatic level bit and pins level 1; leaving sets the bit again.
void PinModelDetailForMap(RenderInstance* instance, bool on);
// Every material whose first layer uses the map-tinted shader: bucket 38 in map view, else 8.
void SetModelMapShader(RenderInstance* instance, bool on);
