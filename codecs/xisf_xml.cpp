#include "codecs/xisf_xml.h"

// expat, not pugixml: it parses as a stream with a callback per element, so
// the budgets below are checked before a node is kept, a document type can
// be refused the moment it starts, and its own amplification guard stays on
// behind ours; pugixml builds the whole tree first and expands what it finds.
#include <expat.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/errors.h"

namespace destreak {

const std::string* XmlNode::attribute(std::string_view key) const {
  for (const auto& [k, v] : attributes) {
    if (k == key) return &v;
  }
  return nullptr;
}

void XmlNode::setAttribute(std::string_view key, std::string value) {
  for (auto& [k, v] : attributes) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  attributes.emplace_back(std::string(key), std::move(value));
}

void XmlNode::removeAttribute(std::string_view key) {
  std::erase_if(attributes, [&](const auto& a) { return a.first == key; });
}

namespace {

enum class Refusal { None, Doctype, Attribute, Depth, Nodes };

struct Builder {
  XmlLimits limits;
  XML_Parser parser = nullptr;
  XmlDocument document;
  bool haveRoot = false;
  std::vector<XmlNode*> open;  // the elements not closed yet, innermost last
  std::size_t nodes = 0;
  Refusal refusal = Refusal::None;

  void refuse(Refusal r) {
    if (refusal == Refusal::None) refusal = r;
    XML_StopParser(parser, XML_FALSE);
  }
  // A node for the innermost open element, or before or after the root.
  XmlNode* add(XmlNode::Kind kind) {
    if (++nodes > limits.maxNodes) {
      refuse(Refusal::Nodes);
      return nullptr;
    }
    std::vector<XmlNode>& siblings = siblingsHere();
    XmlNode& node = siblings.emplace_back();
    node.kind = kind;
    return &node;
  }
  std::vector<XmlNode>& siblingsHere() {
    if (!open.empty()) return open.back()->children;
    return haveRoot ? document.epilog : document.prolog;
  }
};

Builder& builderOf(void* data) { return *static_cast<Builder*>(data); }

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  Builder& b = builderOf(data);
  if (static_cast<int>(b.open.size()) >= b.limits.maxDepth) return b.refuse(Refusal::Depth);
  for (const XML_Char** a = attributes; *a; a += 2) {
    if (std::strlen(a[1]) > b.limits.maxAttributeBytes || std::strlen(a[0]) > b.limits.maxAttributeBytes) {
      return b.refuse(Refusal::Attribute);
    }
  }
  XmlNode* node = nullptr;
  if (b.open.empty()) {
    if (b.haveRoot) return;  // expat refuses a second root itself
    b.haveRoot = true;
    node = &b.document.root;
  } else {
    node = b.add(XmlNode::Kind::Element);
    if (!node) return;
  }
  node->name = name;
  for (const XML_Char** a = attributes; *a; a += 2) node->attributes.emplace_back(a[0], a[1]);
  b.open.push_back(node);
}

void XMLCALL onEnd(void* data, const XML_Char*) {
  Builder& b = builderOf(data);
  if (!b.open.empty()) b.open.pop_back();
}

void XMLCALL onText(void* data, const XML_Char* text, int length) {
  Builder& b = builderOf(data);
  auto& siblings = b.siblingsHere();
  // expat hands text over in pieces; one node holds a run of them.
  if (!siblings.empty() && siblings.back().kind == XmlNode::Kind::Text) {
    siblings.back().text.append(text, static_cast<std::size_t>(length));
  } else if (XmlNode* node = b.add(XmlNode::Kind::Text)) {
    node->text.assign(text, static_cast<std::size_t>(length));
  }
}

void XMLCALL onComment(void* data, const XML_Char* text) {
  if (XmlNode* node = builderOf(data).add(XmlNode::Kind::Comment)) node->text = text;
}

void XMLCALL onInstruction(void* data, const XML_Char* target, const XML_Char* text) {
  if (XmlNode* node = builderOf(data).add(XmlNode::Kind::Instruction)) {
    node->name = target;
    node->text = text;
  }
}

// A header has no use for a document type: with none, no entity can be
// declared, so none can expand (the billion laughs) or reach outside.
void XMLCALL onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  builderOf(data).refuse(Refusal::Doctype);
}
void XMLCALL onEntity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                      const XML_Char*, const XML_Char*) {
  builderOf(data).refuse(Refusal::Doctype);
}

