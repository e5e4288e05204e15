/*
 * Turns archive values into the Russian phrases the archive window shows: how a run ended, its
 * scheme and method, its list date, the reference weight, what is wrong with the archive and why a
 * stored protocol uses another template. Each function builds its text from its arguments alone,
 * with no state shared between them.
 */
#include "app/archive_texts.h"

namespace librato::app {

using archive::Outcome;
using Code = archive::Status::Code;

std::string OutcomeText(Outcome outcome) {
  switch (outcome) {
    case Outcome::Open:
      return "не завершена";
    case Outcome::Finished:
      return "завершена";
    case Outcome::Stopped:
      return "прервана";
    case Outcome::TimedOut:
      return "время ожидания истекло";
    case Outcome::LinkLost:
      return "нет связи с весами";
    case Outcome::Interrupted:
      return "прервана сбоем";
  }
  // Every enumerator has its case; this return covers a value outside them.
  return "не завершена";
}

std::string SchemeListText(const archive::RunSummary& run) {
  // The group scheme names its weights per cycle ("A3BA"); the individual
  // ones are the method's own name.
  const bool group = run.scheme != "ABA" && run.scheme != "ABBA";
  std::string s = run.scheme + (group ? ", групповой" : ", индивидуальный");
  if (run.determineSko) s += ", СКО весов";
  return s;
}

std::string ListDateText(const std::string& iso) {
  // YYYY-MM-DDTHH:MM...
  if (iso.size() < 16 || iso[4] != '-' || iso[7] != '-' || iso[10] != 'T' || iso[13] != ':')
    return iso;
  return iso.substr(8, 2) + "." + iso.substr(5, 2) + "." + iso.substr(0, 4) + " " +
         iso.substr(11, 5);
}

std::string ReferenceText(const std::string& nominal, const std::string& number) {
  // Nominal "100" and number "Э-17" give "100 г, № Э-17"; a number alone gives "№ Э-17"; both
  // empty give "".
  std::string s = nominal.empty() ? std::string() : nominal + " г";
  if (!number.empty()) s += (s.empty() ? "№ " : ", № ") + number;
  return s;
}

std::string ArchiveProblemText(const archive::Status& status) {
  std::string what;
  switch (status.code) {
    case Code::Ok:
      // Ok returns before the detail is appended, so a successful status always gives empty text.
      return {};
    case Code::CannotCreate:
      what = "не создаётся: папка или файл недоступны для записи";
      break;
    case Code::CannotOpen:
      what = "не открывается: файл недоступен";
      break;
    case Code::ReadOnly:
      what = "недоступен для записи";
      break;
    case Code::DiskFull:
      what = "не записывается: диск заполнен";
      break;
    case Code::Damaged:
      what = "не открывается: файл повреждён";
      break;
    case Code::TooNew:
      what = "не открывается: он записан более новой версией программы";
      break;
    case Code::Busy:
      what = "занят другой программой";
      break;
    case Code::NotFound:
      what = "не содержит этой поверки";
      break;
    case Code::Conflict:
      what = "уже содержит эту запись поверки от другой программы";
      break;
    case Code::Moved:
      what = "перемещён или заменён, пока программа работала с ним";
      break;
    case Code::InUse:
      what = "повреждён и открыт другой программой";
      break;
    case Code::Unreachable:
      what = "недоступен: сервер лаборатории не отвечает";
      break;
    case Code::Failed:
      what = "не читается";
      break;
  }
  if (!status.detail.empty()) what += " (" + status.detail + ")";
  return what;
}

std::string TemplateNoticeText(const archive::StoredTemplate& t) {
  using Kind = archive::StoredTemplate::Kind;
  // Only a missing or changed template produces a notice; every other kind gives "".
  if (t.kind != Kind::Missing && t.kind != Kind::Changed) return {};
  std::string text = "Сохранённый протокол этой поверки был составлен по шаблону «" +
                     t.recordedPath + "» (SHA-256 " + t.recordedSha256 + "). ";
  text += t.kind == Kind::Missing
              ? "Этого файла больше нет."
              : "Этот файл с тех пор изменён (теперь SHA-256 " + t.recordedFileSha256 + ").";
  text += " Протокол составляется по другому шаблону: «" + t.path + "»";
  // When the template now used has no hash, the sentence ends with a bare period.
  text += t.sha256.empty() ? "." : " (SHA-256 " + t.sha256 + ").";
  return text;
}

}  // namespace librato::app
