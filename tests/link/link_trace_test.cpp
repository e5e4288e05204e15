/*
 * Tests of Trace, a ring of text lines: add() joins labels and numbers into one line, the newest
 * kKeep lines are kept and the older ones are only counted by dropped(), and clear() empties it so
 * that both size() and dropped() read zero. The lines read the same through copyLines(), through
 * iterating or indexing lines(), and through line(i). count() matches whole lines only. A
 * moved-from trace reads empty and takes new lines.
 */
#include "link/trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace librato {
namespace {

TEST(Trace, KeepsTheLatestLinesOfALongRun) {
  Trace trace;
  int notified = 0;
  trace.setListener([&] { ++notified; });
  const std::size_t total = Trace::kKeep * 2 + 7;
  for (std::size_t i = 0; i < total; ++i) trace.add(std::to_string(i));
  // The listener runs once for every add, also for the adds that push out the oldest line.
  EXPECT_EQ(notified, static_cast<int>(total));
  ASSERT_EQ(trace.lines().size(), Trace::kKeep);
  // With total = 2 * kKeep + 7, kKeep + 7 lines are dropped, so the oldest kept line is the one
  // numbered dropped().
  EXPECT_EQ(trace.dropped() + trace.lines().size(), total);
  // Numbering stays continuous across the drop.
  EXPECT_EQ(trace.lines().front(), std::to_string(trace.dropped()));
  EXPECT_EQ(trace.lines().back(), std::to_string(total - 1));
  trace.clear();
  EXPECT_TRUE(trace.lines().empty());
  EXPECT_EQ(trace.dropped(), 0u);
  // clear() also resets the dropped count, so numbering in a later run starts again from the first
  // line kept.
  EXPECT_EQ(trace.count("x"), 0);
}

TEST(Trace, LabelsAndNumbersReadAsTheTextTheyStandFor) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  Trace trace;
  // Each number is written in decimal right after its label with nothing between them, so a label
  // carries its own spaces and punctuation.
  trace.add("GetLong prec = ", 4);
  trace.add("GetLong prec = ", -1);
  trace.add("Steps: ", 0);
  trace.add("lAp = ", 3, "; rcnt = ", 7);
  trace.add(" prevStepWeight", -100000, " W", 1000, " (100*modelDiscretel)", 10000);
  trace.add("min ", kMin, " max ", kMax);
  trace.add("Calc3 100,0012");
  trace.add("");
  // A single number the compact form cannot hold, and unsigned ones above
  // the signed range.
  trace.add("n = ", kMin);
  // An unsigned value is printed as unsigned: UINT64_MAX reads 18446744073709551615 and 1 << 63
  // reads 9223372036854775808, not as negative numbers.
  trace.add("u = ", std::numeric_limits<std::uint64_t>::max());
  trace.add("SKO Sdif = ", std::uint64_t{1} << 63, "; j = ", -2, "; Xi = ", std::int64_t{-1150},
            "; sqr = ", std::uint64_t{2500});
  trace.add("SKO final Sdif = ", std::uint64_t{5000}, "; n/(n-1) = ", std::size_t{6});
  // A label and the caller's text, which is copied: changing the source
  // afterwards does not change the line.
  std::string cell = "100,0012";
  trace.add("Calc3 ", cell);
  cell = "overwritten";
  // The string_view's leading blank is kept after the label's own, which gives the two spaces in
  // "Algo:  0 1 2".
  trace.add("Algo: ", std::string_view(" 0 1 2"));
  const char* pointer = "from a pointer";
  trace.add(pointer);
  const std::vector<std::string> expected = {
      "GetLong prec = 4",
      "GetLong prec = -1",
      "Steps: 0",
      "lAp = 3; rcnt = 7",
      " prevStepWeight-100000 W1000 (100*modelDiscretel)10000",
      "min -9223372036854775808 max 9223372036854775807",
      "Calc3 100,0012",
      "",
      "n = -9223372036854775808",
      "u = 18446744073709551615",
      "SKO Sdif = 9223372036854775808; j = -2; Xi = -1150; sqr = 2500",
      "SKO final Sdif = 5000; n/(n-1) = 6",
      "Calc3 100,0012",
      "Algo:  0 1 2",
      "from a pointer",
  };
  EXPECT_EQ(trace.copyLines(), expected);
  // Every way of reading gives the same lines.
  ASSERT_EQ(trace.lines().size(), expected.size());
  std::vector<std::string> iterated;
  for (const std::string& line : trace.lines()) iterated.push_back(line);
  EXPECT_EQ(iterated, expected);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(trace.lines()[i], expected[i]);
    EXPECT_EQ(trace.line(i), expected[i]);
  }
  EXPECT_EQ(trace.count("GetLong prec = 4"), 1);
  EXPECT_EQ(trace.count("Calc3 100,0012"), 2);
  // A line only counts when it equals the text in full, so a prefix of two lines counts zero.
  EXPECT_EQ(trace.count("GetLong prec = "), 0);
  // Positions by the standard algorithms, as the tests of the step order use them.
  static_assert(std::random_access_iterator<Trace::Lines::iterator>);
  const auto lines = trace.lines();
  // find stops at index 2, and iterator differences give positions and the line count directly.
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "Steps: 0") - lines.begin(), 2);
  EXPECT_EQ(lines.end() - lines.begin(), static_cast<std::ptrdiff_t>(expected.size()));
}

