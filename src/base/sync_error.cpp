/*
 * Builds the ready-made out-of-memory errors, whose sentences go through L() before the exception
 * stores them.
 */
#include "base/sync_error.h"

#include "base/l10n.h"

namespace corvane {

SyncError SyncError::outOfMemory() { return SyncError(L("not enough memory for the analysis")); }

SyncError SyncError::outOfMemoryWriting(const std::string& document) {
  return SyncError(L("not enough memory to write the %@ document", document));
}

}  // namespace corvane
