#pragma once
// Truncation toward zero into 32 bits, saturated at the ends, NaN as 0: numbers read from
// files and scripts may be anything, and an out-of-range conversion is undefined.

#include <cstdint>

inline int32_t SaturatingInt32(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483648.0)
        return INT32_MAX;
    if (v <= -2147483649.0)
        return INT32_MIN;
    return int32_t(v);
}
