// The files a result is saved as: which documents a choice of output asks
// for and the name each is given. Shared by the model's saving and its
// placing by hand, which writes the same files again.
#pragma once

#include <vector>

#include <QString>

#include "app/model.h"

namespace corvane::app {

/// @brief The documents `output` asks for, in the order they are saved.
std::vector<DocumentFormat> formatsOf(Model::Output output);

/// @brief The file name's ending of each document: ".fcpxml", ".mlt" or ".kdenlive".
QString extensionOf(DocumentFormat format);

/// @brief Whether `result` can be written as `format`: FCPXML is made of any
/// result, the others need the reference to stack the lanes on.
bool canWrite(const SyncResult& result, DocumentFormat format);

}  // namespace corvane::app
