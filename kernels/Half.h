// IEEE half-precision floats for display textures: half the bytes of a
// float with an 11-bit significand, ample for what a screen shows.
#pragma once

#include <cstdint>
#include <cstring>

namespace kernels {

// Rounds to the nearest half (ties to even); overflow gives infinity, NaN stays NaN.
inline uint16_t FloatToHalf(float value) {
    uint32_t f;
    std::memcpy(&f, &value, sizeof f);
    const uint32_t sign = (f >> 16) & 0x8000u;
    const uint32_t absolute = f & 0x7fffffffu;
    if (absolute >= 0x7f800000u) return static_cast<uint16_t>(sign | 0x7c00u | (absolute > 0x7f800000u ? 0x200u : 0u));
    if (absolute >= 0x477ff000u) return static_cast<uint16_t>(sign | 0x7c00u);  // rounds past the largest half
    if (absolute < 0x38800000u) {
        // Subnormal half (or zero): shift the significand with its hidden bit.
        if (absolute < 0x33000000u) return static_cast<uint16_t>(sign);
        const uint32_t exponent = absolute >> 23;
        const uint32_t significand = (absolute & 0x7fffffu) | 0x800000u;
        const uint32_t shift = 126u - exponent;  // the half's unit is 2^-24
        const uint32_t half = significand >> shift;
        const uint32_t rest = significand & ((1u << shift) - 1u);
        const uint32_t midpoint = 1u << (shift - 1u);
        const uint32_t rounded = half + ((rest > midpoint || (rest == midpoint && (half & 1u))) ? 1u : 0u);
        return static_cast<uint16_t>(sign | rounded);
    }
    const uint32_t rebased = absolute - 0x38000000u;  // exponent 127 -> 15
    const uint32_t half = rebased >> 13;
    const uint32_t rest = rebased & 0x1fffu;
    const uint32_t rounded = half + ((rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ? 1u : 0u);
    return static_cast<uint16_t>(sign | rounded);
}

inline float HalfToFloat(uint16_t h) {
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    const uint32_t exponent = (h >> 10) & 0x1fu;
    uint32_t significand = h & 0x3ffu;
    uint32_t f;
    if (exponent == 0x1fu) {
        f = sign | 0x7f800000u | (significand << 13);
    } else if (exponent != 0) {
        f = sign | ((exponent + 112u) << 23) | (significand << 13);
    } else if (significand == 0) {
        f = sign;
    } else {
        uint32_t e = 113;
        while ((significand & 0x400u) == 0) {
            significand <<= 1;
            --e;
        }
        f = sign | (e << 23) | ((significand & 0x3ffu) << 13);
    }
    float value;
    std::memcpy(&value, &f, sizeof value);
    return value;
}

// Rounds to the nearest of 0..255 for a value in 0..1 (clamped; NaN gives 0).
inline uint8_t UnitToByte(float value) {
    const float v = value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
    return static_cast<uint8_t>(v * 255.0f + 0.5f);
}

}  // namespace kernels
