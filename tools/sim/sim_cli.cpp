/*
 * Turns the simulator's command-line arguments into a SimOptions and runs the one-line commands
 * read from standard input against a BalanceSimulator. ParseOptions works in two passes. The loop
 * checks each value on its own and keeps the option names given. After the loop it checks what
 * depends on the protocol: whether each family option suits it, what --mode means and whether
 * --serial must be digits. It ends with CheckConfig. Every failure returns a sentence at once, so
 * the first bad argument stops the parse. RunCommand answers each line with "ok" or "error: ...",
 * and the balance's own methods say whether its protocol supports lift, adjust and error.
 */
#include "sim_cli.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <sstream>

#include "pty_balance.h"

namespace librato::sim {

const char* const kUsage =
    "usage: librato-balance-sim --protocol 1|2|mt-sics|sbi --port <n> [--model <designation>]\n"
    "         [--serial <number>] [--decimals <d>] [--noise <display steps>]\n"
    "         [--settle <seconds>] [--seed <n>] [--corrupt-rate <0..1>]\n"
    "         [--garbage-rate <0..1>] [--drop-rate <0..1>] [--drift <steps a minute>]\n"
    "         [--capacity <max>]\n"
    "mt-sics and sbi: [--unit g|kg|mg] [--baud <rate>] [--framing 8n1|7o1|...]\n"
    "         [--host-framing 8n1] [--pace on|off] [--reply-delay <ms>]\n"
    "         [--interval <ms>] [--handshake none|xon-xoff] [--adjust-time <seconds>]\n"
    "mt-sics: [--mode command|sir] [--line-end crlf|cr|lf] [--value-width <n>]\n"
    "         [--serial-quotes yes|no] [--unsettled dynamic|busy] [--si-id S|SI]\n"
    "         [--stable-timeout <seconds>]\n"
    "sbi:     [--mode request|autoprint] [--line-length 16|22] [--print any|stable]\n"
    "         [--codes letters|words] [--decimal point|comma] [--identity labelled|bare]\n"
    "Commands on standard input, one per line: put <grams>, remove, zero,\n"
    "silence <seconds>, unsettle <seconds>, disconnect, quit; mt-sics and sbi also\n"
    "lift, adjust <seconds>, error <code>|off.\n";

// strtod leaves errno alone on success, so it is cleared first; an overflow such as "1e999" sets
// ERANGE and fails. The empty check matters because strtod on "" stops at the terminator and would
// pass as 0. Trailing text ("5g", "5 ") fails on *end; "inf" and "nan" parse but fail isfinite.
bool ReadNumber(const std::string& text, double& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return errno == 0 && end && *end == '\0' && std::isfinite(value);
}

// Base 10 only: "12.5" stops at the point and fails, and a value beyond long long sets ERANGE. A
// sign is accepted, so callers check the range themselves.
bool ReadInteger(const std::string& text, long long& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && end && *end == '\0';
}

namespace {

// The options only the text families take, and those of one family.
const char* const kTextOptions[] = {"--unit", "--baud",        "--framing",  "--host-framing",
                                    "--pace", "--reply-delay", "--interval", "--handshake",
                                    "--mode", "--adjust-time"};
// Accepted only with --protocol mt-sics; rejected after the loop otherwise.
const char* const kMtOptions[] = {"--line-end",  "--value-width", "--serial-quotes",
                                  "--unsettled", "--si-id",       "--stable-timeout"};
// Accepted only with --protocol sbi.
const char* const kSbiOptions[] = {"--line-length", "--print", "--codes", "--decimal",
                                   "--identity"};

// The array is taken by reference so N is deduced and the loop needs no separate count.
template <std::size_t N>
bool Among(const std::string& name, const char* const (&names)[N]) {
  for (const char* n : names) {
    if (name == n) return true;
  }
  return false;
}

// A choice of words: the index of `v` in `words`, or -1.
int Choice(const std::string& v, std::initializer_list<const char*> words) {
  // Callers rely on the order of the words, turning an index into a flag: for {"on", "off"}, pace
  // becomes c == 0.
  int i = 0;
  for (const char* w : words) {
    if (v == w) return i;
    ++i;
  }
  return -1;
}

}  // namespace

// A name in any of the three lists counts, so both "--unit" and "--line-length" are true, while
// "--port" or "--seed" are false.
bool FamilyOption(const std::string& name) {
  return Among(name, kTextOptions) || Among(name, kMtOptions) || Among(name, kSbiOptions);
}

std::string ParseOptions(const std::vector<std::string>& args, SimOptions& o) {
  // `given` keeps every accepted name, repeats included, for the protocol checks after the loop; a
  // repeated option simply overwrites the earlier value. `serial` and `mode` stay as text because
  // their meaning depends on a protocol that may come later on the line.
  bool haveProtocol = false;
  std::vector<std::string> given;
  std::string serial, mode;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    // Checked before the value is taken, so --help needs none; it returns success at once and
    // skips the protocol and port checks, and arguments after it are never looked at.
    if (name == "--help" || name == "-h") {
      o.help = true;
      return "";
    }
    // The next argument is always taken as the value, even if it starts with "--": "--model
    // --port" sets the model to "--port".
    if (name.rfind("--", 0) != 0) return "Unexpected argument \"" + name + "\".";
    if (i + 1 >= args.size()) return "The option " + name + " needs a value.";
    const std::string& v = args[++i];
    long long n = 0;
    double x = 0;
    const auto bad = [&](const char* what) {
      return "The option " + name + " needs " + what + ", not \"" + v + "\".";
    };
    given.push_back(name);
    if (name == "--protocol") {
      // ProtocolOfName's 0 is taken as an unknown name.
      const int protocol = ProtocolOfName(v);
      if (protocol == 0) return bad("1, 2, mt-sics or sbi");
      o.config.protocol = protocol;
      haveProtocol = true;
    } else if (name == "--port") {
      // Port 0 cannot be given, so a port still at 0 after the loop means none was given.
      if (!ReadInteger(v, n) || n < 1 || n > 255) return bad("a port number from 1 to 255");
      o.port = static_cast<int>(n);
    } else if (name == "--model") {
      if (v.empty()) return bad("a designation");
      o.config.model = v;
    } else if (name == "--serial") {
      if (v.empty()) return bad("a serial number");
      serial = v;
    } else if (name == "--decimals") {
      if (!ReadInteger(v, n) || n < 0 || n > 6) return bad("a number of decimals from 0 to 6");
      o.config.decimals = static_cast<int>(n);
    } else if (name == "--noise") {
      if (!ReadNumber(v, x) || x < 0) return bad("a number of display steps (0 or more)");
      o.config.noiseSteps = x;
    } else if (name == "--settle") {
      if (!ReadNumber(v, x) || x < 0) return bad("a number of seconds (0 or more)");
      o.config.settleSeconds = x;
    } else if (name == "--seed") {
      // Limited by ReadInteger to the long long range, not the whole range of the 64-bit seed.
      if (!ReadInteger(v, n) || n < 0) return bad("a whole number (0 or more)");
      o.config.seed = static_cast<std::uint64_t>(n);
    } else if (name == "--corrupt-rate" || name == "--garbage-rate" || name == "--drop-rate") {
      // The conditional picks which field receives the fraction.
      if (!ReadNumber(v, x) || x < 0 || x > 1) return bad("a fraction from 0 to 1");
      (name == "--corrupt-rate"   ? o.config.corruptRate
       : name == "--garbage-rate" ? o.config.garbageRate
                                  : o.config.dropRate) = x;
    } else if (name == "--drift") {
      // No bound: a drift may be zero or negative.
      if (!ReadNumber(v, x)) return bad("a number of display steps a minute");
      o.config.driftSteps = x;
    } else if (name == "--capacity") {
      if (!ReadNumber(v, x) || x <= 0) return bad("the maximum load in the display unit");
      o.config.capacity = x;
    } else if (name == "--unit") {
      if (Choice(v, {"g", "kg", "mg"}) < 0) return bad("g, kg or mg");
      o.config.unit = v;
    } else if (name == "--baud") {
      if (!ReadInteger(v, n) || n <= 0 || n > 1000000) return bad("a baud rate such as 9600");
      o.config.baud = static_cast<std::uint32_t>(n);
    } else if (name == "--framing" || name == "--host-framing") {
      Framing f;
      // --host-framing is what the host's port uses; the simulated serial device compares the
      // host's parity against it.
      if (!ParseFraming(v, f)) return bad("data bits, parity and stop bits such as 8n1 or 7o1");
      (name == "--framing" ? o.config.framing : o.config.hostFraming) = f;
    } else if (name == "--pace") {
      const int c = Choice(v, {"on", "off"});
      if (c < 0) return bad("on or off");
      o.config.pace = c == 0;
    } else if (name == "--reply-delay" || name == "--interval") {
      if (!ReadNumber(v, x) || x < 0) return bad("a number of milliseconds (0 or more)");
      (name == "--reply-delay" ? o.config.replyDelayMs : o.config.intervalMs) = x;
    } else if (name == "--handshake") {
      const int c = Choice(v, {"none", "xon-xoff"});
      if (c < 0) return bad("none or xon-xoff");
      o.config.xonXoff = c == 1;
    } else if (name == "--mode") {
      // Its words differ by protocol, so it is judged after the loop.
      mode = v;
    } else if (name == "--adjust-time" || name == "--stable-timeout") {
      if (!ReadNumber(v, x) || x < 0) return bad("a number of seconds (0 or more)");
      (name == "--adjust-time" ? o.config.adjustSeconds : o.config.stableTimeout) = x;
    } else if (name == "--line-end") {
      const int c = Choice(v, {"crlf", "cr", "lf"});
      if (c < 0) return bad("crlf, cr or lf");
      o.config.lineEnd = c == 0 ? "\r\n" : c == 1 ? "\r" : "\n";
    } else if (name == "--value-width") {
      if (!ReadInteger(v, n) || n < 0 || n > 20) return bad("a width from 0 to 20");
      o.config.valueWidth = static_cast<int>(n);
    } else if (name == "--serial-quotes") {
      const int c = Choice(v, {"yes", "no"});
      if (c < 0) return bad("yes or no");
      o.config.quotedSerial = c == 0;
    } else if (name == "--unsettled") {
      const int c = Choice(v, {"dynamic", "busy"});
      if (c < 0) return bad("dynamic or busy");
      o.config.busyWhileUnsettled = c == 1;
    } else if (name == "--si-id") {
      if (Choice(v, {"S", "SI"}) < 0) return bad("S or SI");
      o.config.siId = v;
    } else if (name == "--line-length") {
      // Compared as exact text, so "016" is rejected.
      if (v != "16" && v != "22") return bad("16 or 22");
      o.config.lineLength = v == "16" ? 16 : 22;
    } else if (name == "--print") {
      const int c = Choice(v, {"any", "stable"});
      if (c < 0) return bad("any or stable");
      o.config.printStable = c == 1;
    } else if (name == "--codes") {
      const int c = Choice(v, {"letters", "words"});
      if (c < 0) return bad("letters or words");
      o.config.wordCodes = c == 1;
    } else if (name == "--decimal") {
      const int c = Choice(v, {"point", "comma"});
      if (c < 0) return bad("point or comma");
      o.config.decimalComma = c == 1;
    } else if (name == "--identity") {
      const int c = Choice(v, {"labelled", "bare"});
      if (c < 0) return bad("labelled or bare");
      o.config.labelledIdentity = c == 0;
    } else {
      return "Unknown option " + name + ".";
    }
  }
  // Both are required whatever the order of the arguments.
  if (!haveProtocol) {
    return "Say which protocol the balance speaks: --protocol 1, 2, mt-sics or sbi.";
  }
  if (o.port == 0) return "Say which port to offer the balance on: --port <n> (COM<n>).";
  const int protocol = o.config.protocol;
  // "--mode" is in kTextOptions, so with protocol 1 or 2 it fails here before its words are looked
  // at.
  for (const std::string& name : given) {
    if (Among(name, kTextOptions) && !TextFamily(protocol)) {
      return "The option " + name + " is for --protocol mt-sics or sbi.";
    }
    if (Among(name, kMtOptions) && protocol != kMtSics) {
      return "The option " + name + " is for --protocol mt-sics.";
    }
    if (Among(name, kSbiOptions) && protocol != kSbi) {
      return "The option " + name + " is for --protocol sbi.";
    }
  }
  if (!mode.empty()) {
    // Index 1 ("sir" or "autoprint") means the balance sends by itself.
    const int c = protocol == kMtSics ? Choice(mode, {"command", "sir"})
                                      : Choice(mode, {"request", "autoprint"});
    if (c < 0) {
      return "The option --mode needs " +
             std::string(protocol == kMtSics ? "command or sir" : "request or autoprint") +
             ", not \"" + mode + "\".";
    }
    o.config.streaming = c == 1;
  }
  // Text families keep any non-empty serial as text; protocols 1 and 2 need digits, so "--serial
  // A12" passes for sbi but fails for protocol 2.
  if (!serial.empty()) {
    if (TextFamily(protocol)) {
      o.config.serialText = serial;
    } else {
      long long n = 0;
      if (!ReadInteger(serial, n) || n < 0) {
        return "The option --serial needs a serial number (digits), not \"" + serial + "\".";
      }
      o.config.serial = n;
    }
  }
  // CheckConfig has the last word; its "" is success.
  return CheckConfig(o.config);
}

