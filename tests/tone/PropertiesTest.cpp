// The component's settings: defaults, clamping, the partial table, change flags,
// and the volume saved at the first instance and restored at the last.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "RecordingOutput.h"
#include "ZTone.h"

namespace {

// A snapshot of the four state flags, so that one comparison covers them all and a setter that
// also disturbs an unrelated flag fails its test.
struct TFlags {
  bool wave, envelope, applied, idle;
  bool operator==(const TFlags&) const = default;
};

// The values must follow the field order of TFlags; all four are bool, so a swapped pair would
// still compile and only the expectations would notice.
TFlags FlagsOf(const TZTone& t) {
  return {t.WaveChanged(), t.EnvelopeChanged(), t.EnvelopeApplied(), t.Idle()};
}

// A component whose flags have all been cleared by a shaped build, so that a
// setter's effect on each flag shows.
class TSettledTone : public ::testing::Test {
 protected:
  // Declared before the tone so that it is built first and destroyed last: the component writes
  // the output volume both when it is constructed and when it is destroyed, without being handed
  // this object.
  TRecordingOutput output;
  TZTone tone;
  void SetUp() override {
    // A new component starts with both change flags raised; a successful PrepareMod lowers them
    // and leaves the other two true. A failed assertion here keeps the test body from running on
    // an unsettled component.
    ASSERT_TRUE(tone.PrepareMod());
    ASSERT_EQ(FlagsOf(tone), (TFlags{false, false, true, true}));
  }
};

}  // namespace

TEST(TZToneDefaults, NewComponentHasDeclaredDefaults) {
  TRecordingOutput output;
  TZTone t;
  EXPECT_EQ(t.Frequency(), 440);
  EXPECT_EQ(t.Duration(), 100);
  EXPECT_EQ(t.Waveform(), tgSine);
  EXPECT_EQ(t.Attack(), 10);
  EXPECT_EQ(t.Hold(), 5);
  EXPECT_EQ(t.Decay(), 20);
  EXPECT_EQ(t.Sustain(), 50);
  EXPECT_EQ(t.Release(), 30);
  EXPECT_TRUE(t.Async());
  EXPECT_FALSE(t.Loop());
  EXPECT_EQ(t.Resolution(), tg16Bit);
  EXPECT_EQ(t.Quality(), tgHiQ);
  EXPECT_EQ(t.LeftVolume(), 100);
  EXPECT_EQ(t.RightVolume(), 100);
  EXPECT_FALSE(t.Stereo());
  EXPECT_TRUE(t.AMUseMultiplier());
  EXPECT_EQ(t.AMLevel(), tgAMLevel1);
  EXPECT_EQ(t.AMAmplitude(), 0);
  EXPECT_EQ(t.AMWaveform(), tgSine);
  EXPECT_EQ(t.AMFrequency(), 0.5f);
  EXPECT_EQ(t.Octave(), 4);
  // Slot i defaults to a frequency of (i + 1) / 2, so slot 0 holds 0.5, slot 3 holds 2.0 and slot
  // 8 holds 4.5. Halves are exact in a float, which is why plain equality is enough.
  for (int i = 0; i < kPartialSlots; ++i) {
    EXPECT_EQ(t.AMAmplitudes()[i], 0);
    EXPECT_EQ(t.AMWaveforms()[i], tgSine);
    EXPECT_EQ(t.AMFrequencies()[i], (i + 1) / 2.0f);
    EXPECT_EQ(t.AMOctaves()[i], 4);
  }
  EXPECT_EQ(FlagsOf(t), (TFlags{true, true, true, true}));
  EXPECT_EQ(t.GetDataBuffer(), nullptr);
  EXPECT_EQ(t.DataSize(), 0);
}

