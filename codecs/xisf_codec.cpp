/*
 * Reads pictures from XISF files and writes them back with their header and other attached blocks
 * preserved. readHeader checks the preamble, parses the XML and turns the first Image into a
 * sample shape plus an XisfMetadata, which travels with the picture and is required again for
 * writing. decode then reads the block, verifies its checksum, decompresses it and converts the
 * samples; encodeInto goes the opposite way and has headBytes lay out a new header. The row reader
 * and writer use the same header code, but move plain blocks a few rows at a time. Both writers
 * send their output strictly in file order: head, picture block, other blocks.
 */
#include "codecs/xisf_codec.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/byte_swap.h"
#include "codecs/xisf_block.h"
#include "codecs/xisf_xml.h"
#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/regular_file.h"

namespace destreak {
namespace {

constexpr char kSignature[8] = {'X', 'I', 'S', 'F', '0', '1', '0', '0'};
constexpr std::size_t kPreambleBytes = 16;  // signature, header length, reserved
// Real headers are a few kilobytes, tens with a long processing history;
// 16 MB leaves room for any writer and bounds what a hostile length costs.
constexpr std::uint32_t kMaxHeaderBytes = 16u << 20;
// The first block starts on a boundary of this size, as writers commonly
// place it; the space after the header is zeros.
constexpr std::uint64_t kBlockAlignment = 4096;
// FITS keeps 72 characters of a HISTORY card's text; the keyword's comment
// here holds as much, so that both formats record a step alike.
constexpr std::size_t kHistoryChars = 72;

[[noreturn]] void damaged(const std::string& name, const std::string& what) {
  throw EInvalidGraphic(Msg::PictureDamaged, {name, "XISF", what});
}
[[noreturn]] void unsupported(const std::string& name, const std::string& what) {
  throw EInvalidGraphic(Msg::PictureUnsupported, {name, "XISF", what});
}
// An attribute's value quoted in a message, cut short.
std::string quoted(const std::string& value) {
  std::string text(1, '"');
  text.append(value, 0, 40);
  text.push_back('"');
  return text;
}

// A path rather than a pointer, because headBytes works on a copy of the tree and has to find the
// same element there. {2, 0} is the first child of the root's third child.
struct Attached {
  std::vector<std::size_t> path;  // child indices from the root
  std::vector<std::uint8_t> bytes;
};

// What writing needs beyond the samples. It is handed out as a FormatMetadata with the picture,
// and metadataOf recovers it by its dynamic type.
struct XisfMetadata : FormatMetadata {
  XmlDocument header;
  std::size_t image = 0;  // the picture's Image among the root's children
  XisfCompression compression;
  std::string checksum;  // the algorithm as written, or empty
  bool bigEndian = false;
  bool unsigned32 = false;       // UInt32 held as Int32 (the top bit flipped)
  std::vector<Attached> others;  // every other attached block, as stored
};

// The bytes of the file: a buffer or a descriptor.
class Source {
 public:
  // Neither form owns what it reads from: the buffer or the open descriptor has to outlive the
  // Source.
  Source(const std::uint8_t* bytes, std::uint64_t size) : bytes_(bytes), size_(size) {}
  Source(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t size() const noexcept { return size_; }
  // Bytes [offset, offset + count), which the caller has checked lie within.
  void read(std::uint64_t offset, std::size_t count, void* out, const std::string& name) const {
    if (count == 0) return;  // an empty block may have no storage at all
    if (bytes_) {
      std::memcpy(out, bytes_ + offset, count);
      return;
    }
    auto* at = static_cast<std::uint8_t*>(out);
    // pread may return fewer bytes than asked for, so the loop goes on from `done`. It takes an
    // explicit offset and leaves the descriptor's own position alone.
    for (std::size_t done = 0; done < count;) {
      const ssize_t n = ::pread(fd_, at + done, count - done, static_cast<off_t>(offset + done));
      if (n <= 0) damaged(name, "the file is cut short");
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  const std::uint8_t* bytes_ = nullptr;
  int fd_ = -1;
  std::uint64_t size_;
};

// "attachment:position:size", checked against the file's length.
struct Location {
  std::uint64_t position = 0, size = 0;
};
Location attachmentOf(const std::string& location, const Source& source, const std::string& name) {
  Location l;
  // The first and last colon: in "attachment:4096:1000" they are at 10 and 15, which gives
  // position 4096 and size 1000. A fourth field would put a colon inside the middle part, and that
  // then fails as a number.
  const std::size_t a = location.find(':'), b = location.rfind(':');
  if (location.compare(0, a, "attachment") != 0 || a == b ||
      !parseXisfNumber(std::string_view(location).substr(a + 1, b - a - 1), l.position) ||
      !parseXisfNumber(std::string_view(location).substr(b + 1), l.size)) {
    damaged(name, "a location that is not attachment:position:size");
  }
  // Compared by subtraction because position + size could overflow. The first test keeps the
  // difference from going below zero. A block that ends exactly at the end of the file is
  // accepted.
  if (l.position > source.size() || l.size > source.size() - l.position) {
    throw EInvalidGraphic(Msg::XisfBlockOutside, {name, location.substr(0, 60)});
  }
  return l;
}

// A prefix test. Elements whose location has another form are not collected, so their attributes
// go through to a written file unchanged.
bool isAttachment(const XmlNode& node) {
  const std::string* location = node.kind == XmlNode::Kind::Element ? node.attribute("location") : nullptr;
  return location && location->rfind("attachment:", 0) == 0;
}

// Every attached element but the picture's, depth first, in header order.
void collectAttached(const XmlNode& node, std::vector<std::size_t>& path, const std::vector<std::size_t>& skip,
                     std::vector<Attached>& out) {
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    path.push_back(i);
    const XmlNode& child = node.children[i];
    // Only the picture's own element is skipped; the walk still goes down into it, since its
    // children may have blocks of their own. The bytes stay empty here and readHeader fills them
    // in.
    if (path != skip && isAttachment(child)) out.push_back({path, {}});
    collectAttached(child, path, skip, out);
    path.pop_back();
  }
}

// There is no range check: the path must come from this tree or a copy of it, with no children
// inserted or removed since.
XmlNode& nodeAt(XmlNode& root, const std::vector<std::size_t>& path) {
  XmlNode* node = &root;
  for (std::size_t i : path) node = &node->children[i];
  return *node;
}

// What the header says, with where the picture's block lies.
struct XisfHeader {
  SampleHeader form;
  std::shared_ptr<XisfMetadata> meta;
  Location block;
  std::string checksumDigest;
};

XisfHeader readHeader(const Source& source, const std::string& name, std::size_t maxPixelBytes, SizeLimit limit) {
  std::uint8_t preamble[kPreambleBytes] = {};
  // This comes first because the header length below is compared with size() - 16, which would
  // wrap for a shorter file.
  if (source.size() < kPreambleBytes) damaged(name, "the file is cut short");
  source.read(0, kPreambleBytes, preamble, name);
  if (std::memcmp(preamble, kSignature, sizeof kSignature) != 0) damaged(name, "no XISF0100 signature");
  // The length is little-endian whatever the pixels' byteOrder says: bytes 00 10 00 00 mean 4096.
  // The four bytes after it are not examined.
  const std::uint32_t headerBytes =
      static_cast<std::uint32_t>(preamble[8]) | static_cast<std::uint32_t>(preamble[9]) << 8 |
      static_cast<std::uint32_t>(preamble[10]) << 16 | static_cast<std::uint32_t>(preamble[11]) << 24;
  // Checked before the buffer is allocated, so the length field alone cannot claim more memory
  // than this limit.
  if (headerBytes > kMaxHeaderBytes) {
    throw EInvalidGraphic(Msg::XisfHeaderTooLarge,
                          {name, std::to_string(headerBytes), std::to_string(kMaxHeaderBytes)});
  }
  if (headerBytes > source.size() - kPreambleBytes) damaged(name, "the header is cut short");
  std::vector<char> xml(headerBytes);
  source.read(kPreambleBytes, headerBytes, xml.data(), name);
  // Writers may pad the header's space with zeros after the document.
  std::size_t xmlBytes = headerBytes;
  while (xmlBytes > 0 && xml[xmlBytes - 1] == '\0') --xmlBytes;

  auto meta = std::make_shared<XisfMetadata>();
  meta->header = parseXml(xml.data(), xmlBytes, name);
  if (meta->header.root.name != "xisf") damaged(name, "the header's root element is not xisf");
  const auto& children = meta->header.root.children;
  // The first Image directly under the root is the picture. Further Images stay in the header as
  // they are, and their attached blocks are kept with the others.
  const auto image = std::find_if(children.begin(), children.end(), [](const XmlNode& n) {
    return n.kind == XmlNode::Kind::Element && n.name == "Image";
  });
  if (image == children.end()) unsupported(name, "no Image element");
  meta->image = static_cast<std::size_t>(image - children.begin());
  const XmlNode& img = *image;
  // The fallback stands in for a missing attribute. For colorSpace, pixelStorage and byteOrder it
  // is a usable default; for the others it is an empty text, which the checks that follow refuse.
  auto attr = [&](const char* key, const char* fallback) {
    const std::string* v = img.attribute(key);
    return v ? *v : std::string(fallback);
  };

  // geometry = width:height:channels; more numbers are more dimensions.
  const std::string geometry = attr("geometry", "");
  std::uint64_t dims[3] = {};
  {
    // For "100:200:3" `at` goes 0, 4, 8 and then 10, which is past the text's 9 characters, so
    // count ends at 3. A fourth field is counted but not parsed, which is enough to refuse the
    // picture. An empty geometry enters the loop once and fails as a number.
    std::size_t at = 0, count = 0;
    for (; count < 4 && at <= geometry.size(); ++count) {
      const std::size_t next = std::min(geometry.find(':', at), geometry.size());
      if (count < 3 && !parseXisfNumber(std::string_view(geometry).substr(at, next - at), dims[count])) {
        damaged(name, "geometry " + quoted(geometry));
      }
      at = next + 1;
    }
    if (count != 3) unsupported(name, "geometry " + quoted(geometry) + " (2-D pictures are read)");
  }
  if (dims[0] == 0 || dims[1] == 0 || dims[2] == 0) damaged(name, "a picture of no pixels");

  SampleShape shape;
  const std::string format = attr("sampleFormat", "");
  if (format == "UInt8") {
    shape.kind = SampleType::UInt8;
  } else if (format == "UInt16") {
    shape.kind = SampleType::UInt16;
  } else if (format == "UInt32") {
    // There is no unsigned 32-bit sample type in use here. Flipping the top bit subtracts
    // 2147483648, so a stored 3000000000 is held as 852516352, and the header's `zero` records
    // what to add back.
    shape.kind = SampleType::Int32;
    meta->unsigned32 = true;
  } else if (format == "Float32") {
    shape.kind = SampleType::Float32;
  } else if (format == "Float64") {
    shape.kind = SampleType::Float64;
  } else {
    unsupported(name, "sampleFormat " + quoted(format));
  }
  const std::string space = attr("colorSpace", "Gray");
  if (space == "Gray") {
    shape.colourChannels = 1;
  } else if (space == "RGB") {
    shape.colourChannels = 3;
  } else {
    unsupported(name, "colorSpace " + quoted(space));
  }
  // The channels past the colour ones are alpha; one is read.
  if (dims[2] < static_cast<std::uint64_t>(shape.colourChannels) ||
      dims[2] > static_cast<std::uint64_t>(shape.colourChannels) + 1) {
    unsupported(name, std::to_string(dims[2]) + " channels in colorSpace " + quoted(space));
  }
  shape.channels = static_cast<std::int32_t>(dims[2]);
  const std::string storage = attr("pixelStorage", "Planar");
  if (storage != "Planar" && storage != "Normal") unsupported(name, "pixelStorage " + quoted(storage));
  // With one channel both storage orders are the same bytes, so such a picture is treated as not
  // planar.
  shape.planar = storage == "Planar" && shape.channels > 1;
  const std::string order = attr("byteOrder", "little");
  if (order != "little" && order != "big") damaged(name, "byteOrder " + quoted(order));
  meta->bigEndian = order == "big";

  // Clamped before the cast so that a huge width or height cannot turn negative. It stays far too
  // large to pass for a real one in the size check.
  const auto w = static_cast<std::int64_t>(std::min<std::uint64_t>(dims[0], INT64_MAX / 2));
  const auto h = static_cast<std::int64_t>(std::min<std::uint64_t>(dims[1], INT64_MAX / 2));
  // Planes is for a picture held whole in memory, where the caller's byte limit applies. Rows is
  // for streaming, and maxPixelBytes is not used there.
  if (limit == SizeLimit::Planes) {
    checkSamplePictureSize(w, h, shape.channels, sampleBytes(shape.kind), maxPixelBytes);
  } else {
    checkStreamedPictureSize(w, h, shape.channels, sampleBytes(shape.kind));
  }
  shape.widthPx = static_cast<std::int32_t>(w);
  shape.heightPx = static_cast<std::int32_t>(h);

  const std::string location = attr("location", "");
  if (location.rfind("attachment:", 0) != 0) {
    unsupported(name, "picture location " + quoted(location) + " (attached blocks are read)");
  }
  XisfHeader out;
  out.block = attachmentOf(location, source, name);
  meta->compression = parseCompression(img.attribute("compression"), img.attribute("subblocks"), out.block.size, name);
  // 7000:5000:3 in UInt16 must give 210000000 bytes. For an uncompressed block rawBytes is the
  // stored size, so this also holds a plain block to exactly the picture's size, which decode's
  // direct read and the offsets in readRows depend on.
  const std::uint64_t pixelBytes = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) *
                                   static_cast<std::uint64_t>(shape.channels) * sampleBytes(shape.kind);
  if (meta->compression.rawBytes != pixelBytes) {
    throw EInvalidGraphic(Msg::XisfBlockSize,
                          {name, std::to_string(meta->compression.rawBytes), std::to_string(pixelBytes)});
  }
  if (const std::string* checksum = img.attribute("checksum")) {
    const XisfChecksum c = parseChecksum(*checksum, name);
    meta->checksum = c.algorithm;
    out.checksumDigest = c.digest;
  }

  std::vector<std::size_t> path, skip{meta->image};
  // The other blocks are loaded here, even when the caller wants only rows, because a written copy
  // has to contain them. They are kept as stored, without decompressing or checking them.
  collectAttached(meta->header.root, path, skip, meta->others);
  for (Attached& a : meta->others) {
    // The attribute is known to exist: isAttachment found it on this very node.
    const Location l = attachmentOf(*nodeAt(meta->header.root, a.path).attribute("location"), source, name);
    a.bytes.resize(static_cast<std::size_t>(l.size));
    source.read(l.position, a.bytes.size(), a.bytes.data(), name);
  }

  out.form.shape = shape;
  // 2147483648 undoes the top-bit flip, and 4294967295 is the largest UInt32. The floating-point
  // types get no full scale here and keep the struct's default.
  if (meta->unsigned32) {
    out.form.zero = 2147483648.0;
    out.form.fullScale = 4294967295.0;
  } else if (shape.kind == SampleType::UInt8) {
    out.form.fullScale = 255;
  } else if (shape.kind == SampleType::UInt16) {
    out.form.fullScale = 65535;
  }
  // Shared first and moved second; the other way round, form.metadata would be left empty.
  out.form.metadata = meta;
  out.meta = std::move(meta);
  return out;
}

// Stored samples to the picture's and back: little-endian, UInt32 as
// flipped Int32. The same swap serves both ways; the flip comes after the
// swap on reading and before it on writing.
void swapSamples(std::uint8_t* bytes, std::size_t count, std::size_t sampleBytes) {
  // In place: copySwapped reads each sample whole before writing it back.
  auto* b = reinterpret_cast<std::byte*>(bytes);
  // `count` is in bytes, not samples, as it is in the functions below. Samples of one byte have no
  // order to swap.
  if (sampleBytes > 1) copySwapped(b, b, count, sampleBytes);
}
// Byte 3 of each four is the top one only in little-endian order. That is why the flip has to come
// after the swap on reading and before it on writing.
void flipTopBits(std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 3; i < count; i += 4) bytes[i] ^= 0x80;
}
void storedToPicture(const XisfMetadata& meta, std::uint8_t* bytes, std::size_t count, std::size_t sampleBytes) {
  if (meta.bigEndian) swapSamples(bytes, count, sampleBytes);
  if (meta.unsigned32) flipTopBits(bytes, count);
}
void pictureToStored(const XisfMetadata& meta, std::uint8_t* bytes, std::size_t count, std::size_t sampleBytes) {
  if (meta.unsigned32) flipTopBits(bytes, count);
  if (meta.bigEndian) swapSamples(bytes, count, sampleBytes);
}
bool needsConversion(const XisfMetadata& meta) { return meta.bigEndian || meta.unsigned32; }

// Works on the block as stored, so it must run before decompression or any conversion in place. An
// empty algorithm means that the file gave no checksum, and the block is accepted as it is.
void verifyChecksum(const XisfHeader& header, const std::uint8_t* stored, std::size_t size, const std::string& name) {
  if (header.meta->checksum.empty()) return;
  if (digestHex(header.meta->checksum, stored, size) != header.checksumDigest) {
    throw EInvalidGraphic(Msg::XisfChecksum, {name, header.meta->checksum});
  }
}

SamplePicture decode(const Source& source, const std::string& name, std::size_t maxPixelBytes) {
  XisfHeader header = readHeader(source, name, maxPixelBytes, SizeLimit::Planes);
  const XisfMetadata& meta = *header.meta;
  SamplePicture picture(header.form.shape);
  auto* out = reinterpret_cast<std::uint8_t*>(picture.data());
  const auto storedBytes = static_cast<std::size_t>(header.block.size);
  // An uncompressed block is read straight into the picture, which saves a second buffer of the
  // same size. Its checksum is taken right there, while the samples are still in the file's form.
  if (meta.compression.codec == XisfCodec::None) {
    source.read(header.block.position, storedBytes, out, name);
    verifyChecksum(header, out, storedBytes, name);
  } else {
    std::vector<std::uint8_t> stored(storedBytes);
    source.read(header.block.position, storedBytes, stored.data(), name);
    verifyChecksum(header, stored.data(), storedBytes, name);
    decompressBlock(meta.compression, stored.data(), storedBytes, out, name);
  }
  storedToPicture(meta, out, picture.dataBytes(), picture.sampleBytes());
  picture.scale = header.form.scale;
  picture.zero = header.form.zero;
  picture.fullScale = header.form.fullScale;
  // `header` gives up its share, but header.meta still holds the object, so the reference `meta`
  // stays valid to the end.
  picture.metadata = std::move(header.form.metadata);
  return picture;
}

// Everything before the picture's block, for a block of `storedBytes`
// described by `compression` and `checksum` ("algorithm:digest" or empty):
// the header's attachments point after it, the picture's block first, then
// the others in header order.
std::string headBytes(const XisfMetadata& meta, const std::string& history, std::uint64_t storedBytes,
                      const XisfCompression& compression, const std::string& checksum) {
  // A copy, because the metadata is const and belongs to the picture, which may be written again.
  XmlDocument document = meta.header;
  XmlNode& root = document.root;
  XmlNode& image = root.children[meta.image];
  // The old sub-block sizes describe the old compressed data. They are dropped first and set again
  // only if the new block has sub-blocks.
  image.removeAttribute("subblocks");
  if (compression.codec != XisfCodec::None) {
    image.setAttribute("compression", compressionText(compression));
    if (!compression.subblocks.empty()) image.setAttribute("subblocks", subblocksText(compression));
  }
  if (!checksum.empty()) image.setAttribute("checksum", checksum);
  // The step goes after the picture's last keyword, indented as that one.
  std::vector<XmlNode> added;
  auto& kids = image.children;
  // The insertion point: just after the last FITSKeyword, or the end of the children when there is
  // none.
  std::size_t at = kids.size();
  for (std::size_t i = kids.size(); i-- > 0;) {
    if (kids[i].kind == XmlNode::Kind::Element && kids[i].name == "FITSKeyword") {
      at = i + 1;
      break;
    }
  }
  // kids[at - 1] is the last keyword and kids[at - 2] the node before it. If that is text, it is
  // the line break and spaces that set the keyword on its own line, and it is repeated before each
  // new one.
  const XmlNode* indent =
      at >= 2 && at <= kids.size() && kids[at - 2].kind == XmlNode::Kind::Text ? &kids[at - 2] : nullptr;
  // A history of 100 characters becomes two keywords, of 72 and 28. The max with 1 makes an empty
  // history still add one keyword, with an empty comment.
  for (std::size_t from = 0; from < std::max<std::size_t>(history.size(), 1); from += kHistoryChars) {
    if (indent) added.push_back(*indent);
    XmlNode keyword;
    keyword.name = "FITSKeyword";
    keyword.attributes = {{"name", "HISTORY"}, {"value", ""}, {"comment", history.substr(from, kHistoryChars)}};
    added.push_back(std::move(keyword));
  }
  // The other blocks' elements are found by their paths in the tree as read;
  // the keyword goes into a copy once their locations are set.
  std::vector<XmlNode*> others;
  // These pointers, like `indent`, point into `document`. No children are added to it from here
  // on, since that could move the nodes or shift the paths.
  for (const Attached& a : meta.others) others.push_back(&nodeAt(root, a.path));

  std::uint64_t dataStart = kBlockAlignment;
  // The locations are part of the header, so its length depends on where the data starts, and that
  // start depends on the length. Each pass writes the header for an assumed start and keeps it if
  // it fits.
  for (;;) {
    image.setAttribute("location", "attachment:" + std::to_string(dataStart) + ":" + std::to_string(storedBytes));
    // The other blocks follow without gaps, in the order of meta.others. The writers must send
    // them in that order, or the locations would point at the wrong bytes.
    std::uint64_t next = dataStart + storedBytes;
    for (std::size_t i = 0; i < others.size(); ++i) {
      others[i]->setAttribute("location",
                              "attachment:" + std::to_string(next) + ":" + std::to_string(meta.others[i].bytes.size()));
      next += meta.others[i].bytes.size();
    }
    XmlDocument written = document;
    XmlNode& writtenImage = written.root.children[meta.image];
    writtenImage.children.insert(writtenImage.children.begin() + static_cast<std::ptrdiff_t>(at), added.begin(),
                                 added.end());
    const std::string xml = writeXml(written);
    // With 5000 bytes of XML, 5016 do not fit before 4096, so the next pass tries 8192. A header
    // that ends exactly at the start of the data fits.
    if (kPreambleBytes + xml.size() <= dataStart) {
      std::string head(kSignature, sizeof kSignature);
      // The length covers the XML alone, not the zeros that follow: 5000 is written as 88 13 00
      // 00.
      const auto length = static_cast<std::uint32_t>(xml.size());
      for (int shift = 0; shift < 32; shift += 8) head.push_back(static_cast<char>((length >> shift) & 0xff));
      head.append(4, '\0');
      head += xml;
      // Padding up to dataStart is what puts the next byte written at the position the header
      // names.
      head.resize(static_cast<std::size_t>(dataStart), '\0');
      return head;
    }
    // Longer numbers lengthen the header; go again past its new end.
    dataStart = (kPreambleBytes + xml.size() + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
  }
}

const XisfMetadata& metadataOf(const std::shared_ptr<const FormatMetadata>& metadata, const std::string& name) {
  // A null pointer and another format's metadata both give null here, so each is refused with the
  // same error. The reference returned is valid only as long as the caller keeps the shared
  // pointer.
  const auto* meta = dynamic_cast<const XisfMetadata*>(metadata.get());
  if (!meta) throw EWriteError(Msg::PictureEncodeFailed, {name, "XISF", "the picture was not read from an XISF file"});
  return *meta;
}

template <class Write>
void encodeInto(const SamplePicture& picture, const std::string& name, const std::string& history, const Write& write) {
  const XisfMetadata& meta = metadataOf(picture.metadata, name);
  const auto* data = reinterpret_cast<const std::uint8_t*>(picture.data());
  const std::size_t dataBytes = picture.dataBytes();
  // A copy, because compressBlock overwrites the sizes and sub-blocks while the metadata has to
  // stay as read.
  XisfCompression compression = meta.compression;
  std::vector<std::uint8_t> stored;
  const std::uint8_t* block = data;
  std::size_t blockBytes = dataBytes;
  // The samples go out as they are held unless their byte order or form
  // differs from the file's; only then is a converted copy made.
  std::vector<std::uint8_t> converted;
  if (needsConversion(meta)) {
    converted.assign(data, data + dataBytes);
    pictureToStored(meta, converted.data(), converted.size(), picture.sampleBytes());
    block = converted.data();
  }
  // Convert, compress, then digest: the reverse of decode. `block` points at whichever buffer
  // holds the latest form, so all of them live until the writes are done.
  if (compression.codec != XisfCodec::None) {
    stored = compressBlock(compression, block, dataBytes, name);
    block = stored.data();
    blockBytes = stored.size();
  }
  const std::string checksum =
      meta.checksum.empty() ? std::string() : meta.checksum + ":" + digestHex(meta.checksum, block, blockBytes);
  // Made only now, because the header states the size and the digest of the finished block.
  const std::string head = headBytes(meta, history, blockBytes, compression, checksum);
  write(head.data(), head.size());
  write(block, blockBytes);
  for (const Attached& a : meta.others) write(a.bytes.data(), a.bytes.size());
}

}  // namespace

SamplePicture readXisfFile(const std::string& path) {
  // The file has to stay open until decode returns, since the Source borrows its descriptor.
  const RegularFile file = openRegularFile(path);
  return decode(Source(file.fd(), file.sizeBytes()), path, SIZE_MAX);
}

SamplePicture readXisfBytes(const std::uint8_t* bytes, std::size_t size, const std::string& name,
                            std::size_t maxPixelBytes) {
  return decode(Source(bytes, size), name, maxPixelBytes);
}

ByteBuffer encodeXisf(const SamplePicture& picture, const std::string& name, const std::string& history) {
  ByteBuffer out;
  // Each piece is written at the current size, that is, appended.
  encodeInto(picture, name, history,
             [&](const void* bytes, std::size_t count) { out.writeAt(out.size(), bytes, count); });
  return out;
}

void writeXisfFile(const std::string& path, const SamplePicture& picture, const std::string& history,
                   const std::string& sourcePath) {
  AtomicFile file(path, sourcePath);
  encodeInto(picture, path, history, [&](const void* bytes, std::size_t count) { file.write(bytes, count); });
  // Comes last, so an exception while encoding or writing leaves before anything is committed.
  file.commit();
}

namespace {

// Reads a plain block row by row from the open file, and falls back to decoding the whole picture
// for one that cannot be streamed.
class XisfRowReader final : public SampleRowReader {
 public:
  explicit XisfRowReader(const std::string& path) : path_(path), file_(openRegularFile(path)) {
    header_ = readHeader(Source(file_.fd(), file_.sizeBytes()), path_, SIZE_MAX, SizeLimit::Rows);
  }
  const SampleHeader& header() const noexcept override { return header_.form; }
  // A compressed block is read whole, and a checksum covers the whole
  // block: both go through the whole picture.
  bool streams() const noexcept override {
    return header_.meta->compression.codec == XisfCodec::None && header_.meta->checksum.empty();
  }
  void readRows(std::int32_t plane, std::int32_t row, std::int32_t count, std::byte* out) override {
    const SampleShape& shape = header_.form.shape;
    const std::size_t rowBytes = header_.form.rowBytes();
    const std::size_t bytes = static_cast<std::size_t>(count) * rowBytes;
    auto* at = reinterpret_cast<std::uint8_t*>(out);
    if (streams()) {
      // Planes follow one another in the block, each with all its rows. In a planar 7000 x 5000
      // UInt16 picture a row has 14000 bytes, so row 10 of plane 1 starts (5000 + 10) * 14000 =
      // 70140000 bytes into the block. The casts keep the product in 64 bits.
      const std::uint64_t offset =
          header_.block.position + (static_cast<std::uint64_t>(plane) * static_cast<std::uint64_t>(shape.heightPx) +
                                    static_cast<std::uint64_t>(row)) *
                                       rowBytes;
      Source(file_.fd(), file_.sizeBytes()).read(offset, bytes, at, path_);
      // Each batch is converted by itself, which works because it holds whole samples.
      storedToPicture(*header_.meta, at, bytes, sampleBytes(shape.kind));
      return;
    }
    // Decoded once by opening the path again, then kept for later calls. These samples are already
    // converted, so they are only copied.
    if (!whole_) whole_ = std::make_unique<SamplePicture>(readXisfFile(path_));
    std::memcpy(out, whole_->storedRow(plane, row), bytes);
  }

