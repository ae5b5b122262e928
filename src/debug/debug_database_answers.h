#pragma once
// The debug HUD's answer to the database: whether its debug switch is on.

void InstallDebugDatabaseAnswers();
void RemoveDebugDatabaseAnswers();