TEST(TZToneClamping, OutOfRangeValuesAreClampedSilently) {
  TRecordingOutput output;
  TZTone t;
  // Each row writes one value through a setter and reads it back through the matching getter. The
  // int signature lets values beyond 16 bits reach the setter: 70000 cut to 16 bits would be 4464,
  // which is in range and would not come back as 20000.
  struct TCase {
    const char* what;
    std::function<void(TZTone&, int)> set;
    std::function<int(const TZTone&)> get;
    int written, stored;
  };
  const TCase cases[] = {
      {"Frequency high", &TZTone::SetFrequency, &TZTone::Frequency, 32767, 20000},
      {"Frequency low", &TZTone::SetFrequency, &TZTone::Frequency, -5, 0},
      {"Frequency far out", &TZTone::SetFrequency, &TZTone::Frequency, 70000, 20000},
      {"Duration low", &TZTone::SetDuration, &TZTone::Duration, 5, 10},
      {"Duration in range", &TZTone::SetDuration, &TZTone::Duration, 32767, 32767},
      {"Attack high", &TZTone::SetAttack, &TZTone::Attack, 101, 100},
      {"Hold low", &TZTone::SetHold, &TZTone::Hold, -1, 0},
      {"Decay high", &TZTone::SetDecay, &TZTone::Decay, 1000, 100},
      {"Sustain", &TZTone::SetSustain, &TZTone::Sustain, 77, 77},
      {"Release low", &TZTone::SetRelease, &TZTone::Release, -30, 0},
      {"LeftVolume high", &TZTone::SetLeftVolume, &TZTone::LeftVolume, 150, 100},
      {"RightVolume low", &TZTone::SetRightVolume, &TZTone::RightVolume, -1, 0},
      {"AMAmplitude high", &TZTone::SetAMAmplitude, &TZTone::AMAmplitude, 120, 100},
  };
  for (const TCase& c : cases) {
    c.set(t, c.written);
    EXPECT_EQ(c.get(t), c.stored) << c.what;
  }
}

TEST(TZTonePartials, AMLevelLoadsTheSelectedSlot) {
  TRecordingOutput output;
  TZTone t;
  t.SetAMLevel(tgAMLevel4);
  EXPECT_EQ(t.AMAmplitude(), 0);
  EXPECT_EQ(t.AMWaveform(), tgSine);
  // Level 4 selects slot 3, whose default is (3 + 1) / 2 = 2.0. Amplitude and waveform default
  // alike in all slots, so the frequency is what shows that the slot was loaded.
  EXPECT_EQ(t.AMFrequency(), 2.0f);
  EXPECT_TRUE(t.WaveChanged());
}

TEST(TZTonePartials, AMLevelClampsAnOutOfRangeSlotAmplitude) {
  TRecordingOutput output;
  TZTone t;
  // SetAMParameter stores 120 as given; the limit is applied only once the slot is selected.
  ASSERT_TRUE(t.SetAMParameter(1, 120, 3.0f, tgSquare));
  EXPECT_EQ(t.AMAmplitude(), 0) << "SetAMParameter does not refresh the selected-slot copies";
  t.SetAMLevel(tgAMLevel2);
  EXPECT_EQ(t.AMAmplitude(), 100);
  // Selecting the slot also writes the clamped value back, so the table itself changes from 120 to
  // 100 and not just the selected copy.
  EXPECT_EQ(t.AMAmplitudes()[1], 100);
  EXPECT_EQ(t.AMWaveform(), tgSquare);
  EXPECT_EQ(t.AMFrequency(), 3.0f);
}

TEST(TZTonePartials, SelectedSlotPropertiesWriteTheirSlotOnly) {
  TRecordingOutput output;
  TZTone t;
  // Levels count from 1 and slots from 0, so level 3 directs the three setters below to index 2.
  t.SetAMLevel(tgAMLevel3);
  t.SetAMAmplitude(40);
  t.SetAMWaveform(tgTriangle);
  t.SetAMFrequency(7.25f);
  EXPECT_EQ(t.AMAmplitudes()[2], 40);
  EXPECT_EQ(t.AMWaveforms()[2], tgTriangle);
  EXPECT_EQ(t.AMFrequencies()[2], 7.25f);
  for (int i : {0, 1, 3, 8}) EXPECT_EQ(t.AMAmplitudes()[i], 0) << "slot " << i;
}

