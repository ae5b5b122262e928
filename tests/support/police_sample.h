#pragma once
// Copies of the sample game folder for the police's end-to-end checks: AI configurations with
// police and infringement settings of their own (or with no traffic at all), and movies that
// send their commands once, at the frames a check asks for.

#include "support/vmf_writer.h"

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Adds an "OppAndCop" section to the AI configuration of the sample folder at `folder`:
// `police` and `infringement` are the bodies of its "PoliceParams" and "Infringement"
// elements (in the file's element order, as the configuration reads them). False when the
// file cannot be read, deciphered or written.
bool AddSamplePoliceSettings(const std::string& folder, const std::string& police, const std::string& infringement);

// Empties the traffic zones of the AI configuration of the sample folder at `folder`: no
// traffic and no police car comes onto its roads (both spawn by the zones' density). For the
// drives that stop a car in its lane: at a few frames a second a traffic car that comes up
// behind brakes too late and pushes the standing car on. False when the file cannot be read,
// deciphered or written, or holds no zone.
bool EmptySampleTrafficZones(const std::string& folder);

// Places the free-ride start of the sample folder at `path` on the road west of the start
// (where StartSampleOnTheRoadWestOfTheStart puts it), but in the lane that the road's traffic
// and police drive towards the car in: the car faces south, and every car coming north on the
// road meets it head-on (kSampleOncomingLaneWestPlace, x and z from the default start). False
// when the command file cannot be written.
inline constexpr float kSampleOncomingLaneWestPlace[2] = {-77.0f, 20.0f};
bool StartSampleInTheOncomingLaneWestOfTheStart(const std::string& path);

// A sprite that sends each code once, on its frame (counted from 1, ascending), and stops
// after the last: a looping sender would send a held command again while its fine is asked.
VmfTimeline FlashOnceSendingSprite(const std::vector<std::pair<int, std::string>>& codes);

// Writes `movie` as the bank `name` of both user-interface resolutions of the folder.
bool WriteSampleMovie(const std::string& folder, const std::string& name, const VmfMovie& movie);

} // namespace testsupport
