// Playback, the output volume and export: what the component asks of its sound
// output (which calls, in which order, with which flags, words and image), when it
// builds, and how it writes the image to a file.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "RecordingOutput.h"
#include "StoredForm.h"
#include "ZTone.h"

namespace {

namespace fs = std::filesystem;

// The tests put a sound output in place and then create a TZTone, so the tone's calls, from its
// constructor to its destructor, reach that output; the order of the two declarations matters
// because the output must outlive the tone. TRecordingOutput keeps the calls in a list, which a
// test clears just before the step it examines. TPlayerModel keeps a copy of the playing image
// instead and compares it with the tone's buffer. The playback tests tell a build from a replay by
// a mark in the image's first byte. The export tests share a fixture with a temporary folder and
// compare file bytes with the tone's buffer.
constexpr uint32_t kLoopFlags = 13;
// The three words differ by single bits: 13 is 5 plus 8 for the loop, and 5 is 4 plus 1 for the
// background play that TPlayerModel tests as sndAsync.
constexpr uint32_t kAsyncFlags = 5;
constexpr uint32_t kSyncFlags = 4;

// Size of the image of the default settings: 100 ms of 16-bit mono at 96000.
constexpr int32_t kDefaultImageSize = 44 + 19200 + 32;

// Marks the current image so that a later play shows whether it was rebuilt: a
// build writes a fresh header, a replay hands over the marked one.
void MarkImage(TZTone& tone) {
  ASSERT_NE(tone.GetDataBuffer(), nullptr);
  const_cast<uint8_t*>(tone.GetDataBuffer())[0] = 'X';
}

// Looks at the bytes recorded at the time of the play, not at the tone's present buffer. A play
// that recorded no bytes counts as not rebuilt.
bool Rebuilt(const TOutputCall& play) { return !play.copy.empty() && play.copy[0] == 'R'; }

// The output as the process's player: it holds the image it plays and reads it at
// every call while it plays, as the audio thread would, and notes any change to it.
// A release before the stop is a read of freed memory in the sanitizer build.
class TPlayerModel final : public TSoundOutput {
 public:
  // The output that was current is kept and put back by the destructor, so one test's player does
  // not stay installed for the next.
  TPlayerModel() { FPrevious = SetCurrentSoundOutput(this); }
  ~TPlayerModel() override { SetCurrentSoundOutput(FPrevious); }

  const uint8_t* playing = nullptr;
  int changesWhilePlaying = 0;
  int plays = 0;

  void Play(const uint8_t* image, size_t size, uint32_t flags) override {
    Read();
    ++plays;
    playing = (flags & sndAsync) ? image : nullptr;  // a play without it has ended on return
    FCopy.assign(image, image + size);
  }
  void Stop() override {
    Read();
    playing = nullptr;
  }
  bool PlaysImage(const uint8_t* image) const override { return image != nullptr && image == playing; }
  bool GetDevCaps(uint32_t, TDeviceCaps& caps) override {
    Read();
    caps.Support = wcLRVolume;
    return true;
  }
  bool GetVolume(uint32_t, uint32_t& word) override {
    Read();
    word = 0xFFFFFFFFu;
    return true;
  }
  void SetVolume(uint32_t, uint32_t) override { Read(); }

 private:
  // Compares the bytes taken at the start of the play with what the tone's buffer holds now. With
  // playing null nothing is read, so the tone may change or free its buffer once Stop has come or
  // a synchronous play has returned.
  void Read() {
    if (playing && !std::equal(FCopy.begin(), FCopy.end(), playing)) ++changesWhilePlaying;
  }
  std::vector<uint8_t> FCopy;
  TSoundOutput* FPrevious = nullptr;
};

}  // namespace

// --- When Play and PlayMod build.

