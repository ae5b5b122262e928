#pragma once
// Values at the fixed bytes of a database row: the fields the lookups read where they lie.

#include <cstddef>
#include <cstdint>
#include <cstring>

template <class T>
T DbRowValue(const uint8_t* row, size_t offset)
{
    T value;
    std::memcpy(&value, row + offset, sizeof(T));
    return value;
}

// The text pointer at a row's byte offset; null without a row.
inline const char* DbRowText(const uint8_t* row, size_t offset)
{
    return row ? DbRowValue<const char*>(row, offset) : nullptr;
}
