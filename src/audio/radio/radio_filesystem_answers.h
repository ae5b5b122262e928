#pragma once
// The radio's answers to the mod installer: the stations of the packs. They go in with the
// first radio service and stay: they read the published service at each call.

void InstallRadioFilesystemAnswers();
