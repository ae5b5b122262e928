#pragma once
// The scenario service's answers to the models read from its banks: the version of the bank
// being read, the registered banks and the files of a bank. Like the world's answers they go
// in with the first service and stay, reading the published service at each call.

void InstallScenaricRenderAnswers();
