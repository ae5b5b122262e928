#pragma once
// Writes a small game folder that holds what the program reads at start-up, built with
// the project's own fixture writers (never copies of retail files).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// What the sample folder holds, for the tests that read it back.
inline constexpr const char* kSampleBootFile = "Config/SampleBoot.ini";   // in the boot data bank
inline constexpr const char* kSampleBootText = "# boot data of the sample game\n";
inline constexpr const char* kSamplePackFolder = "ruvane_data/mods/SamplePack";
inline constexpr const char* kSamplePackFile = "Sample/PackNote.txt";     // in the pack, below the resource root
inline constexpr const char* kSamplePackText = "served from the sample pack\n";
inline constexpr unsigned long long kSampleShaderHashcode = 0x5A3B1E0F00000001ull;

// The particle bank "FX/particles.bnk" holds a "PRT_DUST" system whose render record names
// this material (not in the bank).
inline constexpr unsigned long long kSampleParticleMaterial = 0x00000000005053A1ull;

// The seed pipeline library: pipelines of the shader pair that the packed sample shader
// table holds (the "Common" vertex and pixel shaders), for a first run to build.
// The instance hashcode of the sample pedestrian bank's one male model.
inline constexpr unsigned long long kSamplePedestrianModel = 0x00000000BE0DE570ull;
inline constexpr const char* kSampleSeedLibrary = "ruvane_data/pso_library.bin";
inline constexpr unsigned long long kSampleVertexShader = 0xE7ECCEF60A121305ull;
inline constexpr unsigned long long kSamplePixelShader = 0x67749905253F9918ull;
inline constexpr unsigned kSampleSeedPipelineCount = 2;

// The made-up key the sample folder's database bank is enciphered with. ./run hands it to
// the program through RUVANE_DATA_BANK_KEY, read from kSampleKeyFile in the folder.
inline constexpr uint32_t kSampleDataBankKey[4] = {0x5A4D504Cu, 0x45204B45u, 0x59206E6Fu, 0x74207265u};
inline constexpr const char* kSampleKeyFile = "sample_data_bank_key.txt";
// The made-up save key of the sample's careers, which ./run and the process tests hand to the
// program through RUVANE_SAVE_KEY (without one nothing is read or saved).
inline constexpr const char* kSampleSaveKeyHex = "53616d706c65205361766573204b6579";
inline constexpr const char* kSampleSaveKeyFile = "sample_save_key.txt";

// The one profile of the folder's save location, "Sample" (the list's default), and its common
// data: a saved video mode of 1280 x 720 at 60 Hz on display identity 0, which no device has.
inline constexpr const char* kSampleProfile = "Sample";
inline constexpr const char* kSampleProfileList = "Documents/Varossa/savegame/ProfileList.dat";
inline constexpr const char* kSampleCommonData = "Documents/Varossa/savegame/Sample/playersave/commondt.sav";
// A second profile, "Career", with a career of its own: the driver "Racer" with 50000 credits,
// the house "EPH_TEST_01" holding the free-ride car, every achievement locked and counter 16 at
// 3; its common data: language "us", manual gearbox, pad 0.30, mouse 0.80 inverted, head
// tracking, driving aid 2, GPS rotation off, camera view 21, seats 0.5 and -0.25, and CAR_ACCEL
// bound to the keyboard's "W" alone.
inline constexpr const char* kSampleCareerProfile = "Career";
inline constexpr const char* kSampleCareerCommonData = "Documents/Varossa/savegame/Career/playersave/commondt.sav";
inline constexpr const char* kSampleCareerFile = "Documents/Varossa/savegame/Career/playersave/playersave";
inline constexpr const char* kSampleCareerDriver = "Racer";
inline constexpr int32_t kSampleCareerMoney = 50000;
inline constexpr int32_t kSampleCareerCameraView = 21;
// The demo screens' pages, one flat colour (0xRRGGBB) each: the intro's "intr01.jpg", then
// the outro's "outr01.jpg" to "outr03.jpg".
inline constexpr uint32_t kSampleDemoPictureColours[4] = {0x2040E0u, 0xE0C020u, 0xE04080u, 0x20E0E0u};