TEST(TZTonePlayback, FirstPlayBuildsAndHandsOverTheWholeImage) {
  for (bool shaped : {false, true}) {
    SCOPED_TRACE(shaped ? "PlayMod" : "Play");
    TRecordingOutput output;
    TZTone tone;
    EXPECT_EQ(tone.GetDataBuffer(), nullptr);
    shaped ? tone.PlayMod() : tone.Play();
    ASSERT_EQ(output.Calls(TOutputCall::Play).size(), 1u);
    const TOutputCall play = output.Calls(TOutputCall::Play)[0];
    // The output gets the tone's own buffer, not a copy, so that buffer has to stay unchanged
    // until the sound is stopped.
    EXPECT_EQ(play.image, tone.GetDataBuffer());
    EXPECT_EQ(play.size, static_cast<size_t>(kDefaultImageSize));
    EXPECT_EQ(tone.DataSize(), kDefaultImageSize);
    EXPECT_EQ(std::string(play.copy.begin(), play.copy.begin() + 4), "RIFF");
    EXPECT_EQ(tone.EnvelopeApplied(), shaped);
    EXPECT_FALSE(tone.WaveChanged());
  }
}

// Each case runs first, marks the image, makes the change and runs second; the last play then
// carries either the X of the old image or the R of a new one. The first step must build, or there
// is nothing to mark.
TEST(TZTonePlayback, BuildsOnlyWhenTheFlagsAskForIt) {
  using TStep = std::function<void(TZTone&)>;
  const TStep play = [](TZTone& t) { t.Play(); };
  const TStep playMod = [](TZTone& t) { t.PlayMod(); };
  const TStep nothing = [](TZTone&) {};
  struct TCase {
    const char* what;
    TStep first, change, second;
    bool rebuilt, shaped;
  };
  // An image is used again when its sound settings are unchanged and it is of the kind asked for,
  // plain or shaped. Attack and Sustain count only for the shaped kind: after SetAttack(40) Play
  // replays the old image but PlayMod builds. Frequency and the partials count for both kinds.
  // Prepare builds even when nothing has changed, so in the last case the fresh header comes from
  // Prepare and the Play after it merely hands it over.
  const TCase cases[] = {
      {"Play twice", play, nothing, play, false, false},
      {"PlayMod twice", playMod, nothing, playMod, false, true},
      {"PlayMod after Play", play, nothing, playMod, true, true},
      {"Play after PlayMod", playMod, nothing, play, true, false},
      {"Attack, then Play", play, [](TZTone& t) { t.SetAttack(40); }, play, false, false},
      {"Attack, then PlayMod", play, [](TZTone& t) { t.SetAttack(40); }, playMod, true, true},
      {"Sustain between two PlayMod", playMod, [](TZTone& t) { t.SetSustain(10); }, playMod, true, true},
      {"Frequency, then Play", play, [](TZTone& t) { t.SetFrequency(300); }, play, true, false},
      {"Frequency, then PlayMod", playMod, [](TZTone& t) { t.SetFrequency(300); }, playMod, true, true},
      {"partial slot, then Play", play, [](TZTone& t) { t.SetAMParameter(8, 5, 2.0f, tgSquare); }, play, true,
       false},
      {"volumes, Async, Loop and Stop", playMod,
       [](TZTone& t) {
         // None of these six calls touches the samples: volume goes to the output as a word, and
         // Async and Loop only choose the flags of the play.
         t.SetLeftVolume(20);
         t.SetRightVolume(30);
         t.SetAsync(false);
         t.SetLoop(true);
         t.Stop();
         t.PresetVolume();
       },
       playMod, false, true},
      {"Prepare, then Play", [](TZTone& t) { t.Prepare(); }, nothing, play, false, false},
      {"Prepare, then PlayMod", [](TZTone& t) { t.Prepare(); }, nothing, playMod, true, true},
      {"PrepareMod, then PlayMod", [](TZTone& t) { t.PrepareMod(); }, nothing, playMod, false, true},
      {"Play, then Prepare rebuilds", play, nothing, [](TZTone& t) { t.Prepare(); t.Play(); }, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TRecordingOutput output;
    TZTone tone;
    c.first(tone);
    MarkImage(tone);
    c.change(tone);
    output.calls.clear();
    c.second(tone);
    std::vector<TOutputCall> plays = output.Calls(TOutputCall::Play);
    ASSERT_FALSE(plays.empty());
    // The last play is the one examined, because it shows the image the second step ended with.
    EXPECT_EQ(Rebuilt(plays.back()), c.rebuilt);
    EXPECT_EQ(tone.EnvelopeApplied(), c.shaped);
    EXPECT_EQ(plays.back().image, tone.GetDataBuffer());
  }
}

// --- Flags, idleness and the order of a play start.

TEST(TZTonePlayback, FlagsAndIdlenessFollowLoopAndAsync) {
  struct TCase {
    bool loop, async;
    uint32_t flags;
    bool idle;
  };
  const TCase cases[] = {
      {true, true, kLoopFlags, false},
      {true, false, kLoopFlags, false},
      {false, true, kAsyncFlags, false},
      {false, false, kSyncFlags, true},
  };
  for (bool shaped : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(shaped ? "PlayMod" : "Play") + " Loop " + std::to_string(c.loop) + " Async " +
                   std::to_string(c.async));
      TRecordingOutput output;
      TZTone tone;
      tone.SetLoop(c.loop);
      tone.SetAsync(c.async);
      tone.SetLeftVolume(50);
      tone.SetRightVolume(1);
      // Building beforehand keeps the build's own calls out of the list, so exactly the three
      // calls of a play start remain after the clear.
      shaped ? tone.PrepareMod() : tone.Prepare();
      output.calls.clear();
      shaped ? tone.PlayMod() : tone.Play();
      // Nothing to build: stop, the volume, then the image with its flags.
      ASSERT_EQ(output.calls.size(), 3u);
      EXPECT_EQ(output.calls[0].kind, TOutputCall::Stop);
      EXPECT_EQ(output.calls[1].kind, TOutputCall::SetVolume);
      // The right level is the high half and the left the low half, each 65535 times the per cent
      // with the fraction dropped: 1 gives 655 or 0x028F, 50 gives 32767 or 0x7FFF.
      EXPECT_EQ(output.calls[1].value, 0x028F7FFFu);
      EXPECT_EQ(output.calls[2].kind, TOutputCall::Play);
      EXPECT_EQ(output.calls[2].value, c.flags);
      EXPECT_EQ(tone.Idle(), c.idle);
    }
  }
}

