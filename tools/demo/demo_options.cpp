/*
 * Turns librato-demo's command-line words into a DemoOptions, checking each value as it goes and
 * reporting the first problem as a sentence, and keeps the usage text and the lookup of a test
 * weight's true mass. ParseDemoOptions walks the arguments once. Flags without a value set
 * booleans, and every other "--" option takes the next word. Options the simulator's families own
 * are collected and handed at the end to sim::ParseOptions, over the balance configuration built
 * so far. Checks across options follow the loop, and then the serial number is read according to
 * the final protocol.
 */
#include "demo_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "link/mass_text.h"
#include "sim_cli.h"

namespace librato::demo {

// The ranges and choices it names (rates 0 to 1, the six readouts, ports 1 to 255 via COM<n>,
// which options need which) are the ones ParseDemoOptions enforces, inside its loop or in the
// checks after it.
const char* const kDemoUsage =
    "usage: librato-demo [options]\n"
    "balance: --protocol 1|2|mt-sics|sbi  --model <designation>  --serial <n>\n"
    "  --decimals <d>  --reference <g>  --tests <g1,g2,...>  --noise <steps>\n"
    "  --settle <s>  --seed <n>  --corrupt-rate <0..1>  --garbage-rate <0..1>\n"
    "  --drop-rate <0..1>  --disconnect-after <s>  --switch-off-after <s>  --port <n>\n"
    "  mt-sics and sbi: the simulator's options of these families (--mode,\n"
    "    --framing, --line-length ..., see librato-balance-sim)\n"
    "  --balance-protocol auto|1|2|mt-sics|sbi  \"Протокол весов\" in the window\n"
    "    \"Весы\" (default auto: autodetection)\n"
    "  --balance-commands <file>  no simulator of its own: use the one a running\n"
    "    librato-balance-sim offers on COM<n> and write its commands (put, remove,\n"
    "    zero) to <file>, a named pipe feeding its standard input; the balance\n"
    "    options above are then the simulator's own\n"
    "run: --weights <n>  --method ABA|ABBA  --group <L> | --individual <C>\n"
    "  --dependent | --independent  --sko  --readout <3|4|5|10|15|20>\n"
    "  --nominal <text>  --real <text>  --class <text>  --reference-number <text>\n"
    "  --certificate <text>  --customer <text>  --company <text>  --tester <text>\n"
    "  --protocol-number <text>  --temperature <text>  --humidity <text>\n"
    "  --pressure <text>  --pressure-unit mmhg|hpa  --numbers <n1,n2,...>  --voice\n"
    "output: --results <file>  --protocol-out <file.docx>  --timing <file>\n"
    "  --trace <file>  --time-limit <s>  --show\n"
    "archive: --archive <file>  (default: a temporary archive, removed at the end;\n"
    "  every run is recorded as simulated)  --no-archive\n"
    "  --row-log <file>  each row's nine cells, tab-separated, appended and\n"
    "    written out the moment the grid shows the row or a change of it;\n"
    "    \"# cleared\" when the grid is emptied\n"
    "  --restored-out <file.docx>  where the save offered by Start writes a\n"
    "    restored run's protocol (without it the operator does not save it)\n"
    "  --startup-only  no run: the start-up (with the restore question\n"
    "    answered Yes), then --protocol-out and --results of what the window shows\n"
    "evaluation: --evaluation <file.json>  the evaluation switched on with these\n"
    "    inputs (keys as librato's evaluation input file; missing keys take the\n"
    "    program's defaults): the window evaluates the run at its end and records\n"
    "    the evaluation in the archive, as the program does; then the window\n"
    "    \"Оценка результатов\" is opened and its evaluation printed as\n"
    "    `librato-archive evaluation` prints it: a header line, one line per test\n"
    "    weight (reasons and warnings on standard error)\n"
    "  --evaluation-out <file>  where those lines go; without it, standard output\n"
    "    (after the results table when that goes there too)\n"
    "  --evaluation-png <file.png>  the evaluation window as it shows the run,\n"
    "    rendered to a picture\n"
    "  --linger <s>  with --show, the windows stay up s seconds after the run\n"
    "  --server <conninfo>  the laboratory's server (a libpq connection string or\n"
    "    service name): the run is replicated to it as the program does\n"
    "  --server-wait <s>  after the run, waits up to this long until the server\n"
    "    holds everything (default 60), saying what waits as it changes\n"
    "register: --register <file.json>  what the export to the national register\n"
    "    needs of the run (sign_cipher, doc_title, metrologist,\n"
    "    reference_register_number, reference_group (mieta: an instrument used as\n"
    "    a standard, 16026.97.2Р.00190012; uve: a standard of a unit,\n"
    "    3.1.ZZM.0021.2012; without it the number's form says), type_number,\n"
    "    modification, owner, year, interval_months, primary, mark_passport,\n"
    "    mark_weight, brief_procedure, additional_info; the serial numbers are\n"
    "    --numbers), stored with the demo's own run in the archive at its end as\n"
    "    the archive window stores it; needs --archive\n"
    "certificate: --calibration <file.json>  the run's calibration certificate,\n"
    "    issued at its end through the archive window's \"Сертификат…\" with the\n"
    "    file's fields typed in (texts: laboratory, address, accreditation,\n"
    "    method, authoriser, authoriser_function, reference_certificate,\n"
    "    reference_certificate_date, reference_laboratory, customer_address,\n"
    "    accuracy_class, number_prefix (\"К\" when not given); conformity true or\n"
    "    false); needs --evaluation and --numbers (the certificate names each\n"
    "    weight's number); the number comes from the run's archive, or from\n"
    "    --server; --certificate stays the reference weight's certificate text\n"
    "  --calibration-out <file.docx>  where the certificate goes (default\n"
    "    certificate.docx in the current folder); its PDF beside it, through\n"
    "    LibreOffice\n";

namespace {

using sim::ReadInteger;
using sim::ReadNumber;

// Items are split on commas with getline, so an empty item between two commas is kept: "1,,2"
// gives "1", "", "2". A trailing comma adds nothing: "1,2," gives "1", "2". An empty text gives an
// empty vector.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(item);
  return out;
}

}  // namespace

