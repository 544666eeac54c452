#include "model/xml.h"

#include <gtest/gtest.h>

namespace corvane::xml {
namespace {

pugi::xml_node parsed(pugi::xml_document& doc, std::string_view text) {
  EXPECT_TRUE(parse(doc, text)) << text;
  return doc.document_element();
}

std::string attributeOrder(pugi::xml_node e) {
  std::string names;
  for (pugi::xml_attribute a : e.attributes()) names += std::string(names.empty() ? "" : " ") + a.name();
  return names;
}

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
  ASSERT_EQ(children.size(), 2u);
  EXPECT_STREQ(children[0].name(), "b");
  EXPECT_STREQ(children[1].name(), "c");
  EXPECT_TRUE(childElements(children[0]).empty());
}

TEST(Xml, TimeIsSecondsOrZero) {
  pugi::xml_document doc;
  pugi::xml_node e = parsed(doc, R"(<clip offset="1001/30000s" bad="abc"/>)");
  EXPECT_DOUBLE_EQ(time(e, "offset"), 1001.0 / 30000.0);
  EXPECT_EQ(time(e, "bad"), 0);
  EXPECT_EQ(time(e, "missing"), 0);
}

TEST(Xml, ParseRefusesWhatIsNotOneWellFormedDocument) {
  for (std::string_view bad : {"", "not xml at all", "<a><b></a>", "<a/><b/>", "<a>\xff\xfe</a>",
                               "<a x='\x01'/>", "<a>\xc0\xaf</a>"}) {
    pugi::xml_document doc;
    EXPECT_FALSE(parse(doc, bad)) << bad;
  }
}

TEST(Xml, ParseNeverExpandsDeclaredEntities) {
  pugi::xml_document doc;
  pugi::xml_node e = parsed(doc,
                            "<!DOCTYPE fcpxml [<!ENTITY secret SYSTEM \"file:///etc/passwd\">"
                            "<!ENTITY big \"aaaaaaaaaa\">]><fcpxml name=\"&secret;&big;\"/>");
  EXPECT_EQ(attr(e, "name"), "&secret;&big;");
}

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

}  // namespace
}  // namespace corvane::xml
