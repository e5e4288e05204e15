#pragma once
// The command line of librato-demo.

#include <optional>
#include <string>
#include <vector>

#include "balance_sim.h"

namespace librato::demo {

struct DemoOptions {
  sim::SimConfig balance;
  std::optional<double> reference;        // true mass of the reference weight, g
  std::vector<double> tests;              // true masses of the test weights, g
  std::optional<double> disconnectAfter;  // seconds after Start
  int port = 1;
  // "Протокол весов" in the window "Весы": 0 autodetection (the window's
  // own default), else the family as SimConfig::protocol names it.
  int windowProtocol = 0;
  // Seconds after Start at which the balance is switched off: it answers
  // no more, the cable stays.
  std::optional<double> switchOffAfter;
  // Not empty: no simulator of its own; the balance is the one a running
  // librato-balance-sim offers on the port, steered by its commands written
  // to this file (a named pipe feeding the simulator's standard input).
  std::string balanceCommands;

  int weights = 2;
  bool abba = false;
  bool group = false;
  int perCycle = 1;  // --group L
  int cycles = 1;    // --individual C
  bool dependent = true;
  bool sko = false;
  int readout = 3;
  std::string nominal = "100";
  std::string real = "100";
  std::optional<std::string> accuracyClass;
  std::string referenceNumber, certificate, customer, company, tester, protocolNumber;
  std::string temperature, humidity, pressure;
  bool hpa = false;
  std::optional<std::vector<std::string>> numbers;
  bool voice = false;

  std::string results;      // empty: standard output
  std::string protocolOut;  // empty: no protocol
  std::string timing;       // empty: no step timing figures
  std::string trace;        // empty: the trace is not written out
  std::string archive;      // empty: the environment's archive
  std::string rowLog;       // empty: no row log
  std::string restoredOut;  // empty: a restored run's protocol is not saved at Start

  // The evaluation: its input file (empty: as the settings have it, off),
  // where its lines go (empty: standard output), its window as a picture.
  std::string evaluation;
  std::string evaluationOut;
  std::string evaluationPng;
  double linger = 0;  // seconds the windows stay up after the run (--show)
  // What the register export needs of the run (JSON), stored with it.
  std::string registerData;
  // The run's calibration certificate: the laboratory's part (JSON), and
  // where the certificate goes (its PDF beside it).
  std::string calibration;
  std::string calibrationOut;

  bool startupOnly = false;
  bool noArchive = false;  // the window keeps no archive (a benchmark's baseline)
  std::string server;      // the laboratory's server; empty: none
  double serverWait = 60;  // seconds, after the run, for the server to hold it all
  double timeLimit = 900;  // seconds; then Stop is pressed
  bool show = false;
  bool help = false;
};

extern const char* const kDemoUsage;

// Reads the arguments (without the program name); "" or a sentence.
std::string ParseDemoOptions(const std::vector<std::string>& args, DemoOptions& options);

// The true mass of test weight w (from 1).
double TrueTestMass(const DemoOptions& options, double nominal, int w);

}  // namespace librato::demo
