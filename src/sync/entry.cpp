#include "sync/entry.h"

#include <algorithm>

#include "base/l10n.h"
#include "base/sync_error.h"
#include "footage/footage_folder.h"
#include "sync/hand_placement.h"
#include "sync/input_loader.h"
#include "sync/output_files.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> pathsOf(const std::vector<Output>& outputs) {
  std::vector<std::string> paths;
  for (const Output& o : outputs) paths.push_back(o.path);
  return paths;
}

// The file each output would destroy if it were written over: the project
// read, the folder of footage, or (dropped files) none.
fs::path inputOf(const SyncRequest& request) {
  if (request.data || request.inputs.size() != 1) return {};
  return inputFile(request.inputs.front());
}

ProjectInput load(const SyncRequest& request, SyncObserver* observer) {
  const std::stop_token& stop = request.options.stop;
  if (request.data) return loadData(*request.data, request.baseURL);
  if (request.inputs.size() == 1) {
    // Footage is probed file by file before the run can say anything.
    if (observer && isFootage(request.inputs.front())) observer->progress(L("Reading footage…"), 0);
    return loadInput(request.inputs.front(), stop, request.inputName);
  }
  if (observer) observer->progress(L("Reading footage…"), 0);
  return loadFootage(request.inputs, stop);
}

// The document of `result` in `format`: the run's, or made now.
const Document& documentIn(SyncResult& result, DocumentFormat format) {
  if (const Document* made = result.document(format)) return *made;
  result.documents.push_back(makeDocument(*result.project, *result.reference, format, result.fixDrift));
  if (format == DocumentFormat::fcpxml) result.xml = result.documents.back().data;
  return result.documents.back();
}

// Writes each of `outputs` that `result` has a document for.
void writeAll(SyncResult& result, const std::vector<Output>& outputs, std::vector<std::string>& errors) {
  for (const Output& o : outputs) {
    const Document* document = result.document(o.format);
    if (!document) continue;  // it could not be made, which is said already
    std::string error = writeDocument(o.path, document->data);
    if (!error.empty()) errors.push_back(std::move(error));
    else result.written.push_back({o.format, fs::absolute(o.path).lexically_normal().string()});
  }
}

// Each clip to place is named by exactly one clip: checked once the project
// is read, before its audio.
void checkPlacements(const FCPProject& project, const std::vector<std::pair<std::string, double>>& placements) {
  for (const auto& [name, seconds] : placements) {
    const auto named = clipsNamed(project, name);
    if (named.empty()) throw SyncError(L("No clip is named “%@”, to place by hand: name it as the report does.", name));
    if (named.size() > 1) {
      std::string where;
      for (const auto& [angle, clip] : named) where += (where.empty() ? "“" : ", “") + angle->name + "”";
      const auto& [angle, clip] = named.front();
      throw SyncError(L("“%@” names %ld clips (on %@): name the one to place by hand with its lane, as “%@/%@”.",
                        name, int64_t(named.size()), where, angle->name, clip->name));
    }
  }
}

}  // namespace

bool isFootage(const fs::path& path) { return corvane::isFootageFolder(path); }

bool isMediaFile(const fs::path& file) { return hasMediaExtension(file); }

SyncResult syncAndWrite(const SyncRequest& request, SyncObserver* observer) {
  const std::vector<std::string> paths = pathsOf(request.outputs);
  // Before any work: an output that would destroy the project or another
  // output, or that could not be written. The run itself refuses one that
  // would destroy a media file, or a file of any other kind, once it has
  // read the project.
  checkOutputs(paths, inputOf(request));
  ProjectInput input = load(request, observer);
  checkPlacements(*input.project, request.placements);
  SyncPipeline::Options options = request.options;
  options.outputs = paths;
  if (!request.outputs.empty()) {
    options.documents.clear();
    for (const Output& o : request.outputs)
      if (std::find(options.documents.begin(), options.documents.end(), o.format) == options.documents.end())
        options.documents.push_back(o.format);
  }
  SyncResult result = SyncPipeline(options, observer).run(std::move(input.project));
  for (const auto& [name, seconds] : request.placements)
    placeByHand(result, *clipsNamed(result, name).front(), seconds);
  // Each is written whole or not at all; one that fails does not keep the
  // others from being written.
  writeAll(result, request.outputs, result.errors);
  return result;
}

std::vector<std::string> writeDocuments(SyncResult& result, const std::vector<Output>& outputs,
                                        const fs::path& input) {
  const std::vector<std::string> paths = pathsOf(outputs);
  checkOutputs(paths, input);
  if (result.project) checkOutputsAgainst(paths, *result.project);
  if (!result.project || !result.reference) return {};
  for (const Output& o : outputs) (void)documentIn(result, o.format);
  std::vector<std::string> errors;
  writeAll(result, outputs, errors);
  return errors;
}

}  // namespace corvane
