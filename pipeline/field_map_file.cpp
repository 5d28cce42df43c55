/*
 * Turns a field map into JSON text with a one-line verdict, and turns such text back into a map
 * and a step grid. On the way in, the file is read up to a size limit, Parser builds a tree of
 * Values from the text, and Members checks each object's keys before anything is stored in the
 * map. Only the sizes, the grid and the regions' steps are taken from the text; the measurements
 * beside them are checked for type and dropped. Writer and reader share one set of keys, so a key
 * added to one must be added to the other.
 */
#include "pipeline/field_map_file.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "platform/errors.h"

namespace destreak::pipeline {
namespace {

// Three decimals whatever the locale, so 1.5 becomes "1.500" and the point never turns into a
// comma.
void appendNumber(std::string& out, double value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 3);
  out.append(buf, r.ptr);
}

// The last character written decides the comma: right after an opening brace the key is the first
// of its object and gets none. The caller must append the value next, and out must not be empty.
void appendKey(std::string& out, std::string_view key) {
  if (out.back() != '{') out += ",";
  out += "\"";
  out += key;
  out += "\":";
}

// The little JSON a map is made of.
struct Value {
  // Tells which field below carries the value; the others keep their defaults, and Null uses none
  // of them.
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Value> items;
  // An object's keys and their values, in order (two lists: a pair would
  // need Value complete here).
  std::vector<std::string> keys;
  // values[i] belongs to keys[i], so both lists must grow together.
  std::vector<Value> values;
};

// A recursive descent over the text with one cursor, pos_, that every method moves forward. The
// text is only viewed and must outlive the parser; the Values it returns own their strings.
class Parser {
 public:
  Parser(std::string_view text, std::string_view name) : text_(text), name_(name) {}

  // The map must be the whole text; only white space may follow it.
  Value document() {
    Value v = value(0);
    space();
    if (pos_ != text_.size()) fail("text after the map's closing brace");
    return v;
  }

  // Never returns, which lets callers use a pointer or a digit count right after their check. The
  // position is counted from 1.
  [[noreturn]] void fail(const std::string& what) const {
    throw EFieldMapError(Msg::FieldMapInvalid, {name_, what + " (at character " + std::to_string(pos_ + 1) + ")"});
  }

 private:
  // Deeper nesting than a map has is refused before it can exhaust the stack.
  static constexpr int kMaxDepth = 8;

