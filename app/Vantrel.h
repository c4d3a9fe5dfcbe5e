#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QMainWindow>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "FrameRunner.h"
#include "ICPTracker.h"
#include "SettingsKeys.h"
#include "TrackingSession.h"
#include "ui_Vantrel.h"

class QLabel;
class QProgressBar;
class QSettings;
struct OpenedReview;
class TrackReviewPanel;
struct BackgroundEstimate;
struct MadeModels;
struct FileDialogRequest;
struct InputFacts;
struct ResultSetContents;

// The main window over a tracking session (TrackingSession: the inputs, options, captures, tracker
// and frame runner of the run): the form, the display and the review. A zero-interval timer,
// running only while playing, drives the frame loop: each timer event has the session track the
// next frame and shows the video with the overlay the session reports; meanwhile the playback
// reader decodes the frame after it (see FramePrefetcher).

// The reasons of a settings suggestion as the window shows them: each under the on-screen name of
// the control it sets.
QString suggestionReasonsHtml(const QStringList& reasons);

// What the progress bar says while tracking: frames done of the total and the time left at the
// pace so far (seconds spent on framesDone frames), e.g. "120 / 1000 frames, about 3 min left".
QString trackingProgressText(int framesDone, int frameCount, double seconds);

class Vantrel : public QMainWindow {
  Q_OBJECT

