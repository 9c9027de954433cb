// Convolution rows for any processor: 4-lane vectors of the compiler's
// generic vector extension, multiply and add kept apart.
#include "ConvJob.h"

namespace {
typedef float vfloat __attribute__((vector_size(16)));
constexpr int kLanes = 4;
constexpr int kOcBlock = 4;
constexpr int kXBlock = 2;
inline vfloat VLoad(const float* p) {
    vfloat v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
inline void VStore(float* p, vfloat v) { __builtin_memcpy(p, &v, sizeof v); }
inline vfloat VSet(float x) { return vfloat{x, x, x, x}; }
inline vfloat VFma(vfloat a, vfloat b, vfloat c) {
    const vfloat p = a * b;
    return c + p;
}
// Same answers as the x86 max/min instructions: the second operand unless
// the first is strictly larger (smaller).
inline vfloat VMax(vfloat a, vfloat b) { return a > b ? a : b; }
inline vfloat VMin(vfloat a, vfloat b) { return a < b ? a : b; }
inline void VKeep(vfloat&) {}
#include "ConvKernel.inl"
}  // namespace

void synaptor::ConvRowsGeneric(const ConvJob& job, int y0, int y1) { ConvRowsImpl(job, y0, y1); }
