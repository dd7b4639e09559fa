/*
 * Reads XML text into trees of nodes, looks things up in them, edits and copies them, and writes
 * them back as text. Most tests hold the written form against an exact string, through Body or
 * through the table runner RunParseCases, which also checks the kind and wording of parse errors.
 * Nodes are made by an XmlTree and live in its storage, so a tree must outlive the nodes taken
 * from it. The later tests cover escaping, protected values, the depth limits, and that a document
 * written and read again gives the same tree.
 */
#include "pw/kdbx/xmltree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bytes.h"
#include "pw/kdbx/errors.h"
#include "pw/kdbx/helpers.h"
#include "pw/kdbx/tree_equal.h"
#include "support/error_matchers.h"

namespace vn::pw::kdbx {
namespace {

using vn::testing::IsError;
using vn::testing::IsOk;

// The exact first line of each document that WriteXML makes, whatever declaration the input had.
// Body checks it and cuts it off.
constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n";

// The document written back without its declaration and final line feed.
std::string Body(const Node& root) {
  std::string out;
  Error err = WriteXML(out, root);
  EXPECT_THAT(err, IsOk()) << err.Message();
  EXPECT_TRUE(out.starts_with(kDecl));
  EXPECT_TRUE(out.ends_with('\n'));
  // The final 1 is the line feed that ends the document.
  return out.substr(kDecl.size(), out.size() - kDecl.size() - 1);
}

// The root counts as a level: Nested(2) is an element with one child.
std::string Nested(size_t levels) {
  std::string doc;
  for (size_t i = 0; i < levels; i++) doc += "<e>";
  for (size_t i = 0; i < levels; i++) doc += "</e>";
  return doc;
}

// A parse case with this null pointer in its identity field expects success, so the table needs no
// extra flag.
const Sentinel* const kOK = nullptr;

struct ParseCase {
  const char* name;
  std::string doc;
  const Sentinel* identity;  // kOK: the document parses
  std::string want;          // the error's text, or the document written back ("" to skip)
};

// A failed ASSERT leaves this function, so the cases after it in the same table aren't run;
// SCOPED_TRACE names the one that failed. The lower element limit lets a test reach it with a
// small document.
void RunParseCases(const std::vector<ParseCase>& cases, size_t max_elements = kMaxXMLElements) {
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = ParseXML(c.doc, max_elements);
    if (c.identity == kOK) {
      ASSERT_TRUE(t) << t.error().Message();
      // The large generated documents leave want empty, as they only need to parse.
      if (!c.want.empty()) {
        EXPECT_EQ(Body(*t->Root()), c.want);
      }
      continue;
    }
    ASSERT_FALSE(t);
    // Both are checked: the sentinel is what callers compare with, and the message tells apart the
    // causes that share it.
    EXPECT_THAT(t.error(), IsError(*c.identity)) << t.error().Message();
    EXPECT_EQ(t.error().Message(), c.want);
  }
}

// Input that merely stops early gets this message, wherever it stops, while broken markup is
// reported with a reason and a line.
const std::string kIncomplete = "kdbx: damaged database: xml document incomplete";
const std::string kOutside = "kdbx: damaged database: xml: text outside the root element";

// An element that has only children is written with one child per line, indented with tabs. Once
// it has text of its own, it and its descendants go on one line, since added blanks would become
// part of the text. Pieces of text around children are joined and written before them, so "x<e/>y"
// comes back as "xy<e/>". Blank text is dropped beside children and kept in an element without
// any.
TEST(XmlTree, ParseEdges) {
  // Documents with a zero byte are built with an explicit length, as a plain literal would end at
  // that byte: "<a>x", the zero and "y</a>" make 10 bytes.
  RunParseCases({
      {"a byte-order mark is skipped", "\xEF\xBB\xBF<a>x</a>", kOK, "<a>x</a>"},
      {"a second byte-order mark is text", "\xEF\xBB\xBF\xEF\xBB\xBF<a/>", &ErrDamaged, kOutside},
      {"256 levels", Nested(256), kOK, ""},
      {"257 levels", Nested(257), &ErrDamaged, "kdbx: damaged database: xml nested too deeply"},
      {"blanks around an empty child", "<a>  <e/>  </a>", kOK, "<a>\n\t<e/>\n</a>"},
      {"only spaces are kept", "<a>  </a>", kOK, "<a>  </a>"},
      {"text around a child is joined", "<a>x<e/>y</a>", kOK, "<a>xy<e/></a>"},
      {"mixed content writes its descendants inline", "<r><a>x<e><f/></e></a></r>", kOK,
       "<r>\n\t<a>x<e><f/></e></a>\n</r>"},
      {"Unicode blanks around children are dropped", "<a>\xC2\xA0<e/>\xE3\x80\x80</a>", kOK, "<a>\n\t<e/>\n</a>"},
      {"a prefixed name", "<p:a xmlns:p='urn:x' p:b='1'></p:a>", kOK, "<p:a xmlns:p=\"urn:x\" p:b=\"1\"/>"},
      {"an end tag without the prefix", "<p:a xmlns:p='urn:x'></a>", &ErrDamaged,
       "kdbx: damaged database: xml: unexpected end element a"},
      {"an end tag of another element", "<a><b>\n</c ></b></a>", &ErrDamaged,
       "kdbx: damaged database: xml: unexpected end element c"},
      {"comments and processing instructions vanish",
       "\n\n<!-- c --><?pi x?>\n<a><!-- c --><?pi y?><b/>t<!--c-->u</a>\n\n<!-- after -->\n<?pi z?>\n", kOK,
       "<a>tu<b/></a>"},
      {"CDATA and references are text", "<a><![CDATA[<x> & ]]>&lt;&#x41;&#66;</a>", kOK,
       "<a>&lt;x&gt; &amp; &lt;AB</a>"},
      {"empty input", "", &ErrDamaged, kIncomplete},
      {"only white space", " \n\t", &ErrDamaged, kIncomplete},
      {"only a comment", "<!-- c -->", &ErrDamaged, kIncomplete},
      {"stops inside the root", "<a><b></b>", &ErrDamaged, kIncomplete},
      {"stops inside a tag", "<a><b x=\"1", &ErrDamaged, kIncomplete},
      {"stops inside a character", "<a>\xC3", &ErrDamaged, kIncomplete},
      {"a second root", "<a/>\n<b/>", &ErrDamaged, "kdbx: damaged database: xml has two root elements"},
      {"a second root after a comment", "<a/><!-- c --><b>", &ErrDamaged,
       "kdbx: damaged database: xml has two root elements"},
      {"text after the root", "<a/>x", &ErrDamaged, kOutside},
      {"CDATA after the root", "<a/><![CDATA[x]]>", &ErrDamaged, kOutside},
      {"text before the root", "x<a/>", &ErrDamaged, kOutside},
      {"text between spaces before the root", "  x <a/>", &ErrDamaged, kOutside},
      {"text after the declaration", "<?xml version=\"1.0\"?>\nx<a/>", &ErrDamaged, kOutside},
      {"a reference before the root", "&amp;<a/>", &ErrDamaged, kOutside},
      {"broken markup before the root", "<<a/>", &ErrDamaged,
       "kdbx: damaged database: xml: not well-formed (invalid token) at line 1"},
      {"a NUL in text", std::string("<a>x\0y</a>", 10), &ErrDamaged,
       "kdbx: damaged database: xml: not well-formed (invalid token) at line 1"},
      {"invalid UTF-8", "<a>\xFF</a>", &ErrDamaged,
       "kdbx: damaged database: xml: not well-formed (invalid token) at line 1"},
      {"an undefined entity", "<a>&nbsp;</a>", &ErrDamaged, "kdbx: damaged database: xml: undefined entity at line 1"},
      {"attribute values keep escaped line breaks", "<a b=\"x&#10;y&#9;z&quot;w&#13;v\">x&#10;y&#9;z\"w&#13;v</a>", kOK,
       "<a b=\"x&#xA;y&#x9;z&quot;w&#xD;v\">x\ny\tz\"w&#xD;v</a>"},
      {"attribute white space is normalised by XML", "<a b=\"x\ny\tz\"/>", kOK, "<a b=\"x y z\"/>"},
  });
}

// The declaration and entity cases that the parser would otherwise accept: another encoding
// (transcoded), another version, internal entities (expanded, also the way to an expansion
// bomb). All are refused before any element is made.
TEST(XmlTree, RefusesOtherEncodingsVersionsAndEntities) {
  const std::string prefix = "kdbx: damaged database: xml: ";
  // The UTF-16 case is two bytes of byte-order mark and four characters of two bytes each, hence
  // the length 10. The encoding's name is compared without regard to case, and the entity cases
  // fail at the declaration, before any reference is expanded.
  RunParseCases({
      {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>", &ErrDamaged,
       prefix + "encoding \"ISO-8859-1\" is not supported at line 1"},
      {"XML 1.1", "<?xml version=\"1.1\"?><a/>", &ErrDamaged,
       prefix + "XML version \"1.1\" is not supported at line 1"},
      {"an internal entity", "<!DOCTYPE a [<!ENTITY x \"boom\">]><a>&x;</a>", &ErrDamaged,
       prefix + "entity declarations are not allowed at line 1"},
      {"an entity bomb",
       "<!DOCTYPE a [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><a>&b;</a>", &ErrDamaged,
       prefix + "entity declarations are not allowed at line 1"},
      {"a UTF-16 document", std::string("\xFF\xFE<\0a\0/\0>\0", 10), &ErrDamaged,
       prefix + "the document is not UTF-8 at line 1"},
      {"UTF-8 in any case", "<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>", kOK, "<a/>"},
  });
}

TEST(XmlTree, ElementLimitCountsEveryElementAndDepthIsCheckedFirst) {
  EXPECT_EQ(kMaxXMLElements, 8000000u);
  // Builds n elements in all: the root and n - 1 children, which is why the loop starts at 1.
  auto flat = [](size_t n) {
    std::string doc = "<r>";
    for (size_t i = 1; i < n; i++) doc += "<e/>";
    return doc + "</r>";
  };
  // The root counts towards the limit, so 299 children fill a limit of 300. Going over it is
  // reported as unsupported and not as damaged.
  RunParseCases(
      {
          {"exactly the limit", flat(300), kOK, ""},
          {"one more", flat(301), &ErrUnsupported, "kdbx: unsupported database: database has over 300 XML elements"},
      },
      300);
  // Element 257 breaks both limits at once, and the depth error has to be the one reported.
  RunParseCases(
      {
          {"too deep and too large", Nested(257), &ErrDamaged, "kdbx: damaged database: xml nested too deeply"},
      },
      256);
}

// The prefix p is never declared, and the document still parses: a prefix is just the part of a
// name before the colon. The value's text stays as it was read, since decoding it isn't the
// parser's task.
TEST(XmlTree, KeepsNamesAttributesAndTextsAsRead) {
  auto t = ParseXML(
      "<KeePassFile><Meta><Generator>x</Generator></Meta>"
      "<Root><Group><Entry><String><Key>Password</Key><Value Protected=\"True\" p:x='1'>c2VjcmV0</Value></String>"
      "</Entry></Group></Root></KeePassFile>");
  ASSERT_TRUE(t) << t.error().Message();
  Node* root = t->Root();
  EXPECT_EQ(root->Name(), "KeePassFile");
  Node* value = Path(root, {"Root", "Group", "Entry", "String", "Value"});
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->text, "c2VjcmV0");
  ASSERT_EQ(value->Attrs().size(), 2u);
  EXPECT_EQ(value->Attrs()[0].prefix, "");
  EXPECT_EQ(value->Attrs()[0].local, "Protected");
  EXPECT_EQ(value->Attrs()[1].prefix, "p");
  EXPECT_EQ(value->Attrs()[1].local, "x");
  EXPECT_EQ(value->Attrs()[1].RawName(), "p:x");
  EXPECT_TRUE(IsProtected(value));
  EXPECT_EQ(ChildText(Path(root, {"Root", "Group", "Entry", "String"}), "Key"), "Password");
  // Texts are summed over the whole tree: "x", "Password" and "c2VjcmV0". Attribute values and
  // element names aren't counted.
  EXPECT_EQ(TextSize(root), 1 + 8 + 8u);
}

