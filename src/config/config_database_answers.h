#pragma once
// The configuration's answers to the database: the resource root and the language.

void InstallConfigDatabaseAnswers();
void RemoveConfigDatabaseAnswers();