TEST(TZTonePartials, ResetAMKeepsSelectionCopiesAndOctaves) {
  TRecordingOutput output;
  TZTone t;
  // Level 1 is selected by default, so this reaches both the selected copy and slot 0. ResetAM
  // then clears the slot but not the copy, and the two differ until a level is selected again.
  t.SetAMAmplitude(30);
  ASSERT_EQ(t.AMAmplitudes()[0], 30);
  t.SetAMParameter(8, 55, 9.0f, tgNoise);
  t.ResetAM();
  EXPECT_EQ(t.AMAmplitudes()[0], 0);
  EXPECT_EQ(t.AMAmplitudes()[8], 0);
  EXPECT_EQ(t.AMWaveforms()[8], tgSine);
  EXPECT_EQ(t.AMFrequencies()[8], 4.5f);
  EXPECT_EQ(t.AMAmplitude(), 30) << "the copy stays until AMLevel is written again";
  EXPECT_EQ(t.AMLevel(), tgAMLevel1);
  for (int i = 0; i < kPartialSlots; ++i) EXPECT_EQ(t.AMOctaves()[i], 4);
}

TEST(TZTonePartials, SetAMParameterStoresUncheckedAndRefusesBadSlots) {
  TRecordingOutput output;
  TZTone t;
  EXPECT_TRUE(t.SetAMParameter(8, -7, 123.5f, tgSawtooth));
  EXPECT_EQ(t.AMAmplitudes()[8], -7);
  EXPECT_EQ(t.AMWaveforms()[8], tgSawtooth);
  EXPECT_EQ(t.AMFrequencies()[8], 123.5f);

  // The serialized block holds every slot, so comparing it before and after catches a stray write
  // anywhere in the table. The refused indexes lie just below 0, just above 8 and far beyond.
  const std::vector<uint8_t> before = t.WriteAMArrayData();
  for (int slot : {-1, 9, 100}) {
    EXPECT_FALSE(t.SetAMParameter(slot, 50, 2.0f, tgSquare)) << slot;
    EXPECT_EQ(t.WriteAMArrayData(), before) << slot;
  }
}

TEST_F(TSettledTone, EachSetterRaisesExactlyItsFlag) {
  struct TCase {
    const char* what;
    std::function<void(TZTone&)> write;
    TFlags after;
  };
  const TFlags wave{true, false, true, true};
  const TFlags envelope{false, true, true, true};
  const TFlags none{false, false, true, true};
  // Several rows write the value already in place, such as AMLevel 1, AMFrequency 0.5 or Attack
  // 10: a setter raises its flag on every accepted write, not only on a change. The refused
  // SetAMParameter raises nothing.
  const TCase cases[] = {
      {"Frequency", [](TZTone& t) { t.SetFrequency(500); }, wave},
      {"Duration", [](TZTone& t) { t.SetDuration(200); }, wave},
      {"Waveform", [](TZTone& t) { t.SetWaveform(tgSquare); }, wave},
      {"Resolution", [](TZTone& t) { t.SetResolution(tg8Bit); }, wave},
      {"Quality", [](TZTone& t) { t.SetQuality(tgLoQ); }, wave},
      {"Stereo", [](TZTone& t) { t.SetStereo(true); }, wave},
      {"AMLevel", [](TZTone& t) { t.SetAMLevel(tgAMLevel1); }, wave},
      {"AMAmplitude", [](TZTone& t) { t.SetAMAmplitude(0); }, wave},
      {"AMWaveform", [](TZTone& t) { t.SetAMWaveform(tgSine); }, wave},
      {"AMFrequency", [](TZTone& t) { t.SetAMFrequency(0.5f); }, wave},
      {"AMUseMultiplier", [](TZTone& t) { t.SetAMUseMultiplier(true); }, wave},
      {"ResetAM", [](TZTone& t) { t.ResetAM(); }, wave},
      {"SetAMParameter", [](TZTone& t) { t.SetAMParameter(8, 0, 4.5f, tgSine); }, wave},
      {"Attack", [](TZTone& t) { t.SetAttack(10); }, envelope},
      {"Hold", [](TZTone& t) { t.SetHold(10); }, envelope},
      {"Decay", [](TZTone& t) { t.SetDecay(10); }, envelope},
      {"Sustain", [](TZTone& t) { t.SetSustain(10); }, envelope},
      {"Release", [](TZTone& t) { t.SetRelease(10); }, envelope},
      {"Async", [](TZTone& t) { t.SetAsync(false); }, none},
      {"Loop", [](TZTone& t) { t.SetLoop(true); }, none},
      {"LeftVolume", [](TZTone& t) { t.SetLeftVolume(40); }, none},
      {"RightVolume", [](TZTone& t) { t.SetRightVolume(40); }, none},
      {"refused SetAMParameter", [](TZTone& t) { t.SetAMParameter(9, 0, 1.0f, tgSine); }, none},
  };
  for (const TCase& c : cases) {
    // Lowers the flag raised by the previous row; otherwise the first envelope row would still
    // show the wave flag. The property values themselves carry over from row to row.
    ASSERT_TRUE(tone.PrepareMod());
    c.write(tone);
    EXPECT_EQ(FlagsOf(tone), c.after) << c.what;
  }
}