std::string RunCommand(const std::string& line, BalanceSimulator& balance, PtyBalance* pty,
                       DateTime now, bool& quit) {
  // At most three words are read; a third word is an error. An empty line leaves `command` empty
  // and falls through every branch to the "empty line" answer.
  std::istringstream in(line);
  std::string command, argument, extra;
  in >> command >> argument >> extra;
  if (!extra.empty()) return "error: too many words; one command per line";
  double x = 0;
  if (command == "put") {
    // "put" with no number fails here, since ReadNumber rejects the empty argument.
    if (!ReadNumber(argument, x)) return "error: put needs a mass in grams, e.g. put 100.0002";
    if (x < 0) return "error: a load cannot be negative";
    balance.put(x, now);
    return "ok";
  }
  // All three share the seconds check; only adjust can be refused, when the balance's adjust
  // returns false.
  if (command == "silence" || command == "unsettle" || command == "adjust") {
    if (!ReadNumber(argument, x) || x < 0) {
      return "error: " + command + " needs a number of seconds, e.g. " + command + " 1";
    }
    if (command == "silence") {
      balance.silence(x, now);
    } else if (command == "unsettle") {
      balance.unsettle(x, now);
    } else if (!balance.adjust(x, now)) {
      return "error: a balance of protocol 1 or 2 does not report an adjustment";
    }
    return "ok";
  }
  if (command == "error") {
    const bool mt = balance.config().protocol == kMtSics;
    const bool off = argument == "off";
    // Counts the leading digits. "12" passes; on mt-sics "123A" passes (3 digits, then one
    // letter); "1234" and "A1" fail; on sbi "12A" fails because the letter is allowed only for
    // mt-sics.
    std::size_t digits = 0;
    while (digits < argument.size() && argument[digits] >= '0' && argument[digits] <= '9') ++digits;
    const bool letter = mt && digits + 1 == argument.size() &&
                        std::isalpha(static_cast<unsigned char>(argument.back()));
    if (!off && (digits < 1 || digits > 3 || (digits != argument.size() && !letter))) {
      return std::string("error: error needs a code of 1 to 3 digits") +
             (mt ? " (and a letter for its source)" : "") + ", or off";
    }
    // "off" is passed as an empty code, which clears the error.
    if (!balance.showError(off ? "" : argument)) {
      return "error: a balance of protocol 1 or 2 does not report errors";
    }
    return "ok";
  }
  // Every command below takes no argument, so "remove 5" or "quit now" is refused here.
  if (!argument.empty()) return "error: " + command + " takes no argument";
  if (command == "remove") {
    balance.remove(now);
    return "ok";
  }
  if (command == "zero") {
    balance.zero(now);
    return "ok";
  }
  if (command == "lift") {
    if (!balance.lift(now)) return "error: a balance of protocol 1 or 2 does not report underload";
    return "ok";
  }
  if (command == "disconnect") {
    // Checked first, so a second disconnect is reported instead of being repeated.
    if (!balance.connected()) return "error: already disconnected";
    if (pty) {
      pty->disconnect();
    } else {
      balance.disconnect();
    }
    return "ok";
  }
  if (command == "quit") {
    // Only sets the flag; stopping is the caller's business.
    quit = true;
    return "ok";
  }
  const std::string commands =
      "commands are put, remove, zero, silence, unsettle, lift, adjust, error, disconnect, quit";
  if (command.empty()) return "error: empty line; " + commands;
  return "error: unknown command \"" + command + "\"; " + commands;
}

}  // namespace librato::sim
