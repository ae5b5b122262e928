// Tells ./run whether this machine has a sound output the game can open: SDL's audio with the
// driver SDL would choose, and the default device opened as the audio service opens it (48 kHz
// float stereo). Exits 0 when it opens, 1 with SDL's reason on standard error when not.
//
// usage: ruvane_audioProbe

#include <SDL.h>

#include <cstdio>
#include <cstring>

int main(int, char**)
{
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "%s\n", SDL_GetError());
        return 1;
    }
    SDL_AudioSpec want;
    std::memset(&want, 0, sizeof want);
    want.freq = 48000;
    want.format = AUDIO_F32LSB;
    want.channels = 2;
    want.samples = 1024;
    SDL_AudioSpec have;
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
        std::fprintf(stderr, "%s\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return 1;
    }
    SDL_CloseAudioDevice(device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return 0;
}
