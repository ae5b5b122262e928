// The one database object of the program: it exists from program start, so interface
// strings can be asked for before the engine registers it (as an existing, not owned object).
#include "database/gs_database.h"

GSDatabase gDatabase;

GSDatabase* StaticDatabase()
{
    return &gDatabase;
}
