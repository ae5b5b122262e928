// Seeds of the pedestrian manager's navigation check: the empty mesh, a grid of quads with a
// second block, and the same grid with a quad index past its quads.
#include "fuzz_seeds.h"

#include "support/pednav_writer.h"

RUVANE_FUZZ_SEEDS(pnav_fuzz)
{
    emit(testsupport::EmptyPednav());
    testsupport::PednavMesh grid = testsupport::PednavQuadGrid(4, 3, 6.0f, 200.0f, 200.0f, 1.0f);
    grid.recordCount = 3;
    emit(testsupport::WritePednav(grid));
    grid.cells[0].push_back(99);
    emit(testsupport::WritePednav(grid));
}
