#pragma once
// The facts of the running game mode the scenario entities read (which draw list a prop or an
// avatar takes, whether a barrier stands, ...): the game modes fill the entities' hook tables
// with them once, when the engine instance starts.

void InstallModeEntityHooks();
