// XISF files of every sample type, colour space, codec and storage read to
// the samples that were written, written back in the same form with their
// header kept in order and one HISTORY keyword added, and (for a plain
// block) the same bytes row by row as whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "camera_field.h"
#include "codecs/xisf_block.h"
#include "codecs/xisf_codec.h"
#include "codecs/xisf_xml.h"
#include "platform/errors.h"
#include "tests/codecs/xisf_fixture.h"
#include "tests/codecs/scratch_folder.h"

namespace destreak {
namespace {

namespace fs = std::filesystem;
using testing::XisfForm;

// The sides differ so that swapped axes cannot pass, and 64 rows are not a multiple of the 7
// streamed at a time below, so the last band is a short one.
constexpr std::int32_t kWidth = 96, kHeight = 64;

std::vector<double> cameraLevels(int channels) {
  stars::testing::CameraSetup setup;
  setup.widthPx = kWidth;
  setup.heightPx = kHeight;
  setup.stars = 10;
  setup.trailPx = 6;
  setup.trailAngleDeg = 30;
  stars::testing::DeepRecording recording;
  recording.channels = channels;
  return stars::testing::makeDeepCameraField(setup, recording).values;
}

std::vector<std::uint8_t> fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The physical value of channel c of pixel (x, y).
double valueAt(const SamplePicture& p, std::int32_t x, std::int32_t y, std::int32_t c) {
  // The strides count samples, not bytes, so the summed offset is multiplied by the sample size
  // before it is added to the origin. The scale and zero then turn the stored number into the
  // value compared.
  const SampleLayout l = p.layout();
  const auto* at =
      static_cast<const std::byte*>(p.samples().origin) +
      (x * l.pixelStride + y * l.rowStride + c * l.planeStride) * static_cast<std::ptrdiff_t>(p.sampleBytes());
  return storedValue(l.type, at) * l.scale + l.zero;
}

// The picture's header elements of the result: name, and id or keyword.
std::vector<std::string> imageChildren(const std::vector<std::uint8_t>& file, XmlNode* imageOut = nullptr) {
  std::uint32_t length = 0;
  std::memcpy(&length, file.data() + 8, 4);
  const XmlDocument document = parseXml(reinterpret_cast<const char*>(file.data()) + 16, length, "result");
  const XmlNode& root = document.root;
  // A lost or changed comment adds an entry to this list, so the caller's single comparison of the
  // list fails for it as well.
  std::vector<std::string> out;
  // The writer's comment before the root is kept too.
  if (document.prolog.size() != 1 || document.prolog[0].text != "a test writer's XISF") out.push_back("prolog lost");
  for (const XmlNode& n : root.children) {
    if (n.name != "Image") continue;
    // The node is copied, since the document it belongs to ends with this function.
    if (imageOut) *imageOut = n;
    for (const XmlNode& k : n.children) {
      if (k.kind != XmlNode::Kind::Element) continue;
      // Properties are known by their id and FITS keywords by their name; an element with neither
      // is listed with nothing after its own name.
      const std::string* id = k.attribute(k.name == "Property" ? "id" : "name");
      out.push_back(k.name + " " + (id ? *id : ""));
    }
  }
  return out;
}

// The test parameters are indices into these tables. The codec names must stay in the order of the
// codecs, and None must stay first, because the large-block test starts at index 1 to skip it.
const char* const kTypes[] = {"UInt8", "UInt16", "UInt32", "Float32", "Float64"};
const XisfCodec kCodecs[] = {XisfCodec::None, XisfCodec::Zlib, XisfCodec::Lz4, XisfCodec::Lz4hc, XisfCodec::Zstd};
const char* const kCodecNames[] = {"none", "zlib", "lz4", "lz4hc", "zstd"};
const char* const kChecksums[] = {"", "sha-1", "sha-256", "sha-512"};

// type, channels, codec, planar
using Row = std::tuple<int, int, int, bool>;

XisfForm formOf(const Row& row) {
  const auto [type, channels, codec, planar] = row;
  XisfForm f;
  f.sampleFormat = kTypes[type];
  f.channels = channels;
  f.codec = kCodecs[codec];
  f.planar = planar;
  // Shuffling, checksums and byte order vary across the table so that
  // each meets every type and codec somewhere.
  f.shuffled = f.codec != XisfCodec::None && (type + codec) % 2 == 0;
  // For example UInt16 (1), one channel, zlib (1) and planar gives a shuffled block, since 1 + 1
  // is even; sha-512, since 3 % 4 = 3; and big-endian samples, since 3 % 3 = 0.
  f.checksum = kChecksums[(type + codec + (planar ? 1 : 0)) % 4];
  f.bigEndian = (type + channels + codec) % 3 == 0;
  return f;
}

class XisfForms : public ::testing::TestWithParam<Row> {
 protected:
  // This must be declared before dir_, which is bound to the path it holds. Every test gets a
  // fixture object, and so a scratch folder object, of its own.
  testing::ScratchFolder scratch_{"xisf_forms"};
  const fs::path& dir_ = scratch_.path();
};

TEST_P(XisfForms, ReadsWritesBackAndStreams) {
  const XisfForm form = formOf(GetParam());
  const std::vector<double> levels = cameraLevels(form.channels);
  const fs::path source = dir_ / "m42.xisf", whole = dir_ / "whole.xisf", rows = dir_ / "rows.xisf";
  writeBytes(source, testing::makeXisf(form, kWidth, kHeight, levels));

  const SamplePicture picture = readXisfFile(source.string());
  ASSERT_EQ(picture.shape().widthPx, kWidth);
  ASSERT_EQ(picture.shape().channels, form.channels);
  // With one channel both storages lay the samples out alike, so the picture is expected not to be
  // planar even if the file says so.
  EXPECT_EQ(picture.shape().planar, form.planar && form.channels > 1);
  for (std::int32_t y = 0; y < kHeight; ++y) {
    for (std::int32_t x = 0; x < kWidth; ++x) {
      for (std::int32_t c = 0; c < form.channels; ++c) {
        const double want = testing::xisfStoredValue(
            form.sampleFormat, levels[(static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) *
                                          static_cast<std::size_t>(form.channels) +
                                      static_cast<std::size_t>(c)]);
        const double got = valueAt(picture, x, y, c);
        // A level divided by 65535 is rounded when stored as a float, so it is compared as a float
        // with a small tolerance. The integer types and Float64 hold the expected value exactly
        // and must match exactly.
        if (form.sampleFormat == "Float32") {
          ASSERT_FLOAT_EQ(static_cast<float>(got), static_cast<float>(want)) << x << "," << y << "," << c;
        } else {
          ASSERT_EQ(got, want) << x << "," << y << "," << c;
        }
      }
    }
  }

  writeXisfFile(whole.string(), picture, "destreak step 5, -3", source.string());
  const SamplePicture again = readXisfFile(whole.string());  // verifies the checksum written
  ASSERT_EQ(again.dataBytes(), picture.dataBytes());
  EXPECT_EQ(std::memcmp(again.data(), picture.data(), picture.dataBytes()), 0);
  XmlNode image;
  const std::vector<std::uint8_t> written = fileBytes(whole);
  // The added HISTORY keyword is expected right after the last FITS keyword, not at the end, so
  // the gain property that follows in the source still follows it.
  EXPECT_EQ(imageChildren(written, &image),
            (std::vector<std::string>{"Property Observation:Object:Name", "FITSKeyword OBJECT", "FITSKeyword EXPTIME",
                                      "FITSKeyword HISTORY", "Property Instrument:Camera:Gain"}));
  const std::string* compression = image.attribute("compression");
  if (form.codec == XisfCodec::None) {
    EXPECT_EQ(compression, nullptr);
  } else {
    ASSERT_NE(compression, nullptr);
    // Only the part before the first colon is compared, so "zlib+sh:12288:2" gives "zlib+sh"; the
    // sizes behind it are exercised by the reading back above.
    EXPECT_EQ(compression->substr(0, compression->find(':')),
              std::string(kCodecNames[std::get<2>(GetParam())]) + (form.shuffled ? "+sh" : ""));
  }
  const std::string* checksum = image.attribute("checksum");
  // A missing attribute counts as an empty name, which is how the form says that there is no
  // checksum. The digest itself is not compared here.
  EXPECT_EQ(checksum ? checksum->substr(0, checksum->find(':')) : "", form.checksum);
  const std::string* order = image.attribute("byteOrder");
  EXPECT_EQ(order != nullptr && *order == "big", form.bigEndian) << "byteOrder kept";

  std::unique_ptr<SampleRowReader> reader = openXisfRows(source.string());
  // A compressed stream and a digest both cover the block as a whole, so rows are expected to
  // stream only when the block has neither. For all other forms the test ends here.
  EXPECT_EQ(reader->streams(), form.codec == XisfCodec::None && form.checksum.empty());
  if (!reader->streams()) return;
  std::unique_ptr<SampleRowWriter> writer =
      createXisfRows(rows.string(), reader->header(), "destreak step 5, -3", source.string());
  const std::size_t rowBytes = reader->header().rowBytes();
  std::vector<std::byte> band(rowBytes * 7);
  // Planar colour is streamed one plane after another, each over the full height; interleaved or
  // grey pictures count as a single plane whose rows hold all the channels.
  const std::int32_t planes = picture.shape().planar ? form.channels : 1;
  for (std::int32_t p = 0; p < planes; ++p) {
    for (std::int32_t r = 0; r < kHeight; r += 7) {
      // Of the 64 rows, nine bands take 63, so the tenth carries just one.
      const std::int32_t n = std::min(7, kHeight - r);
      reader->readRows(p, r, n, band.data());
      ASSERT_EQ(std::memcmp(band.data(), picture.storedRow(p, r), static_cast<std::size_t>(n) * rowBytes), 0);
      writer->writeRows(p, r, n, band.data());
    }
  }
  writer->commit();
  // The whole files are compared, headers included, which is why both writers are given the same
  // step text and the same source path. The comparison has to come after the commit.
  EXPECT_EQ(fileBytes(rows), written);
}

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
  const auto [type, channels, codec, planar] = info.param;
  return std::string(kTypes[type]) + (channels == 3 ? "_rgb_" : "_grey_") + kCodecNames[codec] +
         (planar ? "_planar" : "_normal");
}

// All combinations of 5 types, 2 channel counts, 5 codecs and 2 storages make 100 tests.
INSTANTIATE_TEST_SUITE_P(EveryForm, XisfForms,
                         ::testing::Combine(::testing::Range(0, 5), ::testing::Values(1, 3), ::testing::Range(0, 5),
                                            ::testing::Bool()),
                         rowName);

// A block larger than a sub-block, as a 16-bit camera frame gives it: split
// into sub-blocks compressed on the workers, listed in order, and read back
// whole by every codec, shuffled or not; a damaged sub-block past the first
// is still found.
TEST(XisfBlock, LargeBlocksSplitIntoSubblocksAndComeBack) {
  // 3000 x 1600 samples of 2 bytes make 9,600,000 bytes, which must be more than one sub-block
  // holds for the test to mean anything.
  stars::testing::CameraSetup setup;
  setup.widthPx = 3000;
  setup.heightPx = 1600;
  setup.stars = 300;
  setup.trailPx = 7;
  stars::testing::DeepRecording recording;
  recording.channels = 1;
  const stars::testing::DeepCameraField field = stars::testing::makeDeepCameraField(setup, recording);
  const std::vector<std::uint8_t> raw = stars::testing::littleEndian16(field);
  for (std::size_t codec = 1; codec < std::size(kCodecs); ++codec) {
    for (const bool shuffled : {false, true}) {
      SCOPED_TRACE(std::string(kCodecNames[codec]) + (shuffled ? "+sh" : ""));
      XisfCompression c;
      c.codec = kCodecs[codec];
      c.shuffled = shuffled;
      c.itemBytes = 2;
      // The call also fills in the list of sub-blocks in c, which the checks and the attribute
      // texts below rely on.
      const std::vector<std::uint8_t> stored = compressBlock(c, raw.data(), raw.size(), "big.xisf");
      // The test cannot go on with fewer, because the damage further down is aimed at the second
      // sub-block.
      ASSERT_GE(c.subblocks.size(), 2u);
      std::uint64_t storedSum = 0, rawSum = 0;
      for (const auto& [s, r] : c.subblocks) {
        storedSum += s;
        rawSum += r;
      }
      EXPECT_EQ(storedSum, stored.size());
      EXPECT_EQ(rawSum, raw.size());
      // Through the attributes, as a reader meets them.
      const std::string compression = compressionText(c), subblocks = subblocksText(c);
      const XisfCompression parsed = parseCompression(&compression, &subblocks, stored.size(), "big.xisf");
      std::vector<std::uint8_t> back(raw.size());
      decompressBlock(parsed, stored.data(), stored.size(), back.data(), "big.xisf");
      EXPECT_TRUE(back == raw);
      std::vector<std::uint8_t> damaged = stored;
      // Sub-blocks lie end to end, so the stored length of the first is the offset of the second.
      // The damage begins 8 bytes further in, past the very start of that stream, and the XOR
      // changes each of the 64 bytes whatever its value.
      const std::size_t second = static_cast<std::size_t>(c.subblocks[0].first);
      for (std::size_t i = 0; i < 64; ++i) damaged[second + 8 + i] ^= 0x5A;
      EXPECT_THROW(decompressBlock(parsed, damaged.data(), damaged.size(), back.data(), "big.xisf"), EInvalidGraphic);
    }
  }
}

}  // namespace
}  // namespace destreak
