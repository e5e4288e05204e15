/*
 * Base driver: Connect reopens the serial port with a new line set-up, and the default Poll and
 * Resume do nothing, so a driver that does not override Poll never delivers a reading.
 */
#include "link/balance.h"

namespace librato {

CBalance::CBalance(std::int32_t port, const SerialDeviceFactory& devices, Clock& clock)
    : SerkoComA(devices, clock), driverPortNumber(port) {}

bool CBalance::Connect(std::int32_t port, std::uint32_t baud, Parity lineParity) {
  if (portIsOpen()) ClosePort();
  portNumber = port;
  baudRate = baud;
  parity = lineParity;
  return OpenPort();
}

// Unlike the three-argument form, this one also replaces data bits, stop bits and handshake.
bool CBalance::Connect(std::int32_t port, const LineSettings& line) {
  if (portIsOpen()) ClosePort();
  portNumber = port;
  baudRate = line.baud;
  parity = line.parity;
  dataBits = line.dataBits;
  stopBits = line.stopBits;
  handshake = line.handshake;
  return OpenPort();
}

void CBalance::Poll(double&, UnitText&, std::uint8_t&, ModelText&, std::int32_t&) {}

void CBalance::Resume() {}

}  // namespace librato
