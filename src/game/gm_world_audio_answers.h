#pragma once
// The world mode's answers to the audio services' questions about the player's car.

void InstallWorldAudioAnswers();
void RemoveWorldAudioAnswers();
