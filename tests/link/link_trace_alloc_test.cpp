// The trace's lines of labels and numbers cost no heap allocation: this test
// program replaces the global operator new to count every allocation while
// lines are added. It is a program of its own so that the replacement
// touches no other test.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "link/mass_text.h"
#include "link/trace.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

// new and delete both replaced, over malloc and free, so that the sanitizers
// see matching pairs.
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace librato {
namespace {

long AllocationsDuring(const auto& work) {
  const long before = allocations.load(std::memory_order_relaxed);
  work();
  return allocations.load(std::memory_order_relaxed) - before;
}

// What the computations write: "GetLong prec = 4" for every count read, the
// bookkeeping lines, the SKO lines of four numbers, and a label with a short
// cell text.
void WriteComputationLines(Trace& trace, int rows) {
  const std::string cell = "100,0012";
  for (int r = 0; r < rows; ++r) {
    trace.add("GetLong prec = ", 4);
    trace.add("Calc1");
    trace.add("lAp = ", r, "; rcnt = ", r + 2);
    trace.add("SKO Sdif = ", std::uint64_t{2500}, "; j = ", r, "; Xi = ", std::int64_t{1150},
              "; sqr = ", std::uint64_t{2500});
    trace.add("Calc3 ", cell);
  }
}

TEST(TraceAllocations, NoneForLinesOnceTheStorageExists) {
  Trace trace;
  constexpr int kRows = 3000;  // 15000 lines, as a heavy computation writes
  // The first pass allocates the storage, a block at a time: far fewer
  // allocations than lines.
  const long first = AllocationsDuring([&] { WriteComputationLines(trace, kRows); });
  EXPECT_LE(first, 20);
  // A later run: emptied, then written again into the same storage.
  trace.clear();
  EXPECT_EQ(AllocationsDuring([&] { WriteComputationLines(trace, kRows); }), 0);
  ASSERT_EQ(trace.size(), 5u * kRows);
  EXPECT_EQ(trace.line(0), "GetLong prec = 4");
  EXPECT_EQ(trace.line(5u * kRows - 1), "Calc3 100,0012");
}

TEST(TraceAllocations, NoneWhenTheRingIsFullAndTheNewestLinesTakeTheOldestPlaces) {
  Trace trace;
  for (std::size_t i = 0; i < Trace::kKeep; ++i) trace.add("n = ", static_cast<int>(i));
  // Every new line now takes the place of the oldest.
  EXPECT_EQ(AllocationsDuring([&] {
              for (std::size_t i = 0; i < Trace::kKeep / 2; ++i) trace.add("n = ", -1);
            }),
            0);
  EXPECT_EQ(trace.dropped(), Trace::kKeep / 2);
  EXPECT_EQ(trace.line(Trace::kKeep - 1), "n = -1");
}

TEST(TraceAllocations, NoneForTheCountsOfAComputation) {
  // GetLong writes its trace line and reads a plain text without allocating.
  Trace trace;
  const MassText mass(4, &trace);
  const std::string reading = "100,0012";
  std::int64_t sum = 0;
  const long first = AllocationsDuring([&] {
    for (int i = 0; i < 4000; ++i) sum += mass.GetLong(reading);
  });
  EXPECT_LE(first, 1);  // the first block of the trace
  trace.clear();
  EXPECT_EQ(AllocationsDuring([&] {
              for (int i = 0; i < 4000; ++i) sum += mass.GetLong(reading);
            }),
            0);
  EXPECT_EQ(sum, 2 * 4000 * std::int64_t{100001200});
  EXPECT_EQ(trace.count("GetLong prec = 4"), 4000);
}

}  // namespace
}  // namespace librato