TEST(TZTonePlayback, IdleUntilABackgroundPlayAndAgainAfterStop) {
  TRecordingOutput output;
  TZTone tone;
  EXPECT_TRUE(tone.Idle());
  tone.Play();  // once, in the background
  EXPECT_FALSE(tone.Idle());
  tone.Play();  // the component hears nothing of the end of a sound
  EXPECT_FALSE(tone.Idle());
  output.calls.clear();
  tone.Stop();
  EXPECT_TRUE(tone.Idle());
  ASSERT_EQ(output.calls.size(), 1u);
  EXPECT_EQ(output.calls[0].kind, TOutputCall::Stop);
  // With Async off and Loop still off the play is synchronous, so PlayMod returns to an idle tone
  // without a Stop.
  tone.SetAsync(false);
  tone.PlayMod();
  EXPECT_TRUE(tone.Idle());
}

// The main window's case: the first PlayMod builds and loops; Stop; the second
// PlayMod plays the same image again.
TEST(TZTonePlayback, MainWindowSwitchOnOffOn) {
  TRecordingOutput output;
  TZTone tone;
  tone.SetLoop(true);
  tone.PlayMod();
  EXPECT_FALSE(tone.Idle());
  // Marked after the first play has recorded its bytes, so only the second play can show the X.
  MarkImage(tone);
  tone.Stop();
  EXPECT_TRUE(tone.Idle());
  tone.PlayMod();
  std::vector<TOutputCall> plays = output.Calls(TOutputCall::Play);
  ASSERT_EQ(plays.size(), 2u);
  EXPECT_FALSE(Rebuilt(plays[1]));
  EXPECT_EQ(plays[1].value, kLoopFlags);
  EXPECT_EQ(plays[0].image, plays[1].image);
  EXPECT_FALSE(tone.Idle());
}

