// A fixture for the tests of the MLT documents (Shotcut's and Kdenlive's):
// reads a project, lets a test move its clips, writes the document with one
// of the writers and parses it back for inspection.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fcpxml/fcpxml_reader.h"
#include "model/xml.h"

namespace corvane::test {

// The value of `service`'s property `name`; empty when it has none.
inline std::string property(pugi::xml_node service, const char* name) {
  return service.find_child_by_attribute("property", "name", name).text().get();
}

template <Document (*Build)(const FCPProject&, const Angle&, bool)>
class MltDocumentTest : public ::testing::Test {
 protected:
  void Read(const std::string& data) { project = readFcpxml(data, std::nullopt); }
  TimelineClip& Clip(size_t angle, size_t clip) { return *project->angles.at(angle)->clips.at(clip); }
  // Writes with angle `reference` and parses the result back.
  pugi::xml_node Write(size_t reference, bool correctDrift = false) {
    written = Build(*project, *project->angles.at(reference), correctDrift);
    EXPECT_TRUE(xml::parse(out, written.data)) << written.data;
    return out.document_element();
  }
  // The producer or chain of id `id`.
  pugi::xml_node Service(const std::string& id) {
    pugi::xml_node mlt = out.document_element();
    pugi::xml_node s = mlt.find_child_by_attribute("producer", "id", id.c_str());
    return s ? s : mlt.find_child_by_attribute("chain", "id", id.c_str());
  }

  std::unique_ptr<FCPProject> project;
  Document written;
  pugi::xml_document out;
};

}  // namespace corvane::test
