#pragma once
// The world facts the achievement checks read from the scenario service: the world spot table
// (key, kind, category, road and segment of each record) and the extra challenges of the
// extra-challenge bank by type. The scenario service fills them at install and clears them at
// release; they read the published service at each call, so a service gone answers none.

void InstallScenaricAchievementAnswers();
void ClearScenaricAchievementAnswers();