TEST(TZToneLifetime, FirstInstanceSavesVolumeAndLastRestoresIt) {
  TRecordingOutput output;
  // The two halves differ so that a swapped or duplicated channel would show in the saved and
  // restored values.
  output.volume = 0x11112222;
  // The count is shared by all instances, so a component still alive from elsewhere would keep the
  // one below from being the first and from saving the volume.
  ASSERT_EQ(TZTone::InstanceCount(), 0);
  {
    TZTone first;
    EXPECT_EQ(TZTone::InstanceCount(), 1);
    EXPECT_EQ(TZTone::SavedVolume(), 0x11112222u);
    // Both 16-bit halves are at full level, in line with the default volume of 100 on each side.
    EXPECT_EQ(output.VolumeWrites(), (std::vector<uint32_t>{0xFFFFFFFFu}));
    {
      TZTone second;
      EXPECT_EQ(TZTone::InstanceCount(), 2);
      EXPECT_EQ(output.VolumeWrites().size(), 1u) << "only the first instance saves and applies";
    }
    EXPECT_EQ(TZTone::InstanceCount(), 1);
    EXPECT_EQ(output.VolumeWrites().size(), 1u) << "no restore while one instance lives";
    // Drops the calls made so far, so that the checks after the scope see only what destroying the
    // last instance does.
    output.calls.clear();
  }
  EXPECT_EQ(TZTone::InstanceCount(), 0);
  ASSERT_FALSE(output.calls.empty());
  EXPECT_TRUE(output.Calls(TOutputCall::Stop).empty()) << "it played nothing, so it stops nothing";
  EXPECT_EQ(output.VolumeWrites(), (std::vector<uint32_t>{0x11112222u}));
}

TEST(TZToneLifetime, UnreadableVolumeIsNotWrittenBack) {
  TRecordingOutput output;
  output.volumeReadable = false;
  {
    TZTone t;
    EXPECT_FALSE(TZTone::SavedVolumeValid());
    // Forgets the writes made during construction; what remains to be checked is the destructor
    // alone.
    output.calls.clear();
  }
  EXPECT_TRUE(output.VolumeWrites().empty()) << "writing back 0 would mute the output";
}

TEST(TZToneLifetime, SingleLevelDeviceVolumeFillsBothHalves) {
  TRecordingOutput output;
  output.separateChannels = false;
  // With a single level only the low half carries the volume. It is copied into the high half, so
  // 0x4000 becomes 0x40004000.
  output.volume = 0x00004000;
  TZTone t;
  EXPECT_EQ(TZTone::SavedVolume(), 0x40004000u);
  // Construction writes a volume of its own, so the device level is set again before it is read
  // directly.
  output.volume = 0x00004000;
  EXPECT_EQ(t.GetDeviceVolume(), 0x40004000u);
}

