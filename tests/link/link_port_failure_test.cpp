// Why a port would not open: the errno of the open classified, the advice
// for a device the user may not open (the serial group only for a device
// of that group), and the reason in English and Russian, sentence for
// sentence the same facts.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "link/port_failure.h"

namespace librato {
namespace {

namespace fs = std::filesystem;

TEST(PortFailureTest, OpenErrorsAreClassified) {
  const std::pair<int, PortFault> cases[] = {
      {EACCES, PortFault::NoPermission}, {EPERM, PortFault::NoPermission},
      {EBUSY, PortFault::Busy},          {EWOULDBLOCK, PortFault::Busy},
      {ENOENT, PortFault::NoDevice},     {ENXIO, PortFault::NoDevice},
      {ENODEV, PortFault::NoDevice},     {EIO, PortFault::NoDevice},
      {ENOTTY, PortFault::NotSerial},    {EMFILE, PortFault::Other},
  };
  for (const auto& [error, fault] : cases) {
    const PortFailure f =
        FailureOfOpen(error, "/dev/ttyUSB0", "/home/u/.config/Norvane/ports/COM3");
    EXPECT_EQ(f.fault, fault) << error;
    EXPECT_EQ(f.error, error);
    EXPECT_EQ(f.device, "/dev/ttyUSB0");
    EXPECT_EQ(f.link, "/home/u/.config/Norvane/ports/COM3");
  }
}

// Every reason, both languages: what each must say, and what it must not.
TEST(PortFailureTest, EachReasonIsSaidInBothLanguages) {
  struct Case {
    const char* name;
    PortFailure f;
    std::vector<std::string> english, russian, neither;
  };
  const auto make = [](PortFault fault, auto fill) {
    PortFailure f;
    f.fault = fault;
    f.device = "/dev/ttyUSB0";
    fill(f);
    return f;
  };
  const std::vector<Case> cases = {
      {"join the serial group",
       make(PortFault::NoPermission,
            [](PortFailure& f) {
              f.advice = AccessAdvice::JoinGroup;
              f.group = "dialout";
              f.user = "ivanova";
            }),
       {"COM3 (/dev/ttyUSB0)", "permission denied", "Join the group dialout",
        "sudo adduser ivanova dialout", "log out and in again"},
       {"Порт COM3 (/dev/ttyUSB0)", "нет прав доступа", "в группу dialout",
        "sudo adduser ivanova dialout", "войдите в систему заново"},
       {}},
      {"in the group, session older",
       make(PortFault::NoPermission,
            [](PortFailure& f) {
              f.advice = AccessAdvice::LogInAgain;
              f.group = "dialout";
              f.user = "ivanova";
            }),
       {"permission denied", "in the group dialout", "log out and in again"},
       {"нет прав доступа", "в группе dialout", "выйдите из системы"},
       {"adduser"}},
      {"a system device: no group named",
       make(PortFault::NoPermission,
            [](PortFailure& f) {
              f.advice = AccessAdvice::SystemOwned;
              f.device = "/dev/hvc0";  // a name with no group in it
            }),
       {"permission denied", "belongs to the system"},
       {"нет прав доступа", "принадлежит системе"},
       {"group", "групп", "adduser", "tty", "root", "dialout"}},
      {"busy, holder known",
       make(PortFault::Busy,
            [](PortFailure& f) {
              f.holderPid = 4321;
              f.holderName = "minicom";
            }),
       {"COM3 (/dev/ttyUSB0) is busy", "in use by PID 4321 minicom"},
       {"Порт COM3 (/dev/ttyUSB0) занят", "minicom (PID 4321)"},
       {}},
      {"busy, the console",
       make(PortFault::Busy, [](PortFailure& f) { f.holderName = "console"; }),
       {"is busy", "system console"},
       {"занят", "системная консоль"},
       {"PID"}},
      {"busy, holder unknown",
       make(PortFault::Busy, [](PortFailure&) {}),
       {"is busy", "another program"},
       {"занят", "другая программа"},
       {"PID"}},
      {"no such device through a link",
       make(PortFault::NoDevice,
            [](PortFailure& f) {
              f.link = "/home/u/.config/Norvane/ports/COM3";
              f.device = "/dev/serial/by-id/usb-X";
            }),
       {"COM3 is not available", "/home/u/.config/Norvane/ports/COM3", "/dev/serial/by-id/usb-X",
        "does not exist"},
       {"Порт COM3 недоступен", "/home/u/.config/Norvane/ports/COM3", "/dev/serial/by-id/usb-X",
        "которого нет"},
       {}},
      {"no such device",
       make(PortFault::NoDevice, [](PortFailure& f) { f.device = "/dev/ttyS2"; }),
       {"COM3 (/dev/ttyS2) is not available", "no such device"},
       {"Порт COM3 (/dev/ttyS2) недоступен", "такого устройства нет"},
       {}},
      {"dangling simulator link",
       make(PortFault::LinkDangling,
            [](PortFailure& f) {
              f.device.clear();
              f.link = "/run/user/1000/Norvane/ports/COM3";
              f.simulatorPid = 99;
            }),
       {"COM3 is not available", "/run/user/1000/Norvane/ports/COM3", "dangling", "PID 99",
        "not followed"},
       {"Порт COM3 недоступен", "/run/user/1000/Norvane/ports/COM3", "оборвана", "PID 99",
        "не используется"},
       {"/dev/"}},
      {"not a serial port",
       make(PortFault::NotSerial, [](PortFailure&) {}),
       {"COM3 (/dev/ttyUSB0) is not a serial port"},
       {"COM3 (/dev/ttyUSB0) не является последовательным портом"},
       {}},
      {"other error",
       make(PortFault::Other, [](PortFailure& f) { f.error = EMFILE; }),
       {"cannot be opened", "Too many open files"},
       {"не открывается", "EMFILE"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string en = PortFailureSentence(3, c.f);
    const std::string ru = PortFailureText(3, c.f);
    for (const std::string& s : c.english) EXPECT_NE(en.find(s), std::string::npos) << en;
    for (const std::string& s : c.russian) EXPECT_NE(ru.find(s), std::string::npos) << ru;
    for (const std::string& s : c.neither) {
      EXPECT_EQ(en.find(s), std::string::npos) << en;
      EXPECT_EQ(ru.find(s), std::string::npos) << ru;
    }
  }
  EXPECT_EQ(PortFailureSentence(3, PortFailure{}), "");
  EXPECT_EQ(PortFailureText(3, PortFailure{}), "");
  // A device given by its path, not by a port number.
  PortFailure busy;
  busy.fault = PortFault::Busy;
  busy.device = "/dev/ttyACM0";
  EXPECT_EQ(PortFailureSentence(0, busy).rfind("/dev/ttyACM0 is busy", 0), 0u);
  EXPECT_EQ(PortFailureText(0, busy),
            "Устройство /dev/ttyACM0 занято: его открыла другая программа.");
}

// The advice follows the device's group and mode: the serial group (by
// name) only for a device that group may read and write.
TEST(PortFailureTest, OnlyTheSerialGroupsDevicesGetAGroupHint) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to other owners needs root";
  // getgrnam answers in one static record: the numbers are copied at once.
  const group* found = ::getgrnam("dialout");
  ASSERT_NE(found, nullptr);
  const gid_t serial = found->gr_gid;
  found = ::getgrnam("tty");
  ASSERT_NE(found, nullptr);
  const gid_t tty = found->gr_gid;
  ASSERT_EQ(SerialGroupName(), "dialout");
  char pattern[] = "/tmp/librato-advice-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  struct Case {
    const char* name;
    gid_t group;
    mode_t mode;
    AccessAdvice advice;
  };
  const Case cases[] = {
      {"root:dialout 0660", serial, 0660, AccessAdvice::JoinGroup},
      {"root:dialout 0600", serial, 0600, AccessAdvice::SystemOwned},
      {"root:tty 0620", tty, 0620, AccessAdvice::SystemOwned},
      {"root:root 0600", 0, 0600, AccessAdvice::SystemOwned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / "device").string();
    std::ofstream(path) << "";
    ASSERT_EQ(::chown(path.c_str(), 0, c.group), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    PortFailure f = FailureOfOpen(EACCES, path, "");
    EXPECT_EQ(f.advice, c.advice);
    const std::string en = PortFailureSentence(3, f);
    if (c.advice == AccessAdvice::JoinGroup) {
      EXPECT_EQ(f.group, "dialout");
      EXPECT_EQ(f.user, "root");
      EXPECT_NE(en.find("dialout"), std::string::npos) << en;
    } else {
      EXPECT_EQ(en.find("group"), std::string::npos) << en;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace librato