  void space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }
  // Skips white space first, and that stays skipped even when c is not found.
  bool take(char c) {
    space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  void expect(char c) {
    if (!take(c)) fail(std::string("expected '") + c + "'");
  }
  // Does not look at what follows the word: in "truex" the x is left over and refused by whichever
  // check comes next.
  bool word(std::string_view w) {
    if (text_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
  }

  Value value(int depth) {
    // The outermost value has depth 0. A map reaches depth 3: the map, its regions list, a region,
    // a region's number.
    if (depth > kMaxDepth) fail("nested too deeply");
    space();
    if (pos_ >= text_.size()) fail("the text ends too soon");
    Value v;
    const char c = text_[pos_];
    if (c == '{') {
      ++pos_;
      v.kind = Value::Kind::Object;
      std::set<std::string> seen;
      // The empty object is settled before the loop, since the loop demands a key after each
      // comma; that is also what refuses a trailing comma.
      if (take('}')) return v;
      do {
        space();
        if (pos_ >= text_.size() || text_[pos_] != '"') fail("expected a key");
        std::string key = string();
        // Compared after escapes are resolved. Without this, the map in Members would quietly keep
        // the last of two equal keys.
        if (!seen.insert(key).second) fail("the key \"" + key + "\" appears twice");
        expect(':');
        v.keys.push_back(std::move(key));
        v.values.push_back(value(depth + 1));
      } while (take(','));
      expect('}');
    } else if (c == '[') {
      ++pos_;
      v.kind = Value::Kind::Array;
      if (take(']')) return v;
      do v.items.push_back(value(depth + 1));
      while (take(','));
      expect(']');
    } else if (c == '"') {
      v.kind = Value::Kind::String;
      v.text = string();
    } else if (word("true")) {
      v.kind = Value::Kind::Bool, v.boolean = true;
    } else if (word("false")) {
      // boolean is already false, and for null the Value is already right as it was made.
      v.kind = Value::Kind::Bool;
    } else if (word("null")) {
    } else {
      v.kind = Value::Kind::Number;
      // Whatever matched nothing above ends up here, so a stray character is reported as "expected
      // a value".
      v.number = number();
    }
    return v;
  }

  // Strings hold names and verdicts: plain characters and the simple
  // escapes; \u escapes are refused rather than half-decoded.
  std::string string() {
    // The caller has seen the opening quote at pos_; this steps over it.
    ++pos_;
    std::string out;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      const char c = text_[pos_++];
      // Where char is signed, the bytes of non-ASCII UTF-8 text are negative and would pass for
      // control characters without the cast.
      if (static_cast<unsigned char>(c) < 0x20) fail("a control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the last character falls through to the "not closed" refusal.
      if (pos_ >= text_.size()) break;
      const char e = text_[pos_++];
      // The two strings run in parallel: "n" is at index 5 of plain, and index 5 of meant is the
      // line feed.
      const std::string_view plain = "\"\\/bfnrt", meant = "\"\\/\b\f\n\r\t";
      const std::size_t k = plain.find(e);
      if (k == std::string_view::npos) fail("an escape that a map does not use");
      out += meant[k];
    }
    if (pos_ >= text_.size()) fail("a string is not closed");
    ++pos_;
    return out;
  }

  // JSON's number grammar exactly: no leading zeros, no "+", no bare ".".
  double number() {
    // The grammar is walked first to find where the number ends; only then is that exact stretch
    // converted.
    const std::size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    const auto digits = [&] {
      const std::size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    const std::size_t intStart = pos_;
    const std::size_t intDigits = digits();
    if (intDigits == 0) fail("expected a value");
    // "0.5" has a single digit before its point and passes, "007" does not.
    if (intDigits > 1 && text_[intStart] == '0') fail("a number with a leading zero");
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (digits() == 0) fail("a number with no digits after its point");
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (digits() == 0) fail("a number with no digits in its exponent");
    }
    double v = 0;
    const auto r = std::from_chars(text_.data() + start, text_.data() + pos_, v);
    // The grammar sets no limit on size: 1e999 is well formed but fits no double.
    if (r.ec != std::errc() || !std::isfinite(v)) fail("a number out of range");
    return v;
  }

  std::string_view text_;
  std::string name_;
  std::size_t pos_ = 0;
};

// Reads an object's members against the keys it may have.
class Members {
 public:
  // Keeps pointers into v and a reference to the parser, so both must outlive this object.
  Members(const Value& v, const std::string& where, const Parser& parser) : where_(where), parser_(parser) {
    if (v.kind != Value::Kind::Object) parser.fail(where + " is not an object");
    for (std::size_t i = 0; i < v.keys.size(); ++i) members_[v.keys[i]] = &v.values[i];
  }
  // A whole number in [low, high]; required.
  std::int32_t integer(const std::string& key, double low, double high) {
    const Value* v = find(key);
    if (v == nullptr) parser_.fail(where_ + " has no \"" + key + "\"");
    // The range is tested on the double, before the cast, because converting a value that does not
    // fit is undefined. 3.0 counts as whole, 2.5 does not.
    if (v->kind != Value::Kind::Number || v->number != std::floor(v->number) || v->number < low || v->number > high) {
      parser_.fail(where_ + "'s \"" + key + "\" is not a whole number from " + std::to_string(static_cast<long long>(low)) +
                   " to " + std::to_string(static_cast<long long>(high)));
    }
    return static_cast<std::int32_t>(v->number);
  }
  // Written for the reader only: checked for its type, not used.
  void optional(const std::string& key, Value::Kind kind) {
    // A missing key and a null both pass.
    const Value* v = find(key);
    if (v != nullptr && v->kind != kind && v->kind != Value::Kind::Null) {
      parser_.fail(where_ + "'s \"" + key + "\" is not of the kind a map writes");
    }
  }
  const Value* array(const std::string& key) {
    const Value* v = find(key);
    if (v == nullptr || v->kind != Value::Kind::Array) parser_.fail(where_ + " has no \"" + key + "\" list");
    return v;
  }
  // Call it last: a key counts as known only once one of the methods above has asked for it.
  void noOthers() {
    for (const auto& [key, value] : members_)
      if (!used_.count(key)) parser_.fail(where_ + " has an unknown key \"" + key + "\"");
  }

 private:
  const Value* find(const std::string& key) {
    // Marked even when the key is absent.
    used_.insert(key);
    const auto it = members_.find(key);
    return it == members_.end() ? nullptr : it->second;
  }
  std::string where_;
  const Parser& parser_;
  std::map<std::string, const Value*> members_;
  std::set<std::string> used_;
};

constexpr double kMaxSide = 64;  // regions a side: far finer than any field needs

}  // namespace

std::string fieldVerdict(const stars::FieldMap& m) {
  char buf[256];
  // Tested before m.uniform, so a map with too few measured regions gets this wording whatever its
  // flag says.
  if (m.measuredRegions < stars::kMinMeasuredRegions) {
    std::snprintf(buf, sizeof buf, "uniform: only %d regions had enough stars to compare", m.measuredRegions);
  } else if (m.uniform) {
    std::snprintf(buf, sizeof buf, "uniform: the regions' steps lie within %.1f px of the common one (axes within %.0f deg)",
                  m.stepSpreadPx, m.spreadDeg);
  } else {
    std::snprintf(buf, sizeof buf,
                  "varying: the regions' steps lie %.1f px from the common one (axes up to %.0f deg apart, coherence %.2f)",
                  m.stepSpreadPx, m.spreadDeg, m.coherence);
  }
  return buf;
}

std::string fieldMapJson(const stars::FieldMap& m) {
  std::string out = "{";
  const auto integer = [&](std::string_view key, long long v) { appendKey(out, key), out += std::to_string(v); };
  const auto number = [&](std::string_view key, double v) { appendKey(out, key), appendNumber(out, v); };
  integer("widthPx", m.widthPx);
  integer("heightPx", m.heightPx);
  integer("columns", m.columns);
  integer("rows", m.rows);
  appendKey(out, "uniform");
  out += m.uniform ? "true" : "false";
  appendKey(out, "reason");
  out += '"';
  // Goes in without escaping, so the verdict's wording must stay free of quotes, backslashes and
  // control characters.
  out += fieldVerdict(m);
  out += '"';
  number("coherence", m.coherence);
  number("spreadDeg", m.spreadDeg);
  number("stepSpreadPx", m.stepSpreadPx);
  integer("commonX", m.common.x);
  integer("commonY", m.common.y);
  integer("stars", m.starsUsed);
  appendKey(out, "regions");
  out += "[";
  for (std::size_t i = 0; i < m.regions.size(); ++i) {
    const stars::MapRegion& r = m.regions[i];
    // The brace comes last, since appendKey looks for it to leave out the first comma.
    out += i == 0 ? "\n{" : ",\n{";
    integer("column", r.column);
    integer("row", r.row);
    number("x", r.centreX);
    number("y", r.centreY);
    integer("stepX", r.step.x);
    integer("stepY", r.step.y);
    number("angleDeg", r.angleDeg);
    number("lengthPx", r.lengthPx);
    number("fwhmPx", r.fwhmPx);
    number("eccentricity", r.eccentricity);
    integer("stars", r.stars);
    appendKey(out, "smoothed");
    out += r.smoothed ? "true" : "false";
    out += "}";
  }
  out += "]}";
  return out;
}

stars::FieldMap parseFieldMap(std::string_view text, std::string_view name, std::int32_t widthPx,
                              std::int32_t heightPx) {
  Parser parser(text, name);
  const Value doc = parser.document();
  Members top(doc, "the map", parser);
  stars::FieldMap map;
  map.widthPx = top.integer("widthPx", 1, 1e9);
  map.heightPx = top.integer("heightPx", 1, 1e9);
  // Steps and regions are in pixels of the measured picture, so a map of another size is refused
  // before its regions are read.
  if (map.widthPx != widthPx || map.heightPx != heightPx) {
    parser.fail("it is a map of a " + std::to_string(map.widthPx) + " x " + std::to_string(map.heightPx) +
                " picture, this one is " + std::to_string(widthPx) + " x " + std::to_string(heightPx));
  }
  map.columns = top.integer("columns", 1, kMaxSide);
  map.rows = top.integer("rows", 1, kMaxSide);
  top.optional("uniform", Value::Kind::Bool);
  top.optional("reason", Value::Kind::String);
  for (const char* key : {"coherence", "spreadDeg", "stepSpreadPx", "commonX", "commonY", "stars"})
    top.optional(key, Value::Kind::Number);
  const Value* regions = top.array("regions");
  top.noOthers();
  const std::size_t count = static_cast<std::size_t>(map.columns) * static_cast<std::size_t>(map.rows);
  // Exactly count entries, each within the grid and none repeated, leave no cell without a region.
  if (regions->items.size() != count) {
    parser.fail("it has " + std::to_string(regions->items.size()) + " regions for a grid of " +
                std::to_string(map.columns) + " x " + std::to_string(map.rows));
  }
  map.regions.resize(count);
  std::vector<bool> given(count, false);
  for (std::size_t i = 0; i < count; ++i) {
    Members r(regions->items[i], "region " + std::to_string(i + 1), parser);
    const std::int32_t column = r.integer("column", 0, map.columns - 1), row = r.integer("row", 0, map.rows - 1);
    // Regions may come in any order in the text and are stored row by row: with 3 columns, column
    // 2 of row 1 goes to index 1 * 3 + 2 = 5.
    const std::size_t at = static_cast<std::size_t>(row) * static_cast<std::size_t>(map.columns) + static_cast<std::size_t>(column);
    if (given[at]) parser.fail("region " + std::to_string(i + 1) + " repeats column " + std::to_string(column) + ", row " + std::to_string(row));
    given[at] = true;
    stars::MapRegion& region = map.regions[at];
    region.column = column;
    region.row = row;
    region.step.x = r.integer("stepX", -filter::kMaxGridStep, filter::kMaxGridStep);
    region.step.y = r.integer("stepY", -filter::kMaxGridStep, filter::kMaxGridStep);
    for (const char* key : {"x", "y", "angleDeg", "lengthPx", "fwhmPx", "eccentricity", "stars"})
      r.optional(key, Value::Kind::Number);
    r.optional("smoothed", Value::Kind::Bool);
    r.noOthers();
    // Worked out from the grid, not taken from the text's "x" and "y": column 1 of 3 in a picture
    // 6000 wide is centred at 1.5 * 6000 / 3 = 3000.
    region.centreX = (column + 0.5) * map.widthPx / map.columns;
    region.centreY = (row + 0.5) * map.heightPx / map.rows;
  }
  map.uniform = false;  // a map given is applied as it stands
  return map;
}

stars::FieldMap readFieldMap(const std::string& path, std::int32_t widthPx, std::int32_t heightPx) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EFOpenError(Msg::FOpenError, {path});
  // A map is a few kilobytes; a file far larger is not one.
  constexpr std::size_t kMaxBytes = 4 << 20;
  std::string text;
  // One byte more than the limit, so that a longer file shows itself without being read whole.
  text.resize(kMaxBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  // A file shorter than the buffer sets the stream's fail and end flags as a matter of course;
  // only bad() means a read error.
  if (in.bad()) throw EFOpenError(Msg::FOpenError, {path});
  if (text.size() > kMaxBytes) throw EFieldMapError(Msg::FieldMapInvalid, {path, "the file is far larger than a map"});
  return parseFieldMap(text, path, widthPx, heightPx);
}

// Hands the steps over in the order of map.regions, which parseFieldMap makes row by row. The
// map's uniform flag and common step play no part.
filter::StepGrid stepGridOf(const stars::FieldMap& map) {
  std::vector<filter::GridStep> steps;
  steps.reserve(map.regions.size());
  for (const stars::MapRegion& r : map.regions) steps.push_back({r.step.x, r.step.y});
  return filter::StepGrid(map.widthPx, map.heightPx, map.columns, map.rows, std::move(steps));
}

}  // namespace destreak::pipeline