 public:
  explicit Vantrel(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~Vantrel() override;

  // -- frame loop (Vantrel.cpp) --
  void updateVideoImage(const cv::Mat& frame);
  void updateVisualization(const cv::Mat& image);
  // image as the display shows it: scaled to the display width.
  QPixmap shownAtDisplayWidth(const QImage& image) const;
  void updateStatusBar();
  // Where playback stands: the capture position after the frame taken last.
  double playbackPosition() const;
  // Shows the index of the frame just tracked on the frame slider and its spin box.
  void showPlaybackPosition(int frameIndex);
  void messageToStatusBar(const QString& text);

  // -- readiness check and tracker creation (VantrelCheck.cpp) --
  bool trackerCheck();
  void loadNewTracker();
  // What the display says when the inputs fit.
  static QString readyMessage();

  // -- settings (VantrelSettings.cpp) --
  void readSettings();
  void writeSettings();

  // -- wiring (VantrelWiring.cpp) --
  void connectUI();
  void connectReview();

  // Read access for tests and front ends.
  TrackingSession& session() { return *session_; }
  const TrackingSession& session() const { return *session_; }
  ICPTracker* currentTracker() const { return session_->tracker(); }
  bool playing() const { return session_->playing(); }
  bool videoFinished() const { return session_->isFinished(); }
  Ui::VantrelClass& form() { return ui; }
  // Id of the zero-interval timer whose events are the ticks of the frame loop; 0 while paused,
  // when no timer runs.
  int frameTimer() const { return frameTimerId; }

 public slots:
  void toggleTracking();
  void bgThresholdSpinValueChanged(int value);
  void blobBirthAreaThresholdValueChanged();
  void resolutionFractionValueChanged();
  void trackdistanceValueChanged();
  void trackDeathValueChanged();
  void separationValueChanged();
  void saveHTMLinteractions();
  void saveKRD();
  void savePlots();
  void loadBackgroundFile();
  void loadVideoFile();
  void loadModelFile();
  void chooseMaskFile();
  void chooseProjectDirectory();
  void icpReset();
  void loadSettings();
  void loadDefaults();
  void saveSettings();
  void suggestSettingsForInputs();
  // The background made from the chosen video, saved beside it as <video>_background.png.
  void makeBackgroundFromVideo();
  // The dish found in the chosen background, saved beside the video as <video>_mask.png.
  void findDishInBackground();
  // Models made from the chosen video and background, saved beside the video in <video>_models.
  void makeModelsFromVideo();
  // A mask drawn over the frame shown (or the video's first), saved beside the settings file
  // (or the video) and chosen as the mask (VantrelDrawnInputs.cpp).
  void drawMask();
  // A model image cut from the frame by pressing on an animal and dragging toward its head,
  // saved into the model folder in use (or <video>_models) and chosen as the models.
  void cutModelFromFrame();
  // -- identities linked over the whole run (VantrelReview.cpp) --
  // Links the paused or finished run's tracks and labels the display with the identities.
  void linkIdentities();

  // -- review of a finished run (VantrelReview.cpp) --
  // Shows the video frame with the corrected tracks at that frame.
  void showReviewFrame(int frame);
  // Writes the corrected tracks as the result set name + "_corrected", with corrections.csv.
  void saveCorrected();
  // -- a saved result set opened for review (VantrelOpenResults.cpp) --
  // Asks for a result set folder and shows its tracks on the Tracks page for correction.
  void openResults();
  // Opens the result set in folder for review; false (with a message) when it cannot be read.
  bool openResultsFolder(const QString& folder);
  // The result set under review when one was opened (not a run of this window), else null.
  const OpenedReview* openedReview() const { return opened.get(); }

 protected:
  void timerEvent(QTimerEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private slots:
  void on_displaycomboBox_currentIndexChanged(int index);
  void on_trackDistanceViewCheck_toggled(bool checked);
  void on_modelViewcheckBox_toggled(bool checked);
  void on_showTrailscheckBox_toggled(bool checked);
  void on_showBoxcheckBox_toggled(bool checked);
  void on_separationViewCheck_toggled(bool checked);
  void on_bgSubThresholdSpinBox_valueChanged(int value);
  void on_bgsubSlider_sliderMoved(int position);
  void on_blobBirthAreaThresholdSpinBox_valueChanged(int value);
  void on_matchSlider_sliderMoved(int position);
  void on_trackdeathSpinBox_valueChanged(int value);
  void on_deathSlider_sliderMoved(int position);
  void on_separationSlider_sliderMoved(int position);
  void on_separationSpinBox_valueChanged(int value);
  void on_trackdistanceSpinBox_valueChanged(int value);
  void on_searchSlider_sliderMoved(int position);
  void on_ICP_MaxIterspinBox_valueChanged(int value);
  void on_ICP_TransEpsilondoubleSpinBox_valueChanged(double value);
  void on_ICP_EuclideanDistdoubleSpinBox_valueChanged(double value);
  void on_visualizationcheckBox_toggled(bool checked);
  void on_previewtrackingButton_clicked();
  void on_framesspinBox_valueChanged(int value);
  void on_framesSlider_sliderMoved(int position);

 private:
  // Guards of the slots that write into the tracker.
  bool inputsChosen() const;
  bool trackerUsable() const { return readyToTrack; }
  // "..." followed by the last 50 characters of path.
  static QString shortenedPath(const QString& path);
  // What the project folder button shows for a project folder.
  static QString projectFolderText(const QString& folder);
  // What the status bar says after a result set was saved into folder.
  static QString savedMessage(const QString& folder, const ResultSetContents& contents,
                              bool withOverlayVideo);
  // Shows an error that escaped the engine (an image or registration library exception):
  // pauses playback and keeps the tracks.
  void reportEngineFailure(const QString& what);
  // A tracker of the chosen inputs with the form's options; clears the overlay label.
  std::unique_ptr<ICPTracker> newTrackerFromForm();
  // Hands the session a new run's tracker (null: none); the old one is destroyed.
  void replaceTracker(std::unique_ptr<ICPTracker> newTracker);
  // The one path from the form into the session's options: every tracker and overlay option as
  // the controls show it.
  void passFormOptions();
  // What the window shows of the session's run (connected to its signals).
  void showTrackedFrame(const cv::Mat& frame, const cv::Mat& overlay, const FrameRead& read);
  void showRunEnded();
  void showTrackingFailure(const QString& what);
  // Runs a long action (saving, drawing) with a busy indicator in the status bar while the window
  // keeps answering. Returns what work returns; *error gets its reason or the exception's.
  bool runBusy(const QString& what, QString* error, const std::function<bool(QString*)>& work);
  // The one path by which the controls change the tracker's options (when inputs are chosen):
  // change edits a copy of the options in force, which setOptions takes. Returns whether they
  // were applied; *why says why not.
  bool changeOptions(const std::function<void(TrackerOptions&)>& change, QString* why = nullptr);
  // The same for the overlay's layers (when the readiness check vouched for the tracker).
  void changeOverlay(const std::function<void(OverlayOptions&)>& change);
  // Hands the switches the overlay reads on every frame to the tracker.
  void passLiveOverlaySwitches();
  // Reads the settings keys from store into the controls and paths, then updates the labels.
  void applySettings(QSettings& store);
  // Says in the status bar which stored values were not applied, and why.
  void reportUnusableSettings(const std::vector<OptionFinding>& findings);
  // Shows what the suggested settings were derived from, one paragraph per setting.
  void showSuggestionReasons(const QStringList& reasons);
  // Takes over the paths read from a store and shows them in their labels.
  void adoptSettingsPaths(const SettingsPaths& paths);
  // Asks for one input through the dialog seam, stores the answer in path (the marker when
  // cancelled), shows it in label and rebuilds the tracker.
  void chooseInput(QString& path, QLabel* label, const FileDialogRequest& request);
  bool chosen(const QString& path) const;
  // True when path does not exist or the user agreed to replace it.
  bool mayReplace(const QString& path, const QString& title);
  BackgroundEstimate estimateWithProgress(const QString& video);
  MadeModels makeModelsWithProgress();
  // The frame to draw on: the one shown, else the video's first; empty when there is none.
  cv::Mat frameToDrawOn();

  // One sentence per problem with the chosen inputs (empty when they fit); learns the
  // background and the first model image on the way.
  QStringList findInputProblems(InputFacts& facts);
  // Clears what the last run showed, then shows the problems, or the first frame and readiness.
  void showReadiness();
  void showReadyBanner();
  // Shows the model images of folder on the Files page.
  void showModelPreview(const QString& folder, const QStringList& names);
  // Hands the tracks of the paused or finished run to the review panel.
  void startReview();
  // Link Identities is offered while a run with tracks is paused or finished.
  void updateLinkAction();
  // Redraws the frame shown with the linked identities and says what linking found.
  void showLinkedIdentities();
  // The overlay of the frame tracked last, with the linked identities when the run is linked.
  cv::Mat runOverlay() const;
  // Before playing on: corrections not saved are lost then; true when the user agrees (or
  // there are none).
  bool mayDiscardCorrections();
  // Before a step that ends the review (step names it, e.g. "RESET"): corrections not saved are
  // saved, discarded or the step is cancelled, as the user answers. True when the step may go on.
  bool settleUnsavedCorrections(const QString& step);
  // Ends the review of an opened result set (the run's own review takes its place later).
  void closeOpenedReview();
  void saveOpenedCorrected();

  // Ends the playback reader before the capture is reopened, rewound or closed; a frame it read
  // ahead is dropped with it.
  void endPlaybackReading() { session_->endReading(); }
  void startFrameLoop();
  void stopFrameLoop();

  int frameTimerId = 0;
  std::unique_ptr<OpenedReview> opened;
  // The run: inputs, options, captures, tracker, frame runner and where the run stands. First
  // among the members: the input paths below are its own.
  std::unique_ptr<TrackingSession> session_ = std::make_unique<TrackingSession>();

 public:
  // -- state, in the order the rest of the system knows it --
  QString projectPath;
  // The session's input paths, under the names the form's code and the tests know.
  QString& videoPath = session_->inputs().video;
  QString& modelPath = session_->inputs().models;
  QString& maskPath = session_->inputs().mask;
  QString& backgroundPath = session_->inputs().background;
  QString noneSelected;
  QString lastPath;
  QString settingsFilePath;  // the settings file last loaded or saved; empty before
  Ui::VantrelClass ui;
  ICPTracker* previewTracker = nullptr;  // owned, only during a preview
  QLabel* displayLabel = nullptr;
  TrackReviewPanel* reviewPanel = nullptr;   // owned by the window
  QProgressBar* trackingProgress = nullptr;  // in the status bar, shown only while tracking
  QImage videoImage;
  QString statusText;
  bool readyToTrack = false;
  QStringList inputProblems;  // of the last readiness check, as the display shows them
  cv::Mat backgroundImage;
  cv::Mat modelImage;
  int displayWidth = 0;
  int displayHeight = 0;
  int accumulatedPlayTime = 0;
  QElapsedTimer playTimer;
};
