#pragma once
// The render state cache: the mirror of the render state through which the render core
// reaches the device. So far only its life-cycle steps exist; the states join it with the
// render buckets.

class StateCache {
public:
    void Reset();
    // The two creation steps of the device objects; true when they succeed.
    bool CreateDefaultStates();
    bool CreateSamplerStates();
    // Reloads the default render states, resets the samplers and unbinds the textures.
    void RestoreDefaults();
};

extern StateCache gStateCache;
