#pragma once
// The player data's label settings: the record the player labels read, which the player-data
// service publishes.

#include "render/player_label_settings.h"
