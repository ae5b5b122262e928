// Seeds of the pedestrian mesh fuzz target: the empty mesh, a grid of quads with its cells, and
// a mesh whose quads meet the sector's eastern edge.
#include "fuzz_seeds.h"

#include "support/pednav_writer.h"

RUVANE_FUZZ_SEEDS(pednav_fuzz)
{
    emit(testsupport::EmptyPednav());
    testsupport::PednavMesh grid = testsupport::PednavQuadGrid(6, 3, 4.0f, 300.0f, 300.0f, 1.0f);
    grid.recordCount = 2;
    emit(testsupport::WritePednav(grid));
    emit(testsupport::WritePednav(testsupport::PednavQuadGrid(2, 2, 30.0f, 708.0f, 100.0f)));
}
