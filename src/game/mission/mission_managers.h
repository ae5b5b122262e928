#pragma once
// The managers every scene mode owns beside its own: the screens' music and the rental timer
// (the HUD and its GPS live in game/mng_hud and game/mng_gps).

#include "core/logger.h"
#include "game/mng_gps.h"
#include "game/mng_music.h"
#include "game/mng_rental.h"
#include "game_system.h"

class Entity;
class GameMechanism;
class MngActor;
struct Matrix44;
