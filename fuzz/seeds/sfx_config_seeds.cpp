// Seeds of the collision effect configuration fuzz target, written with its writer.
#include "fuzz_seeds.h"

#include "support/sfx_config_writer.h"

// Emits one collision effect configuration twice, with its settings and without them, from the
// same samples, ranges and material pairs.
RUVANE_FUZZ_SEEDS(sfx_config_fuzz)
{
    testsupport::SfxConfigSpec spec;
    spec.samples = {"impact.wav", "scrape.wav"};
    testsupport::SfxRange low, high;
    low.sample = 0;
    low.highEnergy = 10.0f;
    high.sample = 1;
    // The high range starts at 10, where the low one ends, so that energy tests the shared edge.
    high.lowEnergy = 10.0f;
    high.highEnergy = 40.0f;
    high.particles[0] = "PRT_SPARKS";
    testsupport::SfxVariant variant;
    variant.layers = {{{low, high}}, {{high}}};
    spec.pairs = {{3, 5, 0, {variant}}, {7, 7, 2, {variant}}};
    emit(testsupport::WriteSfxConfig(spec));
    spec.withSettings = false;
    emit(testsupport::WriteSfxConfig(spec));
}
