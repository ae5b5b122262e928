#pragma once
// The parts of the common save that a higher service writes and reads itself: the radio's
// station and volume. The radio fills the table while it is installed.

class kaStore;

struct CommonSaveHooks {
    // Writes the radio's part (its station's key, its volume). Unset: the part of a radio
    // that is off (no station, volume 0).
    void (*saveRadio)(kaStore& store) = nullptr;
    // Reads the radio's part. Unset: the part is left unread (nothing follows it).
    void (*loadRadio)(kaStore& store) = nullptr;
};

CommonSaveHooks& GetCommonSaveHooks();
