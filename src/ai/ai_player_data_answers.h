#pragma once
// The AI's answers to the player data's road-discovery record: which roads exist, the segment
// at a point of a road, the loaded map and the lengths of its discovered segments.
// They go in with the first service and stay: they read the published service at each call.

void InstallAiPlayerDataAnswers();
