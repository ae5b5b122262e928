#pragma once
// The flash managers a scene game mode owns: the screen manager that routes movie messages,
// the fades, the localised texts and the counters.

#include "flash/mng_fade.h"
#include "flash/mng_flash.h"
#include "flash/mng_flash_counter.h"
#include "flash/mng_flash_localize.h"
