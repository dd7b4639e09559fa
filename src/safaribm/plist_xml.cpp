// The XML form: read with the strict expat reader of xml/xml.h (streaming, an explicit stack
// of open containers), written by hand.
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

#include "safaribm/plist.h"
#include "safaribm/plist_internal.h"
#include "xml/xml.h"

namespace vn::plist {

namespace {

// Builds the tree from the parser's callbacks. Start opens a container frame or notes which scalar
// is open, Text gathers the scalar's characters, and End converts them and hands the value to Add.
// A container joins its parent when it closes, so the parent's key waits in the parent's frame
// until then.
class XmlReader final : public xml::StrictReader {
 public:
  XmlReader(std::string_view in, const Limits& lim) : in_(in), lim_(lim) {}

  Result<Value> Run() {
    if (in_.size() > lim_.max_input) return Unexpected(Errorf("%w: xml: %d bytes", ErrLimit, in_.size()));
    if (Error err = Parse(in_)) {
      // Syntax errors of the XML layer are rewrapped under the property-list ErrMalformed, so that
      // callers can test for one identity; other errors pass unchanged.
      if (Is(err, xml::ErrMalformed)) return Unexpected(Errorf("%w: xml: %v", ErrMalformed, err));
      return Unexpected(err);
    }
    if (!have_root_) return Unexpected(Errorf("%w: xml: no value", ErrMalformed));
    return std::move(root_);
  }

 private:
  enum class Leaf { None, Key, String, Integer, Real, Date, Data, True, False };
  struct Frame {
    Value container;
    bool is_dict;
    // True from the end of a key element until its value is complete; Start and End use it to
    // enforce that keys and values alternate.
    bool has_key = false;
    Str key;
  };

  void Bad(const Sentinel& s, const char* what) { Fail(Errorf("%w: xml: %s", s, what)); }

  void OnStart(std::string_view name, const std::vector<xml::Attr>&) override { Start(name); }
  void OnEnd(std::string_view name) override { End(name); }
  void OnText(std::string_view s) override { Text(s); }

  void Start(std::string_view name) {
    if (leaf_ != Leaf::None) return Bad(ErrMalformed, "element inside a scalar");
    if (name == "plist") {
      // The plist element is accepted as the first element and nowhere else. It is not required: a
      // bare value is read as the root.
      if (seen_element_) return Bad(ErrMalformed, "misplaced plist element");
      seen_element_ = in_plist_ = true;
      return;
    }
    seen_element_ = true;
    // Catches a second top-level value as it opens; while a container is open, the root is not set
    // yet.
    if (have_root_ && stack_.empty()) return Bad(ErrMalformed, "more than one value");
    if (name == "dict" || name == "array") {
      // The stack holds the containers already open, so with max_depth 2 a third nested one is
      // refused. Scalars do not count.
      if (static_cast<int>(stack_.size()) >= lim_.max_depth) return Bad(ErrLimit, "nested too deeply");
      if (!stack_.empty() && stack_.back().is_dict && !stack_.back().has_key)
        return Bad(ErrMalformed, "dictionary value without key");
      bool dict = name == "dict";
      stack_.push_back(Frame{dict ? Value::NewDict() : Value::NewArray(), dict});
      return;
    }
    // End moves the text out, which leaves the string in an unspecified state, so it is cleared
    // before each scalar.
    text_.clear();
    if (name == "key") {
      if (stack_.empty() || !stack_.back().is_dict || stack_.back().has_key) return Bad(ErrMalformed, "misplaced key");
      leaf_ = Leaf::Key;
      return;
    }
    if (!stack_.empty() && stack_.back().is_dict && !stack_.back().has_key)
      return Bad(ErrMalformed, "dictionary value without key");
    if (name == "string")
      leaf_ = Leaf::String;
    else if (name == "integer")
      leaf_ = Leaf::Integer;
    else if (name == "real")
      leaf_ = Leaf::Real;
    else if (name == "date")
      leaf_ = Leaf::Date;
    else if (name == "data")
      leaf_ = Leaf::Data;
    else if (name == "true")
      leaf_ = Leaf::True;
    else if (name == "false")
      leaf_ = Leaf::False;
    else
      return Bad(ErrMalformed, "unknown element");
  }

