/*
 * Flattens the parser's callbacks into one string, so that a test can check the order and content
 * of the events with a single comparison. Parse drives the overrides in Recorder, and the Error it
 * returns tests false when the document was accepted. Refusals are checked both by kind and by
 * exact message, line number included. The refused documents cover declarations, encodings,
 * entities and broken markup.
 */
#include "xml/xml.h"
#include "support/error_matchers.h"

#include <gtest/gtest.h>

#include <string>

namespace vn::xml {
namespace {

using vn::testing::IsError;

// Writes what it is told as one line of events: <name a="v">, text, </name>.
class Recorder final : public StrictReader {
 public:
  // Leaves events as it is, so a second run on the same Recorder appends to what the first one
  // wrote.
  Error Run(std::string_view doc) { return Parse(doc); }
  std::string events;
  std::string fail_at;  // an element name whose start fails with ErrStop

 protected:
  void OnStart(std::string_view name, const std::vector<Attr>& attrs) override {
    // Comes before the first append, so the failing element leaves no trace in events. The %w
    // keeps kErrStop findable in the error that Run returns.
    if (name == fail_at) return Fail(Errorf("%w at line %d", kErrStop, static_cast<uint64_t>(Line())));
    events += "<" + std::string(name);
    for (const Attr& a : attrs) events += " " + std::string(a.name) + "=\"" + std::string(a.value) + "\"";
    events += ">";
  }
  void OnEnd(std::string_view name) override { events += "</" + std::string(name) + ">"; }
  // Appending makes the result the same however the parser splits a run of text.
  void OnText(std::string_view text) override { events += text; }

 public:
  static inline const Sentinel kErrStop{"stopped by the reader"};
};

TEST(StrictXml, DeliversTagsTextAndAttributesAsWritten) {
  Recorder r;
  ASSERT_FALSE(
      r.Run("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
            "<!-- a comment --><p:a xmlns:p=\"urn:x\" p:b=\"1 &amp; 2\" c='&#x41;'>"
            "x<?pi ignored?><![CDATA[<y>]]><e/>&lt;z&gt;</p:a>"));
  // The prefix stays in the names and xmlns:p arrives as a plain attribute. References are decoded
  // (&#x41; is A), the CDATA content <y> is text, and <e/> gives both a start and an end.
  EXPECT_EQ(r.events, "<p:a xmlns:p=\"urn:x\" p:b=\"1 & 2\" c=\"A\">x<y><e></e><z></p:a>");
}

TEST(StrictXml, AcceptsDocumentsWithoutDeclarationOrWithUtf8InAnyCase) {
  for (const char* doc :
       {"<a/>", "<?xml version=\"1.0\"?><a/>", "<?xml version='1.0' encoding='UTF-8'?><a/>", "\xEF\xBB\xBF<a/>",
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"><a/>"}) {
    Recorder r;
    EXPECT_FALSE(r.Run(doc)) << doc;
    EXPECT_EQ(r.events, "<a></a>") << doc;
  }
}

TEST(StrictXml, RefusesOtherVersionsEncodingsEntitiesAndBadMarkup) {
  struct Case {
    // A std::string with an explicit length, because the UTF-16 cases hold zero bytes that would
    // cut a C string short: a two-byte mark plus four two-byte characters makes 10.
    std::string doc;
    std::string message;
  };
  const Case cases[] = {
      {"<?xml version=\"1.1\"?><a/>", "XML version \"1.1\" is not supported at line 1"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>",
       "encoding \"ISO-8859-1\" is not supported at line 1"},
      {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>", "encoding \"UTF-16\" is not supported at line 1"},
      // A document in UTF-16 is never decoded as such.
      {std::string("\xFF\xFE<\0a\0/\0>\0", 10), "the document is not UTF-8 at line 1"},
      {std::string("\xFE\xFF\0<\0a\0/\0>", 10), "the document is not UTF-8 at line 1"},
      {std::string("<\0a\0/\0>\0", 8), "the document is not UTF-8 at line 1"},
      {std::string("\0<\0a\0/\0>", 8), "the document is not UTF-8 at line 1"},
      {std::string("<a>\0</a>", 8), "not well-formed (invalid token) at line 1"},
      {"<!DOCTYPE a [<!ENTITY x \"xx\">]><a>&x;</a>", "entity declarations are not allowed at line 1"},
      {"<!DOCTYPE a [\n<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>",
       "entity declarations are not allowed at line 2"},
      {"<!DOCTYPE a [<!ENTITY % p \"<!ENTITY y 'z'>\">]><a/>", "entity declarations are not allowed at line 1"},
      {"<!DOCTYPE a [<!ENTITY u SYSTEM \"x\" NDATA n>]><a/>", "entity declarations are not allowed at line 1"},
      // With an external subset an unknown entity is not an error to expat; here it is.
      {"<!DOCTYPE a SYSTEM \"a.dtd\"><a>&nope;</a>", "undefined entity \"nope\" at line 1"},
      {"<a>&nope;</a>", "undefined entity at line 1"},
      {"<a><b></a>", "mismatched tag at line 1"},
      {"<a/><b/>", "junk after document element at line 1"},
      {"", "no element found at line 1"},
  };
  for (const Case& c : cases) {
    Recorder r;
    Error err = r.Run(c.doc);
    EXPECT_THAT(err, IsError(ErrMalformed)) << c.doc << ": " << err.Message();
    EXPECT_EQ(err.Message(), c.message) << c.doc;
  }
}

TEST(StrictXml, ReportsOnlyTheAttributesTheTagSpecifies) {
  Recorder r;
  // Both attributes have defaults, but only kept is in the tag: it shows k instead of d2, and
  // added is not reported.
  ASSERT_FALSE(r.Run("<!DOCTYPE a [<!ATTLIST a added CDATA \"dflt\" kept CDATA \"d2\">]><a kept=\"k\"/>"));
  EXPECT_EQ(r.events, "<a kept=\"k\"></a>");
}

TEST(StrictXml, AHandlersErrorEndsTheParseAsItIs) {
  Recorder r;
  r.fail_at = "b";
  Error err = r.Run("<a>\n<b/><c/></a>");
  EXPECT_THAT(err, IsError(Recorder::kErrStop));
  // A caller can thus tell its own stop from a bad document.
  EXPECT_FALSE(Is(err, ErrMalformed));
  EXPECT_EQ(err.Message(), "stopped by the reader at line 2");
  EXPECT_EQ(r.events, "<a>\n");

  // The reader can be used again.
  r.fail_at.clear();
  r.events.clear();
  EXPECT_FALSE(r.Run("<c/>"));
  EXPECT_EQ(r.events, "<c></c>");
}

TEST(StrictXml, RefusesAnEntityBombBeforeExpandingIt) {
  std::string doc = "<!DOCTYPE a [<!ENTITY a0 \"xxxxxxxxxx\">";
  // Each entity names the one before it twice, so a9 would expand to 10 * 2^9 = 5120 characters.
  for (int i = 1; i < 10; i++)
    doc += "<!ENTITY a" + std::to_string(i) + " \"" + std::string("&a") + std::to_string(i - 1) + ";" + "&a" +
           std::to_string(i - 1) + ";\">";
  doc += "]><a>&a9;</a>";
  Recorder r;
  EXPECT_THAT(r.Run(doc), IsError(ErrMalformed));
  // Not even <a> was delivered, so the refusal came before the body that uses a9.
  EXPECT_EQ(r.events, "");
}

}  // namespace
}  // namespace vn::xml
