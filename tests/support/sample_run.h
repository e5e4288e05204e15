#pragma once
// One small finished run, written out by hand as the results table shows it:
// individual ABA cycles, dependent, two cycles per weight, two test weights
// of 100 g against a reference of 100,00012 g on a balance with four
// decimals. Every computed cell was worked out by hand (differences
// B − (An + Ak)/2, their mean, mass = 100,00012 + mean, the standard
// deviation of the mean appended).
//
// Weight 1: X = 0,00115 and 0,00125, mean 0,00120, mass 100,00132, s 0,00005.
// Weight 2: X = -0,00115 and -0,00085, mean -0,00100, mass 99,99912, s 0,00015.

#include <string>

#include "results/results_table.h"
#include "session/session.h"

namespace librato::testing {

inline void FillSampleTable(ResultsTable& t) {
  static const char* const rows[][9] = {
      {"1", "10:00:01", "A1", "Э-1", "100,0000", "", "", "", ""},
      {"2", "10:00:31", "B1", "17", "100,0012", "0,00115", "", "", ""},
      {"3", "10:01:02", "A2", "Э-1", "100,0001", "", "", "", ""},
      {"4", "10:01:33", "B2", "17", "100,0014", "0,00125", "0,00120", "100,00132 СКО=0,00005 г",
       "0,00132"},
      {"5", "10:02:04", "A3", "Э-1", "100,0002", "", "", "", ""},
      {"6", "10:02:35", "B3", "18", "99,9990", "-0,00115", "", "", ""},
      {"7", "10:03:06", "A4", "Э-1", "100,0001", "", "", "", ""},
      {"8", "10:03:37", "B4", "18", "99,9992", "-0,00085", "-0,00100", "99,99912 СКО=0,00015 г",
       "-0,00088"},
      {"9", "10:04:08", "A5", "Э-1", "100,0000", "", "", "", ""},
  };
  t.setRowCount(10);
  for (int r = 0; r < 9; ++r)
    for (int c = 0; c < 9; ++c) t.setCell(c, r + 1, rows[r][c]);
}

inline SessionParameters SampleParams() {
  SessionParameters p;
  p.PortNumber = 1;
  p.RealMass = 100.00012;
  p.NominalMass = 100;
  p.WeightCount = 2;
  p.GroupCycle = false;
  p.LoadInCycle = 1;
  p.CyclesToWeight = 2;
  p.MethodABA = true;
  p.Depend = true;
  p.NominalText = "100";
  p.RealText = "100,00012";
  p.AccuracyClass = "E2";
  p.ReferenceNumber = "Э-1";
  p.CertifNum = "С-12/345";
  p.Customer = "ООО «Весы и меры»";
  p.Company = "Лаборатория массы";
  p.Tester = "Петров П. П.";
  p.Temperature = "20,0";
  p.Humidity = "50";
  p.Pressure = "1013,25";
  p.PressureUnitIndex = PressureUnit::HPa;
  p.PressureUnitText = "мбар (гПа)";
  p.ProtocolNumber = "77";
  p.NumbersEntered = true;
  return p;
}

}  // namespace librato::testing
