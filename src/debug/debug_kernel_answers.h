#pragma once
// The debug tools' panels of the kernel's services (the frame timer's).

void InstallDebugKernelAnswers();
void RemoveDebugKernelAnswers();