struct ParserFree {
  void operator()(XML_Parser p) const noexcept { XML_ParserFree(p); }
};

void escapeInto(std::string& out, std::string_view text, bool attribute) {
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += attribute ? "&quot;" : "\"";
        break;
      // An attribute's white space would be normalised to spaces when read
      // again; a text's carriage return would become a line feed.
      case '\t':
        out += attribute ? "&#9;" : "\t";
        break;
      case '\n':
        out += attribute ? "&#10;" : "\n";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        out.push_back(c);
    }
  }
}

void writeNode(std::string& out, const XmlNode& node) {
  switch (node.kind) {
    case XmlNode::Kind::Text:
      escapeInto(out, node.text, false);
      return;
    case XmlNode::Kind::Comment:
      out += "<!--" + node.text + "-->";
      return;
    case XmlNode::Kind::Instruction:
      out += "<?" + node.name + (node.text.empty() ? "" : " " + node.text) + "?>";
      return;
    case XmlNode::Kind::Element:
      break;
  }
  out += '<';
  out += node.name;
  for (const auto& [key, value] : node.attributes) {
    out += ' ';
    out += key;
    out += "=\"";
    escapeInto(out, value, true);
    out += '"';
  }
  if (node.children.empty()) {
    out += "/>";
    return;
  }
  out += '>';
  for (const XmlNode& child : node.children) writeNode(out, child);
  out += "</" + node.name + ">";
}

}  // namespace

XmlDocument parseXml(const char* bytes, std::size_t size, const std::string& name, const XmlLimits& limits) {
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate("UTF-8"));
  if (!parser) throw EOutOfMemory(Msg::OutOfMemory);
  Builder b;
  b.limits = limits;
  b.parser = parser.get();
  XML_SetUserData(parser.get(), &b);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser.get(), onText);
  XML_SetCommentHandler(parser.get(), onComment);
  XML_SetProcessingInstructionHandler(parser.get(), onInstruction);
  XML_SetStartDoctypeDeclHandler(parser.get(), onDoctype);
  XML_SetEntityDeclHandler(parser.get(), onEntity);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  const auto length = static_cast<int>(std::min<std::size_t>(size, INT32_MAX));
  const bool parsed = XML_Parse(parser.get(), bytes, length, XML_TRUE) == XML_STATUS_OK;
  switch (b.refusal) {
    case Refusal::Doctype:
      throw EInvalidGraphic(Msg::XisfDoctype, {name});
    case Refusal::Attribute:
      throw EInvalidGraphic(Msg::XisfAttributeTooLong, {name, std::to_string(limits.maxAttributeBytes)});
    case Refusal::Depth:
      throw EInvalidGraphic(Msg::XisfNestingTooDeep, {name, std::to_string(limits.maxDepth)});
    case Refusal::Nodes:
      throw EInvalidGraphic(Msg::XisfXmlMalformed,
                            {name, "more than " + std::to_string(limits.maxNodes) + " nodes", "-"});
    case Refusal::None:
      break;
  }
  if (!parsed || !b.haveRoot) {
    const XML_Error code = XML_GetErrorCode(parser.get());
    const char* what = code == XML_ERROR_NONE ? "no root element" : XML_ErrorString(code);
    throw EInvalidGraphic(Msg::XisfXmlMalformed,
                          {name, what ? what : "?", std::to_string(XML_GetCurrentLineNumber(parser.get()))});
  }
  return std::move(b.document);
}

std::string writeXml(const XmlDocument& document) {
  // expat reports no white space outside the root: each node outside it
  // goes on a line of its own.
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  for (const XmlNode& node : document.prolog) {
    writeNode(out, node);
    out += '\n';
  }
  writeNode(out, document.root);
  for (const XmlNode& node : document.epilog) {
    out += '\n';
    writeNode(out, node);
  }
  return out;
}

}  // namespace destreak