// The lookups accept a null node, so they can be chained without a test after each step, as in
// ChildText(Child(n, "Times"), "CreationTime").
TEST(XmlTree, LookupsOnAnAbsentNodeFindNothing) {
  const Node* none = nullptr;
  EXPECT_EQ(Child(none, "a"), nullptr);
  EXPECT_EQ(ChildText(none, "a"), "");
  EXPECT_TRUE(Kids(none).empty());
  EXPECT_EQ(Path(none, {"a"}), nullptr);
  EXPECT_FALSE(Attr(none, "a"));
  EXPECT_FALSE(IsProtected(none));
  EXPECT_EQ(TextSize(none), 0u);

  XmlTree t;
  // Two children of the same name, to show that the lookups take the first.
  Node* a = t.Elem("a", {t.Leaf("b", "1"), t.Leaf("b", "2")});
  // With no steps to take, Path returns the node it started from.
  EXPECT_EQ(Path(a, {}), a);
  EXPECT_EQ(ChildText(a, "b"), "1");
  EXPECT_EQ(ChildText(a, "c"), "");
  EXPECT_EQ(Path(a, {"b", "c"}), nullptr);
  // Element names are compared with regard to case.
  EXPECT_EQ(Child(a, "B"), nullptr);
}

// The value must be the word itself: " true" with a blank doesn't count, and neither does "1".
TEST(XmlTree, ProtectedIsTrueInAnyCaseOnly) {
  XmlTree t;
  for (auto [value, want] : std::vector<std::pair<const char*, bool>>{{"True", true},
                                                                      {"TRUE", true},
                                                                      {"true", true},
                                                                      {"1", false},
                                                                      {"yes", false},
                                                                      {"", false},
                                                                      {" true", false}}) {
    Node* n = t.Leaf("Value", "x");
    t.SetAttr(n, "Protected", value);
    EXPECT_EQ(IsProtected(n), want) << value;
  }
  // The attribute is looked up by its full name, so one with a prefix is a different attribute.
  auto prefixed = ParseXML("<Value p:Protected='True'/>");
  ASSERT_TRUE(prefixed);
  EXPECT_FALSE(IsProtected(prefixed->Root()));
}

