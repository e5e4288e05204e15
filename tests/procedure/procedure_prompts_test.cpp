/*
 * Checks what Prompts writes and plays. A fixture builds one Prompts object from a fake run view,
 * a recording sound player, a fake file resolver, a fake clock and shared acquisition state. Each
 * test calls a prompt method and reads the results from the fakes: the hint, the small hint, the
 * caption and the ordered list of played files with their wait flag. The voicing tests cover how a
 * weight number string is split into characters, filtered and turned into file names under the
 * Sounds folder.
 */
#include <gtest/gtest.h>

#include "procedure/prompts.h"
#include "run_fakes.h"
#include "support/fake_clock.h"

namespace librato {
namespace {

using testing::FakeClock;
using testing::FakeResolver;
using testing::FakeRunView;
using testing::Played;
using testing::RecordingSound;

// Names for the flag kept in each Played entry, so the expected lists say whether a sound was
// waited for or left playing.
constexpr bool kWait = true;
constexpr bool kLeave = false;

// prompts is declared last because members are built in declaration order, and it is given every
// member above, which must already exist.
struct PromptsFixture : ::testing::Test {
  FakeRunView view;
  RecordingSound sound;
  FakeResolver files;
  FakeClock clock;
  AcquisitionShared shared;
  Prompts prompts{view, sound, files.resolver(), clock, shared};
};

// ------------------------------------------------------------ placing prompt

TEST_F(PromptsFixture, ReferencePlacementAtStartShowsA0AndLeavesSampleSoundPlaying) {
  SessionParameters p;
  // For an A hint the second counter sets the number: -1 before any reading shows A0 and 0 shows
  // A1; both prompts leave the reference sound playing.
  prompts.PromptPlace({ProcedureStep::ReadInitWeight, -1, 0, &p});
  EXPECT_EQ(view.hint, "A0");
  EXPECT_EQ(view.hintSmall, "Поставьте эталонную гирю");
  EXPECT_EQ(sound.played, (std::vector<Played>{{"Sounds/Sample_Puton.wav", kLeave}}));

  sound.played.clear();
  prompts.PromptPlace({ProcedureStep::WaitForA, 0, 0, &p});
  EXPECT_EQ(view.hint, "A1");
  EXPECT_EQ(sound.played, (std::vector<Played>{{"Sounds/Sample_Puton.wav", kLeave}}));
}

// One row of the table below: the DetermineSKO flag, the view's switches for showing and voicing
// numbers, the view's numbers keyed by weight, and the expected small hint and sounds.
struct TestPlacementCase {
  const char* name;
  bool sko, numbersOn, voiceOn;
  std::map<int, std::string> numbers;
  std::string small;
  std::vector<Played> sounds;
};

TEST_F(PromptsFixture, TestWeightPlacementTextsAndSounds) {
  // Group cycles; two B readings recorded, so the coming one is weight 3.
  const std::vector<TestPlacementCase> cases = {
      {"numbers voiced",
       false,
       true,
       true,
       {{3, "12"}},
       "Поставьте проверяемую гирю № 12",
       {{"Sounds/Load_Puton.wav", kWait},
        {"Sounds/Number.wav", kWait},
        {"Sounds/1.wav", kWait},
        {"Sounds/2.wav", kWait}}},
      {"voicing on, weight without number",
       false,
       true,
       true,
       {{2, "7"}},
       "Поставьте проверяемую гирю",
       {{"Sounds/Load_Puton.wav", kWait}, {"Sounds/Without_Number.wav", kWait}}},
      {"numbers shown, voicing off",
       false,
       true,
       false,
       {{3, "12"}},
       "Поставьте проверяемую гирю № 12",
       {{"Sounds/Load_Puton.wav", kWait}}},
      {"numbers not in use",
       false,
       false,
       true,
       {{3, "12"}},
       "Поставьте проверяемую гирю",
       {{"Sounds/Load_Puton.wav", kWait}}},
      {"standard deviation mode names the reference",
       true,
       true,
       true,
       {{3, "12"}},
       "Поставьте эталонную гирю",
       {{"Sounds/Sample_Puton.wav", kLeave}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionParameters p;
    p.GroupCycle = true;
    p.DetermineSKO = c.sko;
    view.numbers = c.numbers;
    view.numbersOn = c.numbersOn;
    view.voiceOn = c.voiceOn;
    sound.played.clear();
    // The count 2 makes the hint B3, and the key 3 entry decides the text; with voicing on and no
    // number for weight 3, the without-number sound follows the load sound.
    prompts.PromptPlace({ProcedureStep::WaitForB, 3, 2, &p});
    EXPECT_EQ(view.hint, "B3");
    EXPECT_EQ(view.hintSmall, c.small);
    EXPECT_EQ(sound.played, c.sounds);
  }
}

TEST_F(PromptsFixture, IndividualAbbaWithTwoCyclesPromptsWeightsByPlacement) {
  SessionParameters p;
  p.GroupCycle = false;
  p.MethodABA = false;
  p.CyclesToWeight = 2;
  view.numbersOn = true;
  view.numbers = {{1, "W1"}, {2, "W2"}, {3, "W3"}};
  for (int b = 1; b <= 9; ++b) {
    prompts.PromptPlace({ProcedureStep::WaitForB, 1, b - 1, &p});
    // Two ABBA cycles give each weight four B placements, so the weight is count / 4 + 1: b = 5
    // has count 4 and shows W2, b = 9 has count 8 and shows W3.
    const std::string expected = b <= 4 ? "W1" : b <= 8 ? "W2" : "W3";
    EXPECT_EQ(view.hintSmall, "Поставьте проверяемую гирю № " + expected) << "B" << b;
    EXPECT_EQ(view.hint, "B" + std::to_string(b));
  }
}

// ------------------------------------------------------------ other prompts

TEST_F(PromptsFixture, RemoveTareEndAndPlainSounds) {
  const DateTime t0 = clock.now();
  prompts.PromptRemove();
  EXPECT_EQ(view.hintSmall, "Снимите гирю");
  EXPECT_EQ(view.hint, " 0 ");
  prompts.PromptTare();
  EXPECT_EQ(view.hintSmall, "Обнулите показания");
  EXPECT_EQ(view.hint, "0/T");
  // The fake clock counts the 2.5 s pause kept by these prompts; the next test shows that the
  // pause stays when no sound file exists.
  EXPECT_NEAR(ToSeconds(clock.now() - t0), 2.5, 1e-6);
  prompts.PromptEnd();
  EXPECT_EQ(view.hintSmall, "Проверка закончена");
  EXPECT_EQ(view.hint, "");
  prompts.PlayNotify();
  prompts.PlayStartWarning();
  EXPECT_EQ(sound.played, (std::vector<Played>{{"Sounds/Putoff.wav", kWait},
                                               {"Sounds/Tare.wav", kLeave},
                                               {"Sounds/End.wav", kLeave},
                                               {"Sounds/notify.wav", kLeave},
                                               {"Sounds/StartWarning.wav", kWait}}));
}

TEST_F(PromptsFixture, MissingFilesAreSkippedButTextsAndTarePauseStay) {
  // With every file reported missing no sound is played, yet the hints, the small text and the
  // tare pause stay the same.
  files.all_missing = true;
  SessionParameters p;
  view.numbersOn = view.voiceOn = true;
  view.numbers = {{1, "5"}};
  const DateTime t0 = clock.now();
  prompts.PromptPlace({ProcedureStep::WaitForB, 1, 0, &p});
  EXPECT_EQ(view.hintSmall, "Поставьте проверяемую гирю № 5");
  prompts.PromptTare();
  EXPECT_EQ(view.hint, "0/T");
  prompts.PromptRemove();
  EXPECT_EQ(view.hint, " 0 ");
  EXPECT_TRUE(sound.played.empty());
  EXPECT_NEAR(ToSeconds(clock.now() - t0), 2.5, 1e-6);

  // One missing character file does not stop the others.
  files.all_missing = false;
  files.missing = {"Sounds/Q.wav"};
  // Only Q.wav is missing, so 1 and 2 are still voiced, in order.
  view.numbers = {{1, "1Q2"}};
  prompts.VoiceNumber(1);
  EXPECT_EQ(sound.played, (std::vector<Played>{{"Sounds/1.wav", kWait}, {"Sounds/2.wav", kWait}}));
}

// ------------------------------------------------------------ number voicing

TEST(PromptsChars, OnlySafeSingleCharactersAreVoiceable) {
  struct Case {
    std::string c;
    bool ok;
  };
  // A single well-formed UTF-8 character passes when it is a Latin or Cyrillic letter, a digit or
  // the hyphen; path separators, the dot, control characters, several characters, an empty string,
  // a cut sequence and overlong encodings are refused.
  const Case cases[] = {
      {"7", true},
      {"A", true},
      {"А", true},  // Cyrillic А
      {"Ж", true},
      {"-", true},
      {"/", false},
      {"\\", false},
      {".", false},
      {"\n", false},
      {std::string(1, '\0'), false},
      {"\x7f", false},
      {"\xC2\x85", false},  // U+0085, a C1 control
      {"ab", false},
      {"", false},
      {"\xD0", false},      // cut UTF-8
      {"\xC0\xAE", false},  // overlong '.'
      {"\xE0\x80\xAE", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Prompts::IsVoiceableChar(c.c), c.ok) << c.c;
}

// Each accepted character becomes Sounds/<character>.wav and refused ones are dropped, so ../x
// voices only x, and a\b/c voices a, b and c.
TEST_F(PromptsFixture, NumberCharactersAreVoicedAsCodePointsWithoutLeavingTheFolder) {
  view.numbers = {{1, "АБ12"}, {2, "../x"}, {3, "a\\b/c"}};
  prompts.VoiceNumber(1);
  EXPECT_EQ(sound.played, (std::vector<Played>{{"Sounds/А.wav", kWait},
                                               {"Sounds/Б.wav", kWait},
                                               {"Sounds/1.wav", kWait},
                                               {"Sounds/2.wav", kWait}}));
  sound.played.clear();
  prompts.VoiceNumber(2);
  EXPECT_EQ(sound.played, (std::vector<Played>{{"Sounds/x.wav", kWait}}));
  sound.played.clear();
  prompts.VoiceNumber(3);
  EXPECT_EQ(sound.played,
            (std::vector<Played>{
                {"Sounds/a.wav", kWait}, {"Sounds/b.wav", kWait}, {"Sounds/c.wav", kWait}}));
}

TEST_F(PromptsFixture, LongNumbersVoiceTheirFirstTwentyCharactersAndKeepTheReadingMoving) {
  view.numbers = {{1, "ЖЖЖЖЖ0123456789ABCDEFGHIJ"}};  // 25 characters
  shared.liveValue = 12.3456;
  shared.liveDecimals = 4;
  prompts.VoiceNumber(1);
  // The 25 characters are cut to the first 20: five Ж, ten digits, then A to E, so the last file
  // voiced is E.
  ASSERT_EQ(sound.played.size(), 20u);
  EXPECT_EQ(sound.played.front().file, "Sounds/Ж.wav");
  EXPECT_EQ(sound.played.back().file, "Sounds/E.wav");
  // The caption is rewritten once per voiced character, showing the live value from shared with
  // liveDecimals decimals and a comma; with liveInvalid set it shows dashes.
  EXPECT_EQ(view.captionWrites, 20);
  EXPECT_EQ(view.caption, "12,3456");

  shared.liveInvalid = 1;
  view.numbers = {{1, "9"}};
  prompts.VoiceNumber(1);
  EXPECT_EQ(view.caption, "-----");
}

TEST(PromptsChars, SplitKeepsMultibyteCharactersWhole) {
  // The split follows UTF-8 boundaries: Ж and € stay whole, a lone lead byte at the end becomes
  // its own piece, and an empty string gives no pieces.
  EXPECT_EQ(Prompts::SplitChars("Ж1\xD0"), (std::vector<std::string>{"Ж", "1", "\xD0"}));
  EXPECT_EQ(Prompts::SplitChars("€x"), (std::vector<std::string>{"€", "x"}));
  EXPECT_TRUE(Prompts::SplitChars("").empty());
}

}  // namespace
}  // namespace librato