  void End(std::string_view name) {
    if (name == "plist") {
      if (!have_root_) Bad(ErrMalformed, "empty plist element");
      return;
    }
    if (name == "dict" || name == "array") {
      // Relies on Start having pushed a frame for this tag. Array frames cannot have a pending
      // key, since Start takes a key in dictionaries alone.
      if (stack_.back().is_dict && stack_.back().has_key) return Bad(ErrMalformed, "key without value");
      // The frame goes first, because Add puts the value into whatever is then on top of the
      // stack, or makes it the root when the stack is empty.
      Value v = std::move(stack_.back().container);
      stack_.pop_back();
      return Add(std::move(v));
    }
    Leaf leaf = leaf_;
    // Reset before any conversion, since Start and Text take their cue from it for what follows
    // the end tag.
    leaf_ = Leaf::None;
    switch (leaf) {
      case Leaf::None:
        return Bad(ErrMalformed, "unexpected end tag");
      case Leaf::Key:
        stack_.back().key = Str{std::move(text_)};
        stack_.back().has_key = true;
        return;
      case Leaf::String:
        // String text is kept exactly as gathered, surrounding white space included; dates are
        // trimmed.
        return Add(Value(Str{std::move(text_)}));
      case Leaf::Integer: {
        Integer i;
        if (!ParseInteger(text_, &i)) return Bad(ErrMalformed, "bad integer");
        return Add(Value(i));
      }
      case Leaf::Real: {
        double d;
        if (!ParseReal(text_, &d)) return Bad(ErrMalformed, "bad real");
        return Add(Value::Double(d));
      }
      case Leaf::Date: {
        Date d;
        if (!ParseXmlDate(Trim(text_), &d)) return Bad(ErrMalformed, "bad date");
        return Add(Value(d));
      }
      case Leaf::Data: {
        Data d;
        if (!Base64Decode(text_, &d)) return Bad(ErrMalformed, "bad data");
        return Add(Value(std::move(d)));
      }
      case Leaf::True:
      case Leaf::False:
        // Text gathers characters for booleans as for other scalars, so the check can wait until
        // here; white space is accepted.
        if (!Trim(text_).empty()) return Bad(ErrMalformed, "text in a boolean");
        return Add(Value(leaf == Leaf::True));
    }
  }

  void Text(std::string_view s) {
    if (leaf_ != Leaf::None) {
      // Appends because expat may deliver the text of one element in several pieces.
      text_ += s;
      return;
    }
    for (char c : s)
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return Bad(ErrMalformed, "stray text");
  }

  void Add(Value v) {
    if (stack_.empty()) {
      if (have_root_) return Bad(ErrMalformed, "more than one value");
      root_ = std::move(v);
      have_root_ = true;
      return;
    }
    Frame& f = stack_.back();
    if (f.is_dict) {
      // Appended without looking for the key, so duplicates and file order survive; Dict::Find
      // then answers with the last one.
      f.container.AsDict()->entries.push_back(Dict::Entry{std::move(f.key), std::move(v)});
      f.key = Str{};
      f.has_key = false;
    } else {
      f.container.AsArray()->push_back(std::move(v));
    }
  }

  std::string_view in_;
  const Limits& lim_;
  std::vector<Frame> stack_;
  Leaf leaf_ = Leaf::None;
  std::string text_;
  Value root_;
  bool have_root_ = false, in_plist_ = false, seen_element_ = false;
};

// ---- writer ---------------------------------------------------------------

class XmlWriter {
 public:
  explicit XmlWriter(const EncodeOptions& o) : opts_(o) {}

  // Good for one call per writer, as the output is moved out at the end.
  Result<std::string> Run(const Value& root) {
    out_.reserve(Estimate(root));
    out_ +=
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">";
    // The root is written at depth 0, flush with the plist tag. Without indentation the whole tree
    // follows the tag on the same line.
    if (opts_.indent) out_ += '\n';
    VN_CHECK(Write(root, 0));
    out_ += "</plist>\n";
    return std::move(out_);
  }

 private:
  // About the size of the output, so that it is allocated once.
  static size_t Estimate(const Value& root) {
    size_t n = 256;
    // Walks with its own stack instead of recursion, because the depth limit is not checked until
    // Write runs.
    std::vector<const Value*> stack{&root};
    while (!stack.empty()) {
      const Value* v = stack.back();
      stack.pop_back();
      n += 24;
      if (const Array* a = v->AsArray()) {
        for (const Value& e : *a) stack.push_back(&e);
      } else if (const Dict* d = v->AsDict()) {
        for (const auto& e : d->entries) {
          // The extra eighth leaves room for escapes. A wrong guess costs a reallocation, not
          // correctness.
          n += 12 + e.key.text.size() + e.key.text.size() / 8;
          stack.push_back(&e.value);
        }
      } else if (const std::string* s = v->AsString()) {
        n += s->size() + s->size() / 8;
      } else if (const Data* d = v->AsData()) {
        // Base64 turns each 3 bytes into 4 characters, with 4 more for a partial group: 100 bytes
        // give 33 * 4 + 4 = 136.
        n += d->size() / 3 * 4 + 4;
      }
    }
    return n;
  }

  void Line(int depth) {
    if (!opts_.indent) return;
    out_.append(static_cast<size_t>(depth), '\t');
  }
  void End() {
    if (opts_.indent) out_ += '\n';
  }