TEST(XmlTree, AttributeEdits) {
  auto t = ParseXML("<a x='1' p:y='2' z='3' x='4'/>");
  // Duplicate attributes are not well-formed.
  ASSERT_FALSE(t);
  t = ParseXML("<a x='1' p:y='2' z='3'/>");
  ASSERT_TRUE(t);
  Node* a = t->Root();
  // Setting an existing attribute changes it where it stands, found by prefix and local name
  // together; an unknown name is added at the end.
  t->SetAttr(a, "p:y", "two");
  t->SetAttr(a, "w", "new");
  EXPECT_EQ(Body(*a), "<a x=\"1\" p:y=\"two\" z=\"3\" w=\"new\"/>");
  a->DelAttr("x");
  a->DelAttr("y");  // only the qualified name counts
  a->DelAttr("nope");
  EXPECT_EQ(Body(*a), "<a p:y=\"two\" z=\"3\" w=\"new\"/>");
  EXPECT_EQ(Attr(a, "p:y"), "two");
  EXPECT_FALSE(Attr(a, "y"));
  // An attribute set by name has no prefix, whatever the name holds.
  t->SetAttr(a, "q:v", "1");
  // The parser splits "p:y" into prefix and local name, while SetAttr stores the whole name as
  // local. Lookup by the full name finds either.
  EXPECT_EQ(a->Attrs().back().prefix, "");
  EXPECT_EQ(a->Attrs().back().local, "q:v");
  EXPECT_EQ(Attr(a, "q:v"), "1");
}

