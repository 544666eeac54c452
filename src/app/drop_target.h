// The drop target: how a project arrives by drag and drop, from the Final
// Cut Pro browser (FCPXML bytes under Final Cut Pro's own types) or from the
// file manager (a file URL).
//
// The decision about what a drop carries is plain logic over the drag's
// types, their data and its file URLs (`drop::choose`), so tests drive it
// without a window. `DropTarget` is the widget that receives drags and
// reports through four callbacks; `DropZone` wires those to a Model and to a
// hover flag.
#pragma once

#include <functional>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

class QMimeData;
class QVBoxLayout;

namespace corvane::app {

class Model;

namespace drop {

/// Every type starting with this is a Final Cut Pro FCPXML type.
inline constexpr char fcpPrefix[] = "com.apple.finalcutpro.xml";

/// @brief The 18 types the target accepts, in order: file URLs, the
/// unversioned Final Cut Pro type, then its versions .v1-5 to .v1-20.
const QStringList& registeredTypes();

/// @brief How much a Final Cut Pro type is preferred: the unversioned type
/// 1000, a versioned one its version number, anything else 0.
qint64 rank(const QString& type);

/// What a drag offers, as the target sees it.
struct DragData {
  QStringList types;                                ///< every type, in the drag's order
  std::function<QByteArray(const QString&)> data;   ///< the data of a type; empty when absent
  QList<QUrl> fileUrls;                             ///< the local files, in order
};

/// @brief The view of a QMimeData that `choose` needs.
DragData dragDataOf(const QMimeData& mime);

/// @brief True when the drag carries one of the registered types: only such
/// drags are taken (and light the drop area).
bool offered(const QMimeData& mime);

/// What a drop comes to.
struct Choice {
  enum class Kind { Data, File, Footage, Refused };
  Kind kind = Kind::Refused;
  QByteArray data;   ///< with Data: the FCPXML bytes of the best Final Cut Pro type
  QString file;      ///< with File: the local path as dropped (a project, a bundle or a folder of footage)
  QStringList files; ///< with Footage: the media files and folders dropped together, each one device
  QString message;   ///< with Refused: why, for the user
};

/// @brief Decides what a drop carries: the data of the best-ranked Final Cut
/// Pro type that has some, else the first file when it is a project, else a
/// folder dropped alone, else several media files and folders, else a
/// refusal.
Choice choose(const DragData& dragData);

}  // namespace drop

/// The widget that takes drags. It knows nothing of the model: it reports
/// through its callbacks, each of which may be left empty.
class DropTarget : public QWidget {
  Q_OBJECT
 public:
  explicit DropTarget(QWidget* parent = nullptr);

  std::function<void(const QByteArray&)> onData;   ///< a drop carried Final Cut Pro FCPXML
  std::function<void(const QString&)> onFile;      ///< a drop carried a project file or a folder (local path)
  std::function<void(const QStringList&)> onFootage;  ///< a drop carried several media files and folders
  std::function<void(const QString&)> onError;     ///< a drop was refused; the message for the user
  std::function<void(bool)> onHover;               ///< a drag entered (true), left or ended (false)

  /// @brief Acts on a drop: one callback, and true unless it was refused.
  bool performDrop(const QMimeData& mime);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};

/// A DropTarget wired to a Model and to the hover flag of the view around it.
/// It is the bottom layer of the drop area; what the area shows goes into
/// `contentLayout()`, so every drag over the area reaches the target while
/// the content keeps its mouse (the failure message stays selectable).
class DropZone : public QWidget {
  Q_OBJECT
 public:
  DropZone(Model* model, std::function<void(bool)> setHovering, QWidget* parent = nullptr);

  DropTarget* view() const { return view_; }
  QVBoxLayout* contentLayout() const { return content_; }

 private:
  DropTarget* view_;
  QVBoxLayout* content_;
};

}  // namespace corvane::app
