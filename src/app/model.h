// Model: the state behind one window. Where the current run stands, the last
// result and the file it was saved to, and whether that file went to Final
// Cut Pro. Views read its properties and call its operations; the drop
// target feeds it data and files.
//
// Everything here lives on the GUI thread. A run happens on a thread of its
// own that never touches the model: it posts its progress, then its outcome,
// in that order. One run at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include "app/editors.h"
#include "app/workspace.h"
#include "model/url.h"
#include "sync/entry.h"
#include "sync/hand_placement.h"

namespace corvane::app {

class Model : public QObject {
  Q_OBJECT
  Q_PROPERTY(Phase phase READ phase WRITE setPhase NOTIFY phaseChanged)
  Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY messageChanged)
  Q_PROPERTY(double fraction READ fraction NOTIFY fractionChanged)
  Q_PROPERTY(QString outputFile READ outputFile NOTIFY outputFileChanged)
  Q_PROPERTY(QStringList savedFiles READ savedFiles NOTIFY outputFileChanged)
  Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
  Q_PROPERTY(bool sent READ sent NOTIFY sentChanged)
  Q_PROPERTY(bool autoSend READ autoSend WRITE setAutoSend)
  Q_PROPERTY(bool fixDrift READ fixDrift WRITE setFixDrift)
  Q_PROPERTY(Output output READ output WRITE setOutput)

 public:
  /// Where the current run stands. Idle is only the state of a model that
  /// has not run yet: nothing returns to it.
  enum class Phase { Idle, Working, Done, Failed };
  Q_ENUM(Phase)

  /// Which editors each result is written for, in the order the window
  /// offers them: each editor's own form, then several side by side.
  enum class Output { FinalCut, Shotcut, Kdenlive, Both };
  Q_ENUM(Output)

  /// What the model asks of the world. Tests replace these so that nothing
  /// blocks on a dialog, launches an application or writes into the home
  /// folder; `system()` gives the real ones.
  struct Hooks {
    /// The file dialog: the chosen path, or nothing when cancelled.
    std::function<std::optional<QString>()> choosePath;
    /// The folder dialog, for a folder of footage: the chosen folder, or nothing.
    std::function<std::optional<QString>()> chooseFolder;
    /// Final Cut Pro, when installed.
    std::function<std::optional<workspace::Application>()> findFinalCut;
    /// Opens a file with an application, without waiting.
    std::function<void(const QString& file, const workspace::Application&)> openWith;
    /// Shows a file in the file manager; false when none could be opened.
    std::function<bool(const QString& file)> reveal;
    /// Whether there is a file manager for reveal() to ask; none means yes.
    std::function<bool()> canReveal;
    /// Opens a file with the application the user picks in the desktop's
    /// chooser; false when there is no chooser.
    std::function<bool(const QString& file)> chooseApplication;
    /// Opens a file with the application the desktop's MIME database gives
    /// its type; false when it could not.
    std::function<bool(const QString& file)> openDefault;
    /// What this machine's applications open, for the output a window
    /// starts at while the user has chosen none.
    std::function<editors::Openers()> findOpeners;
    /// Puts text on the clipboard.
    std::function<void(const QString& text)> copy;
    /// Folders to save results in, in order of preference (see candidateFolders()).
    std::function<QStringList()> saveFolders;
    /// The clock that names saved files. Called on the run's thread.
    std::function<QDateTime()> now;
    /// Where runs read audio; empty for the media files themselves. Called on the run's thread.
    SyncPipeline::AudioSource audio;

    static Hooks system();
  };

  explicit Model(Hooks hooks = Hooks::system(), QObject* parent = nullptr);
  /// Stops a run that is still going and gives it a moment to end; a run
  /// stuck where it cannot be stopped (a read the system never answers) is
  /// left behind rather than waited for, its posts dropped.
  ~Model() override;

