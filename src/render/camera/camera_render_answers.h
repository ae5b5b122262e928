#pragma once
// The camera service's answer to the services below it: its published views. It goes in
// with the first service and stays: it answers null while no service exists.

void InstallCameraRenderAnswers();
