#pragma once
// Picture helpers: 32-bit pixels in memory (rows top to bottom, bytes blue, green, red, alpha)
// to and from JPEG data, box-filter resizing, and the text comment a JPEG may carry (the
// caption or tag of a photo).

#include <cstddef>
#include <cstdint>

// Encodes the pixels as a JPEG of the output size (resized when it differs), quality clamped
// to 1..100, with the comment (when given and it fits) right after the start-of-image marker.
// The data block is 16-byte aligned and belongs to the caller (FreeJpeg).
bool EncodeJpeg(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t outputWidth, uint32_t outputHeight,
                int32_t quality, const char* comment, uint8_t** outData, size_t* outSize);
void FreeJpeg(uint8_t* data);

// Decodes a JPEG and resizes it to exactly the destination size.
bool DecodeJpeg(const uint8_t* data, size_t size, uint8_t* destination, uint32_t destinationWidth,
                uint32_t destinationHeight);

// Copies the first comment of a JPEG into the text buffer (cut to its size, terminated);
// false, with an empty text, when there is none.
bool ReadJpegComment(const uint8_t* data, size_t size, char* text, size_t textSize);

// Each destination pixel is the average of its box of source pixels, per byte.
void ResizeBitmapBox(const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight, uint8_t* destination,
                     uint32_t destinationWidth, uint32_t destinationHeight);
