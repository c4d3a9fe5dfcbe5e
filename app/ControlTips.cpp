/*
 * Holds the wording that users see for the form's controls, in two separate tables. One pairs
 * widgets of a given form with tooltip texts and is walked once per call to fill in missing
 * tooltips. The other maps settings keys to on-screen labels and is searched whenever a caller
 * asks for the name of a key. The tables share no data, so a control whose meaning changes may
 * need an edit in both. Nothing is remembered between calls.
 */
#include "ControlTips.h"

#include <QWidget>
#include <utility>

namespace {

using Ui::VantrelClass;

// One row of the label table. Both members point at string literals, so the table can be constexpr
// and the pointers stay valid for the whole run.
struct KeyName {
  // Compared as Latin-1 and with case, so it must be spelled exactly like the settings key.
  const char* key;
  // Decoded as UTF-8 when it is handed out, so a label may hold characters beyond ASCII.
  const char* name;
};

// The settings keys whose controls the window shows, by the label beside them.
constexpr KeyName kOnScreenNames[] = {
    {"bgsubthresh", "BG Subtraction Threshold"},
    {"blobbirth", "Model-Data Threshold"},
    {"resolutionAnal", "Analysis Resolution (1/n)"},
    {"trackdist", "Track Search Distance"},
    {"trackdeath", "Lost Track Life"},
    {"separation", "Separation Threshold"},
    {"icpmaxiterations", "Max Iterations"},
    {"icpepsilon", "Transformation Eps"},
    {"icpeuclidean", "Euclidean Dist"},
    {"colorfactor", "Color Registration Factor"},
    {"blur", "Blur (Filters)"},
    {"dilate", "Dilate (Filters)"},
    {"recheckid", "Recheck ID"},
    {"duplicatetypes", "Allow Duplicate Types"},
    {"predict", "Predict Motion (Filters, Identity)"},
    {"headtail", "Head Leads Travel (Filters, Identity)"},
    {"reacquire", "Re-acquire Lost Tracks (Filters, Identity)"},
    {"birthgroups", "Births From Whole Animals (Filters, Identity)"},
    {"shareblobs", "Share Merged Blobs (Filters, Identity)"},
    {"animals", "Number of Animals (Filters, Arena)"},
    {"pixelspermm", "Scale (px/mm) (Filters, Arena)"},
};

}  // namespace

