// The property shared by the property-list targets.
#pragma once

#include <algorithm>
#include <optional>
#include <string>

#include "fuzz.h"
#include "safaribm/plist.h"

namespace vn::fuzz {

inline void CheckPlist(const Result<plist::Value>& r, plist::Format format) {
  using namespace vn::plist;
  if (!r) {
    VN_FUZZ_EXPECT(Is(r.error(), ErrMalformed) || Is(r.error(), ErrLimit), r.error().Message());
    return;
  }
  auto out = Encode(*r, format);
  if (!out) {
    VN_FUZZ_EXPECT(Is(out.error(), ErrUnencodable), out.error().Message());
    return;
  }
  // Read back with the same format's reader: detection is not the point here (a text file
  // holding the single string "bplist" is taken for a binary one).
  Result<Value> back = Unexpected(Error(ErrMalformed));
  if (format == Format::Binary)
    back = DecodeBinary(*out);
  else if (format == Format::XML)
    back = DecodeXML(*out);
  else {
    Format found = Format::OpenStep;
    back = DecodeText(*out, &found);
  }
  VN_FUZZ_EXPECT(back.has_value(), std::string(FormatName(format)) + ": " + back.error().Message() + "\n" + *out);
  VN_FUZZ_EXPECT(DeepEqual(*back, *r), std::string(FormatName(format)) + ":\n" + *out);
}

// What a binary view reads of the object `ref` and below is what decoding gave.
inline void CheckView(const plist::BinaryView& view, plist::BinaryView::Ref ref, const plist::Value& want,
                      bool whole = true) {
  using namespace vn::plist;
  VN_FUZZ_EXPECT(view.TypeOf(ref) == want.type(), "the view reads another type");
  if (whole) VN_FUZZ_EXPECT(DeepEqual(view.Decode(ref), want), "the view decodes another value");
  std::string scratch;
  if (const std::string* s = want.AsString()) {
    VN_FUZZ_EXPECT(view.Text(ref, scratch) == *s, "the view reads another text");
    bool ascii = std::all_of(s->begin(), s->end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) VN_FUZZ_EXPECT(view.TextIs(ref, *s), "the view does not match its own text");
  } else {
    VN_FUZZ_EXPECT(view.Text(ref, scratch).empty(), "the view reads text of a non-string");
  }
  VN_FUZZ_EXPECT(view.BoolAt(ref) == (want.AsBool() && *want.AsBool()), "the view reads another boolean");
  // The references read in one go are those read one by one.
  const BinaryView::Refs refs = view.RefsOf(ref);
  VN_FUZZ_EXPECT(refs.Count() == view.Count(ref), "the view's references count otherwise");
  for (size_t i = 0; i < refs.Count(); i++) {
    if (want.AsArray()) {
      VN_FUZZ_EXPECT(refs[i] == view.Member(ref, i), "the view's references give another member");
    } else {
      VN_FUZZ_EXPECT(refs[i] == view.Key(ref, i) && refs[refs.Count() + i] == view.ValueAt(ref, i),
                     "the view's references give another entry");
    }
  }
  if (const Array* a = want.AsArray()) {
    VN_FUZZ_EXPECT(view.Count(ref) == a->size(), "the view counts another array");
    for (size_t i = 0; i < a->size(); i++) CheckView(view, view.Member(ref, i), (*a)[i], false);
  } else if (const Dict* d = want.AsDict()) {
    VN_FUZZ_EXPECT(view.Count(ref) == d->size(), "the view counts another dictionary");
    for (size_t i = 0; i < d->size(); i++) {
      VN_FUZZ_EXPECT(view.Text(view.Key(ref, i), scratch) == d->entries[i].key.text, "the view reads another key");
      CheckView(view, view.ValueAt(ref, i), d->entries[i].value, false);
      const std::string& key = d->entries[i].key.text;
      if (!std::all_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) continue;
      // Find gives the last entry of the key, as Dict::Find does.
      size_t last = d->size();
      while (d->entries[--last].key.text != key) {
      }
      std::optional<plist::BinaryView::Ref> found = view.Find(ref, key);
      VN_FUZZ_EXPECT(found && *found == view.ValueAt(ref, last), "the view finds another entry");
    }
  } else {
    VN_FUZZ_EXPECT(view.Count(ref) == 0, "the view counts members of a scalar");
  }
}

}  // namespace vn::fuzz