  Error Escaped(std::string_view s) {
    // Fails, for instance, on the lone surrogates that Utf16ToUtf8 lets through.
    if (!ValidUtf8(s)) return Errorf("%w: xml: string is not valid Unicode", ErrUnencodable);
    size_t run = 0;  // start of the pending run of characters that need no escape
    for (size_t i = 0; i < s.size(); i++) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      const char* rep = nullptr;
      switch (c) {
        case '&':
          rep = "&amp;";
          break;
        case '<':
          rep = "&lt;";
          break;
        case '>':
          rep = "&gt;";
          break;
        case '\r':
          // A parser turns a raw carriage return into a line feed, so it has to be written as a
          // character reference to survive.
          rep = "&#13;";
          break;
        case '\t':
        case '\n':
          continue;
        default:
          // XML 1.0 cannot hold these characters even as references, so the string is refused
          // rather than altered.
          if (c < 0x20) return Errorf("%w: xml: control character in a string", ErrUnencodable);
          // U+FFFE and U+FFFF are not XML characters.
          if (c == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
              (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xBE)
            return Errorf("%w: xml: noncharacter in a string", ErrUnencodable);
          continue;
      }
      // Copies the pending run, then the replacement, and restarts after the escaped character.
      // For "a<b" this appends "a" and "&lt;" and sets run to 2; the "b" is appended after the
      // loop.
      out_.append(s.substr(run, i - run));
      out_ += rep;
      run = i + 1;
    }
    out_.append(s.substr(run));
    return Error();
  }

  Error Write(const Value& v, int depth) {
    // Bounds the recursion. The root has depth 0, and scalars count here too: with max_depth 2 a
    // value at depth 3 is an error.
    if (depth > opts_.max_depth) return Errorf("%w: nested too deeply", ErrLimit);
    Line(depth);
    switch (v.type()) {
      case Type::None:
        return Errorf("%w: missing value", ErrUnencodable);
      case Type::Bool:
        out_ += *v.AsBool() ? "<true/>" : "<false/>";
        break;
      case Type::Integer:
        out_ += "<integer>";
        out_ += FormatInteger(*v.AsInteger());
        out_ += "</integer>";
        break;
      case Type::Real:
        out_ += "<real>";
        // The `single` flag is not written; XmlReader makes each real a double.
        out_ += FormatReal(v.AsReal()->value);
        out_ += "</real>";
        break;
      case Type::Date: {
        Civil c;
        // DateToCivil refuses values that are not finite and years outside 0 to 9999, and drops
        // fractions of a second.
        if (!DateToCivil(*v.AsDate(), &c)) return Errorf("%w: xml: date out of range", ErrUnencodable);
        out_ += "<date>";
        out_ += FormatXmlDate(c);
        out_ += "</date>";
        break;
      }
      case Type::Data:
        out_ += "<data>";
        out_ += Base64Encode(*v.AsData());
        out_ += "</data>";
        break;
      case Type::String:
        out_ += "<string>";
        VN_CHECK(Escaped(v.AsStr()->text));
        out_ += "</string>";
        break;
      case Type::Uid:
        // Written as Foundation does: a dictionary with the single key "CF$UID".
        out_ += "<dict><key>CF$UID</key><integer>";
        // XmlReader has no special case for this form and reads it back as an ordinary dictionary.
        out_ += FormatInteger(Integer{v.AsUid()->value, true});
        out_ += "</integer></dict>";
        break;
      case Type::Array: {
        const Array& a = *v.AsArray();
        if (a.empty()) {
          out_ += "<array/>";
          break;
        }
        out_ += "<array>";
        End();
        for (const Value& e : a) VN_CHECK(Write(e, depth + 1));
        Line(depth);
        out_ += "</array>";
        break;
      }
      case Type::Dict: {
        const Dict& d = *v.AsDict();
        if (d.entries.empty()) {
          out_ += "<dict/>";
          break;
        }
        out_ += "<dict>";
        End();
        for (const auto& e : d.entries) {
          // The key needs its own indentation, while Write indents the value and ends its line.
          Line(depth + 1);
          out_ += "<key>";
          VN_CHECK(Escaped(e.key.text));
          out_ += "</key>";
          End();
          VN_CHECK(Write(e.value, depth + 1));
        }
        Line(depth);
        out_ += "</dict>";
        break;
      }
    }
    End();
    return Error();
  }

  const EncodeOptions& opts_;
  std::string out_;
};

}  // namespace

// The reader refers to the input and limits without copying them, which is enough as it lives for
// this one expression.
Result<Value> DecodeXML(std::string_view input, const Limits& limits) { return XmlReader(input, limits).Run(); }

Result<std::string> EncodeXML(const Value& root, const EncodeOptions& opts) { return XmlWriter(opts).Run(root); }

}  // namespace vn::plist
