#include "model/xml.h"

#include <gtest/gtest.h>

namespace corvane::xml {
namespace {

// The returned handle points into `doc`, so the caller keeps `doc` alive while using it. EXPECT is
// used because ASSERT macros cannot appear in a function that returns a value.
pugi::xml_node parsed(pugi::xml_document& doc, std::string_view text) {
  EXPECT_TRUE(parse(doc, text)) << text;
  return doc.document_element();
}

// Joins the names in document order with single spaces, so one string comparison checks both
// presence and position.
std::string attributeOrder(pugi::xml_node e) {
  std::string names;
  for (pugi::xml_attribute a : e.attributes()) names += std::string(names.empty() ? "" : " ") + a.name();
  return names;
}

// An empty attribute gives an empty string and a missing one gives nothing; a null element counts
// as having no attributes.
TEST(Xml, AttrReadsValueOrNothing) {
  pugi::xml_document doc;
  pugi::xml_node e = parsed(doc, R"(<clip name="A001" empty=""/>)");
  EXPECT_EQ(attr(e, "name"), "A001");
  EXPECT_EQ(attr(e, "empty"), "");
  EXPECT_EQ(attr(e, "missing"), std::nullopt);
  EXPECT_EQ(attr(pugi::xml_node(), "name"), std::nullopt);
}

TEST(Xml, SetAttrKeepsPlaceOrAppends) {
  pugi::xml_document doc;
  pugi::xml_node e = parsed(doc, R"(<asset-clip offset="1s" name="A" start="0s"/>)");
  setAttr(e, "offset", "2s");
  setAttr(e, "duration", "5s");
  EXPECT_EQ(attributeOrder(e), "offset name start duration");
  EXPECT_EQ(attr(e, "offset"), "2s");
}

TEST(Xml, ChildElementsSkipTextAndComments) {
  pugi::xml_document doc;
  pugi::xml_node e = parsed(doc, "<a>text<!-- note --><b/>more<c/></a>");
  auto children = childElements(e);
  // The root has five child nodes, two of them elements. ASSERT stops the test here because the
  // next lines index into the vector.
  ASSERT_EQ(children.size(), 2u);
  EXPECT_STREQ(children[0].name(), "b");
  EXPECT_STREQ(children[1].name(), "c");
  EXPECT_TRUE(childElements(children[0]).empty());
}

// An unreadable time and a missing one both give 0, so a caller cannot tell them from a real zero.
TEST(Xml, TimeIsSecondsOrZero) {
  pugi::xml_document doc;
  pugi::xml_node e = parsed(doc, R"(<clip offset="1001/30000s" bad="abc"/>)");
  EXPECT_DOUBLE_EQ(time(e, "offset"), 1001.0 / 30000.0);
  EXPECT_EQ(time(e, "bad"), 0);
  EXPECT_EQ(time(e, "missing"), 0);
}

TEST(Xml, ParseRefusesWhatIsNotOneWellFormedDocument) {
  // "\xc0\xaf" is an overlong form of "/": its bits decode to 0x2F, below the 0x80 minimum for two
  // bytes. "<a/><b/>" is refused for its second root, though each element is well formed.
  for (std::string_view bad : {"", "not xml at all", "<a><b></a>", "<a/><b/>", "<a>\xff\xfe</a>",
                               "<a x='\x01'/>", "<a>\xc0\xaf</a>"}) {
    pugi::xml_document doc;
    EXPECT_FALSE(parse(doc, bad)) << bad;
  }
}

// Characters XML 1.0 forbids, raw and as references, in text and in
// attribute values; and their allowed neighbours.
TEST(Xml, ParseRefusesCharactersXmlForbids) {
  // Raw characters are checked over the whole input, comments and CDATA included, while references
  // count only in text and attribute values. "&amp;#0;" must pass: it reads as "&#0;" only once
  // decoded, so the check has to look at undecoded text.
  struct Case {
    std::string_view text;
    bool readable;
  } cases[] = {
      {"<a>&#27;</a>", false},
      {"<a>&#x1B;</a>", false},
      {"<a>&#x1b;</a>", false},
      {"<a x='&#27;'/>", false},
      {"<a x='&#x1B;'/>", false},
      {"<a x='ok&#0;hidden'/>", false},
      {"<a>&#0;</a>", false},
      {"<a>&#x0000;</a>", false},
      {"<a>&#xD800;</a>", false},
      {"<a x='&#57343;'/>", false},  // U+DFFF
      {"<a>&#xFFFE;</a>", false},
      {"<a x='&#65535;'/>", false},
      {"<a>&#x110000;</a>", false},
      {"<a>&#4294967361;</a>", false},  // wraps to "A" in 32 bits
      {"<a>\x1b</a>", false},
      {"<a x='\x7f\x1b'/>", false},
      {"<a>\xef\xbf\xbe</a>", false},   // U+FFFE
      {"<a x='\xef\xbf\xbf'/>", false}, // U+FFFF
      {"<a>\xed\xa0\x80</a>", false},   // U+D800
      {"<a><![CDATA[\x01]]></a>", false},
      {"<a><!-- \x01 --></a>", false},
      {"<a>&#9;&#10;&#13;&#32;</a>", true},
      {"<a x='&#xD7FF;&#xE000;&#xFFFD;&#x10000;&#x10FFFF;'/>", true},
      {"<a>&#127;&#x85;</a>", true},  // DEL and C1 controls are allowed in XML 1.0
      {"<a>\t\n\r\xef\xbf\xbd</a>", true},
      {"<a><![CDATA[&#1;]]><!-- &#0; --></a>", true},  // no references there
      {"<a x='&amp;#1;'>&amp;#0;</a>", true},
  };
  for (const Case& c : cases) {
    pugi::xml_document doc;
    EXPECT_EQ(parse(doc, c.text), c.readable) << c.text;
  }
}

// What pugixml lets through but XML 1.0 does not: repeated attributes and
// names made of characters that cannot start or be part of a name.
TEST(Xml, ParseRefusesRepeatedAttributesAndBadNames) {
  // In the second row the two `y` attributes are not neighbours, so comparing adjacent names works
  // only after sorting. Names are case-sensitive, which lets `x` and `X` share an element.
  // "\xc3\x97" decodes to 0xD7, the gap between the name ranges ending at 0xD6 and starting at
  // 0xD8.
  struct Case {
    std::string_view text;
    bool readable;
  } cases[] = {
      {"<a x='1' x='2'/>", false},
      {"<a><b y='1' x='2' y='3'/></a>", false},
      {"<\xc3\x97/>", false},                 // U+00D7, the multiplication sign
      {"<a \xe2\x80\x80='1'/>", false},      // U+2000, a space
      {"<a\xcc\x80/>", true},                 // U+0300 inside a name
      {"<\xcc\x80/>", false},                 // but not first
      {"<a><?t\xc2\xb7 data?></a>", true},    // U+00B7 inside a target
      {"<a><?\xc2\xb7t data?></a>", false},
      {"<\xc3\xa9t\xc3\xa9 x='1' X='2' x.y='3' x-y='4' _:z='5'/>", true},
  };
  for (const Case& c : cases) {
    pugi::xml_document doc;
    EXPECT_EQ(parse(doc, c.text), c.readable) << c.text;
  }
}

TEST(Xml, ParseRefusesForbiddenCharactersInUtf16) {
  // "<a>\x01</a>" and "<a x='&#1;'/>" in UTF-16LE with a byte order mark.
  auto utf16 = [](std::string_view ascii) {
    std::string out = "\xff\xfe";
    // Each ASCII character becomes its own byte followed by a zero byte, low byte first; this
    // holds for ASCII input only.
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  pugi::xml_document doc;
  // The plain document must be accepted first, which shows that the two refusals below come from
  // the characters and not from the encoding.
  EXPECT_TRUE(parse(doc, utf16("<a x='b'>c</a>")));
  EXPECT_FALSE(parse(doc, utf16("<a>\x01</a>")));
  EXPECT_FALSE(parse(doc, utf16("<a x='&#1;'/>")));
}

// Both references stay in the value as literal text, whether the entity is declared inline or
// names an external file.
TEST(Xml, ParseNeverExpandsDeclaredEntities) {
  pugi::xml_document doc;
  pugi::xml_node e = parsed(doc,
                            "<!DOCTYPE fcpxml [<!ENTITY secret SYSTEM \"file:///etc/passwd\">"
                            "<!ENTITY big \"aaaaaaaaaa\">]><fcpxml name=\"&secret;&big;\"/>");
  EXPECT_EQ(attr(e, "name"), "&secret;&big;");
}

// serialize adds the declaration and document type to `doc` itself, ahead of the root, so calling
// it again on the same document would add them twice.
TEST(Xml, SerializeWritesDeclarationsAndIndents) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("fcpxml");
  setAttr(root, "version", "1.11");
  root.append_child("resources").append_child("media");
  EXPECT_EQ(serialize(doc, "fcpxml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE fcpxml>\n"
            "<fcpxml version=\"1.11\">\n"
            "    <resources>\n"
            "        <media />\n"
            "    </resources>\n"
            "</fcpxml>\n");
}

// Indentation stops deepening past kMaxIndentLevels, so that a document
// nested deep is written in a size that grows with it, not with the square
// of its depth; text keeps its characters, control characters written as
// references.
TEST(Xml, SaveIndentsNoDeeperThanItsBound) {
  pugi::xml_document doc;
  pugi::xml_node n = doc.append_child("a");
  for (unsigned i = 0; i < 2 * kMaxIndentLevels; ++i) n = n.append_child("a");
  n.append_attribute("x") = "\x01\t";
  n.append_child(pugi::node_pcdata).set_value("\x01 text");
  const std::string text = save(doc, "  ");
  size_t widest = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    widest = std::max(widest, text.find_first_not_of(' ', at) - at);
    at = end + 1;
  }
  EXPECT_EQ(widest, 2 * kMaxIndentLevels);
  EXPECT_NE(text.find(std::string(2 * kMaxIndentLevels, ' ') + "<a x=\"&#01;&#09;\">&#01; text</a>\n"),
            std::string::npos)
      << text;
  pugi::xml_document reread;  // every level still there
  ASSERT_TRUE(reread.load_string(text.c_str()));
  int depth = 0;
  for (pugi::xml_node m = reread.first_child(); m; m = m.first_child()) depth += m.type() == pugi::node_element;
  EXPECT_EQ(depth, int(2 * kMaxIndentLevels) + 1);
}

}  // namespace
}  // namespace corvane::xml
