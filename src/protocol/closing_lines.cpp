/*
 * Builds the closing lines of a protocol in Russian: why a run is unfinished, the simulation
 * notice, the register certificate numbers and the archive reference. It also parses an archive
 * reference line back into its anchor.
 */
#include "protocol/closing_lines.h"

#include <regex>

namespace librato {

namespace {

constexpr const char* kArchivePrefix = "Архив поверок: поверка № ";
constexpr const char* kLabPrefix = "Архив лаборатории: поверка ";

}  // namespace

// Finished gives an empty line; e.g. Stopped with 7 readings of 12 planned ends in "Снято
// показаний: 7 из 12 запланированных."
std::string UnfinishedLine(RunEnd end, int readings, int planned) {
  std::string how;
  switch (end) {
    case RunEnd::Finished:
      return {};
    case RunEnd::Stopped:
      how = "остановлена оператором";
      break;
    case RunEnd::TimedOut:
      how = "остановлена: время ожидания действий оператора истекло";
      break;
    case RunEnd::LinkLost:
      how = "остановлена: нет связи с весами";
      break;
    case RunEnd::Interrupted:
      how = "прервана: программа закрылась во время поверки";
      break;
    case RunEnd::Open:
      how = "окончание поверки не записано";
      break;
  }
  return "Поверка не завершена (" + how + "). Снято показаний: " + std::to_string(readings) +
         " из " + std::to_string(planned) + " запланированных.";
}

std::string SimulatedLine() {
  return "Показания получены от имитатора весов (учебная поверка): протокол не является "
         "результатом поверки.";
}

std::string RegisterCertificatesLine(const std::vector<RegisterCertificate>& certs) {
  std::string line;
  for (const RegisterCertificate& c : certs) {
    // Weights without a certificate number are skipped; if none has one, the line is empty.
    if (c.certNum.empty()) continue;
    line += (line.empty() ? "" : "; ") + c.weight + " — " + c.certNum;
  }
  if (line.empty()) return {};
  return "Сведения о поверке в Федеральном информационном фонде: " + line + ".";
}

std::string ArchiveLine(const ArchiveAnchor& a) {
  const std::string tail = ", запись " + std::to_string(a.entry) + ", хеш " + a.hashPrefix + ".";
  // A non-empty uuid chooses the laboratory form with the server's run number; otherwise the plain
  // form is used.
  if (!a.uuid.empty())
    return kLabPrefix + a.uuid + " (№ " + std::to_string(a.run) + " на сервере)" + tail;
  return kArchivePrefix + std::to_string(a.run) + tail;
}

std::optional<ArchiveAnchor> ArchiveAnchorOfLine(const std::string& line) {
  // The inverse of ArchiveLine. Surrounding whitespace is allowed, counts are limited to 18 digits
  // so stoll cannot overflow, and the hash must be exactly 16 lowercase hex digits.
  static const std::string kTail = ", запись ([0-9]{1,18}), хеш ([0-9a-f]{16})\\.\\s*$";
  static const std::regex kLine(std::string("^\\s*") + kArchivePrefix + "([0-9]{1,18})" + kTail);
  static const std::regex kLabLine(std::string("^\\s*") + kLabPrefix +
                                   "([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}) "
                                   "\\(№ ([0-9]{1,18}) на сервере\\)" +
                                   kTail);
  std::smatch m;
  ArchiveAnchor a;
  // The laboratory form is tried first; a line matching neither form gives nullopt.
  if (std::regex_match(line, m, kLabLine)) {
    a.uuid = m[1].str();
    a.run = std::stoll(m[2].str());
    a.entry = std::stoll(m[3].str());
    a.hashPrefix = m[4].str();
    return a;
  }
  if (!std::regex_match(line, m, kLine)) return std::nullopt;
  a.run = std::stoll(m[1].str());
  a.entry = std::stoll(m[2].str());
  a.hashPrefix = m[3].str();
  return a;
}

}  // namespace librato
