#include "protocol/closing_lines.h"

#include <regex>

namespace librato {

namespace {

constexpr const char* kArchivePrefix = "Архив поверок: поверка № ";

}  // namespace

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

std::string ArchiveLine(const ArchiveAnchor& a) {
  return kArchivePrefix + std::to_string(a.run) + ", запись " + std::to_string(a.entry) + ", хеш " +
         a.hashPrefix + ".";
}

std::optional<ArchiveAnchor> ArchiveAnchorOfLine(const std::string& line) {
  static const std::regex kLine(std::string("^\\s*") + kArchivePrefix +
                                "([0-9]{1,18}), запись ([0-9]{1,18}), хеш ([0-9a-f]{16})\\.\\s*$");
  std::smatch m;
  if (!std::regex_match(line, m, kLine)) return std::nullopt;
  ArchiveAnchor a;
  a.run = std::stoll(m[1].str());
  a.entry = std::stoll(m[2].str());
  a.hashPrefix = m[3].str();
  return a;
}

}  // namespace librato