// Needs a form whose setupUi has already run, because the table below copies the widget pointers
// as they are at the time of the call. A second call on the same form changes nothing, since the
// tooltips set by the first are no longer empty.
void addControlTips(VantrelClass& ui) {
  // Built on each call rather than as a constant, because the pointers belong to the form passed
  // in. Where a slider and a spin box stand for the same setting, such as searchSlider and
  // trackdistanceSpinBox, each has its own row with the same words, so change both together. A new
  // control needs its own row to get a text here.
  const std::pair<QWidget*, const char*> tips[] = {
      {ui.displaycomboBox, "How large the video is shown: fitted to the window, at 100 % or 50 %"},
      {ui.display_pushButton,
       "Shows the video and the overlay while tracking; off, tracking runs "
       "faster"},
      {ui.modelViewcheckBox, "Shows the model points placed on each animal"},
      {ui.showTrailscheckBox, "Shows the path each animal took over the last frames"},
      {ui.showBoxcheckBox, "Shows a box around each animal; the bright side is its head"},
      {ui.textCheckBox, "Shows each animal's id number, coloured by its kind"},
      {ui.videoButton, "Chooses the video to track"},
      {ui.backgroundButton, "Chooses an image of the empty arena, the same size as the video"},
      {ui.modelButton, "Chooses the folder of model images: one PNG cut-out per kind of animal"},
      {ui.maskButton, "Chooses an optional black-and-white image: only the white part is tracked"},
      {ui.projectDirectoryButton, "Chooses the folder the results are saved in"},
      {ui.projectsavename, "Name of the result set: the results go into a folder of this name"},
      {ui.saveKRDButton, "Saves the tracks (KRD files and tracks.csv) into the result set"},
      {ui.resolutionSpinBox,
       "Analyses every n-th pixel: larger is faster, smaller finds small "
       "animals"},
      {ui.bgSubThresholdSpinBox,
       "How much a pixel must differ from the background (0-255) to "
       "count as animal"},
      {ui.bgsubSlider,
       "How much a pixel must differ from the background (0-255) to count as "
       "animal"},
      {ui.subtractioncheckBox, "Shows the pixels that differ from the background"},
      {ui.healthyPercentageThresholdSpinBox,
       "Share of a model (percent) the detections must "
       "cover for a new track to start"},
      {ui.matchSlider,
       "Share of a model (percent) the detections must cover for a new track to "
       "start"},
      {ui.trackdistanceSpinBox,
       "How far (pixels) an animal may move between frames and still be "
       "found"},
      {ui.searchSlider, "How far (pixels) an animal may move between frames and still be found"},
      {ui.trackDistanceViewCheck, "Shows each track's search distance as a circle"},
      {ui.trackdeathSpinBox, "Frames a lost track waits for its animal before it ends"},
      {ui.deathSlider, "Frames a lost track waits for its animal before it ends"},
      {ui.separationSpinBox,
       "Pixels around each placed model point that other tracks may not "
       "take"},
      {ui.separationSlider,
       "Pixels around each placed model point that other tracks may not "
       "take"},
      {ui.separationViewCheck, "Shows the separation around each model point"},
      {ui.colorRegSpinBox,
       "Weight of colour against distance when a model is fitted; 0 for dark, "
       "grey animals"},
      {ui.DuplicatescheckBox, "Off: at most one track per model, for individually marked animals"},
      {ui.recheckIDspinBox,
       "Every this many frames an isolated track's kind is checked again; 0: "
       "never"},
      {ui.ICP_MaxIterspinBox, "Most fitting steps per animal and frame"},
      {ui.ICP_TransEpsilondoubleSpinBox,
       "Fitting stops when a step moves the model less than "
       "this"},
      {ui.ICP_EuclideanDistdoubleSpinBox, "Kept for the record; the fitting does not use it"},
      {ui.animalsSpinBox,
       "How many animals the arena holds, when you know it: no new track starts while that many "
       "are found; unknown (0) puts no limit"},
      {ui.pixelsPerMmSpinBox,
       "Pixels per millimetre of the video, when you know it: the results then give positions, "
       "distances and speeds in millimetres too; unknown (0) gives pixels only"},
      {ui.stopButton, "Starts or pauses tracking"},
      {ui.resetButton, "Starts over from the first frame; tracks not saved are lost"},
      {ui.visualizationcheckBox, "Shows the overlay above the video"},
      {ui.framesSlider, "Frame to preview"},
      {ui.framesspinBox, "Frame to preview"},
      {ui.previewtrackingButton,
       "Tracks only the chosen frame with the current settings, "
       "leaving the run as it is"},
  };
  // A tooltip that is already there wins over the table, so a text set in the form itself is kept.
  // Null pointers are skipped.
  for (const auto& [control, tip] : tips)
    if (control && control->toolTip().isEmpty()) control->setToolTip(QString::fromUtf8(tip));
}

// Walks the table from the top and returns the first row whose key matches exactly: "trackdist"
// gives "Track Search Distance", while "TrackDist" runs through all rows and finds nothing. Should
// a key be listed twice, the upper row counts.
QString onScreenName(const QString& key) {
  for (const KeyName& entry : kOnScreenNames)
    if (key == QLatin1String(entry.key)) return QString::fromUtf8(entry.name);
  // This is a null QString, for which isEmpty() is true, so callers can test for an unlisted key
  // without a separate flag.
  return QString();
}
