// The entry for the front ends (the command line, the window, the Final Cut
// Pro extension): load any input, sync it and write every document asked
// for, in one call that returns the result with everything it has to say;
// and write the documents of a result again, in any format, without
// syncing. The rules every output obeys (output_files.h) are kept here for
// every front end: an output is refused before any work when it would
// destroy the input or another output, and before the sync when it would
// destroy a media file or any other file; each document is written whole
// or not at all.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/drift_correction.h"
#include "model/url.h"
#include "sync/input_loader.h"
#include "sync/sync_observer.h"
#include "sync/sync_pipeline.h"
#include "sync/sync_result.h"

namespace corvane {

/// One document to write: its format and the file, as the user named it.
struct Output {
  DocumentFormat format = DocumentFormat::fcpxml;
  std::string path;
};

/// What a front end asks of one sync.
struct SyncRequest {
  /// The input: one path (a project file, a .fcpxmld bundle or a folder of
  /// footage), or several media files and folders given together (dropped
  /// at once), each one device. Ignored with `data`.
  std::vector<std::filesystem::path> inputs;
  /// How an error names that one input: by its name, or by the path as
  /// given, which a command line prefers, since the user typed it.
  InputName inputName = InputName::fileName;
  /// FCPXML bytes (dragged from Final Cut Pro) instead of a file; `baseURL`
  /// is the folder their relative media paths resolve against.
  std::optional<std::string> data;
  std::optional<Url> baseURL;
  /// How to sync. Its `outputs` are those below; its `documents` the formats
  /// to make, in order (those of `outputs` when there are any; set it to
  /// make documents written later, by writeDocuments()).
  SyncPipeline::Options options;
  /// The documents to write once synced, in this order.
  std::vector<Output> outputs;
  /// Clips to place by hand once synced, before any document is written:
  /// each by its name (as the report prints it) and its place in timeline
  /// seconds (hand_placement.h).
  std::vector<std::pair<std::string, double>> placements;
};

/// @brief True when `path` is read as a folder of footage, so that a front
/// end can say "Reading footage…" before the first clip is probed.
bool isFootage(const std::filesystem::path& path);

/// @brief True when the file's name is one of a media file (footage_folder.h's
/// hasMediaExtension): what a drop of several files may hold.
bool isMediaFile(const std::filesystem::path& file);

/// @brief Loads the input of `request`, syncs it, places the clips of its
/// `placements` by hand, makes the documents asked for and writes those of
/// `request.outputs`. Throws SyncError (the input cannot be read, an output
/// is refused, a clip to place is named by no clip or by several, before
/// the sync; the run cannot be done or was cancelled; a clip to place
/// cannot be placed by hand, before any document is written); a document that cannot be made or written is said in the
/// result's `errors`, the others written all the same. `observer` may be
/// null.
SyncResult syncAndWrite(const SyncRequest& request, SyncObserver* observer = nullptr);

/// @brief Writes the documents of `result` to `outputs`, without syncing: a
/// format the run did not make is made now, as the run would have (its
/// drift corrections as the run was asked), and kept among the result's
/// documents. `input` is the file the project was read from (empty for
/// dragged data). Throws SyncError, before writing any, when an output is
/// refused; returns the errors of writing, each document written whole or
/// not at all.
std::vector<std::string> writeDocuments(SyncResult& result, const std::vector<Output>& outputs,
                                        const std::filesystem::path& input = {});

}  // namespace corvane
