#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <exception>

#include "FileDialogs.h"
#include "Vantrel.h"

void Vantrel::chooseInput(QString& path, QLabel* label, const FileDialogRequest& request) {
  path = askForPath(this, request);
  // A dialog never returns an empty chosen path: empty means the user cancelled, and the input
  // becomes unset again.
  if (path.isEmpty()) {
    path = noneSelected;
    label->setText(path.right(50));
  } else {
    lastPath = path;
    label->setText(shortenedPath(path));
  }
  loadNewTracker();
}

void Vantrel::loadVideoFile() {
  chooseInput(videoPath, ui.videoFile,
              FileDialogRequest{FileDialogRequest::OpenFile, tr("Open Video File"), lastPath,
                                tr("Vantrel Video (*.avi *.mov *.mpg *.mpeg)")});
}

void Vantrel::loadBackgroundFile() {
  chooseInput(backgroundPath, ui.backgroundFile,
              FileDialogRequest{FileDialogRequest::OpenFile, tr("Open Background File"), lastPath,
                                tr("Images (*png *.jpg)")});
}

void Vantrel::loadModelFile() {
  chooseInput(modelPath, ui.modelFile,
              FileDialogRequest{FileDialogRequest::ExistingDirectory,
                                tr("Select Model File Folder"), lastPath, QString()});
}

void Vantrel::chooseMaskFile() {
  chooseInput(maskPath, ui.maskFile,
              FileDialogRequest{FileDialogRequest::OpenFile, tr("Open Mask File"), lastPath,
                                tr("Images (*png *.jpg)")});
}

void Vantrel::chooseProjectDirectory() {
  const QString directory =
      askForPath(this, FileDialogRequest{FileDialogRequest::ExistingDirectory,
                                         tr("Select KRD directory"), lastPath, QString()});
  if (directory.isEmpty()) {
    projectPath = QStringLiteral("");
    ui.projectDirectoryButton->setText(QStringLiteral("defaultdirectory/"));
    return;
  }
  ui.projectDirectoryButton->setText(shortenedPath(directory) + QLatin1Char('/'));
  lastPath = directory;
  projectPath = directory + QLatin1Char('/');
}

void Vantrel::saveKRD() {
  if (!tracker) {
    messageToStatusBar(
        QStringLiteral("Nothing to save yet: choose the video, background and model folder, "
                       "then track the video before saving KRD data."));
    return;
  }
  messageToStatusBar(QStringLiteral("saving KRD report..."));
  const QString projectName = ui.projectsavename->text();
  QString error;
  bool saved = false;
  try {
    saved = tracker->outputKRD(projectPath, projectName, &error);
  } catch (const std::exception& e) {
    error = QString::fromLocal8Bit(e.what());
  }
  if (saved)
    messageToStatusBar(QStringLiteral("done saving KRD data for project: ") + projectName);
  else
    messageToStatusBar(QStringLiteral("could not save KRD data: ") + error);
}

void Vantrel::saveHTMLinteractions() {
  if (!tracker) {
    messageToStatusBar(
        QStringLiteral("Nothing to report yet: choose the video, background and model folder, "
                       "then track the video before saving the interaction report."));
    return;
  }
  messageToStatusBar(QStringLiteral("saving interaction report..."));
  QString error;
  bool saved = false;
  try {
    saved = tracker->outputInteractionsReport(&error);
  } catch (const std::exception& e) {
    error = QString::fromLocal8Bit(e.what());
  }
  if (saved)
    messageToStatusBar(QStringLiteral("done saving interaction report"));
  else
    messageToStatusBar(QStringLiteral("could not save interaction report: ") + error);
}
