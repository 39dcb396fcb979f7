// Replaces the global array allocation functions to count the arrays alive
// and to make the next allocation fail on demand.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <stdexcept>

#include "integrator/gill.h"

namespace {
// Each test compares the arrays alive after a call of vtol::RKG4 with the count its fixture took
// beforehand, whether the call finishes, its derivative throws or its allocation is refused.
long liveArrays = 0;
bool failNextArray = false;
}  // namespace

void* operator new[](std::size_t size) {
  if (failNextArray) {
    // Cleared before the throw, so exactly one request fails and later ones go through.
    failNextArray = false;
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would pass for exhausted memory here.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  ++liveArrays;
  return p;
}
void operator delete[](void* p) noexcept {
  if (p != nullptr) {
    --liveArrays;
    std::free(p);
  }
}
// Forwards, so either form of delete lowers the count once.
void operator delete[](void* p, std::size_t) noexcept { operator delete[](p); }

namespace {

class Allocation : public ::testing::Test {
 protected:
  void SetUp() override {
    failNextArray = false;
    // A baseline, since other arrays in the process may already be alive.
    before = liveArrays;
  }
  // Disarms a failure the test did not use up.
  void TearDown() override { failNextArray = false; }
  long before = 0;
};

void constant(double* dydx, const double*, int n, double) {
  for (int i = 0; i < n; ++i) {
    dydx[i] = 1.0;
  }
}
void fails(double*, const double*, int, double) { throw std::domain_error("derivative"); }
void mustNotBeCalled(double*, const double*, int, double) { ADD_FAILURE() << "derivative called"; }

TEST_F(Allocation, AccumulatorIsReleasedAfterAStep) {
  double y[3] = {0.0, 0.0, 0.0};
  double dydx[3];
  vtol::RKG4(constant, y, dydx, y, 3, 0.1, 0.0);
  EXPECT_EQ(liveArrays, before);
}

TEST_F(Allocation, AccumulatorIsReleasedWhenTheDerivativeThrows) {
  double y[3] = {0.0, 0.0, 0.0};
  double dydx[3];
  EXPECT_THROW(vtol::RKG4(fails, y, dydx, y, 3, 0.1, 0.0), std::domain_error);
  EXPECT_EQ(liveArrays, before);
}

TEST_F(Allocation, ExhaustedMemoryFailsBeforeTouchingAnything) {
  double y[3] = {5.0, 5.0, 5.0};
  double dydx[3] = {5.0, 5.0, 5.0};
  double yout[3] = {5.0, 5.0, 5.0};
  // Armed last, so that the next array request is the one refused; any write would then show
  // against the 5.0s.
  failNextArray = true;
  EXPECT_THROW(vtol::RKG4(mustNotBeCalled, y, dydx, yout, 3, 0.1, 0.0), std::bad_alloc);
  EXPECT_EQ(liveArrays, before);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(y[i], 5.0);
    EXPECT_EQ(dydx[i], 5.0);
    EXPECT_EQ(yout[i], 5.0);
  }
}

}  // namespace
