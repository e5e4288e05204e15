#pragma once
// The archive the list benchmarks read: `runs` runs of 40 rows each (20
// weights, ABA, one cycle), about three years of them, six customers, every
// weight numbered; 10 000 runs make some 164 MB. Recorded through the
// recorder the window uses, in batches of 500 runs without waiting for the
// disk.

#include <string>
#include <vector>

#include "archive/run_recorder.h"
#include "archive_walker.h"

namespace librato::archive::testing {

inline Status FillListArchive(ArchiveStore& store, int runs, DateTime start) {
  RunRecorder rec(&store);
  const char* customers[] = {"ООО «Весы и меры»", "Metrology Lab",  "ЦСМ Новгород",
                             "завод «Гиря»",      "НИИ Метрологии", "Lab Seven"};
  Status st = store.beginBatch();
  for (int i = 0; st.ok() && i < runs; ++i) {
    SessionParameters p = SampleParams(20, false, true, true, 1);
    p.ProtocolNumber = "P-" + std::to_string(10000 + i);
    p.Customer = std::string(customers[i % 6]) + " " + std::to_string(i % 97);
    p.NumbersEntered = true;
    Walker w(rec, p, 4, start + i * 0.11);  // about three years of runs
    for (int k = 1; k <= 20; ++k)
      w.weightNumbers.push_back("W" + std::to_string(i) + "-" + std::to_string(k));
    st = w.begin();
    if (!st.ok()) break;
    const std::vector<double> r = w.sampleReadings();
    for (std::size_t k = 0; k < 40; ++k) w.place(r[k]);
    st = w.end(i % 3 ? Outcome::Finished : Outcome::Stopped);
    for (const Status& s : w.statuses)
      if (st.ok() && !s.ok()) st = s;
    if (st.ok() && i % 500 == 499) {
      st = store.endBatch();
      if (st.ok()) st = store.beginBatch();
    }
  }
  if (st.ok()) st = store.endBatch();
  return st;
}

}  // namespace librato::archive::testing
