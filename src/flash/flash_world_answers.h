#pragma once
// The screen fades' answers to the world's district names.

void InstallFlashWorldAnswers();
void RemoveFlashWorldAnswers();