// Creates (or refreshes) the sample game folder at path. Returns false on a write error.
bool WriteSampleGameFolder(const std::string& path);
// A bank of one-second cinematics, each a shot of a moving camera over one scene, found by
// its key in the bank's cinematic data list; the scene moves the actors named beside the
// camera. Further entity records of the bank's version 32 and their keys follow them, and the
// animation clips (SampleHoldClip) its animation sets name by their keys, and the 2DB files of
// its bitmaps list. The cinematics named in lengths last their seconds given there instead.
std::vector<uint8_t> SampleCinematicBank(const std::vector<std::string>& names, const std::vector<std::string>& actors = {},
                                         const std::vector<std::pair<std::vector<uint8_t>, uint64_t>>& entities = {},
                                         const std::vector<std::pair<std::vector<uint8_t>, uint64_t>>& clips = {},
                                         const std::vector<std::vector<uint8_t>>& bitmaps = {},
                                         const std::vector<std::pair<std::string, float>>& lengths = {});
// A one-second clip that holds the root bone of the sample avatars' skeleton (key 0x10) at
// (0, y, 0).
std::vector<uint8_t> SampleHoldClip(float y);

// The boot movies of the folder ./run starts: 3 s each unless asked otherwise, 320 x 180, a
// tone, each one flat colour (0xRRGGBB) so that a picture of the window tells which one plays.
inline constexpr const char* kSampleBootMovies[2] = {"EURO/Video/Vorla.bik", "EURO/Video/Bumper_PALTO_KRV.bik"};
inline constexpr uint32_t kSampleBootMovieColours[2] = {0xC02818u, 0x1850C0u};
// The intro's movie, written beside the boot movies.
inline constexpr const char* kSampleIntroMovie = "EURO/Video/IntroKRV.bik";
inline constexpr uint32_t kSampleIntroMovieColour = 0x30A050u;
// The drivable cars' body (the free-ride car, the traffic and the police): the shape of a car
// drawn with this geometry, its top and rear in the sample's world grey (kSampleWorldGrey).
inline constexpr uint64_t kSampleCarBodyGeometry = 0xB0D1;
// What the sample's stand-in shaders draw an object without vertex colours in (0xRRGGBB).
inline constexpr uint32_t kSampleWorldGrey = 0x808080u;

// Copies from the sample folder `from`, which the program has started in, what a start writes
// once and every later start reads: the device's pipeline cache and PSO library and the
// first-run set-up's option movies. Process tests that each start their own program share them
// so that only one start pays for writing them. False when `from` holds none of them.
bool CopySampleStartFiles(const std::string& from, const std::string& to);

// Writes the two boot movies with the ffmpeg program (in a container and codec it writes; the
// player probes the content) and turns the boot movies on in the game file. False, with the
// reason in *why, when ffmpeg is missing or fails: the folder then keeps the boot movies off.
// Gives the default profile "Sample" of the sample folder at `path` a career of its own (it
// has none, so that it plays with no money and an empty garage): the driver "Racer" with
// 50000 credits, the home "EPH_TEST_01" whose first of three places holds the free-ride car
// (the current one; `car` instead when given) and whose other two are free, for a car bought at
// a dealer. The program loads it when started with "-profile Sample". False when the file cannot
// be written.
inline constexpr const char* kSampleProfileCareerFile = "Documents/Varossa/savegame/Sample/playersave/playersave";
bool GiveTheSampleProfileACareer(const std::string& path);
bool GiveTheSampleProfileACareer(const std::string& path, uint32_t car);

