#pragma once
// What the text families' drivers (MT-SICS, SBI) share: their line set-up,
// commands sent as text, replies read line by line against a deadline of
// their own, the flow-control bytes of software handshake dropped before
// any line is cut. On its own it serves detection as an ear: it opens the
// port with a set-up and listens for lines nobody asked for.

#include <cstdint>
#include <string>
#include <string_view>

#include "link/balance.h"
#include "link/text_line.h"

namespace librato {

class TextBalance : public CBalance {
 public:
  TextBalance(std::int32_t port, const SerialDeviceFactory& devices, Clock& clock,
              const FamilySetup& setup);

  const FamilySetup& setup() const { return setup_; }

  // Opens the driver's port with the set-up.
  bool ConnectSetup();

  enum class LineRead { Line, Timeout, Lost };
  // The next complete line within `ms` (without its end). A line during
  // which the line reported an error is dropped, as is an overlong one.
  // Lost: the port is not open or the thread is stopping.
  LineRead ReadLine(std::string& line, int ms);
  // Sends the bytes; true when all went out.
  bool Send(std::string_view bytes);
  // Forgets a partial line (before a command whose reply is awaited).
  void ForgetPartialLine() { assembler_.clear(); }

 protected:
  // What a line of the balance said, as a poll hands it on.
  struct TextReading {
    ReadingCondition condition = ReadingCondition::None;
    std::int32_t code = -1;
    bool weighing = false;  // it carried a value in grams
    bool stable = false;
    double grams = 0;
    std::int32_t decimals = 0;
  };
  // Ends a poll with the line read (ReadingComplete). A state carries no
  // value: the latest weighing stands beside it, never stable.
  void CompleteReading(const TextReading& r, double& value, UnitText& unit, std::uint8_t& stable,
                       ModelText& model, std::int32_t& serial);

  FamilySetup setup_;

 private:
  double lastValue_ = 0;  // grams of the latest weighing
  text_line::LineAssembler assembler_;
  bool lineError_ = false;
};

}  // namespace librato
