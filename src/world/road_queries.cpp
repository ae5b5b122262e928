/*
 * Defines the one road query table, its hooks null until set.
 */
#include "world/road_queries.h"

RoadQueries gRoadQueries;