TEST(TZTonePlayback, PlayBufferWithoutAnImagePlaysNothing) {
  TRecordingOutput output;
  TZTone tone;
  tone.SetLeftVolume(20);
  output.calls.clear();
  // PlayBuffer does not build. The stop and the volume still go out, and only the play itself is
  // left out when there is no image.
  tone.PlayBuffer();
  ASSERT_EQ(output.calls.size(), 2u);
  EXPECT_EQ(output.calls[0].kind, TOutputCall::Stop);
  EXPECT_EQ(output.calls[1].kind, TOutputCall::SetVolume);
  // Left 20 gives 0x3333 in the low half; the right level was not set and is still full, 0xFFFF.
  EXPECT_EQ(output.calls[1].value, 0xFFFF3333u);
  EXPECT_TRUE(output.Calls(TOutputCall::Play).empty());
}

TEST(TZTonePlayback, GetDataBufferIsTheImageOnceBuilt) {
  TRecordingOutput output;
  TZTone tone;
  EXPECT_EQ(tone.GetDataBuffer(), nullptr);
  EXPECT_EQ(tone.DataSize(), 0);
  ASSERT_TRUE(tone.Prepare());
  ASSERT_NE(tone.GetDataBuffer(), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(tone.GetDataBuffer()), 4), "RIFF");
  EXPECT_TRUE(output.Calls(TOutputCall::Play).empty()) << "Prepare plays nothing";
}

// --- Stop before release: the player never reads a released or changed image.

TEST(TZTonePlayback, EveryRebuildStopsThePlayerFirst) {
  // Five ways to a new image while the old one loops. The loop starts with a shaped image, so the
  // plain Play has to rebuild for the change of kind alone.
  const std::function<void(TZTone&)> rebuilds[] = {
      [](TZTone& t) { t.SetFrequency(300); t.PlayMod(); },
      [](TZTone& t) { t.Play(); },
      [](TZTone& t) { t.Prepare(); },
      [](TZTone& t) { t.PrepareMod(); },
      [](TZTone& t) { t.GenerateWave(true); },
  };
  int k = 0;
  for (const auto& rebuild : rebuilds) {
    SCOPED_TRACE("rebuild " + std::to_string(k++));
    TPlayerModel player;
    TZTone tone;
    tone.SetLoop(true);
    tone.PlayMod();
    ASSERT_NE(player.playing, nullptr);
    // The new attack makes the shaped image out of date, so PlayMod and PrepareMod cannot get by
    // with a replay. The volume is only stored, as the tone is playing, and is still waiting when
    // the rebuild begins.
    tone.SetAttack(0);
    tone.SetLeftVolume(3);
    rebuild(tone);
    // A buffer overwritten before the stop would differ from the player's copy at the next call
    // that reaches the player, and would be counted there.
    EXPECT_EQ(player.changesWhilePlaying, 0);
  }
}

TEST(TZTonePlayback, DestructionStopsThePlayerBeforeReleasingTheImage) {
  TPlayerModel player;
  {
    TZTone tone;
    tone.SetLoop(true);
    tone.PlayMod();
    ASSERT_NE(player.playing, nullptr);
  }
  EXPECT_EQ(player.playing, nullptr) << "the image went while still playing";
  EXPECT_EQ(player.changesWhilePlaying, 0);
}

