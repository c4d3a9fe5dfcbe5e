// The window's way of building a tracker: the options come from the form's controls.
#include <QLabel>
#include <QPixmap>

#include "FormOptions.h"
#include "ICPTracker.h"

ICPTracker::ICPTracker(float rate, QString backgroundFile, QString modelFolder, QString maskFile,
                       Ui::VantrelClass ui)
    : ICPTracker(rate, std::move(backgroundFile), std::move(modelFolder), std::move(maskFile),
                 trackerOptionsFrom(ui), overlayOptionsFrom(ui)) {
  // Until the first frame is drawn the overlay shows nothing over the video.
  QPixmap clearOverlay(background.cols, background.rows);
  clearOverlay.fill(Qt::transparent);
  ui.visualizationLabel->setPixmap(clearOverlay);
}