TEST(XmlTree, ChildEdits) {
  XmlTree t;
  Node* entry = t.Elem("Entry", {t.Leaf("UUID", "u"), t.Leaf("Name", "n"), t.Elem("Times", {}), t.Leaf("IconID", "0")});
  // Notes goes before the first child named in the list, in document order.
  Node* notes = t.EnsureChild(entry, "Notes", {"IconID", "Times"});
  EXPECT_EQ(Body(*entry),
            "<Entry>\n\t<UUID>u</UUID>\n\t<Name>n</Name>\n\t<Notes/>\n\t<Times/>\n\t<IconID>0</IconID>\n</Entry>");
  // An existing child is returned and nothing moves.
  EXPECT_EQ(t.EnsureChild(entry, "Notes", {"UUID"}), notes);
  EXPECT_EQ(entry->children[2], notes);
  // No listed name present, or no list: appended.
  Node* last = t.EnsureChild(entry, "History", {"Nope"});
  EXPECT_EQ(entry->children.back(), last);
  Node* end = t.EnsureChild(entry, "CustomData", {});
  EXPECT_EQ(entry->children.back(), end);

  // Removal is by identity: of two equal children, the one given goes.
  Node* b1 = t.Leaf("b", "same");
  Node* b2 = t.Leaf("b", "same");
  Node* p = t.Elem("p", {b1, b2});
  p->RemoveChild(b2);
  ASSERT_EQ(p->children.size(), 1u);
  EXPECT_EQ(p->children[0], b1);
  // b2 is no longer a child. Removing it again, or removing null, does nothing.
  p->RemoveChild(b2);
  p->RemoveChild(nullptr);
  EXPECT_EQ(p->children.size(), 1u);
  // Removal only took b2 off the list; the tree still owns the node, so it can be put back, here
  // before the first child named b.
  p->InsertBefore(b2, {"b"});
  EXPECT_EQ(p->children[0], b2);
}

