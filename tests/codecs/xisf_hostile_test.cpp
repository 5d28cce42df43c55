// Hostile and damaged XISF files refused with their own messages before
// they cost memory or time: entity expansion, a document type, a huge
// attribute, deep nesting, a header length past the cap, blocks beyond the
// file, decompression bombs, sizes that do not add up, a wrong checksum,
// and forms that are not read. And the blocks a header locates besides the
// picture's carried over byte for byte, and a block in sub-blocks read.
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "codecs/byte_shuffle.h"
#include "codecs/xisf_codec.h"
#include "codecs/xisf_xml.h"
#include "platform/errors.h"
#include "tests/codecs/xisf_fixture.h"

namespace destreak {
namespace {

using testing::XisfForm;

// The side must stay equal to the 64:64:1 written out in imageXml. One grey byte per pixel then
// makes 64 x 64 = 4096 bytes, the size many cases below declare; that it equals the block's
// position is a coincidence.
constexpr std::int32_t kSide = 64;

// The XML `xml` at 16 and `block` at 4096.
std::vector<std::uint8_t> assemble(const std::string& xml, const std::vector<std::uint8_t>& block,
                                   std::uint32_t length = 0) {
  // An XML text of up to 4080 bytes is padded with zeros so that the block starts at 4096. A
  // longer one would push the block to just after the text, and a location of 4096 in the XML
  // would no longer point at it.
  std::vector<std::uint8_t> file(std::max<std::size_t>(4096, 16 + xml.size()), 0);
  std::memcpy(file.data(), "XISF0100", 8);
  // Zero means the true length of the XML; any other value goes into the file as given, which lets
  // a case declare a header longer than the one it holds.
  if (length == 0) length = static_cast<std::uint32_t>(xml.size());
  std::memcpy(file.data() + 8, &length, 4);
  std::memcpy(file.data() + 16, xml.data(), xml.size());
  file.insert(file.end(), block.begin(), block.end());
  return file;
}

// The geometry and sample type are fixed, so the picture takes exactly 4096 bytes and a case
// varies only the attributes that say where the block is and how it is stored.
std::string imageXml(const std::string& attributes, const std::string& children = {}) {
  return "<?xml version=\"1.0\"?><xisf version=\"1.0\"><Image geometry=\"64:64:1\" sampleFormat=\"UInt8\" " +
         attributes + ">" + children + "</Image></xisf>";
}

// A small picture of `kSide` x `kSide` grey bytes.
std::vector<std::uint8_t> plainFile(const XisfForm& form = {}) {
  // The caller's codec and checksum are kept but the sample type is forced to bytes. The level
  // 1000 is stored as round(1000 / 257) = 4, so an uncompressed block is 4096 bytes of value 4.
  XisfForm f = form;
  f.sampleFormat = "UInt8";
  return testing::makeXisf(f, kSide, kSide, std::vector<double>(kSide * kSide, 1000.0));
}

std::vector<std::uint8_t> zlibOf(const std::vector<std::uint8_t>& raw) {
  // The buffer is sized for the worst case; n goes in as that capacity and comes back as the
  // length used, to which the buffer is then cut.
  std::vector<std::uint8_t> out(compressBound(raw.size()));
  uLongf n = out.size();
  compress(out.data(), &n, raw.data(), raw.size());
  out.resize(n);
  return out;
}

// The file is held as a function, so the large inputs, such as 64 MiB of zeros to compress, are
// built only when their own case runs and not while the table is initialised.
struct Hostile {
  const char* name;
  std::function<std::vector<std::uint8_t>()> file;
  Msg refusal;
};

const Hostile kHostile[] = {
    {"billion_laughs",
     [] {
       // Entity a is 10 characters and each of b to j refers ten times to the one before it, so b
       // is 100 characters and j would be 10,000,000,000. The refusal expected is the one for the
       // document type itself, not for any size reached by expanding.
       std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE xisf [<!ENTITY a \"aaaaaaaaaa\">";
       for (char e = 'b'; e <= 'j'; ++e) {
         std::string refs;
         for (int i = 0; i < 10; ++i) refs += std::string("&") + static_cast<char>(e - 1) + ";";
         xml += std::string("<!ENTITY ") + e + " \"" + refs + "\">";
       }
       xml += "]><xisf version=\"1.0\"><Property id=\"x\" type=\"String\" value=\"&j;\"/></xisf>";
       return assemble(xml, {});
     },
     Msg::XisfDoctype},
    {"external_entity",
     [] {
       return assemble("<?xml version=\"1.0\"?><!DOCTYPE xisf SYSTEM \"file:///etc/passwd\"><xisf version=\"1.0\"/>",
                       {});
     },
     Msg::XisfDoctype},
    {"huge_attribute",
     [] {
       // The value is 2 MiB long. makeXisf moves the picture's block past the longer header, so
       // the file is consistent and only the attribute's length is left to refuse.
       return testing::makeXisf({}, 4, 4, std::vector<double>(16, 1.0),
                                "<Property id=\"Long\" type=\"String\" value=\"" + std::string(2u << 20, 'x') + "\"/>");
     },
     Msg::XisfAttributeTooLong},
    {"deep_nesting",
     [] {
       // Each of the 200 elements is closed again, so the XML is well formed and only its depth,
       // below the root and the Image, is at fault.
       std::string nested;
       for (int i = 0; i < 200; ++i) nested += "<Table>";
       for (int i = 0; i < 200; ++i) nested += "</Table>";
       return testing::makeXisf({}, 4, 4, std::vector<double>(16, 1.0), nested);
     },
     Msg::XisfNestingTooDeep},
    {"header_length_past_cap", [] { return assemble(imageXml(""), {}, 0x7fffffffu); }, Msg::XisfHeaderTooLarge},
    {"not_well_formed", [] { return assemble("<xisf><Image></xisf>", {}); }, Msg::XisfXmlMalformed},
    {"block_beyond_the_file",
     [] { return assemble(imageXml("location=\"attachment:4096:4097\""), std::vector<std::uint8_t>(4096)); },
     Msg::XisfBlockOutside},
    {"block_position_wraps", [] { return assemble(imageXml("location=\"attachment:18446744073709551615:4096\""), {}); },
     Msg::XisfBlockOutside},
    {"other_block_beyond_the_file",
     [] {
       // The picture's own block is sound: 4 x 4 samples of 2 bytes at 4096 end the file at 4128.
       // Only the property's block, placed at 1000000, lies outside, so blocks other than the
       // picture's must be checked too.
       return testing::makeXisf({}, 4, 4, std::vector<double>(16, 1.0),
                                "<Property id=\"Blob\" type=\"UI8Vector\" length=\"9\" "
                                "location=\"attachment:1000000:9\"/>");
     },
     Msg::XisfBlockOutside},
    {"zlib_bomb",
     [] {
       // The declared size of 4096 is just what the picture needs, so the attributes agree with
       // each other. Only the stream, which inflates to 64 MiB, gives itself away, and it has to
       // be stopped at the declared size.
       const std::vector<std::uint8_t> block = zlibOf(std::vector<std::uint8_t>(64u << 20));
       return assemble(
           imageXml("location=\"attachment:4096:" + std::to_string(block.size()) + "\" compression=\"zlib:4096\""),
           block);
     },
     Msg::XisfBlockSize},
    {"zstd_bomb",
     [] {
       const std::vector<std::uint8_t> zeros(64u << 20);
       std::vector<std::uint8_t> block(ZSTD_compressBound(zeros.size()));
       // The call's size arguments are taken before the resize, so it sees the full bound; the
       // length it returns then trims the buffer to the compressed bytes.
       block.resize(ZSTD_compress(block.data(), block.size(), zeros.data(), zeros.size(), 1));
       return assemble(
           imageXml("location=\"attachment:4096:" + std::to_string(block.size()) + "\" compression=\"zstd:4096\""),
           block);
     },
     Msg::XisfBlockSize},
    {"declared_size_not_the_picture",
     [] {
       // The stream does hold the 100 bytes it declares; what does not fit is the picture, which
       // needs 4096.
       const std::vector<std::uint8_t> block = zlibOf(std::vector<std::uint8_t>(100));
       return assemble(
           imageXml("location=\"attachment:4096:" + std::to_string(block.size()) + "\" compression=\"zlib:100\""),
           block);
     },
     Msg::XisfBlockSize},
    {"short_stream",
     [] {
       // Here the declared 4096 fits the picture but the stream ends after 4000 bytes, so the
       // shortfall of 96 shows only once it is inflated.
       const std::vector<std::uint8_t> block = zlibOf(std::vector<std::uint8_t>(4000));
       return assemble(
           imageXml("location=\"attachment:4096:" + std::to_string(block.size()) + "\" compression=\"zlib:4096\""),
           block);
     },
     Msg::XisfBlockSize},
    {"plain_block_too_short",
     [] { return assemble(imageXml("location=\"attachment:4096:4000\""), std::vector<std::uint8_t>(4000)); },
     Msg::XisfBlockSize},
    {"checksum_mismatch",
     [] {
       XisfForm form;
       form.checksum = "sha-256";
       std::vector<std::uint8_t> file = plainFile(form);
       // The block is uncompressed and starts at 4096, so this turns one sample from 4 into 5.
       // That is still a valid sample, and nothing but the digest can tell.
       file[4096 + 77] ^= 1;
       return file;
     },
     Msg::XisfChecksum},
    {"compressed_checksum_mismatch",
     [] {
       XisfForm form;
       form.codec = XisfCodec::Lz4;
       form.checksum = "sha-1";
       std::vector<std::uint8_t> file = plainFile(form);
       // The compressed block ends the file, so its last byte is the one changed. The fixture
       // takes the digest over the compressed bytes, and the expected message requires the
       // checksum to be what fails, not the decompression.
       file.back() ^= 1;
       return file;
     },
     Msg::XisfChecksum},
    {"huge_geometry",
     [] {
       // 200000 x 200000 x 3 samples of 8 bytes come to 960,000,000,000 bytes, against a block of
       // one byte. Expecting the size limit's message and not the block's means that the geometry
       // is judged first.
       return assemble(
           "<xisf><Image geometry=\"200000:200000:3\" sampleFormat=\"Float64\" colorSpace=\"RGB\" "
           "location=\"attachment:4096:1\"/></xisf>",
           {0});
     },
     Msg::PictureTooLarge},
    {"complex_samples",
     [] { return assemble("<xisf><Image geometry=\"1:1:1\" sampleFormat=\"Complex32\"/></xisf>", {}); },
     Msg::PictureUnsupported},
    {"three_dimensions",
     [] { return assemble("<xisf><Image geometry=\"4:4:4:1\" sampleFormat=\"UInt8\"/></xisf>", {}); },
     Msg::PictureUnsupported},
    {"lab_colour",
     [] {
       return assemble("<xisf><Image geometry=\"4:4:3\" sampleFormat=\"UInt8\" colorSpace=\"CIELab\"/></xisf>", {});
     },
     Msg::PictureUnsupported},
    {"inline_picture",
     [] {
       return assemble(
           "<xisf><Image geometry=\"1:1:1\" sampleFormat=\"UInt8\" location=\"inline:base64\">AA==</Image></xisf>", {});
     },
     Msg::PictureUnsupported},
    {"unknown_codec",
     [] {
       // The block's length and the declared size both fit the picture, which leaves the codec's
       // name as the only ground for refusal.
       return assemble(imageXml("location=\"attachment:4096:4096\" compression=\"lzma:4096\""),
                       std::vector<std::uint8_t>(4096));
     },
     Msg::PictureUnsupported},
    {"no_signature", [] { return std::vector<std::uint8_t>(64, 'x'); }, Msg::PictureDamaged},
};

// GoogleTest finds this by the argument's type and prints the case's name; without it a failing
// case would be shown as the raw bytes of the struct.
void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

class XisfHostile : public ::testing::TestWithParam<Hostile> {};

TEST_P(XisfHostile, RefusedWithItsMessage) {
  const std::vector<std::uint8_t> file = GetParam().file();
  try {
    (void)readXisfBytes(file.data(), file.size(), "hostile.xisf");
    // FAIL records the failure and returns from the test without throwing, so the handler below
    // does not see it.
    FAIL() << "read";
  } catch (const Exception& e) {
    // The kind is compared, not the wording, so a message can be reworded without touching the
    // table; the full text is printed only on a mismatch.
    EXPECT_EQ(e.kind(), GetParam().refusal) << e.englishMessage();
    // The size limit's message names the size, as for every format.
    if (e.kind() != Msg::PictureTooLarge) {
      EXPECT_NE(e.englishMessage().find("hostile.xisf"), std::string::npos) << e.englishMessage();
    }
  }
}

// The table's names become part of the test names, so each must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, XisfHostile, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<Hostile>& info) { return std::string(info.param.name); });

// A property's attached block and a thumbnail-sized second block keep
// their bytes at their new places, after the picture's own.
TEST(XisfAttachments, OtherBlocksCarriedOverByteForByte) {
  // Nine bytes, as both the length and the location in the property below declare. The zero in the
  // middle would cut the payload short if it were ever handled as a C string.
  const std::vector<std::uint8_t> payload = {'s', 'e', 'n', 's', 'o', 'r', 0, 1, 2};
  const std::vector<double> levels(kSide * kSide, 5000.0);
  std::vector<std::uint8_t> file =
      testing::makeXisf({}, kSide, kSide, levels,
                        "<Property id=\"Blob\" type=\"UI8Vector\" length=\"9\" location=\"attachment:POSITION:9\"/>\n");
  // The blob goes right behind the picture: 4096 + 64 x 64 x 2 = 12288.
  const std::string position = std::to_string(file.size());
  // The fixture's header names the blob's place once the picture's end is known.
  std::uint32_t length = 0;
  std::memcpy(&length, file.data() + 8, 4);
  std::string xml(reinterpret_cast<const char*>(file.data()) + 16, length);
  // Putting 12288 in place of the 8-letter placeholder shortens the XML by 3 bytes, so the
  // header's length has to be written anew. Going through assemble does that and leaves the
  // picture's block at 4096, where its location still points.
  xml.replace(xml.find("POSITION"), 8, position);
  std::vector<std::uint8_t> block(file.begin() + 4096, file.end());
  file = assemble(xml, block);
  file.insert(file.end(), payload.begin(), payload.end());

  const SamplePicture picture = readXisfBytes(file.data(), file.size(), "blob.xisf");
  const ByteBuffer out = encodeXisf(picture, "out.xisf", "destreak step 2, 0");
  std::memcpy(&length, out.data() + 8, 4);
  const XmlNode root = parseXml(reinterpret_cast<const char*>(out.data()) + 16, length, "out.xisf").root;
  const XmlNode* blob = nullptr;
  // The fixture puts the property inside the Image, so it is looked for two levels below the root.
  for (const XmlNode& n : root.children) {
    for (const XmlNode& k : n.children) {
      if (const std::string* id = k.attribute("id"); id && *id == "Blob") blob = &k;
    }
  }
  ASSERT_NE(blob, nullptr);
  const std::string& location = *blob->attribute("location");
  // The number starts after the 11 characters of "attachment:" and runs to the last colon: in
  // "attachment:12288:9" that colon is at 16, which leaves 5 digits.
  const std::size_t at = std::stoull(location.substr(11, location.rfind(':') - 11));
  // This has to stop the test, because the next line reads the payload at that place.
  ASSERT_LE(at + payload.size(), out.size());
  EXPECT_EQ(std::vector<std::uint8_t>(out.data() + at, out.data() + at + payload.size()), payload);
  EXPECT_EQ(readXisfBytes(out.data(), out.size(), "out.xisf").dataBytes(), picture.dataBytes());
}

}  // namespace
}  // namespace destreak

namespace destreak {
namespace {

// A block in two zlib sub-blocks, byte-shuffled as a whole before it was
// cut, as a writer splits a block too large for one stream: read to the
// samples, and written back as one stream that reads the same.
TEST(XisfSubblocks, TwoSubblocksReadAndWrittenBack) {
  std::vector<std::uint8_t> raw(kSide * kSide * 2);
  for (std::size_t i = 0; i < raw.size() / 2; ++i) {
    // The values run from 1000 to 20999 and so fit 16 bits; both of their bytes vary, so bytes
    // joined or unshuffled in the wrong order show up in the comparison.
    const auto v = static_cast<std::uint16_t>(1000 + (i * 37) % 20000);
    std::memcpy(raw.data() + 2 * i, &v, 2);
  }
  std::vector<std::uint8_t> shuffled(raw.size());
  // Because the shuffle spans the whole block, a reader must inflate and join both parts before
  // undoing it; undoing it part by part would mix up the samples.
  shuffleBytes(raw.data(), shuffled.data(), raw.size(), 2);
  const std::size_t half = 3000;  // not on an item boundary: the cut is the stream's, not the samples'
  const std::vector<std::uint8_t> a = zlibOf({shuffled.begin(), shuffled.begin() + half});
  const std::vector<std::uint8_t> b = zlibOf({shuffled.begin() + half, shuffled.end()});
  std::vector<std::uint8_t> block = a;
  block.insert(block.end(), b.begin(), b.end());
  // Each sub-block is listed as its stored length and its raw length. The raw lengths, 3000 and
  // 5192, add up to the 8192 declared in the compression attribute.
  const std::string xml =
      "<xisf version=\"1.0\"><Image geometry=\"64:64:1\" sampleFormat=\"UInt16\" location=\"attachment:4096:" +
      std::to_string(block.size()) + "\" compression=\"zlib+sh:" + std::to_string(raw.size()) + ":2\" subblocks=\"" +
      std::to_string(a.size()) + "," + std::to_string(half) + ":" + std::to_string(b.size()) + "," +
      std::to_string(raw.size() - half) + "\"/></xisf>";
  const std::vector<std::uint8_t> file = assemble(xml, block);
  const SamplePicture picture = readXisfBytes(file.data(), file.size(), "subblocks.xisf");
  ASSERT_EQ(picture.dataBytes(), raw.size());
  EXPECT_EQ(std::memcmp(picture.data(), raw.data(), raw.size()), 0);
  const ByteBuffer out = encodeXisf(picture, "out.xisf", "step");
  const SamplePicture again = readXisfBytes(out.data(), out.size(), "out.xisf");
  EXPECT_EQ(std::memcmp(again.data(), raw.data(), raw.size()), 0);

  // Sub-blocks that do not make up their block are refused before inflating.
  std::string wrong = xml;
  // One more byte is claimed for the first sub-block, so the stored lengths add up to one more
  // than the block holds. The 11 skipped characters are the attribute's name, the equals sign and
  // the quote.
  wrong.replace(wrong.find("subblocks=\"") + 11, std::to_string(a.size()).size(), std::to_string(a.size() + 1));
  const std::vector<std::uint8_t> bad = assemble(wrong, block);
  EXPECT_THROW((void)readXisfBytes(bad.data(), bad.size(), "bad.xisf"), EInvalidGraphic);
}

}  // namespace
}  // namespace destreak
