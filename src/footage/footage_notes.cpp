// What a footage folder's report says of what was left out of it, and why:
// each kind counted, a few of each named, every name cut to what a line
// can show.

#include "base/l10n.h"
#include "footage/footage_folder.h"
#include "footage/footage_notes.h"

namespace corvane {

namespace {

// "a, b, c" or, past `few`, "a, b, c and 12 more".
std::string namedFew(const std::vector<std::string>& items, size_t few = 5) {
  // Items past `few` are only counted: seven items with the default of 5 give five names "and 2
  // more", while exactly five are listed in full.
  std::string list;
  for (size_t i = 0; i < items.size() && i < few; ++i) list += (i ? ", " : "") + items[i];
  if (items.size() > few) {
    const int64_t more = int64_t(items.size() - few);
    // The first `more` chooses between the singular and plural pattern; the list and the second
    // `more` fill its placeholders in order.
    list = Ln("%@ and %ld more", "%@ and %ld more", more, list, more);
  }
  return list;
}

// A path cut to what a line of a report can show: its start and its end.
std::string shortened(const std::string& path) {
  constexpr size_t kHead = 30, kTail = 60;
  // Lengths are in bytes, not characters. A path of up to 100 bytes stays whole, so a cut always
  // removes more than the "…" adds: 101 bytes become at most 93.
  if (path.size() <= kHead + kTail + 10) return path;
  // Both cuts move off UTF-8 continuation bytes (10xxxxxx), the head backwards and the tail
  // forwards, so no character is split. With a three-byte character at bytes 29 to 31, the head
  // ends at 29.
  size_t head = kHead, tail = path.size() - kTail;
  while (head > 0 && (path[head] & 0xC0) == 0x80) --head;
  while (tail < path.size() && (path[tail] & 0xC0) == 0x80) ++tail;
  return path.substr(0, head) + "…" + path.substr(tail);
}

// The pointers refer into `footage.leftOut` and hold only while that vector lives unchanged; they
// keep its order. `device` separates whole devices from single files and folders of the same kind.
std::vector<const LeftOut*> ofKind(const Footage& footage, LeftOut::Kind kind, bool device) {
  std::vector<const LeftOut*> out;
  for (const LeftOut& f : footage.leftOut)
    if (f.kind == kind && f.device == device) out.push_back(&f);
  return out;
}

}  // namespace

std::string lostDevicesNote(const Footage& footage) {
  std::vector<std::string> named;
  for (const LeftOut* f : ofKind(footage, LeftOut::Kind::unreadable, true)) {
    std::string name = f->path;
    // The slash that marks a folder would otherwise show inside the quotes: "CAM_A/" is named
    // “CAM_A”.
    if (name.ends_with('/')) name.pop_back();
    named.push_back(L("“%@” (%@)", shortened(name), f->reason));
  }
  if (named.empty()) return "";
  std::string list;
  for (const std::string& n : named) list += (list.empty() ? "" : ", ") + n;
  return Ln("Left out %ld device that can't be read: %@.", "Left out %ld devices that can't be read: %@.",
            int64_t(named.size()), int64_t(named.size()), list);
}

std::string linksNote(const Footage& footage) {
  std::vector<std::string> named;
  for (const LeftOut* f : ofKind(footage, LeftOut::Kind::link, false))
    named.push_back(L("%@ (%@)", shortened(f->path), f->reason));
  const int64_t n = int64_t(named.size());
  return n == 0 ? "" : Ln("Left out %ld link: %@.", "Left out %ld links: %@.", n, n, namedFew(named));
}

std::vector<std::string> footageNotes(const Footage& footage) {
  std::vector<std::string> notes;
  if (std::string lost = lostDevicesNote(footage); !lost.empty()) notes.push_back(std::move(lost));
  using K = LeftOut::Kind;
  // Each kind counted, a few of each named: a card may hold thousands.
  auto few = [&](K kind, bool withReason) {
    std::vector<std::string> named;
    for (const LeftOut* f : ofKind(footage, kind, false))
      named.push_back(withReason ? L("%@ (%@)", shortened(f->path), f->reason) : shortened(f->path));
    // The count is of all entries, not just those named: twelve files give 12 and a list of five
    // names "and 7 more".
    return std::pair(int64_t(named.size()), namedFew(named));
  };
  // Unreadable devices are not counted again here, because `few` asks for entries whose `device`
  // is false.
  if (auto [n, list] = few(K::unreadable, true); n > 0)
    notes.push_back(Ln("Left out %ld file or folder that can't be read: %@.",
                       "Left out %ld files and folders that can't be read: %@.", n, n, list));
  if (std::string links = linksNote(footage); !links.empty()) notes.push_back(std::move(links));
  // No reasons are given for this kind or for proxies, since the sentence itself states why they
  // were left out.
  if (auto [n, list] = few(K::notFootage, false); n > 0)
    notes.push_back(Ln("Left out %ld file that is not footage: %@.", "Left out %ld files that are not footage: %@.", n,
                       n, list));
  if (auto [n, list] = few(K::proxy, false); n > 0)
    notes.push_back(Ln("Left out %ld proxy or thumbnail: %@.", "Left out %ld proxies and thumbnails: %@.", n, n, list));
  if (!footage.renamed.empty()) {
    std::vector<std::string> named;
    for (const std::string& r : footage.renamed) named.push_back(shortened(r));
    const int64_t n = int64_t(named.size());
    notes.push_back(Ln("%ld name holds characters that can't be shown, and is shown with “�” in their place: %@.",
                       "%ld names hold characters that can't be shown, and are shown with “�” in their place: %@.",
                       n, n, namedFew(named)));
  }
  // These remarks are already worded, so they go in as they are, neither counted together nor
  // shortened.
  notes.insert(notes.end(), footage.notes.begin(), footage.notes.end());
  // Each silent device gets its own line, however many there are; the cast makes the `int` lane
  // match %ld.
  for (const Device& d : footage.devices)
    if (!d.hasAudio())
      notes.push_back(L("“%@” has no sound: its clips are laid out on lane %ld but cannot be synced.", d.name,
                        long(d.lane)));
  return notes;
}

}  // namespace corvane