// A copy must share nothing with its source that an edit could change or that goes away with the
// source's tree.
TEST(XmlTree, CloneIsDeepAndMayCrossTrees) {
  auto src = ParseXML("<a p:x='1' y='2'>t<b><c>u</c></b><d/></a>");
  ASSERT_TRUE(src);
  XmlTree other;
  // The first round copies within the source's own tree, the second into another.
  for (XmlTree* into : {&*src, &other}) {
    Node* copy = into->Clone(src->Root());
    EXPECT_EQ(test::TreeDiff(copy, src->Root()), "");
    EXPECT_NE(copy, src->Root());
    EXPECT_NE(copy->children[0], src->Root()->children[0]);
    // Both edits are made to the copy, one to a text two levels down and one to an attribute; the
    // source is then read to see that neither got through.
    copy->children[0]->children[0]->text = "changed";
    into->SetAttr(copy, "y", "3");
    EXPECT_EQ(ChildText(Child(src->Root(), "b"), "c"), "u");
    EXPECT_EQ(Attr(src->Root(), "y"), "2");
  }
  // The copy in the other tree outlives the source tree.
  Node* kept = other.Clone(src->Root());
  // Assigning the new tree releases the old one and its storage. The names, attributes and texts
  // of kept must by now lie in the other tree, or they would point at freed memory.
  src = ParseXML("<z/>");
  EXPECT_EQ(Body(*kept), "<a p:x=\"1\" y=\"2\">t<b><c>u</c></b><d/></a>");
  EXPECT_EQ(kept->Attrs()[0].prefix, "p");
  EXPECT_EQ(other.Clone(nullptr), nullptr);
}

