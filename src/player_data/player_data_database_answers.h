#pragma once
// The player data's answers to the database: the player's language, the garage's cars and
// the records that follow a load of the tables.

void InstallPlayerDataDatabaseAnswers();
void RemovePlayerDataDatabaseAnswers();
