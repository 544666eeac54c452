// Bytes read as an FCPXML project and, when they read, written back as the
// multicam document. What is written must be a well-formed XML 1.0 document
// holding every clip the reader found whose media is a local file (those
// the documents hold), lane by lane, under a media identifier of its own; a
// second writing must give the same bytes.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "fcpxml/fcpxml_reader.h"
#include "base/sync_error.h"
#include "model/fcp_project.h"
#include "model/lane_frames.h"
#include "fcpxml/fcpxml_writer.h"
#include "fuzz_check.h"

namespace corvane::fuzz {
namespace {

// Every name and value of the parsed output, references decoded, is XML text,
// and no element repeats an attribute (pugixml would not notice).
void checkCharacters(const pugi::xml_document& doc) {
  pugi::xml_node n = doc.first_child();
  while (n) {
    check(isXml10Text(n.name()) && isXml10Text(n.value()), "output node holds a character XML forbids");
    std::vector<std::string_view> names;
    for (pugi::xml_attribute a : n.attributes()) {
      check(isXml10Text(a.name()) && isXml10Text(a.value()), "output attribute holds a character XML forbids");
      names.emplace_back(a.name());
    }
    std::sort(names.begin(), names.end());
    check(std::adjacent_find(names.begin(), names.end()) == names.end(), "output element repeats an attribute");
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && !n.next_sibling()) n = n.parent();
    if (n) n = n.next_sibling();
  }
}

pugi::xml_node lastElement(pugi::xml_node parent, std::string_view name) {
  pugi::xml_node found;
  for (pugi::xml_node c : parent.children())
    if (c.type() == pugi::node_element && name == c.name()) found = c;
  return found;
}

// The tag and "name" of a clip element, to compare a clip with its copy.
std::pair<std::string, std::string> identity(pugi::xml_node e) {
  return {e.name(), e.attribute("name") ? std::string("=") + e.attribute("name").value() : std::string()};
}

void checkDocument(const FCPProject& project, const std::string& data) {
  check(isXml10Text(data), "output bytes are not XML 1.0 text");
  pugi::xml_document doc;
  const unsigned options = pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_declaration |
                           pugi::parse_doctype;
  check(bool(doc.load_buffer(data.data(), data.size(), options, pugi::encoding_utf8)), "output is not well-formed");
  int roots = 0;
  for (pugi::xml_node n : doc.children())
    if (n.type() == pugi::node_element) ++roots;
  check(roots == 1, "output has no single root element");
  checkCharacters(doc);

  const pugi::xml_node fcpxml = doc.document_element();
  check(std::string_view(fcpxml.name()) == "fcpxml", "output root is not fcpxml");
  // The writer adds its media last to the resources.
  const pugi::xml_node media = lastElement(lastElement(fcpxml, "resources"), "media");
  const std::string mediaId = media.attribute("id").value();
  check(!mediaId.empty(), "no multicam media");
  int sameId = 0;
  for (const pugi::xpath_node& id : doc.select_nodes("//@id"))
    if (mediaId == id.attribute().value()) ++sameId;
  check(sameId == 1, "the multicam media's id is not unique");

  std::vector<pugi::xml_node> mcAngles;
  for (pugi::xml_node c : media.child("multicam").children("mc-angle")) mcAngles.push_back(c);
  check(mcAngles.size() == project.angles.size(), "one mc-angle per lane");
  for (size_t i = 0; i < mcAngles.size(); ++i) {
    std::vector<std::pair<std::string, std::string>> written, read;
    for (pugi::xml_node c : mcAngles[i].children())
      if (c.type() == pugi::node_element && std::string_view(c.name()) != "gap") written.push_back(identity(c));
    for (const auto& clip : project.angles[i]->clips)
      if (isWritten(*clip)) read.push_back(identity(clip->element));
    std::sort(written.begin(), written.end());
    std::sort(read.begin(), read.end());
    check(written == read, "an mc-angle does not hold exactly its lane's clips");
  }
}

}  // namespace
}  // namespace corvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Files come with their folder; data dragged from Final Cut Pro without.
  std::optional<Url> base;
  if (size % 2 == 1) base = Url::parse("file:///Volumes/Media/Show.fcpxmld/");
  std::unique_ptr<FCPProject> project;
  try {
    project = readFcpxml(bytes, base);
  } catch (const SyncError&) {
    return 0;
  }
  fuzz::check(project->angles.size() >= 2, "a project read with fewer than two lanes");
  const Document first = buildMulticam(*project, *project->angles.front());
  fuzz::checkDocument(*project, first.data);
  const Document second = buildMulticam(*project, *project->angles.back());
  const Document again = buildMulticam(*project, *project->angles.front());
  fuzz::check(again.data == first.data, "writing twice gave different output");
  fuzz::checkDocument(*project, second.data);
  return 0;
}