// A text read by the parser lies in the tree's storage; one assigned later is a copy of its own,
// whatever it was assigned from.
TEST(XmlTree, TextsReadAndAssigned) {
  auto t = ParseXML("<r><a>read</a><b/></r>");
  ASSERT_TRUE(t);
  Node* a = Child(t->Root(), "a");
  Node* b = Child(t->Root(), "b");
  EXPECT_EQ(a->text, "read");
  std::string source = "assigned";
  b->text = source;
  // Changed after the assignment, so a text that still pointed at source would now read
  // "Xssigned".
  source[0] = 'X';
  EXPECT_EQ(b->text, "assigned");
  a->text = b->text;
  // The new value lies inside the storage it replaces, so it must be copied before the old bytes
  // are released or overwritten.
  b->text = b->text.view().substr(2);  // from its own bytes
  EXPECT_EQ(a->text, "assigned");
  EXPECT_EQ(b->text, "signed");
  // Assigning a text to itself must keep its content.
  b->text = b->text;
  EXPECT_EQ(b->text, "signed");
  b->text.clear();
  EXPECT_TRUE(b->text.empty());
  // A cleared text holds no storage at all, not an empty buffer.
  EXPECT_EQ(b->text.data(), nullptr);
  // A default string_view has a null pointer; it is taken as empty, and the element is written
  // without a closing tag.
  a->text = std::string_view();
  EXPECT_EQ(Body(*t->Root()), "<r>\n\t<a/>\n\t<b/>\n</r>");
  XmlText copy = t->Leaf("c", "x")->text;
  EXPECT_EQ(copy.str(), "x");
}

// Equal names share one stored string while the table has room, which keeps large documents small.
// When it is full, names still work but are stored once for each node.
TEST(XmlTree, NamesAreSharedUpToTheTableSize) {
  std::string doc = "<r>";
  // With r in the first place, the names up to n(kMaxInternedNames - 2) fill the table, and the
  // last six of this loop find it full.
  for (size_t i = 0; i < kMaxInternedNames + 5; i++) doc += "<n" + std::to_string(i) + "/>";
  // One name from inside the table and one from beyond it are repeated; with the loop's
  // kMaxInternedNames + 5 children, that makes kMaxInternedNames + 7.
  doc += "<n0/><n" + std::to_string(kMaxInternedNames + 2) + "/></r>";
  auto t = ParseXML(doc);
  ASSERT_TRUE(t) << t.error().Message();
  const std::vector<Node*>& kids = t->Root()->children;
  ASSERT_EQ(kids.size(), kMaxInternedNames + 7);
  // The root took the first place in the table; n0 is shared, a name met after the table
  // filled is stored per node.
  EXPECT_EQ(kids[kMaxInternedNames + 5]->Name().data(), kids[0]->Name().data());
  EXPECT_EQ(kids[kMaxInternedNames + 6]->Name(), kids[kMaxInternedNames + 2]->Name());
  // The names are equal, but they are two separate copies.
  EXPECT_NE(kids[kMaxInternedNames + 6]->Name().data(), kids[kMaxInternedNames + 2]->Name().data());
  EXPECT_EQ(t->Intern("n0").data(), kids[0]->Name().data());
}

