#pragma once
// The front end's answers to what the database tells it (a load of the tables), filled into
// their table while the flash service is installed.

void InstallFlashDatabaseAnswers();
void RemoveFlashDatabaseAnswers();
