/*
 * Holds the single set of graph callbacks, created unset on first use.
 */
#include "physics/physics_graph_hooks.h"

PhysicsGraphHooks& GetPhysicsGraphHooks()
{
    static PhysicsGraphHooks hooks;
    return hooks;
}