// Quotes, line feeds and tabs are escaped only in attributes, where a reader would turn a bare
// line feed or tab into a space. A carriage return is escaped in both places, as a reader would
// otherwise change it to a line feed. Characters that XML can't hold become U+FFFD, one for each
// bad byte: the three bytes of a surrogate give three.
TEST(XmlTree, EscapeTable) {
  auto fffd = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += "\xEF\xBF\xBD";
    return s;
  };
  struct Case {
    std::string in;
    std::string content, attribute;
  };
  const Case cases[] = {
      {"a&b<c>d", "a&amp;b&lt;c&gt;d", "a&amp;b&lt;c&gt;d"},
      {"\"q\" 'a'", "\"q\" 'a'", "&quot;q&quot; 'a'"},
      {"l\nt\tc\r", "l\nt\tc&#xD;", "l&#xA;t&#x9;c&#xD;"},
      {std::string("n\0x", 3), "n" + fffd(1) + "x", "n" + fffd(1) + "x"},
      {"\x01\x08\x0B\x0C\x1F", fffd(5), fffd(5)},
      {"\xFF", fffd(1), fffd(1)},
      {"\xC3(", fffd(1) + "(", fffd(1) + "("},         // a lead byte without its continuation
      {"\xE2\x82", fffd(2), fffd(2)},                  // one per bad byte
      {"\xED\xA0\x80", fffd(3), fffd(3)},              // a surrogate
      {"\xEF\xBF\xBE\xEF\xBF\xBF", fffd(2), fffd(2)},  // U+FFFE, U+FFFF
      // A real U+FFFD, other characters and DEL stay as they are.
      {"\xEF\xBF\xBD \xC3\xA9 \xF0\x9F\x94\x91 \x7F", "\xEF\xBF\xBD \xC3\xA9 \xF0\x9F\x94\x91 \x7F",
       "\xEF\xBF\xBD \xC3\xA9 \xF0\x9F\x94\x91 \x7F"},
  };
  for (const Case& c : cases) {
    // Begins with a bracket to show that Escape appends to the string and doesn't replace it.
    std::string out = "[";
    Escape(out, c.in, false);
    EXPECT_EQ(out, "[" + c.content) << HexEncode(AsBytes(c.in));
    out.clear();
    Escape(out, c.in, true);
    EXPECT_EQ(out, c.attribute) << HexEncode(AsBytes(c.in));
  }
  // The ends of the range: the tab is allowed though most control characters aren't, surrogates
  // are out, and U+10FFFF is the last valid code point.
  EXPECT_TRUE(XmlChar(0x9));
  EXPECT_FALSE(XmlChar(0x0));
  EXPECT_FALSE(XmlChar(0xD800));
  EXPECT_TRUE(XmlChar(0x10FFFF));
  EXPECT_FALSE(XmlChar(0x110000));
}