  Phase phase() const { return phase_; }
  const QString& message() const { return message_; }
  /// Progress of the current run, 0 to 1.
  double fraction() const { return fraction_; }
  /// The result of the last successful run, until the next run starts.
  const std::optional<SyncResult>& result() const { return result_; }
  /// The file that result was saved in for the output chosen now (the
  /// FCPXML when both were written); empty when there is none.
  const QString& outputFile() const { return outputFile_; }
  /// Every document saved of that result, in the order they were saved:
  /// those of the run, then those a change of output wrote.
  const QStringList& savedFiles() const { return savedFiles_; }
  /// What the last action on the saved files has to say: that the path was
  /// copied, or that no file manager or application could be opened and
  /// where the file is. Empty when there is nothing to say; cleared by a
  /// new run.
  const QString& notice() const { return notice_; }
  /// The saved file was handed to Final Cut Pro.
  bool sent() const { return sent_; }
  /// Send each new result to Final Cut Pro as soon as it is saved, where it
  /// is installed. Kept in the settings under "autoSend"; on when never set.
  bool autoSend() const;
  void setAutoSend(bool on);
  /// Write clips whose clock drifts with the speed change that keeps them in
  /// sync; read when a run starts. Kept in the settings under "fixDrift";
  /// off when never set.
  bool fixDrift() const;
  void setFixDrift(bool on);
  /// The documents each result is saved as: FCPXML for Final Cut Pro (and
  /// DaVinci Resolve), MLT XML for Shotcut and Kdenlive, or both side by
  /// side; read when a run starts. Kept in the settings under "output";
  /// when never set, what this machine can open (preferredOutput).
  /// Choosing another once a result is on screen writes that result again
  /// in the new form, beside the first documents and named alike, never
  /// over a file that is there.
  Output output() const;
  void setOutput(Output output);
  /// @brief The output for a machine whose applications open `openers`:
  /// FCPXML where something opens it (with Shotcut's MLT too when Shotcut
  /// is there), else Kdenlive's project, else Shotcut's, and both FCPXML
  /// and MLT when nothing is known to open either.
  static Output preferredOutput(const editors::Openers& openers);
  /// Saves the FCPXML alone, whatever `output` says: for the panel inside
  /// Final Cut Pro, where the result goes back to it.
  void setFinalCutOnly(bool on) { finalCutOnly_ = on; }

  void setPhase(Phase phase);
  void setMessage(const QString& message);

  /// @brief True from the start of a run until its outcome is in.
  bool running() const { return run_ != nullptr; }

  /// @brief A drop was refused: shows why, unless a run is going, which the
  /// refusal must not disturb.
  void refuse(const QString& message);
  /// @brief Starts a run on FCPXML bytes; `baseURL` is the folder that
  /// relative media paths resolve against. Ignored while a run is going.
  void process(const QByteArray& data, const std::optional<Url>& baseURL);
  /// @brief Reads a project file, a .fcpxmld bundle or a folder of footage
  /// on the run's thread, and syncs it there. Ignored while a run is going.
  void process(const std::filesystem::path& file);
  /// @brief The same for several at once: media files and folders dropped
  /// together are a shoot, each one device.
  void process(const std::vector<std::filesystem::path>& files);
  /// @brief Asks the run that is going to stop; it then ends as Failed with
  /// "Cancelled" and saves nothing, within kCancelGrace even when it is
  /// held in a read that never returns (the run is then let go).
  void cancel();
  /// How long a cancelled run has to end before the window lets it go.
  static constexpr int kCancelGrace = 800;  // milliseconds
  /// @brief Asks for a project with the file dialog and starts a run on it.
  void choose();
  /// @brief Asks for a folder of footage and starts a run on it.
  void chooseFolder();
  /// @brief Opens the saved file with Final Cut Pro, or shows it in the file
  /// manager when Final Cut Pro is not installed.
  void sendToFinalCut();
  /// @brief Whether Final Cut Pro is installed, so that results can be sent to it.
  bool finalCutInstalled() const;
  /// @brief Opens the saved file with an application the user picks in the
  /// desktop's chooser; shows it in the file manager where there is none.
  void openWithChooser();
  /// @brief Shows the saved file in the file manager; says where it is when
  /// no file manager could be opened.
  void revealOutput();
  /// @brief Whether the desktop has a file manager to show the saved file
  /// in, asked once.
  bool canReveal() const;
  /// @brief Puts the path of `file` (the saved file when empty) on the
  /// clipboard, and says so.
  void copyPath(const QString& file = QString());

