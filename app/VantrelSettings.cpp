/*
 * Carries control values and chosen paths between the window and a settings store, and fills the
 * controls from suggestions or defaults. Reading at start-up and loading a file follow the same
 * path: the window's current paths are copied into a SettingsPaths, the reader gets that copy
 * together with the form, and adoptSettingsPaths() puts it back into the members and labels.
 * Loading a file and accepting a suggestion change the form first and call loadNewTracker()
 * afterwards. Values that could not be applied come back as findings and end up as one status
 * message.
 */
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "ControlTips.h"
#include "FileDialogs.h"
#include "FormOptions.h"
#include "Questions.h"
#include "SettingsSuggestion.h"
#include "Vantrel.h"

namespace {

// The per-user store: read once at start-up, written when the window closes.
constexpr char kOrganisation[] = "Peldane";
// Together with the organisation this names the store, on Linux Peldane/VanTrel.conf under the
// configuration folder. Changing either constant makes existing settings unreachable.
constexpr char kApplication[] = "VanTrel";

// The full paths exist only in the window's members; the labels of the input files show them
// shortened, so they could not be read back from the form.
SettingsPaths pathsOf(const Vantrel& window) {
  SettingsPaths paths;
  paths.background = window.backgroundPath;
  paths.video = window.videoPath;
  paths.mask = window.maskPath;
  paths.model = window.modelPath;
  paths.project = window.projectPath;
  return paths;
}

}  // namespace

void Vantrel::readSettings() {
  QSettings store(QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication));
  applySettings(store);
}

void Vantrel::writeSettings() {
  QSettings store(QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication));
  writeSettingsKeys(store, ui, pathsOf(*this));
  // QSettings delays its writes, so without sync() the status tested next would not yet show a
  // failure to reach the file.
  store.sync();
  if (store.status() != QSettings::NoError) {
    messageToStatusBar(tr("could not save settings: %1: %2")
                           .arg(store.fileName(), store.status() == QSettings::AccessError
                                                      ? tr("the file could not be written")
                                                      : tr("the settings could not be formatted")));
  }
}

void Vantrel::closeEvent(QCloseEvent* event) {
  // A refusal here keeps the window open and leaves the store unwritten, so the corrections are
  // settled before anything else happens.
  if (!settleUnsavedCorrections(tr("Closing the window"))) {
    event->ignore();
    return;
  }
  writeSettings();
  QMainWindow::closeEvent(event);
}

// Findings do not stop the load: they are reported, and the paths are adopted all the same.
void Vantrel::applySettings(QSettings& store) {
  SettingsPaths paths = pathsOf(*this);
  reportUnusableSettings(readSettingsKeys(store, ui, paths));
  adoptSettingsPaths(paths);
}

void Vantrel::reportUnusableSettings(const std::vector<OptionFinding>& findings) {
  if (findings.empty()) return;
  QStringList sentences;
  for (const OptionFinding& finding : findings) sentences << finding.sentence;
  messageToStatusBar(tr("settings not applied, the controls keep their values: %1")
                         .arg(sentences.join(QLatin1Char(' '))));
}

// The members take the full paths and the labels a shortened form. No tracker is built here, so a
// caller that needs one for the new paths calls loadNewTracker() afterwards.
void Vantrel::adoptSettingsPaths(const SettingsPaths& paths) {
  backgroundPath = paths.background;
  maskPath = paths.mask;
  videoPath = paths.video;
  modelPath = paths.model;
  ui.backgroundFile->setText(shortenedPath(backgroundPath));
  ui.maskFile->setText(shortenedPath(maskPath));
  ui.videoFile->setText(shortenedPath(videoPath));
  ui.modelFile->setText(shortenedPath(modelPath));

  projectPath = paths.project;
  ui.projectDirectoryButton->setText(projectFolderText(projectPath));
  // loadSettings() opens its file dialog at lastPath, so the next search starts at the video just
  // adopted.
  lastPath = videoPath;
}

void Vantrel::saveSettings() {
  // toggleTracking() also starts tracking, hence the test: called while idle it would begin a run
  // instead of stopping one.
  if (playing()) toggleTracking();
  const QString fileName =
      askForPath(this, FileDialogRequest{FileDialogRequest::SaveFile, tr("Save UI Settings"),
                                         ui.projectsavename->text() + QStringLiteral(".ini"),
                                         tr("Settings files (*.ini)")});
  // With no name chosen nothing is written and settingsFilePath keeps its value; tracking stopped
  // above stays stopped.
  if (fileName.isNull()) return;
  QString error;
  if (saveSettingsFile(fileName, ui, pathsOf(*this), &error)) {
    settingsFilePath = fileName;
    messageToStatusBar(tr("settings saved to %1").arg(fileName));
  } else
    messageToStatusBar(error);
}

void Vantrel::loadSettings() {
  if (playing()) toggleTracking();
  if (!settleUnsavedCorrections(tr("Loading settings"))) return;
  closeOpenedReview();
  const QString fileName = askForPath(
      this, FileDialogRequest{FileDialogRequest::OpenFile, tr("Open Settings File"), lastPath, {}});
  if (fileName.isNull()) return;
  SettingsPaths paths = pathsOf(*this);
  QString error;
  std::vector<OptionFinding> findings;
  // A file that cannot be read leaves every control, path and the tracker as they are, so a
  // mistaken choice costs the user nothing.
  if (!loadSettingsFile(fileName, ui, paths, &error, &findings)) {
    messageToStatusBar(error);
    return;
  }
  // loadNewTracker() takes no arguments, so the new paths must be in the members before it is
  // called.
  adoptSettingsPaths(paths);
  settingsFilePath = fileName;
  loadNewTracker();
  reportUnusableSettings(findings);
  // A key no setting reads (a misspelt one) would otherwise leave its control unchanged unseen.
  const QStringList unread = unreadKeyWarnings(fileName);
  // Findings take precedence: the "loaded" message appears only when there are none and some key
  // went unread.
  if (findings.empty() && !unread.isEmpty())
    messageToStatusBar(
        tr("settings loaded from %1; %2").arg(fileName, unread.join(QLatin1Char(' '))));
}