TEST(XmlTree, ValuesThatXmlCannotHoldAreWrittenAsReplacementCharacters) {
  XmlTree t;
  Node* v = t.Leaf("Value", std::string("a\0b\xFF", 4));
  t.SetAttr(v, "k", std::string("\0", 1));
  // The literal is split before "b" because b is a hex digit and would otherwise be read as part
  // of the escape \xBD.
  EXPECT_EQ(Body(*v),
            "<Value k=\"\xEF\xBF\xBD\">a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD</Value>");
  // And what is written reads back as those characters.
  auto back = ParseXML(std::string(kDecl) + Body(*v));
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->Root()->text,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(XmlTree, ProtectedTextIsWrittenThroughTheProtectFunction) {
  auto t = ParseXML("<r><Value Protected='True'>plain</Value><Value>open</Value><Value Protected='true'/></r>");
  ASSERT_TRUE(t);
  std::vector<std::string> seen;
  // Wraps the value in angle brackets so that the output shows the order of the steps: the result
  // of the function is escaped, not its input.
  ProtectFn protect = [&seen](std::string_view s) {
    seen.emplace_back(s);
    return s.empty() ? std::string() : "<" + std::string(s) + ">";
  };
  std::string out;
  ASSERT_FALSE(WriteXML(out, *t->Root(), protect));
  EXPECT_EQ(out.substr(kDecl.size()),
            "<r>\n\t<Value Protected=\"True\">&lt;plain&gt;</Value>\n\t<Value>open</Value>\n\t<Value "
            "Protected=\"true\"/>\n</r>\n");
  // The function is called in document order and for an empty value too, but not for the value
  // without the attribute. A function that keeps state from one value to the next depends on this.
  EXPECT_EQ(seen, (std::vector<std::string>{"plain", ""}));
  // Writing leaves the tree alone; the text in memory is still the plain one.
  EXPECT_EQ(Child(t->Root(), "Value")->text, "plain");
}

TEST(XmlTree, WritingStopsBelowTheDepthLimit) {
  XmlTree t;
  // Built from the innermost element outwards, each round wrapping the last result in a new
  // parent.
  auto chain = [&t](size_t levels) {
    Node* top = t.Leaf("e", "x");
    for (size_t i = 1; i < levels; i++) top = t.Elem("e", {top});
    return top;
  };
  // Depth 256 below the root is written (257 levels); one more is not.
  std::string out;
  EXPECT_FALSE(WriteXML(out, *chain(kMaxXMLDepth + 1)));
  // The innermost of the 257 elements has kMaxXMLDepth others above it and is indented by one tab
  // for each.
  EXPECT_NE(out.find(std::string(kMaxXMLDepth, '\t') + "<e>x</e>"), std::string::npos);
  out.clear();
  Error err = WriteXML(out, *chain(kMaxXMLDepth + 2));
  EXPECT_THAT(err, IsError(ErrTooDeep));
  EXPECT_EQ(err.Message(), "kdbx: xml nested too deeply");
  // A parsed document at the parse limit writes.
  auto deep = ParseXML(Nested(kMaxXMLDepth));
  ASSERT_TRUE(deep);
  out.clear();
  EXPECT_FALSE(WriteXML(out, *deep->Root()));
}

// An element read with only white space in it keeps that as its text; once it gains children
// (the recycle bin's settings added to an empty Meta) the white space is layout, written and
// read back as such.
TEST(XmlTree, BlankTextBesideNewChildrenIsLayout) {
  auto tree = ParseXML("<a>\n\t<Meta>\n\t\n\t</Meta>\n</a>");
  ASSERT_TRUE(tree);
  Node* meta = tree->Root()->children[0];
  EXPECT_EQ(meta->text, "\n\t\n\t");
  // The blank text is still in the node beside the new child. If it were written as text, Meta
  // would count as mixed content and go on one line.
  tree->EnsureChild(meta, "RecycleBinUUID", {});
  std::string out;
  ASSERT_FALSE(WriteXML(out, *tree->Root()));
  EXPECT_NE(out.find("<Meta>\n\t\t<RecycleBinUUID/>\n\t</Meta>"), std::string::npos) << out;
  auto again = ParseXML(out);
  ASSERT_TRUE(again) << out;
  std::string out2;
  ASSERT_FALSE(WriteXML(out2, *again->Root()));
  // Writing what was read from the output must change nothing more, or blanks would pile up with
  // each save.
  EXPECT_EQ(out2, out);
}

// The two trees are compared, not the texts, because quotes, indentation and the place of text
// among children may differ from the input. The documents cover escaped white space, blank text,
// mixed content, prefixes and a character outside the basic plane.
TEST(XmlTree, WriteOfParseReadsBackTheSameTree) {
  const char* docs[] = {
      "<a/>",
      "<a x='&amp;&lt;&quot;&#10;&#9;&#13;'>&#13;\n\t\" '<b>  </b><c><d>x</d>y</c></a>",
      "<p:a xmlns:p='u'><p:b p:c='1'>\xF0\x9F\x94\x91</p:b></p:a>",
      "<a>\n  <b/>\n  text\n  <c/>\n</a>",
  };
  for (const char* doc : docs) {
    auto first = ParseXML(doc);
    ASSERT_TRUE(first) << doc;
    std::string out;
    ASSERT_FALSE(WriteXML(out, *first->Root()));
    auto second = ParseXML(out);
    ASSERT_TRUE(second) << out;
    EXPECT_EQ(test::TreeDiff(first->Root(), second->Root()), "") << doc << "\n" << out;
  }
}

}  // namespace
}  // namespace vn::pw::kdbx
