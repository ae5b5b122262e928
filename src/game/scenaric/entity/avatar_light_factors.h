#pragma once
// Light factors of avatars: out of a car, in a convertible, in a closed car.

struct AvatarLightFactors {
    float outCar[6] = {};
    float convertible[6] = {};
    float inCar[6] = {};
};
inline AvatarLightFactors gAvatarLightFactors;
