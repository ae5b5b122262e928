/*
 * Defines the front end's shared service pointers and scenario hooks, initially empty.
 */
#include "flash/front_end_game.h"

FrontEndScene* gpFrontEndScene = nullptr;
FrontEndMusic* gpFrontEndMusic = nullptr;
FrontEndTutorial* gpFrontEndTutorial = nullptr;
FrontEndScenarioHooks gFrontEndScenarioHooks;
