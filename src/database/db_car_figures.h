#pragma once
// The car details panel's figures of a car, read from its database row.

#include <cstdint>
#include <string>

// What the database knows of a car, as the car details panels show it.
struct FlashCarFigures {
    std::string displayName, group, brand, category, engine, localisation, type, balance, gearbox;
    std::string frontBrakes, rearBrakes, windowKind;
    bool bike = false;
    bool doors = true;
    bool windowsAbsent = false;
    int32_t price = 0;
    float zeroToHundred = 0.0f; // s, 0 when unknown
    float topSpeed = 0.0f;      // km/h
    float brakingDistance = 0.0f;
    float handling = 0.0f;
    int32_t power = 0, torque = 0, weight = 0, displacement = 0, redLine = 0;
    float quarterMile = 0.0f;
    bool hasTyres = false;
    int32_t tyres[2][3] = {};
    int32_t dimensions[6] = {};
};

// The figures of the car of that id (null when the database has no such car). Kept per row
// for the whole run, so the pointer stays valid across reloads.
const FlashCarFigures* DatabaseCarFiguresOf(uint32_t carId);
