/*
 * Tests WAV duration reading, SdlSoundOutput's clock-driven wait and the two sound-path resolvers,
 * using WAV files written into a per-test temporary folder, and checks the recordings shipped as
 * test data. WriteWav puts a LIST chunk between "fmt " and "data", so the duration checks pass
 * only if WavDurationMs finds "data" after another chunk.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "procedure/sound_output.h"
#include "support/fake_clock.h"

namespace librato {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;

// Little-endian, low byte first, as RIFF requires.
void Put32(std::ofstream& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.put(char(v >> (8 * i)));
}
void Put16(std::ofstream& out, std::uint16_t v) {
  out.put(char(v));
  out.put(char(v >> 8));
}

// A silent PCM WAV of the given length, with an extra chunk before "data"
// as some recorders write.
void WriteWav(const fs::path& p, int rate, int channels, int ms) {
  // 16-bit samples: 16000 Hz mono gives 32000 bytes/s, so 500 ms is 16000 data bytes.
  const std::uint32_t byteRate = std::uint32_t(rate * channels * 2);
  const std::uint32_t dataSize = byteRate * std::uint32_t(ms) / 1000;
  std::ofstream out(p, std::ios::binary);
  out.write("RIFF", 4);
  // RIFF size counts everything after this field: "WAVE" 4, fmt chunk 24, LIST chunk 14 with pad,
  // data header 8, then the samples.
  Put32(out, 4 + 24 + 14 + 8 + dataSize);
  out.write("WAVE", 4);
  out.write("fmt ", 4);
  // fmt body of 16 bytes, format tag 1 for PCM.
  Put32(out, 16);
  Put16(out, 1);
  Put16(out, std::uint16_t(channels));
  Put32(out, std::uint32_t(rate));
  Put32(out, byteRate);
  // Block align is channels × 2 bytes, then 16 bits per sample.
  Put16(out, std::uint16_t(channels * 2));
  Put16(out, 16);
  out.write("LIST", 4);
  Put32(out, 5);
  out.write("INFOx", 5);
  out.put(0);  // pad byte of the odd-sized chunk
  out.write("data", 4);
  Put32(out, dataSize);
  std::vector<char> zeros(dataSize, 0);
  out.write(zeros.data(), std::streamsize(zeros.size()));
}

struct SoundFiles : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    // Seed and test name make each test's folder distinct.
    dir = fs::temp_directory_path() /
          ("librato-sound-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
           "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir / "Sounds");
  }
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(SoundFiles, DurationComesFromTheHeader) {
  WriteWav(dir / "a.wav", 16000, 1, 500);
  WriteWav(dir / "b.wav", 44100, 2, 1250);
  // Text with no RIFF header gives no duration.
  std::ofstream(dir / "junk.wav") << "not a wave file at all";
  EXPECT_EQ(WavDurationMs((dir / "a.wav").string()), 500);
  // 44100 × 2 channels × 2 bytes = 176400 bytes/s; 1250 ms is 220500 bytes, read back as 1250.
  EXPECT_EQ(WavDurationMs((dir / "b.wav").string()), 1250);
  EXPECT_FALSE(WavDurationMs((dir / "junk.wav").string()));
  EXPECT_FALSE(WavDurationMs((dir / "none.wav").string()));
}

TEST_F(SoundFiles, PlayToEndWaitsTheFilesOwnDurationWithOrWithoutAudioDevice) {
  // No sound server here: whichever SDL driver is found, or none, the wait
  // is the file's length plus the margin, on the clock.
  for (const char* driver : {"dummy", "none-such"}) {
    SCOPED_TRACE(driver);
    ::setenv("SDL_AUDIODRIVER", driver, 1);
    WriteWav(dir / "a.wav", 16000, 1, 700);
    FakeClock clock;
    SdlSoundOutput out(clock);
    const DateTime t0 = clock.now();
    out.play((dir / "a.wav").string(), true);
    EXPECT_EQ(out.audible(), std::string(driver) == "dummy");
    // Audible only with the dummy driver, yet the wait is 700 ms plus kEndMarginMs either way.
    EXPECT_NEAR(ToSeconds(clock.now() - t0), 0.7 + SdlSoundOutput::kEndMarginMs / 1000.0, 1e-6);
    out.play((dir / "a.wav").string(), false);  // left playing: no wait
    out.stop();
    // RIFF and WAVE tags with no readable fmt or data chunk.
    std::ofstream(dir / "junk.wav") << "RIFF....WAVEjunk";
    out.play((dir / "junk.wav").string(), true);  // unreadable: skipped
    // Still 0.75 s, the earlier 0.7 s plus margin: the unwaited play and the skipped file added no
    // time.
    EXPECT_NEAR(ToSeconds(clock.now() - t0), 0.75, 1e-6);
  }
  ::unsetenv("SDL_AUDIODRIVER");
}

TEST_F(SoundFiles, ResolversFindOnlyExistingFiles) {
  WriteWav(dir / "Sounds" / "Putoff.wav", 16000, 1, 10);
  // Joins the relative name to the base folder and answers only for a file that exists.
  SoundResolver byDir = DirectorySoundResolver(dir.string());
  EXPECT_EQ(byDir("Sounds/Putoff.wav"), (dir / "Sounds" / "Putoff.wav").string());
  EXPECT_FALSE(byDir("Sounds/End.wav"));
  EXPECT_FALSE(byDir("Sounds"));  // a folder is not a sound
  // Given the Sounds folder itself; only names under "Sounds/" resolve.
  SoundResolver byFolder = SoundsFolderResolver((dir / "Sounds").string());
  EXPECT_EQ(byFolder("Sounds/Putoff.wav"), (dir / "Sounds" / "Putoff.wav").string());
  EXPECT_FALSE(byFolder("Sounds/End.wav"));
  EXPECT_FALSE(byFolder("Other/Putoff.wav"));
}

TEST(SoundRecordings, EveryPromptAndDigitHasAShortRecording) {
  const fs::path sounds = fs::path(LIBRATO_TEST_DATA_DIR) / "sounds";
  std::vector<std::string> names = {"Putoff", "Sample_Puton",   "Load_Puton",
                                    "Number", "Without_Number", "Tare",
                                    "End",    "notify",         "StartWarning"};
  // Digits 0 to 9 join the list as one-character names.
  for (char d = '0'; d <= '9'; ++d) names.emplace_back(1, d);
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    std::optional<std::int64_t> ms = WavDurationMs((sounds / (name + ".wav")).string());
    ASSERT_TRUE(ms);
    // Every recording must last between 100 ms and 6 s, both exclusive.
    EXPECT_GT(*ms, 100);
    EXPECT_LT(*ms, 6000);
  }
}

}  // namespace
}  // namespace librato
