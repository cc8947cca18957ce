// TargetLanes for every target of the build, from the same inline kernels
// the library's files include.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this file again under this name for each further target, so the name
// must change if the file is renamed.
#define HWY_TARGET_INCLUDE "target_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "polar/exact_lanes-inl.h"
#include "polar/quick_angle-inl.h"
#include "target_lanes.h"

HWY_BEFORE_NAMESPACE();
namespace narvolen_test {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
namespace nv = narvolen::HWY_NAMESPACE;

using D = hn::CappedTag<double, 8>;

// The tag holds at most 8 lanes and lane counts are powers of two, so a count that is a multiple
// of 8 ends on a full vector: 8 doubles take four passes with 2 lanes, one with 8.
void Atan2(const double* y, const double* x, double* out, size_t count) {
  const D d;
  for (size_t i = 0; i < count; i += hn::Lanes(d)) {
    hn::StoreU(nv::ExactAtan2(d, hn::LoadU(d, y + i), hn::LoadU(d, x + i)), d, out + i);
  }
}
void Sin(const double* x, double* out, size_t count) {
  const D d;
  for (size_t i = 0; i < count; i += hn::Lanes(d)) hn::StoreU(nv::ExactSin(d, hn::LoadU(d, x + i)), d, out + i);
}
void Cos(const double* x, double* out, size_t count) {
  const D d;
  for (size_t i = 0; i < count; i += hn::Lanes(d)) hn::StoreU(nv::ExactCos(d, hn::LoadU(d, x + i)), d, out + i);
}
void HalfTurns(const double* a, const double* b, double* out, size_t count) {
  const D d;
  for (size_t i = 0; i < count; i += hn::Lanes(d)) {
    hn::StoreU(nv::QuickHalfTurnsLanes(d, hn::LoadU(d, a + i), hn::LoadU(d, b + i)), d, out + i);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace narvolen_test
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <hwy/targets.h>

#include "polar/compiled_targets.h"

#include <string>

namespace narvolen_test {

// Built on the first call and kept for the program's life, so references to its entries stay
// valid.
const std::vector<TargetLanes>& CompiledTargetLanes() {
  static const std::vector<TargetLanes> all = [] {
    std::vector<TargetLanes> lanes;
// ns picks the kernels compiled in that target's pass, so each entry pairs a target bit with its
// own code.
#define NARVOLEN_ADD_TARGET(bit, ns, name) \
  lanes.push_back({hwy::TargetName(bit), bit, ns::Atan2, ns::Sin, ns::Cos, ns::HalfTurns});
    NARVOLEN_FOR_EACH_TARGET(NARVOLEN_ADD_TARGET)
#undef NARVOLEN_ADD_TARGET
    return lanes;
  }();
  return all;
}

// The portable target passes whatever the CPU reports. Ask this before calling an entry's
// functions, since an unsupported instruction would stop the process.
bool CpuRuns(const TargetLanes& lanes) {
  return lanes.target == HWY_EMU128 || (hwy::SupportedTargets() & lanes.target) != 0;
}

}  // namespace narvolen_test
#endif  // HWY_ONCE