// A component stops the output at its end only when the output still plays its own
// image, before the image goes; another component's sound plays on, and one whose
// sound has ended or was stopped stops nothing.
TEST(TZTonePlayback, DestructionStopsOnlyTheComponentsOwnSound) {
  struct TCase {
    const char* what;
    std::function<void(TZTone& going, TZTone& staying)> before;
    bool goingPlays;  // the output plays the destroyed component's image at its end
  };
  const TCase cases[] = {
      {"it plays itself", [](TZTone& going, TZTone&) { going.PlayMod(); }, true},
      {"another plays", [](TZTone&, TZTone& staying) { staying.PlayMod(); }, false},
      {"another plays after it", [](TZTone& going, TZTone& staying) { going.PlayMod(); staying.Play(); }, false},
      {"its sound was stopped", [](TZTone& going, TZTone&) { going.PlayMod(); going.Stop(); }, false},
      {"its sound played once and ended",
       [](TZTone& going, TZTone&) {
         going.SetLoop(false);
         going.SetAsync(false);
         going.Play();
       },
       false},
      {"it never played", [](TZTone&, TZTone&) {}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TPlayerModel player;
    TZTone staying;
    staying.SetLoop(true);
    staying.SetFrequency(300);
    const uint8_t* playingBefore = nullptr;
    {
      TZTone going;
      going.SetLoop(true);
      c.before(going, staying);
      ASSERT_EQ(player.playing == going.GetDataBuffer() && player.playing, c.goingPlays);
      playingBefore = player.playing;
    }
    if (c.goingPlays) {
      EXPECT_EQ(player.playing, nullptr) << "the image went while still playing";
    } else {
      EXPECT_EQ(player.playing, playingBefore) << "another component's sound was stopped";
    }
    EXPECT_EQ(player.changesWhilePlaying, 0);
  }
}

// A settings-only component reads a stored form with levels and builds its samples
// without a single call to the output: what plays there plays on at its level.
TEST(TZTonePlayback, ASettingsOnlyComponentLeavesTheOutputAlone) {
  TRecordingOutput output;
  TZTone player;
  player.SetLoop(true);
  player.PlayMod();
  const size_t calls = output.calls.size();
  const int32_t instances = TZTone::InstanceCount();
  {
    TZTone settings(tuSettingsOnly);
    EXPECT_EQ(TZTone::InstanceCount(), instances) << "not counted";
    ASSERT_TRUE(ReadStoredForm("object tz1: TZTone\n  LeftVolume = 20\n  RightVolume = 30\n  Loop = True\nend\n", settings).Ok);
    EXPECT_EQ(settings.LeftVolume(), 20);
    std::vector<float> samples;
    EXPECT_TRUE(ToneSamples(settings, samples));
    settings.Stop();
  }
  EXPECT_EQ(output.calls.size(), calls);
  EXPECT_EQ(output.playing, player.GetDataBuffer());
}

// --- Volume words.

TEST(TZToneVolume, WordsFromPerCentLevels) {
  struct TCase {
    int left, right;
    uint32_t word;
  };
  // 20 per cent of 65535 is 13107, or 0x3333. The unequal pairs would expose swapped halves: left
  // 0 with right 100 must give 0xFFFF0000.
  const TCase cases[] = {
      {20, 20, 0x33333333u}, {100, 100, 0xFFFFFFFFu}, {0, 100, 0xFFFF0000u},
      {50, 1, 0x028F7FFFu},  {1, 50, 0x7FFF028Fu},    {0, 0, 0u},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.left) + "/" + std::to_string(c.right));
    TRecordingOutput output;
    TZTone tone;
    tone.SetLeftVolume(c.left);
    tone.SetRightVolume(c.right);
    ASSERT_FALSE(output.VolumeWrites().empty());
    // Each setter writes the word for both levels, so the last write, made by the right setter,
    // holds the pair.
    EXPECT_EQ(output.VolumeWrites().back(), c.word) << "the idle setters write at once";
    output.calls.clear();
    tone.PresetVolume();
    EXPECT_EQ(output.VolumeWrites(), std::vector<uint32_t>{c.word});
    EXPECT_EQ(TZTone::VolumeWord(c.left, c.right), c.word);
  }
}