 private:
  std::string path_;
  RegularFile file_;
  XisfHeader header_;
  std::unique_ptr<SamplePicture> whole_;  // a block that does not stream, read on first need
};

// Writes an uncompressed picture as its rows arrive. The head goes out in the constructor, the
// rows follow, and commit adds the other blocks.
class XisfRowWriter final : public SampleRowWriter {
 public:
  XisfRowWriter(const std::string& path, const SampleHeader& header, const std::string& history,
                const std::string& sourcePath)
      : header_(header), meta_(metadataOf(header.metadata, path)), target_(path, sourcePath) {
    // The head goes out before the first row, but a compressed size or a digest is known only
    // after the last one.
    if (meta_.compression.codec != XisfCodec::None || !meta_.checksum.empty()) {
      throw EWriteError(Msg::PictureEncodeFailed, {path, "XISF", "a compressed or checksummed block is written whole"});
    }
    // A planar row holds one channel, so the channels are counted separately; an interleaved row
    // already contains them.
    const std::uint64_t blockBytes = static_cast<std::uint64_t>(header.rowBytes()) *
                                     static_cast<std::uint64_t>(header.shape.heightPx) *
                                     static_cast<std::uint64_t>(header.shape.planar ? header.shape.channels : 1);
    const std::string head = headBytes(meta_, history, blockBytes, meta_.compression, {});
    target_.write(head.data(), head.size());
  }
  // Plane and row numbers are ignored and the data simply appended, so the caller has to deliver
  // the rows in file order: top to bottom, and plane after plane when planar.
  void writeRows(std::int32_t, std::int32_t, std::int32_t count, const std::byte* rows) override {
    const std::size_t bytes = static_cast<std::size_t>(count) * header_.rowBytes();
    if (!needsConversion(meta_)) {
      target_.write(rows, bytes);
      return;
    }
    // The caller's rows are const, so the conversion works on a copy. The buffer is a member so
    // that later batches can reuse its memory.
    converted_.assign(reinterpret_cast<const std::uint8_t*>(rows), reinterpret_cast<const std::uint8_t*>(rows) + bytes);
    pictureToStored(meta_, converted_.data(), bytes, sampleBytes(header_.shape.kind));
    target_.write(converted_.data(), bytes);
  }
  void commit() override {
    // The head has already given these blocks their positions right after the pixels, so every row
    // must have been written before this is called.
    for (const Attached& a : meta_.others) target_.write(a.bytes.data(), a.bytes.size());
    target_.commit();
  }

 private:
  SampleHeader header_;
  // Refers into the metadata that header_ shares, so the copy of the header above is what keeps it
  // alive.
  const XisfMetadata& meta_;
  AtomicFile target_;
  std::vector<std::uint8_t> converted_;
};

}  // namespace

std::unique_ptr<SampleRowReader> openXisfRows(const std::string& path) { return std::make_unique<XisfRowReader>(path); }

std::unique_ptr<SampleRowWriter> createXisfRows(const std::string& path, const SampleHeader& header,
                                                const std::string& history, const std::string& sourcePath) {
  return std::make_unique<XisfRowWriter>(path, header, history, sourcePath);
}

}  // namespace destreak
