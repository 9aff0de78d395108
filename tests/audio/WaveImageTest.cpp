// Reading the format of an image: what the player accepts, and that a bad image is
// refused with a reason, without a byte read past its end.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "TestImages.h"
#include "WaveImage.h"
#include "ZTone.h"

namespace {

// Parses a copy held in a block of exactly `size` bytes, so that the sanitizer
// build catches any read past the end.
bool ParseExact(const std::vector<uint8_t>& image, size_t size, TWaveFormat& format, std::string* error) {
  // A size of 0 still gets a block of one byte, so the parser is handed a real pointer together
  // with a length of 0.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  // The smaller of the two lengths bounds the copy on both sides: the 50-byte case takes 50 of 52
  // bytes, and the empty case takes none.
  std::memcpy(copy.get(), image.data(), std::min(size, image.size()));
  return ParseWaveImage(copy.get(), size, format, error);
}

// Overwrites four bytes in place, low byte first, where PutLE appends. The caller keeps at + 3
// inside the image: Put32(i, 40, 9) leaves 09 00 00 00 at bytes 40 to 43.
void Put32(std::vector<uint8_t>& image, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
void Put16(std::vector<uint8_t>& image, size_t at, uint16_t value) {
  image[at] = static_cast<uint8_t>(value);
  image[at + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

TEST(WaveImage, TheComponentsOwnImagesAreAccepted) {
  // Here n is the number of data bytes given to the header, and frames is n over the bytes in a
  // frame: 17640 / (2 channels x 2 bytes) = 4410.
  struct TCase { bool stereo, sixteen, high; int32_t n; uint16_t channels, bits; uint32_t rate; size_t frames; };
  const TCase cases[] = {
      {false, true, true, 19200, 1, 16, 96000, 9600},
      {true, true, false, 17640, 2, 16, 44100, 4410},
      {false, false, false, 4410, 1, 8, 44100, 4410},
      {true, false, true, 19200, 2, 8, 96000, 9600},
  };
  for (const TCase& c : cases) {
    TWaveHeader header;
    BuildWaveHeader(c.stereo, c.sixteen, c.high, c.n, header);
    // The 32 zero bytes after the data belong to no chunk. Frames has to come from the data
    // chunk's own length: counted from the image's size, the first case would give 9616 instead of
    // 9600.
    std::vector<uint8_t> image(44 + c.n + 32, 0);
    std::memcpy(image.data(), &header, 44);
    TWaveFormat f;
    std::string error;
    ASSERT_TRUE(ParseExact(image, image.size(), f, &error)) << error;
    EXPECT_EQ(f.Channels, c.channels);
    EXPECT_EQ(f.BitsPerSample, c.bits);
    EXPECT_EQ(f.SamplesPerSec, c.rate);
    EXPECT_EQ(f.BlockAlign, c.channels * c.bits / 8);
    EXPECT_EQ(f.DataOffset, 44u);
    EXPECT_EQ(f.Frames, c.frames);
  }
}

TEST(WaveImage, APartialLastFrameIsLeftOut) {
  // 16-bit stereo: 4 bytes a frame; 3 frames and 3 bytes more.
  std::vector<uint8_t> image = MakeImage({2, 16, 44100}, {1, 2, 3, 4, 5, 6}, 3);
  TWaveFormat f;
  // The error string is optional: a null pointer is passed here.
  ASSERT_TRUE(ParseExact(image, image.size(), f, nullptr));
  EXPECT_EQ(f.Frames, 3u);  // 15 data bytes
}

TEST(WaveImage, OtherChunksAreSkippedWithTheirPadding) {
  std::vector<uint8_t> image;
  PutId(image, "RIFF");
  // The RIFF length is left at 0 and the image is still expected to be accepted, so the parser may
  // not rely on it.
  PutLE(image, 0, 4);
  PutId(image, "WAVE");
  PutId(image, "LIST");  // odd length: one pad byte follows
  // The length counts the 3 content bytes but not the pad, so the next chunk starts 8 + 3 + 1 = 12
  // bytes after this one. Skipping only 11 would put the parser on the pad byte instead of "fmt ".
  PutLE(image, 3, 4);
  image.insert(image.end(), {'a', 'b', 'c', 0});
  PutId(image, "fmt ");
  PutLE(image, 18, 4);  // a longer fmt chunk is fine
  PutLE(image, 1, 2);
  PutLE(image, 1, 2);
  PutLE(image, 8000, 4);
  PutLE(image, 16000, 4);
  PutLE(image, 2, 2);
  PutLE(image, 16, 2);
  PutLE(image, 0, 2);
  PutId(image, "data");
  PutLE(image, 4, 4);
  // This is 58: 12 bytes of RIFF header, 12 of LIST, 26 of fmt and 8 of data header. A parser that
  // assumed the usual 44 would fail here.
  size_t dataAt = image.size();
  PutLE(image, 0x11112222, 4);
  TWaveFormat f;
  std::string error;
  ASSERT_TRUE(ParseExact(image, image.size(), f, &error)) << error;
  EXPECT_EQ(f.DataOffset, dataAt);
  EXPECT_EQ(f.Frames, 2u);
  EXPECT_EQ(f.SamplesPerSec, 8000u);
}

TEST(WaveImage, BadImagesAreRefusedWithAReason) {
  const std::vector<uint8_t> good = MakeImage({2, 16, 44100}, {1, 2, 3, 4}, 0, 0);  // 44 + 8 bytes
  struct TCase {
    const char* what;
    // May be empty, in which case the image stays intact and only the size handed over makes it
    // bad.
    std::function<void(std::vector<uint8_t>&)> spoil;
    long size;          // bytes handed over; -1 for the whole image
    const char* words;  // expected in the reason
  };
  // The offsets are those of the plain 44-byte header: fmt length at 16, format 20, channels 22,
  // rate 24, block size 32, bits 34, data id 36, data length 40. Three channels and 24 bits also
  // set the block size to 6 (3 x 2 and 2 x 3 bytes), so that it agrees and cannot be the reason
  // given. A length of 0xFFFFFFFF would wrap a 32-bit sum: 20 + 0xFFFFFFFF gives 19, which looks
  // like an offset inside the image.
  const TCase cases[] = {
      {"empty", nullptr, 0, "too short"},
      {"shorter than RIFF header", nullptr, 11, "too short"},
      {"not RIFF", [](auto& i) { i[0] = 'X'; }, -1, "RIFF"},
      {"not WAVE", [](auto& i) { i[8] = 'X'; }, -1, "WAVE"},
      {"header only", nullptr, 12, "no fmt chunk"},
      {"cut inside fmt chunk", nullptr, 30, "past the end"},
      {"fmt chunk too short", [](auto& i) { Put32(i, 16, 8); }, -1, "16 are needed"},
      {"not PCM", [](auto& i) { Put16(i, 20, 3); }, -1, "not PCM"},
      {"no channels", [](auto& i) { Put16(i, 22, 0); }, -1, "channels"},
      {"three channels", [](auto& i) { Put16(i, 22, 3); Put16(i, 32, 6); }, -1, "channels"},
      {"24 bits", [](auto& i) { Put16(i, 34, 24); Put16(i, 32, 6); }, -1, "bits"},
      {"rate 0", [](auto& i) { Put32(i, 24, 0); }, -1, "rate"},
      {"rate absurd", [](auto& i) { Put32(i, 24, 0xFFFFFFFF); }, -1, "rate"},
      {"block size wrong", [](auto& i) { Put16(i, 32, 0); }, -1, "block size"},
      {"data larger than the image", [](auto& i) { Put32(i, 40, 9); }, -1, "data chunk claims"},
      {"data size at the top", [](auto& i) { Put32(i, 40, 0xFFFFFFFF); }, -1, "data chunk claims"},
      {"image cut inside the data", nullptr, 50, "data chunk claims"},
      {"no data chunk", [](auto& i) { i[36] = 'x'; }, -1, "no data chunk"},
      {"data before fmt", [](auto& i) { std::memcpy(&i[12], "data", 4); }, -1, "before the fmt"},
      {"chunk length at the top", [](auto& i) { std::memcpy(&i[12], "JUNK", 4); Put32(i, 16, 0xFFFFFFFF); }, -1,
       "past the end"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image = good;
    if (c.spoil) c.spoil(image);
    size_t size = c.size < 0 ? image.size() : static_cast<size_t>(c.size);
    TWaveFormat f;
    // A marker no case could produce, so that a partly filled format shows up below.
    f.Frames = 12345;
    std::string error;
    EXPECT_FALSE(ParseExact(image, size, f, &error));
    EXPECT_NE(error.find(c.words), std::string::npos) << error;
    EXPECT_EQ(f.Frames, 12345u) << "a refused image leaves the format alone";
  }
  TWaveFormat f;
  std::string error;
  // A null image is refused with a reason even though the length claims 100 bytes.
  EXPECT_FALSE(ParseWaveImage(nullptr, 100, f, &error));
  EXPECT_FALSE(error.empty());
}