TEST(TZToneVolume, ReadingTheDevicesWord) {
  struct TCase {
    const char* what;
    bool separate, capsReadable, volumeReadable;
    uint32_t device, word;
    bool ok;
  };
  // A device with one level reports it in the low half, and the tone brings it into the high half
  // too: 0x00004000 becomes 0x40004000. What the high half already holds is combined, not
  // replaced, so 0x1234 with 0x4000 gives 0x5234. When the capabilities cannot be read the word is
  // returned as it came; when the volume cannot be read the result is 0 and ok is false.
  const TCase cases[] = {
      {"separate channels", true, true, true, 0x12345678u, 0x12345678u, true},
      {"one level", false, true, true, 0x00004000u, 0x40004000u, true},
      {"one level, full", false, true, true, 0x0000FFFFu, 0xFFFFFFFFu, true},
      {"one level, high word not clear", false, true, true, 0x12344000u, 0x52344000u, true},
      {"capabilities unknown", true, false, true, 0x00004000u, 0x00004000u, true},
      {"volume unreadable", true, true, false, 0x12345678u, 0u, false},
      {"one level, volume unreadable", false, true, false, 0x12345678u, 0u, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TRecordingOutput output;
    TZTone tone;
    // Set after the tone exists, so its constructor still meets the output's initial settings and
    // only the GetDeviceVolume call below sees the case.
    output.separateChannels = c.separate;
    output.capsReadable = c.capsReadable;
    output.volumeReadable = c.volumeReadable;
    output.volume = c.device;
    // Starts as the opposite of the expected value, so a call that leaves ok untouched fails the
    // check.
    bool ok = !c.ok;
    EXPECT_EQ(tone.GetDeviceVolume(&ok), c.word);
    EXPECT_EQ(ok, c.ok);
  }
}

// While a started sound plays the setters only store; the level reaches the output
// with PresetVolume, Prepare or the next play start. Loading writes at once.
TEST(TZToneVolume, SettersWaitWhileASoundPlays) {
  TRecordingOutput output;
  TZTone tone;
  tone.SetLoop(true);
  tone.PlayMod();
  output.calls.clear();
  tone.SetLeftVolume(50);
  tone.SetRightVolume(1);
  EXPECT_TRUE(output.VolumeWrites().empty());
  EXPECT_EQ(tone.LeftVolume(), 50);
  EXPECT_EQ(tone.RightVolume(), 1);
  tone.PresetVolume();
  // One write carries both stored levels.
  EXPECT_EQ(output.VolumeWrites(), std::vector<uint32_t>{0x028F7FFFu});

  output.calls.clear();
  tone.SetLeftVolume(20);
  EXPECT_TRUE(output.VolumeWrites().empty());
  tone.PlayMod();
  ASSERT_GE(output.calls.size(), 2u);
  // Only the left level has changed, to 0x3333; the right half keeps the 0x028F of 1 per cent.
  EXPECT_EQ(output.VolumeWrites(), std::vector<uint32_t>{0x028F3333u});
  EXPECT_EQ(output.calls.back().kind, TOutputCall::Play) << "the level is set before the sound starts";

  output.calls.clear();
  tone.SetRightVolume(100);
  EXPECT_TRUE(output.VolumeWrites().empty());
  tone.Prepare();
  ASSERT_FALSE(output.calls.empty());
  EXPECT_EQ(output.calls.front().kind, TOutputCall::SetVolume) << "Prepare applies the volume first";
  EXPECT_EQ(output.calls.front().value, 0xFFFF3333u);

  // Starts the sound again so that the tone is not idle; otherwise the write during loading below
  // would prove nothing.
  tone.PlayMod();
  output.calls.clear();
  tone.BeginLoading();
  tone.SetLeftVolume(100);
  tone.EndLoading();
  EXPECT_EQ(output.VolumeWrites(), std::vector<uint32_t>{0xFFFFFFFFu}) << "loading writes even while playing";

  output.calls.clear();
  tone.Stop();
  tone.SetLeftVolume(0);
  EXPECT_EQ(output.VolumeWrites(), std::vector<uint32_t>{0xFFFF0000u}) << "idle again: at once";
}

TEST(TZToneVolume, AOneShotInTheBackgroundKeepsTheSettersWaiting) {
  TRecordingOutput output;
  TZTone tone;
  tone.Play();  // once, in the background: not idle until Stop
  output.calls.clear();
  tone.SetLeftVolume(20);
  EXPECT_TRUE(output.VolumeWrites().empty());
}

// The program's run: creating tz1 saves the device's word and sets full volume;
// loading its layout writes the stored levels as they come; the switch plays at
// those levels; the window is closed while it plays, and the end stops the tone and
// puts the saved word back.
TEST(TZToneVolume, TheMainWindowsRunFromStartToEnd) {
  const char kLayout[] =
      "object tz1: TZTone\n"
      "  Frequency = 93\n"
      "  Attack = 23\n"
      "  Loop = True\n"
      "  LeftVolume = 20\n"
      "  RightVolume = 20\n"
      "  AMLevel = tgAMLevel4\n"
      "end\n";
  TRecordingOutput output;
  output.volume = 0xABCD1234u;
  {
    TZTone tz1;
    ASSERT_GE(output.calls.size(), 2u);
    EXPECT_NE(output.calls[0].kind, TOutputCall::SetVolume) << "the device's word is read before any write";
    EXPECT_EQ(output.VolumeWrites(), std::vector<uint32_t>{0xFFFFFFFFu});

    TStoredFormResult loaded = ReadStoredForm(kLayout, tz1);
    ASSERT_TRUE(loaded.Ok) << loaded.Message;
    EXPECT_EQ(output.VolumeWrites(), (std::vector<uint32_t>{0xFFFFFFFFu, 0xFFFF3333u, 0x33333333u}));

    tz1.PlayMod();
    output.calls.clear();
  }
  ASSERT_FALSE(output.calls.empty());
  EXPECT_EQ(output.calls.front().kind, TOutputCall::Stop);
  EXPECT_EQ(output.VolumeWrites(), std::vector<uint32_t>{0xABCD1234u});
}

// --- Export.

namespace {

// Gives each test a fresh folder of its own, so Entries can be compared with an exact list and
// would show a leftover temporary file.
class TExport : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in the string itself, so the folder's real name is known only
    // after the call.
    std::string pattern = (fs::temp_directory_path() / "somnivex-export-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    // The calls with an error code do not throw, so trouble in the clean-up raises no exception in
    // TearDown.
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, ec);
    fs::remove_all(dir, ec);
  }
  std::string Path(const std::string& name) const { return (dir / name).string(); }
  // Lists files and folders of the top level only. They are sorted because a directory is read in
  // no fixed order.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // A file that cannot be opened reads as an empty string, so the comparisons with known content
  // also prove that the file is there.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void Write(const std::string& path, const std::string& text) {
    // The stream is a temporary, closed at the end of this statement, so the content is in the
    // file before the caller goes on.
    std::ofstream(path, std::ios::binary) << text;
  }
  // Needs a built image; before the first build GetDataBuffer is null.
  static std::string ImageOf(const TZTone& tone) {
    return std::string(reinterpret_cast<const char*>(tone.GetDataBuffer()), static_cast<size_t>(tone.DataSize()));
  }

  // Members are created in this order and destroyed in reverse, so the output is there for the
  // tone's first and last calls.
  TRecordingOutput output;
  TZTone tone;
  fs::path dir;
};

}  // namespace

