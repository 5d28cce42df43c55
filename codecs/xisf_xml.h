// The XML header of an XISF file as a small tree that is written back as it
// was read: elements with their attributes in order, text and comments, so
// that every Property and FITSKeyword keeps its place. Parsed by expat,
// within budgets that a hostile header cannot get past.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace destreak {

struct XmlNode {
  enum class Kind { Element, Text, Comment, Instruction };
  Kind kind = Kind::Element;
  std::string name;  // an element's name as written (prefix included); an instruction's target
  std::vector<std::pair<std::string, std::string>> attributes;  // in the header's order
  std::string text;  // a text's or comment's characters, an instruction's data
  std::vector<XmlNode> children;

  // Null when the element has no such attribute.
  const std::string* attribute(std::string_view key) const;
  // Replaces the value in place, or appends the attribute.
  void setAttribute(std::string_view key, std::string value);
  void removeAttribute(std::string_view key);
};

// What one header may take. Each bound is far above what a writer puts in a
// real file: an attribute holds a number, a name or a short text (long data
// go into blocks or element text), and properties nest a few levels at most.
struct XmlLimits {
  std::size_t maxAttributeBytes = 1u << 20;
  int maxDepth = 32;
  std::size_t maxNodes = 1u << 20;
};

// A header: the root element, and the comments, instructions and white
// space around it (writers put a comment before the root).
struct XmlDocument {
  std::vector<XmlNode> prolog, epilog;
  XmlNode root;
};

// The document in `bytes`. Refuses a document type or any entity
// declaration (so nothing expands), and anything past the limits, with the
// XisfDoctype, XisfAttributeTooLong, XisfNestingTooDeep and XisfXmlMalformed
// messages naming `name` (EInvalidGraphic).
XmlDocument parseXml(const char* bytes, std::size_t size, const std::string& name, const XmlLimits& limits = {});

// The document as UTF-8 XML with its declaration in front.
std::string writeXml(const XmlDocument& document);

}  // namespace destreak
