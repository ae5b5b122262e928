#pragma once
// The tutorial service's answers to the career file: its progress is saved, loaded and
// cleared with the career.

void InstallTutorialPlayerDataAnswers();
void RemoveTutorialPlayerDataAnswers();
