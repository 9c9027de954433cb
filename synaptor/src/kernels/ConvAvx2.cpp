// Convolution rows for processors with AVX2 and FMA (8 lanes, 16 registers).
// Compiled with -mavx2 -mfma; called only after a run-time check.
#include <immintrin.h>

#include "ConvJob.h"

namespace {
using vfloat = __m256;
constexpr int kLanes = 8;
constexpr int kOcBlock = 4;
constexpr int kXBlock = 2;
inline vfloat VLoad(const float* p) { return _mm256_loadu_ps(p); }
inline void VStore(float* p, vfloat v) { _mm256_storeu_ps(p, v); }
inline vfloat VSet(float x) { return _mm256_set1_ps(x); }
inline vfloat VFma(vfloat a, vfloat b, vfloat c) { return _mm256_fmadd_ps(a, b, c); }
inline vfloat VMax(vfloat a, vfloat b) { return _mm256_max_ps(a, b); }
inline vfloat VMin(vfloat a, vfloat b) { return _mm256_min_ps(a, b); }
inline void VKeep(vfloat& v) { __asm__("" : "+x"(v)); }
#include "ConvKernel.inl"
}  // namespace

void synaptor::ConvRowsAvx2(const ConvJob& job, int y0, int y1) { ConvRowsImpl(job, y0, y1); }