TEST_F(TExport, WithoutAnImageNothingIsWritten) {
  std::string error;
  EXPECT_FALSE(tone.ExportFile(Path("a.wav"), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(Entries().empty());
  EXPECT_EQ(tone.GetDataBuffer(), nullptr) << "export does not build";
}

TEST_F(TExport, WritesTheWholeImageAsLastBuilt) {
  ASSERT_TRUE(tone.Prepare());
  tone.SetDuration(200);  // not built: the file holds the image as it stands
  std::string error;
  ASSERT_TRUE(tone.ExportFile(Path("a.wav"), &error)) << error;
  std::string written = Read(Path("a.wav"));
  // Still the 100 ms size: the export neither builds nor clears the pending change, as WaveChanged
  // shows below.
  EXPECT_EQ(written.size(), 19276u);
  EXPECT_EQ(written, ImageOf(tone));
  EXPECT_TRUE(tone.WaveChanged());
  EXPECT_EQ(Entries(), std::vector<std::string>{"a.wav"});

  ASSERT_TRUE(tone.PrepareMod());
  ASSERT_TRUE(tone.ExportFile(Path("b.wav")));
  EXPECT_EQ(Read(Path("b.wav")), ImageOf(tone));
  // PrepareMod takes up the 200 ms: 19200 samples make 38400 bytes, and with 44 and 32 the file
  // has 38476.
  EXPECT_EQ(Read(Path("b.wav")).size(), 38476u);
}

TEST_F(TExport, ReplacesAnExistingFileAndKeepsItsPermissions) {
  // The old file is longer than the 19276 bytes of the image, so an overwrite that did not shorten
  // it would leave a tail of o's.
  Write(Path("a.wav"), std::string(100000, 'o'));
  ASSERT_EQ(chmod(Path("a.wav").c_str(), 0640), 0);
  ASSERT_TRUE(tone.Prepare());
  ASSERT_TRUE(tone.ExportFile(Path("a.wav")));
  EXPECT_EQ(Read(Path("a.wav")), ImageOf(tone));
  struct stat st {};
  ASSERT_EQ(stat(Path("a.wav").c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"a.wav"});
}

// A write that fails part-way (here the process may write no more than 1000 bytes
// to a file) leaves the old file whole and nothing else behind.
TEST_F(TExport, AFailedWriteLeavesTheOldFileAndNoPartialFile) {
  Write(Path("a.wav"), "the old content");
  ASSERT_TRUE(tone.Prepare());
  rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit limited = before;
  // Only the soft limit is lowered; an ordinary process can raise it again up to the unchanged
  // hard limit, as the restore below needs.
  limited.rlim_cur = 1000;
  // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error that
  // ExportFile can report, so this has to come before the limit.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  std::string error;
  // The result is kept and checked only after the limit is lifted, since the limit holds for the
  // whole process, including a log file the test run may be writing.
  bool ok = tone.ExportFile(Path("a.wav"), &error);
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(Read(Path("a.wav")), "the old content");
  EXPECT_EQ(Entries(), std::vector<std::string>{"a.wav"});
}

TEST_F(TExport, NamesThatCannotBeWritten) {
  ASSERT_TRUE(tone.Prepare());
  fs::create_directory(dir / "folder");
  Write(Path("folder/inside"), "kept");
  struct TCase {
    const char* what;
    std::string name;
  };
  const TCase cases[] = {
      {"empty name", ""},
      {"missing folder", Path("missing/a.wav")},
      {"a folder", Path("folder")},
      {"a folder, with a slash", Path("folder/")},
      {"below a file", Path("folder/inside/a.wav")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_FALSE(tone.ExportFile(c.name, &error));
    EXPECT_FALSE(error.empty());
  }
  // The export does not create missing parent folders.
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_EQ(Read(Path("folder/inside")), "kept");
  EXPECT_EQ(Entries(), std::vector<std::string>{"folder"});
  // Entries does not look below the top level, so the inner folder is listed separately to show
  // that no temporary file was left in it.
  std::vector<std::string> inside;
  for (const auto& e : fs::directory_iterator(dir / "folder")) inside.push_back(e.path().filename().string());
  EXPECT_EQ(inside, std::vector<std::string>{"inside"});
}

// A folder the user may not write takes no new file, but a file there that the user
// may write is written in place, as cp writes it; a read-only file is left alone.
TEST_F(TExport, AReadOnlyFolderTakesNoNewFileAndAReadOnlyFileIsLeftAlone) {
  ASSERT_TRUE(tone.Prepare());
  fs::create_directory(dir / "locked");
  // The files are made before the modes are taken away; afterwards nothing new could be created in
  // the locked folder.
  Write(Path("locked/old.wav"), "old");
  Write(Path("readonly.wav"), "protected");
  chmod(Path("readonly.wav").c_str(), 0444);
  chmod(Path("locked").c_str(), 0555);
  if (access(Path("locked").c_str(), W_OK) == 0) GTEST_SKIP() << "permissions do not bind this user (root)";
  EXPECT_FALSE(tone.ExportFile(Path("locked/new.wav")));
  std::string error;
  // No temporary file can be created beside the old one here, so success shows that the existing
  // file itself was written.
  EXPECT_TRUE(tone.ExportFile(Path("locked/old.wav"), &error)) << error;
  EXPECT_EQ(Read(Path("locked/old.wav")),
            std::string(reinterpret_cast<const char*>(tone.GetDataBuffer()), static_cast<size_t>(tone.DataSize())));
  // This file lies in a writable folder, where the system would allow it to be replaced by a
  // rename, which needs no write permission on the file. The refusal therefore has to come from
  // the export respecting the file's own mode.
  EXPECT_FALSE(tone.ExportFile(Path("readonly.wav")));
  EXPECT_EQ(Read(Path("readonly.wav")), "protected");
}