// Sets seven controls and leaves the others, and the paths, as they are. No tracker is rebuilt:
// each spin box whose value really changes emits valueChanged, and the slots wired in connectUI()
// pass it on.
void Vantrel::loadDefaults() {
  ui.bgSubThresholdSpinBox->setValue(55);
  ui.healthyPercentageThresholdSpinBox->setValue(20);
  ui.resolutionSpinBox->setValue(8);
  ui.trackdistanceSpinBox->setValue(50);
  ui.trackdeathSpinBox->setValue(17);
  ui.separationSpinBox->setValue(4);
  ui.subtractioncheckBox->setChecked(false);
}

void Vantrel::suggestSettingsForInputs() {
  if (playing()) toggleTracking();
  // The mask is not required; the tracker inputs built further down turn an unchosen one into a
  // null string.
  if (backgroundPath == noneSelected || videoPath == noneSelected || modelPath == noneSelected) {
    messageToStatusBar(
        tr("Choose the video, the background and the model folder first: the "
           "settings are suggested from them."));
    return;
  }
  // Suggested settings start a new run: tracks not yet saved would be lost without a word.
  if (session_->unsaved() &&
      !askToConfirm(this, tr("Suggest Settings"),
                    tr("Suggested settings start tracking again from the first frame, and the "
                       "tracks of this run are not saved yet. Discard them?")))
    return;
  const TrackerInputs inputs{videoPath, backgroundPath,
                             maskPath.isNull() || maskPath == noneSelected ? QString() : maskPath,
                             modelPath};
  // Read before the busy run starts, so the job works on copies and does not touch the form.
  const TrackerOptions start = trackerOptionsFrom(ui);
  SettingsSuggestion suggestion;
  QString error;
  // One problem is enough to reject the whole suggestion: the job then returns false, the joined
  // problems are shown as the error, and the controls stay unchanged.
  const bool done = runBusy(tr("looking at the video"), &error, [&](QString* why) {
    suggestion = suggestSettings(inputs, start);
    *why = suggestion.problems.join(QLatin1Char(' '));
    return suggestion.problems.isEmpty();
  });
  if (!done) {
    messageToStatusBar(tr("no settings suggested: %1").arg(error));
    return;
  }
  // The overlay options are read from the form and handed straight back, so the suggestion
  // replaces the tracker options alone.
  applyToForm(suggestion.options, overlayOptionsFrom(ui), ui);
  loadNewTracker();
  showSuggestionReasons(suggestion.reasons);
  messageToStatusBar(
      tr("suggested settings applied; the reasons are in the window "
         "\"Suggested Settings\""));
}

void Vantrel::showSuggestionReasons(const QStringList& reasons) {
  // Not modal: the user can keep it open beside the controls it explains.
  auto* dialog = new QDialog(this);
  dialog->setObjectName(QStringLiteral("suggestionReasonsDialog"));
  // Each suggestion opens a new dialog; without this attribute the closed ones would stay in
  // memory until the main window is destroyed.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(tr("Suggested Settings"));
  auto* layout = new QVBoxLayout(dialog);
  auto* text = new QTextBrowser(dialog);
  text->setObjectName(QStringLiteral("suggestionReasons"));
  text->setHtml(suggestionReasonsHtml(reasons));
  layout->addWidget(text);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
  // A Close button has the reject role, so pressing it emits rejected() and not accepted().
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
  layout->addWidget(buttons);
  dialog->resize(720, 480);
  dialog->show();
}

// For example "blur=3: noisy: dark video" splits into key "blur", value "3" and text "noisy: dark
// video": the value ends at the first colon, later ones belong to the text. A reason without that
// shape, such as one whose key contains a digit, becomes a plain paragraph.
QString suggestionReasonsHtml(const QStringList& reasons) {
  // A reason reads "key=value: what it was derived from"; it is shown under the name of the
  // control the key belongs to.
  static const QRegularExpression keyed(QStringLiteral("^([A-Za-z]+)=([^:]*):\\s*(.*)$"));
  QString html = QObject::tr(
      "<p>The settings were derived from the chosen inputs; each can "
      "still be changed.</p>");
  for (const QString& reason : reasons) {
    const QRegularExpressionMatch match = keyed.match(reason);
    if (!match.hasMatch()) {
      html += QStringLiteral("<p>%1</p>").arg(reason.toHtmlEscaped());
      continue;
    }
    const QString name = onScreenName(match.captured(1));
    // The parts are escaped because a "<" in a reason would be read as a tag. They go into one
    // arg() call, which replaces the markers in a single pass, so a "%2" inside a reason stays as
    // text.
    html += QStringLiteral("<p><b>%1</b> = %2<br>%3</p>")
                .arg((name.isEmpty() ? match.captured(1) : name).toHtmlEscaped(),
                     match.captured(2).toHtmlEscaped(), match.captured(3).toHtmlEscaped());
  }
  return html;
}
