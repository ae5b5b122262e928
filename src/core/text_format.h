#pragma once
// Texts of race times and money amounts, as the HUD, results, shops and menus show them.
//
// Every function writes into a caller buffer of at least kTextFormatBufferSize bytes.

#include <cstddef>
#include <cstdint>

constexpr size_t kTextFormatBufferSize = 32;

// Hashcode of the localised money format that receives the grouped amount as its argument.
constexpr uint64_t kMoneyFormatHashcode = 0x039D61B2u;

// Lap time from hundredths of a second: "M'SS\"HH" (12345 gives 2'03"45). Null buffer: null.
char* FormatLapTime(char* buffer, uint32_t centiseconds);

// Time from seconds: "%3d'%02d\"%02d" (83.456 gives "  1'23\"45"); exactly 0 gives "0'00\"00"
// without the leading blanks. Null buffer: null.
char* FormatTimeSeconds(char* buffer, float seconds);

// Amount with its thousands grouped: "," in the language "us", a blank in every other
// language; negative amounts are not grouped. When the localisation of the user interface
// is present, the grouped text is then put through its money format.
char* FormatThousands(char* buffer, int32_t value);

// ---- where the formatting learns about the player and the user interface ---------------

// Returns the player's two-letter interface language ("us", "fr", ...).
using LanguageCodeSource = const char* (*)();

// Formats the localised string `hashcode` of the current language with one text argument
// into destination (at most size - 1 characters and a terminator); writes nothing when that
// string does not exist.
using LocalizedTextFormatter = void (*)(char* destination, size_t size, uint64_t hashcode, const char* argument);

// The player data installs its language here; with none installed the language is "us".
void SetLanguageCodeSource(LanguageCodeSource source);

// The user-interface localisation installs itself here while it exists, and removes itself
// (null) when it goes away; while none is installed, amounts keep their plain grouped form.
void SetLocalizedTextFormatter(LocalizedTextFormatter formatter);
