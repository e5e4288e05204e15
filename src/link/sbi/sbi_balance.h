#pragma once
// Driver of SBI balances: ESC sequences as commands (with or without CR LF
// after them, as the set-up says), 16- or 22-character lines back. ESC x1_
// and ESC x2_ ask model and serial number (a balance that knows neither
// stays silent), ESC P a reading. A balance in autoprint sends its lines
// unasked; they are read as they come, and ESC P is never sent to it (on
// some models it pauses the stream).

#include <cstdint>
#include <string>

#include "link/sbi/sbi_line.h"
#include "link/text_balance.h"

namespace librato {

class SbiBalance : public TextBalance {
 public:
  // `streaming`: the balance was heard printing unasked (autoprint).
  SbiBalance(std::int32_t port, const SerialDeviceFactory& devices, Clock& clock,
             const FamilySetup& setup, bool streaming = false);

  void Poll(double& value, UnitText& unit, std::uint8_t& stable, ModelText& model,
            std::int32_t& serial) override;
  void Resume() override;

  // An identity reply; others wait 150 to 1000 ms for one.
  static constexpr int kIdentityMs = 1000;
  // A reading after ESC P, or the next line of an autoprint stream. A
  // balance set to print only at stability may hold its reply back; such a
  // setting is for the operator's print key, not for a host.
  static constexpr int kReadingMs = 2000;
  // Listening before the first command, for a stream nobody asked for.
  static constexpr int kListenMs = 500;

  // Listens, asks model and serial, and takes one data line (ESC P, or the
  // stream's): true when the balance answered as an SBI balance does.
  bool Identify();
  bool streaming() const { return streaming_; }

 private:
  // Sends ESC and the command, with CR LF when the set-up says so.
  bool Command(const char* command);
  // The next data line (a weighing or a state) within `ms`; identity and
  // other lines pass. False when none came.
  bool ReadData(sbi::Line& out, int ms);
  // The first line within `ms` that is no data line; data lines of a
  // stream pass (and mark it streaming).
  bool ReadIdentity(std::string& out, int ms);

  bool streaming_;
  std::string lastUnit_ = "g";  // of the latest stable line
  bool askedAhead_ = false;     // an ESC P is out, its line not yet read
  DateTime askedAt_ = 0;
};

}  // namespace librato
