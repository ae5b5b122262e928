#pragma once
// Told by the flash service when the movies of a level have finished loading.

class FlashStreamListener {
public:
    virtual ~FlashStreamListener() = default;
    virtual void OnStreamEvent() {}
};