TEST(Trace, RecycledPlacesReadAsTheirNewLines) {
  // Once the ring is full every new line takes the place of the oldest:
  // text where a labelled line was and the other way round, also after a
  // clear that keeps the storage.
  Trace trace;
  const auto fill = [&](std::size_t count, std::size_t offset) {
    for (std::size_t i = 0; i < count; ++i) {
      const auto n = static_cast<std::int64_t>(i + offset);
      // The line's form is chosen by n % 4, so while the ring wraps each place switches between a
      // line of labels and numbers and a line of plain text.
      if (n % 4 == 0)
        trace.add("n = ", n);
      else if (n % 4 == 1)
        trace.add("text " + std::to_string(n));
      else if (n % 4 == 2)
        trace.add("a ", n, " b ", -n);
      else
        trace.add("label ", std::to_string(n));
    }
  };
  const auto expectedLine = [](std::size_t number) {
    const auto n = static_cast<std::int64_t>(number);
    if (n % 4 == 0) return "n = " + std::to_string(n);
    if (n % 4 == 1) return "text " + std::to_string(n);
    if (n % 4 == 2) return "a " + std::to_string(n) + " b " + std::to_string(-n);
    return "label " + std::to_string(n);
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // kKeep + kKeep / 2 + 1 lines drop kKeep / 2 + 1 of them, which is more than half the ring, so
    // every checked place has been reused.
    const std::size_t total = Trace::kKeep + Trace::kKeep / 2 + 1;
    // The offset of 1 in the second round moves each number onto the next of the four forms, so
    // the places now get a different form from the one they held before the clear.
    fill(total, static_cast<std::size_t>(round));
    ASSERT_EQ(trace.size(), Trace::kKeep);
    ASSERT_EQ(trace.dropped(), total - Trace::kKeep);
    for (std::size_t i : {std::size_t{0}, std::size_t{1}, Trace::kKeep / 2, Trace::kKeep - 1})
      EXPECT_EQ(trace.line(i), expectedLine(trace.dropped() + i + round)) << i;
    trace.clear();
    EXPECT_EQ(trace.size(), 0u);
  }
  // After two clears of a full ring, only the new lines are read back, with none of the old
  // contents.
  trace.add("after ", 1);
  trace.add("again");
  EXPECT_EQ(trace.copyLines(), (std::vector<std::string>{"after 1", "again"}));
}

TEST(Trace, MovedFromTraceIsEmpty) {
  Trace a;
  a.add("x = ", 1);
  a.add("y");
  Trace b = std::move(a);
  EXPECT_EQ(b.copyLines(), (std::vector<std::string>{"x = 1", "y"}));
  // The moved-from trace reads empty, and add() still works on it afterwards.
  EXPECT_EQ(a.size(), 0u);
  a.add("z = ", 2);
  EXPECT_EQ(a.copyLines(), (std::vector<std::string>{"z = 2"}));
  // Move assignment replaces the single line that a had taken.
  a = std::move(b);
  EXPECT_EQ(a.copyLines(), (std::vector<std::string>{"x = 1", "y"}));
}

}  // namespace
}  // namespace librato
