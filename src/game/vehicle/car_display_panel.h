#pragma once
// The car display service's debug panel: the calibrated custom paint switch (saved with the
// profile's settings when changed) and one node per car and bike in use with its animation
// values, lamp bits, levels, lights and the visibility override.

class VehicleDisplayPools;

// Draws into the current ImGui window; true when the calibrated custom paint switch changed.
bool DrawCarDisplayPanel(VehicleDisplayPools& pools);