  /// @brief Places `clip` of the result by hand at `position` (timeline
  /// seconds), writes the saved documents again with it and keeps the step
  /// for undo (placementsChanged). Returns why it could not, empty when it
  /// did.
  QString placeByHand(const TimelineClip* clip, double position);
  /// @brief Undoes the last placement by hand and writes the documents
  /// again; returns why writing them failed, empty when it did not.
  QString undoPlacement();
  /// @brief Whether there is a placement by hand to undo.
  bool canUndoPlacement() const { return !placements_.empty(); }
  /// @brief What the last placement by hand, or its undo, came to: that the
  /// documents were written again, or why not.
  const QString& placementNews() const { return placementNews_; }
  /// @brief The clip the last placement by hand placed; null when none.
  const TimelineClip* lastPlaced() const { return placements_.empty() ? nullptr : placements_.back().clip; }

  /// @brief Writes the result's document into the first candidate folder
  /// that takes it and returns the file. Throws SyncError when none does.
  static QString save(const SyncResult& result);
  /// @brief The same, into the folder "Corvane" of each of `folders` in turn,
  /// named after the project and `now`: the documents `output` asks for
  /// (with `fixDrift`, the MLT's drifting clips play at the corrected
  /// speed, as the FCPXML's do). A folder whose files would destroy
  /// something (`input`, the project file read, a media file of the
  /// project, a file other than an earlier result) or cannot be written is
  /// passed over, as the command line refuses such outputs (output_files.h).
  /// Each document is written whole or not at all. Returns the FCPXML when
  /// it was written.
  /// `saved`, when given, gets every file written, in order.
  static QString save(const SyncResult& result, const QStringList& folders, const QDateTime& now,
                      Output output = Output::FinalCut, bool fixDrift = false,
                      const std::filesystem::path& input = {}, QStringList* saved = nullptr);
  /// @brief "<project> – multicam yyyy-MM-dd HHhmmmss.fcpxml", with "/" and ":"
  /// made safe and the project's name cut to what a file name can hold.
  static QString fileName(const std::string& projectName, const QDateTime& now);
  /// @brief Movies (not in a sandbox), then the application-support folder,
  /// then the temporary folder.
  static QStringList candidateFolders();

 signals:
  void phaseChanged(corvane::app::Model::Phase phase);
  void messageChanged(const QString& message);
  void fractionChanged(double fraction);
  void resultChanged();
  void outputFileChanged(const QString& file);
  void sentChanged(bool sent);
  void noticeChanged(const QString& notice);
  /// A clip was placed by hand, or the placement undone: the result's
  /// lanes and documents changed (the same result).
  void placementsChanged();

 private:
  /// What a run hands back to the GUI thread: a result and its file, or the
  /// error text. Exceptions never cross threads.
  struct Outcome {
    std::optional<SyncResult> result;
    QString file;
    QString error;
    QStringList saved;  // every file written
    bool fixDrift = false;
    std::filesystem::path input;
  };

  void setFraction(double fraction);
  // Starts a run on what `load` reads, on the run's thread, saying `message`
  // first; `load` stops when its token is requested. Ignored while a run is going.
  void start(SyncRequest request, const std::string& message);
  void setResult(std::optional<SyncResult> result);
  void setOutputFile(const QString& file);
  void setNotice(const QString& notice);
  // Writes the result on screen in the form `output` asks for: the
  // documents it has not saved yet, beside the first.
  void writeAgain(Output output);
  void setSent(bool sent);
  void finish(const Outcome& outcome);

  Hooks hooks_;
  Phase phase_ = Phase::Idle;
  QString message_;
  double fraction_ = 0;
  std::optional<SyncResult> result_;
  bool finalCutOnly_ = false;
  mutable std::optional<bool> canReveal_;  // asked of the desktop once
  QString outputFile_;
  QStringList savedFiles_;
  QString notice_;
  bool sent_ = false;
  // How the result on screen was written, to write it again alike.
  bool resultFixDrift_ = false;
  std::filesystem::path resultInput_;

  std::vector<HandPlacement> placements_;  // of the result, in the order made
  QString placementNews_;

  // Writes the result's documents again where they were saved.
  QString rewrite();
  // Makes or undoes a placement by hand, writes the documents again and
  // says so (with `done`'s words, or the error).
  QString changePlacements(const std::function<void()>& change, const std::function<std::string()>& done);

  // What the model shares with the thread of its run (see model.cpp).
  struct RunLink;
  std::shared_ptr<RunLink> run_;  // the run going on; null between runs
};

}  // namespace corvane::app
