// Convolution rows for processors with AVX-512F (16 lanes, 32 registers).
// Compiled with -mavx512f -mfma; called only after a run-time check.
// GCC 12 warns about the deliberately undefined pass-through operand of the
// max/min intrinsics.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "ConvJob.h"

namespace {
using vfloat = __m512;
constexpr int kLanes = 16;
constexpr int kOcBlock = 4;
constexpr int kXBlock = 4;
inline vfloat VLoad(const float* p) { return _mm512_loadu_ps(p); }
inline void VStore(float* p, vfloat v) { _mm512_storeu_ps(p, v); }
inline vfloat VSet(float x) { return _mm512_set1_ps(x); }
inline vfloat VFma(vfloat a, vfloat b, vfloat c) { return _mm512_fmadd_ps(a, b, c); }
inline vfloat VMax(vfloat a, vfloat b) { return _mm512_max_ps(a, b); }
inline vfloat VMin(vfloat a, vfloat b) { return _mm512_min_ps(a, b); }
inline void VKeep(vfloat& v) { __asm__("" : "+v"(v)); }
#include "ConvKernel.inl"
}  // namespace

void synaptor::ConvRowsAvx512(const ConvJob& job, int y0, int y1) { ConvRowsImpl(job, y0, y1); }