TEST(TZToneAMArrayData, NewComponentWritesTheDefaultTable) {
  TRecordingOutput output;
  TZTone t;
  std::vector<uint8_t> block = t.WriteAMArrayData();
  // A 4-byte count field followed by nine 12-byte slots: 4 + 9 * 12 = 112.
  ASSERT_EQ(block.size(), 112u);
  // Copies the bytes out instead of casting the pointer, since a byte buffer promises no alignment
  // for a 32-bit read.
  auto word = [&](size_t offset) {
    uint32_t w;
    std::memcpy(&w, block.data() + offset, 4);
    return w;
  };
  // The count field holds the highest slot index, not the number of slots, hence 8 for nine slots.
  EXPECT_EQ(word(0), 8u);
  for (int i = 0; i < kPartialSlots; ++i) {
    // Each slot is three words, the last being the frequency as float bits. Slot 2 starts at 4 +
    // 24 = 28, so its frequency lies at offset 36 and reads 1.5.
    EXPECT_EQ(word(4 + 12 * i), 0u);
    EXPECT_EQ(word(8 + 12 * i), 0u);
    float f;
    uint32_t bits = word(12 + 12 * i);
    std::memcpy(&f, &bits, 4);
    EXPECT_EQ(f, (i + 1) / 2.0f);
  }
}

TEST(TZToneAMArrayData, ReadingFollowsTheCountField) {
  TRecordingOutput output;
  TZTone source;
  // Every slot gets values unlike the defaults, so replaced and kept slots can be told apart: slot
  // 3 holds -6 and 103.0.
  for (int i = 0; i < kPartialSlots; ++i) source.SetAMParameter(i, static_cast<int16_t>(-3 - i), 100.0f + i, tgNoise);
  std::vector<uint8_t> block = source.WriteAMArrayData();

  {  // count 3: slots 0..3 replaced, 4..8 kept, no flag raised
    TZTone t;
    // Lowers the wave flag first, so that the check below can show that reading a table does not
    // raise it.
    ASSERT_TRUE(t.PrepareMod());
    // A count of 3 covers slots 0 to 3, which takes 4 + 4 * 12 = 52 bytes.
    std::vector<uint8_t> part(block.begin(), block.begin() + 52);
    part[0] = 3;
    EXPECT_TRUE(t.ReadAMArrayData(part.data(), part.size()));
    EXPECT_EQ(t.AMAmplitudes()[3], -6);
    EXPECT_EQ(t.AMWaveforms()[3], tgNoise);
    EXPECT_EQ(t.AMFrequencies()[3], 103.0f);
    EXPECT_EQ(t.AMAmplitudes()[4], 0);
    EXPECT_EQ(t.AMFrequencies()[4], 2.5f);
    EXPECT_FALSE(t.WaveChanged());
    EXPECT_EQ(t.AMAmplitude(), 0) << "selected-slot copies are not refreshed";
  }
  {  // negative count: nothing read
    TZTone t;
    std::vector<uint8_t> negative(block);
    // Four 0xFF bytes make the count -1, which announces no slots at all; the count field alone is
    // then a complete block, so a size of 4 is accepted.
    negative[0] = negative[1] = negative[2] = negative[3] = 0xFF;
    std::vector<uint8_t> before = t.WriteAMArrayData();
    EXPECT_TRUE(t.ReadAMArrayData(negative.data(), 4));
    EXPECT_EQ(t.WriteAMArrayData(), before);
  }
}

TEST(TZToneAMArrayData, MalformedBlocksAreRefusedWhole) {
  TRecordingOutput output;
  TZTone source;
  // The source differs from a default table in every slot, so even a partly applied block would
  // show in the comparison.
  for (int i = 0; i < kPartialSlots; ++i) source.SetAMParameter(i, 50, 7.0f, tgSquare);
  const std::vector<uint8_t> block = source.WriteAMArrayData();

  struct TCase {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> shortBlock(block.begin(), block.end() - 1);
  std::vector<uint8_t> tooMany(block);
  tooMany[0] = 9;
  // A count of 9 announces ten slots, or 124 bytes. Padding to that size leaves the count as the
  // only reason to refuse the block.
  tooMany.resize(4 + 12 * 10, 0);
  const TCase cases[] = {
      {"shorter than its count announces", shortBlock},
      {"count field above 8", tooMany},
      {"no count field", std::vector<uint8_t>(block.begin(), block.begin() + 3)},
  };
  for (const TCase& c : cases) {
    TZTone t;
    std::vector<uint8_t> before = t.WriteAMArrayData();
    std::string error;
    EXPECT_FALSE(t.ReadAMArrayData(c.bytes.data(), c.bytes.size(), &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_EQ(t.WriteAMArrayData(), before) << c.what << ": the table must be untouched";
  }
}