// Returns "" on success or an English sentence for the first error. o is filled in place, so after
// an error it holds whatever was set before it. A repeated option overwrites the earlier value.
// "--help" returns at once: later arguments are not read, but earlier ones are already applied.
std::string ParseDemoOptions(const std::vector<std::string>& args, DemoOptions& o) {
  // The text families' options, for the simulator's own reading of them.
  std::vector<std::string> family;
  // The serial is kept as text until after the loop, because whether it may hold letters depends
  // on --protocol, which may come later on the line.
  std::string serial;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    if (name == "--help" || name == "-h") {
      o.help = true;
      return "";
    }
    // Flags without a value.
    if (name == "--dependent" || name == "--independent") {
      o.dependent = name == "--dependent";
      continue;
    }
    if (name == "--sko") {
      o.sko = true;
      continue;
    }
    if (name == "--voice") {
      o.voice = true;
      continue;
    }
    if (name == "--show") {
      o.show = true;
      continue;
    }
    if (name == "--no-archive") {
      o.noArchive = true;
      continue;
    }
    if (name == "--startup-only") {
      o.startupOnly = true;
      continue;
    }
    // The flags above are matched first, so they never consume a value. Any other word that does
    // not start with "--" is rejected here.
    if (name.rfind("--", 0) != 0) return "Unexpected argument \"" + name + "\".";
    // The next word is taken as the value whatever it looks like, so "--model --show" sets the
    // model to "--show".
    if (i + 1 >= args.size()) return "The option " + name + " needs a value.";
    const std::string& v = args[++i];
    // n and x receive what ReadInteger and ReadNumber read. bad builds the error sentence, quoting
    // both the option and its value.
    long long n = 0;
    double x = 0;
    const auto bad = [&](const char* what) {
      return "The option " + name + " needs " + what + ", not \"" + v + "\".";
    };
    // Accepts 0 to 1 inclusive and writes the target only when the value passes.
    const auto rate = [&](double& into) {
      if (!ReadNumber(v, x) || x < 0 || x > 1) return false;
      into = x;
      return true;
    };
    if (name == "--protocol") {
      // A result of 0 is taken as a name the simulator does not know.
      const int protocol = sim::ProtocolOfName(v);
      if (protocol == 0) return bad("1, 2, mt-sics or sbi");
      o.balance.protocol = protocol;
    } else if (name == "--balance-protocol") {
      if (v == "auto") {
        // 0 leaves the window's own autodetection, as the header describes.
        o.windowProtocol = 0;
      } else {
        o.windowProtocol = sim::ProtocolOfName(v);
        if (o.windowProtocol == 0) return bad("auto, 1, 2, mt-sics or sbi");
      }
    } else if (sim::FamilyOption(name)) {
      family.push_back(name);
      family.push_back(v);
    } else if (name == "--switch-off-after") {
      if (!ReadNumber(v, x) || x < 0) return bad("seconds");
      o.switchOffAfter = x;
    } else if (name == "--model") {
      o.balance.model = v;
    } else if (name == "--serial") {
      if (v.empty()) return bad("a serial number");
      serial = v;
    } else if (name == "--decimals") {
      // Accepts only 0 to 6, for example "3" for three decimals.
      if (!ReadInteger(v, n) || n < 0 || n > 6) return bad("0 to 6");
      o.balance.decimals = static_cast<int>(n);
    } else if (name == "--reference") {
      if (!ReadNumber(v, x) || x <= 0) return bad("a mass in grams");
      o.reference = x;
    } else if (name == "--tests") {
      // Clearing first makes a repeated --tests replace the list instead of appending to it.
      // "--tests 50,20" gives {50, 20}. "--tests 50,,20" fails on the empty item, and "--tests"
      // with an empty text leaves the list empty.
      o.tests.clear();
      for (const std::string& item : SplitList(v)) {
        if (!ReadNumber(item, x) || x <= 0) return bad("masses in grams");
        o.tests.push_back(x);
      }
    } else if (name == "--noise") {
      if (!ReadNumber(v, x) || x < 0) return bad("display steps");
      o.balance.noiseSteps = x;
    } else if (name == "--settle") {
      if (!ReadNumber(v, x) || x < 0) return bad("seconds");
      o.balance.settleSeconds = x;
    } else if (name == "--seed") {
      if (!ReadInteger(v, n) || n < 0) return bad("a number");
      // n is already checked to be non-negative, so the cast to an unsigned 64-bit seed keeps its
      // value.
      o.balance.seed = static_cast<std::uint64_t>(n);
    } else if (name == "--corrupt-rate") {
      if (!rate(o.balance.corruptRate)) return bad("a rate from 0 to 1");
    } else if (name == "--garbage-rate") {
      if (!rate(o.balance.garbageRate)) return bad("a rate from 0 to 1");
    } else if (name == "--drop-rate") {
      if (!rate(o.balance.dropRate)) return bad("a rate from 0 to 1");
    } else if (name == "--disconnect-after") {
      if (!ReadNumber(v, x) || x < 0) return bad("seconds");
      o.disconnectAfter = x;
    } else if (name == "--balance-commands") {
      if (v.empty()) return bad("a file");
      o.balanceCommands = v;
    } else if (name == "--port") {
      // The number n of COM<n>, limited to 1 to 255.
      if (!ReadInteger(v, n) || n < 1 || n > 255) return bad("1 to 255");
      o.port = static_cast<int>(n);
    } else if (name == "--weights") {
      if (!ReadInteger(v, n) || n < 1 || n > 100) return bad("1 to 100");
      o.weights = static_cast<int>(n);
    } else if (name == "--method") {
      if (v != "ABA" && v != "ABBA") return bad("ABA or ABBA");
      o.abba = v == "ABBA";
    } else if (name == "--group" || name == "--individual") {
      // One count serves both options. It goes to perCycle for --group and to cycles for
      // --individual, while the other keeps its earlier value. "--group 3" gives group true and
      // perCycle 3, with cycles still 1.
      if (!ReadInteger(v, n) || n < 1 || n > 100) return bad("a count from 1");
      o.group = name == "--group";
      (o.group ? o.perCycle : o.cycles) = static_cast<int>(n);
    } else if (name == "--readout") {
      // The text is compared exactly, so "05" or "3.0" is rejected. atoi only ever sees one of
      // these six strings.
      if (v != "3" && v != "4" && v != "5" && v != "10" && v != "15" && v != "20")
        return bad("3, 4, 5, 10, 15 or 20");
      o.readout = std::atoi(v.c_str());
    } else if (name == "--nominal") {
      o.nominal = v;
    } else if (name == "--real") {
      o.real = v;
    } else if (name == "--class") {
      o.accuracyClass = v;
    } else if (name == "--reference-number") {
      o.referenceNumber = v;
    } else if (name == "--certificate") {
      o.certificate = v;
    } else if (name == "--customer") {
      o.customer = v;
    } else if (name == "--company") {
      o.company = v;
    } else if (name == "--tester") {
      o.tester = v;
    } else if (name == "--protocol-number") {
      o.protocolNumber = v;
    } else if (name == "--temperature") {
      o.temperature = v;
    } else if (name == "--humidity") {
      o.humidity = v;
    } else if (name == "--pressure") {
      o.pressure = v;
    } else if (name == "--pressure-unit") {
      if (v != "mmhg" && v != "hpa") return bad("mmhg or hpa");
      o.hpa = v == "hpa";
    } else if (name == "--numbers") {
      // The items are not checked. The optional is engaged even when the text is empty and the
      // list is therefore empty.
      o.numbers = SplitList(v);
    } else if (name == "--results") {
      o.results = v;
    } else if (name == "--protocol-out") {
      o.protocolOut = v;
    } else if (name == "--timing") {
      o.timing = v;
    } else if (name == "--trace") {
      o.trace = v;
    } else if (name == "--archive") {
      o.archive = v;
    } else if (name == "--row-log") {
      o.rowLog = v;
    } else if (name == "--restored-out") {
      o.restoredOut = v;
    } else if (name == "--evaluation") {
      o.evaluation = v;
    } else if (name == "--evaluation-out") {
      o.evaluationOut = v;
    } else if (name == "--evaluation-png") {
      o.evaluationPng = v;
    } else if (name == "--register") {
      o.registerData = v;
    } else if (name == "--calibration") {
      o.calibration = v;
    } else if (name == "--calibration-out") {
      o.calibrationOut = v;
    } else if (name == "--linger") {
      if (!ReadNumber(v, x) || x < 0) return bad("seconds");
      o.linger = x;
    } else if (name == "--time-limit") {
      if (!ReadNumber(v, x) || x <= 0) return bad("seconds");
      o.timeLimit = x;
    } else if (name == "--server") {
      if (v.empty()) return bad("connection string");
      o.server = v;
    } else if (name == "--server-wait") {
      if (!ReadNumber(v, x) || x < 0) return bad("seconds");
      o.serverWait = x;
    } else {
      return "Unknown option " + name + ".";
    }
  }
  // Only an explicit --archive counts, and --no-archive cancels it. The default temporary archive
  // does not satisfy --register.
  if (!o.registerData.empty() && (o.archive.empty() || o.noArchive))
    return "--register needs --archive: the register data are kept with the run.";
  // Unlike --register, any archive will do here, including the default one, as long as
  // --no-archive is not given.
  if (!o.calibration.empty() && (o.evaluation.empty() || o.noArchive))
    return "--calibration needs --evaluation and an archive: the certificate prints the run's "
           "evaluation and is kept with the run.";
  if (!o.calibrationOut.empty() && o.calibration.empty())
    return "--calibration-out goes with --calibration.";
  // disconnectAfter and switchOffAfter are optionals and test true whenever they were given, so
  // "--disconnect-after 0" also conflicts with --balance-commands.
  if (!o.balanceCommands.empty() && (o.disconnectAfter || o.switchOffAfter || !o.timing.empty()))
    return "--disconnect-after, --switch-off-after and --timing need the demo's own simulator, "
           "not --balance-commands.";
  // A text family's balance may have letters in its serial number.
  if (!serial.empty()) {
    long long n = 0;
    // This uses the protocol as it stands after the whole line. With a text family, "--serial A12"
    // is stored as text. With another protocol it must read as a non-negative integer, so "A12" is
    // rejected.
    if (sim::TextFamily(o.balance.protocol)) {
      o.balance.serialText = serial;
    } else if (!ReadInteger(serial, n) || n < 0) {
      return "The option --serial needs a serial number, not \"" + serial + "\".";
    } else {
      o.balance.serial = n;
    }
  }
  // The simulator's parser sees the final --protocol and --port placed in front of the collected
  // family options. It starts from o.balance, which already holds the serial, so its result
  // replaces o.balance wholesale. Its error sentence is returned unchanged.
  if (!family.empty()) {
    // Read as librato-balance-sim reads them, over what is set so far.
    sim::SimOptions simulator;
    simulator.config = o.balance;
    std::vector<std::string> simArgs = {"--protocol", sim::ProtocolName(o.balance.protocol),
                                        "--port", std::to_string(o.port)};
    simArgs.insert(simArgs.end(), family.begin(), family.end());
    if (std::string why = sim::ParseOptions(simArgs, simulator); !why.empty()) return why;
    o.balance = simulator.config;
  }
  return "";
}

// w counts from 1. With tests {50, 20}, w = 2 gives 20, while w = 0 or w = 3 falls back to
// nominal, as does any w when --tests was not given.
double TrueTestMass(const DemoOptions& o, double nominal, int w) {
  if (w >= 1 && static_cast<std::size_t>(w) <= o.tests.size()) return o.tests[w - 1];
  return nominal;
}

}  // namespace librato::demo