// Moves the default start of the sample folder at `path` to 40 m before the island's
// hitch-hiker, on the default start heading (-z); false when its "ZeruDU.ini" cannot be
// appended to.
bool StartSampleBeforeTheHitchHiker(const std::string& path);
// Gives the island's hitch-hiker of the sample folder at `path` its intro cinematic
// ("C_INTRO_HH", one second) in the scenario's world bank; false on a write error.
bool GiveSampleHitchHikerItsIntro(const std::string& path);
// Moves the default start of the sample folder at `path` into the middle of the block west of
// the default start's, 75 m from each of its four roads (no road runs through it), on the
// default start heading (-z); false when its "ZeruDU.ini" cannot be appended to.
bool StartSampleInTheBlockWestOfTheStart(const std::string& path);
// Moves the default start of the sample folder at `path` onto the north-south road 75 m west of
// the default start, 20 m on towards +z from its middle (kSampleRoadWestPlace, x and z from the
// default start), on the default start heading (-z); false when its "ZeruDU.ini" cannot be
// appended to.
inline constexpr float kSampleRoadWestPlace[2] = {-73.0f, 20.0f};
bool StartSampleOnTheRoadWestOfTheStart(const std::string& path);
// Moves the default start of the sample folder at `path` onto the north-south road 75 m west of
// the default start, 3 m west of its centre line and 45 m on towards -z (kSampleBotOvertakesPlace,
// x and z from the default start), on the default start heading (-z): the sample bot, which
// comes in behind a career's car on that road and drives the same way, overtakes the standing
// car in the other lane. False when its "ZeruDU.ini" cannot be appended to.
inline constexpr float kSampleBotOvertakesPlace[2] = {-78.0f, -45.0f};
bool StartSampleWhereTheBotOvertakes(const std::string& path);
// With `laterSeconds`, the maker movie and the intro's movie last that long instead; with
// `introSeconds`, the intro's movie lasts that long (a start that never reaches the intro need
// not wait for a long one to be encoded).
bool WriteSampleBootMovies(const std::string& path, std::string* why = nullptr,
                           const std::string& ffmpeg = "/usr/bin/ffmpeg", int seconds = 3, int laterSeconds = 0,
                           int introSeconds = 0);

// Makes the sample folder the working folder of an engine started in this process: its home
// and documents folders below it, the data bank's key from kSampleKeyFile. False when the
// folder or the key file cannot be used.
bool EnterSampleGameFolder(const std::string& folder);

// The command files of the sample folder: system, audio, game, physics, devices and replay
// files in the folder itself, effect, weather, radio and leaderboard files under EURO/BNK/.
bool WriteSampleCommandFiles(const std::string& path);
// Makes the sample folder at `path` load its solo race against the two AI opponents
// ("LOADIGE SAMPLERA") where it loads its time attack; false when its command file has none.
bool UseSampleRace(const std::string& path);
// Makes the sample folder at `path` step its physics in the frame at `rate` steps a second
// ("PHYSICSTHREAD OFF"), at most five a frame, in place of its physics thread: a key held
// through a long frame of a loaded machine then moves the car by those steps alone.
bool UseSamplePhysicsInFrames(const std::string& path, int32_t rate);
// The same race played the same way on any machine: the physics steps in the frame (at most
// five 1/60 s steps, "PHYSICSTHREAD OFF 60") and every frame lasts five 1/60 s refresh periods
// of the game clock ("SETTIMER FIXED_TIME", "SETNBVBL 5"), so that the race clock and the cars
// advance together, frame by frame, however slow the frames are; the race's limit is `limitMs`
// of that clock. False when a file lacks the line it changes.
bool UseSampleRaceOnFixedSteps(const std::string& path, int32_t limitMs);

// Writes the seed pipeline library (kSampleSeedPipelineCount records) to file.
bool WriteSampleSeedLibrary(const std::string& file);

// "FX/radialblur.bnk": 2DB entries (type 15, subtype 3) "rblurmask", "rblurmaskmap" and, for a
// count of 3, a third mask; each a 4 x 4 white bitmap.
std::vector<uint8_t> WriteRadialBlurBank(uint32_t maskCount = 2);

} // namespace testsupport
