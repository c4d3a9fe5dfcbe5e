// The form record: what the window's slots, the settings store and the tracker rely on when they
// address widgets by object name, and the designed starting state a user sees before any
// settings are restored.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <functional>
#include <string>
#include <vector>

#include "ui_Vantrel.h"

namespace {

// Builds the generated form on a plain QMainWindow and compares its widgets, menus, fonts and icon
// with the values they were designed to have. No Vantrel window, slot or stored setting takes
// part, so a test sees the bare form, and moving one widget does not move another. Most tests make
// a fresh Form and many walk a table of expected values, finding the widgets by object name. The
// pointers in ui refer to objects that belong to window, so they can be used only while the same
// Form lives.
struct Form {
  Form() { ui.setupUi(&window); }
  Ui::VantrelClass ui;
  QMainWindow window;
};

// One row of the name check: the object name, the exact class name, and a function that picks the
// same object from a record. The function takes the record as an argument, so one table serves
// whichever Form a test has built.
struct BoundObject {
  const char* name;
  const char* type;
  std::function<QObject*(const Ui::VantrelClass&)> member;
};

// The static_cast makes the build fail if a record member changes its type; the run checks that
// the object found by name is the one the record points to.
// clang-format off
#define BOUND(member, type) \
  BoundObject{#member, #type, \
              [](const Ui::VantrelClass& u) -> QObject* { return static_cast<type*>(u.member); }}
// clang-format on

const std::vector<BoundObject>& boundObjects() {
  // BOUND(stopButton, QPushButton) gives the texts "stopButton" and "QPushButton" and a function
  // returning u.stopButton. The record member and the object name must therefore be spelled alike:
  // a renamed member stops the build, while an object renamed only at run time fails the test. The
  // table is built once, on first use.
  static const std::vector<BoundObject> objects{
      // Slots connected by name and the frame loop.
      BOUND(displaycomboBox, QComboBox),
      BOUND(display_pushButton, QPushButton),
      BOUND(modelViewcheckBox, QCheckBox),
      BOUND(showTrailscheckBox, QCheckBox),
      BOUND(showBoxcheckBox, QCheckBox),
      BOUND(textCheckBox, QCheckBox),
      BOUND(subtractioncheckBox, QCheckBox),
      BOUND(trackDistanceViewCheck, QCheckBox),
      BOUND(separationViewCheck, QCheckBox),
      BOUND(visualizationcheckBox, QCheckBox),
      BOUND(framesSlider, QSlider),
      BOUND(framesspinBox, QSpinBox),
      BOUND(previewtrackingButton, QPushButton),
      BOUND(stopButton, QPushButton),
      BOUND(resetButton, QPushButton),
      BOUND(imageLabel, QLabel),
      BOUND(visualizationLabel, QLabel),
      BOUND(scrollArea, QScrollArea),
      BOUND(toolbartabWidget, QTabWidget),
      BOUND(statusBar, QStatusBar),
      BOUND(menuBar, QMenuBar),
      BOUND(menuSettings, QMenu),
      BOUND(menuCamera, QMenu),
      BOUND(actionLoad_Settings, QAction),
      BOUND(actionLoad_Defaults, QAction),
      BOUND(actionSave_All, QAction),
      BOUND(actionLive_Preview, QAction),
      BOUND(actionLink_Identities, QAction),
      // Input selection and saving.
      BOUND(videoFile, QLabel),
      BOUND(backgroundFile, QLabel),
      BOUND(modelFile, QLabel),
      BOUND(maskFile, QLabel),
      BOUND(videoButton, QPushButton),
      BOUND(backgroundButton, QPushButton),
      BOUND(modelButton, QPushButton),
      BOUND(maskButton, QPushButton),
      BOUND(projectDirectoryButton, QPushButton),
      BOUND(projectsavename, QLineEdit),
      BOUND(saveKRDButton, QPushButton),
      // Tracking parameters, read by the tracker and stored in the settings.
      BOUND(resolutionSpinBox, QSpinBox),
      BOUND(bgSubThresholdSpinBox, QSpinBox),
      BOUND(bgsubSlider, QSlider),
      BOUND(healthyPercentageThresholdSpinBox, QSpinBox),
      BOUND(matchSlider, QSlider),
      BOUND(trackdistanceSpinBox, QSpinBox),
      BOUND(searchSlider, QSlider),
      BOUND(trackdeathSpinBox, QSpinBox),
      BOUND(deathSlider, QSlider),
      BOUND(separationSpinBox, QSpinBox),
      BOUND(separationSlider, QSlider),
      BOUND(colorRegSpinBox, QDoubleSpinBox),
      BOUND(ICP_MaxIterspinBox, QSpinBox),
      BOUND(ICP_TransEpsilondoubleSpinBox, QDoubleSpinBox),
      BOUND(ICP_EuclideanDistdoubleSpinBox, QDoubleSpinBox),
  };
  return objects;
}

#undef BOUND

TEST(FormTest, ObjectsAreFoundByNameWithTheirTypes) {
  Form f;
  for (const BoundObject& bound : boundObjects()) {
    SCOPED_TRACE(bound.name);
    // The search is for plain QObjects, so a second object with the same name is found even if it
    // is of another class, such as an action named like a button.
    const QList<QObject*> found = f.window.findChildren<QObject*>(QString::fromLatin1(bound.name));
    ASSERT_EQ(found.size(), 1) << "an object name must be unique in the window";
    EXPECT_EQ(found.front(), bound.member(f.ui));
    // The class must match exactly. A widget of a class derived from QPushButton would pass the
    // static_cast in the table but fail here, as its meta-object carries its own name.
    EXPECT_STREQ(found.front()->metaObject()->className(), bound.type);
  }
}

// Expected state of one integer spin box. The prefix and suffix are only shown around the number
// and are not part of value().
struct SpinBoxCase {
  const char* name;
  int minimum;
  int maximum;
  int value;
  const char* prefix;
  const char* suffix;
};

TEST(FormTest, ParameterSpinBoxesStartAtTheirDesignedDefaults) {
  // The first row reads as "1/8" on screen but has the value 8. The last row has the range 0 to 0,
  // because there are no frames to choose from until a video is loaded.
  const SpinBoxCase cases[] = {
      {"resolutionSpinBox", 1, 99, 8, "1/", ""},
      {"bgSubThresholdSpinBox", 0, 254, 59, "", ""},
      {"healthyPercentageThresholdSpinBox", 1, 99, 60, "", " %"},
      {"trackdistanceSpinBox", 0, 99999, 20, "", " pix"},
      {"trackdeathSpinBox", 0, 1000, 30, "", " frames"},
      {"separationSpinBox", 0, 1000, 4, "", " pix"},
      {"ICP_MaxIterspinBox", 1, 1000, 150, "", ""},
      {"framesspinBox", 0, 0, 0, "frame: ", ""},
  };
  Form f;
  for (const SpinBoxCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* box = f.window.findChild<QSpinBox*>(QString::fromLatin1(c.name));
    // The typed search also gives null when the name belongs to a widget of another class, so this
    // covers both mistakes before the box is used.
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->minimum(), c.minimum);
    EXPECT_EQ(box->maximum(), c.maximum);
    // The step is the same for all rows, so it has no column in the table.
    EXPECT_EQ(box->singleStep(), 1);
    EXPECT_EQ(box->value(), c.value);
    EXPECT_EQ(box->prefix(), QString::fromLatin1(c.prefix));
    EXPECT_EQ(box->suffix(), QString::fromLatin1(c.suffix));
  }
}

// Expected range and starting value of one slider. The orientation is the same for all of them and
// is checked in the loop.
struct SliderCase {
  const char* name;
  int minimum;
  int maximum;
  int value;
};

// The sliders do not share their spin boxes' ranges or values: the window's wiring makes them
// follow each other only after the first change.
TEST(FormTest, SlidersHaveTheirOwnRangesAndStartApartFromTheirSpinBoxes) {
  // As an example, bgsubSlider runs from 1 to 254 and starts at 1, while bgSubThresholdSpinBox
  // runs from 0 to 254 and starts at 59. A threshold of 0 can thus be typed but not reached with
  // the slider.
  const SliderCase cases[] = {
      {"bgsubSlider", 1, 254, 1}, {"matchSlider", 0, 99, 0},      {"searchSlider", 0, 1000, 0},
      {"deathSlider", 0, 99, 0},  {"separationSlider", 0, 99, 0}, {"framesSlider", 0, 0, 0},
  };
  Form f;
  for (const SliderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* slider = f.window.findChild<QSlider*>(QString::fromLatin1(c.name));
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->orientation(), Qt::Horizontal);
    EXPECT_EQ(slider->minimum(), c.minimum);
    EXPECT_EQ(slider->maximum(), c.maximum);
    EXPECT_EQ(slider->value(), c.value);
  }
  EXPECT_NE(f.ui.bgsubSlider->value(), f.ui.bgSubThresholdSpinBox->value());

  // A distance the spin box accepts lies beyond its slider, which then stops at its end.
  f.ui.trackdistanceSpinBox->setValue(5000);
  // Qt limits the 5000 to the slider's maximum of 1000. Nothing connects the two on the bare form,
  // so the spin box keeps 5000; wiring that copied the slider back would cut the typed distance
  // down to 1000.
  f.ui.searchSlider->setValue(f.ui.trackdistanceSpinBox->value());
  EXPECT_EQ(f.ui.trackdistanceSpinBox->value(), 5000);
  EXPECT_EQ(f.ui.searchSlider->value(), 1000);
}

TEST(FormTest, SpinBoxesShowTheirPrefixAndKeepWithinRange) {
  Form f;
  EXPECT_EQ(f.ui.resolutionSpinBox->text(), QStringLiteral("1/8"));
  // Qt moves a value outside the range to the nearest end, so 0 becomes the minimum, 1.
  f.ui.resolutionSpinBox->setValue(0);
  EXPECT_EQ(f.ui.resolutionSpinBox->value(), 1) << "the frame cannot be analysed at 1/0";

  // Before a video is loaded the frame controls cannot move.
  EXPECT_EQ(f.ui.framesspinBox->text(), QStringLiteral("frame: 0"));
  // With both ends of the range at 0, the 5 is brought back to 0 in the spin box and in the slider
  // alike.
  f.ui.framesspinBox->setValue(5);
  f.ui.framesSlider->setValue(5);
  EXPECT_EQ(f.ui.framesspinBox->value(), 0);
  EXPECT_EQ(f.ui.framesSlider->value(), 0);
}

TEST(FormTest, RegistrationSpinBoxesKeepTheirPrecisionAndStep) {
  Form f;
  QDoubleSpinBox* colour = f.ui.colorRegSpinBox;
  EXPECT_EQ(colour->decimals(), 6);
  EXPECT_DOUBLE_EQ(colour->singleStep(), 0.1);
  EXPECT_DOUBLE_EQ(colour->value(), 1.0);
  // The expected text is made with the box's own locale, so the test also passes where the decimal
  // sign is a comma. cleanText leaves out any prefix and suffix.
  EXPECT_EQ(colour->cleanText(), colour->locale().toString(1.0, 'f', 6));

  QDoubleSpinBox* epsilon = f.ui.ICP_TransEpsilondoubleSpinBox;
  EXPECT_EQ(epsilon->decimals(), 5);
  EXPECT_DOUBLE_EQ(epsilon->value(), 0.01);
  // One step adds 0.1 to the starting 0.01, which gives 0.11: a step is ten times the default
  // value, so finer changes have to be typed.
  epsilon->stepUp();
  EXPECT_DOUBLE_EQ(epsilon->value(), 0.11);

  QDoubleSpinBox* euclidean = f.ui.ICP_EuclideanDistdoubleSpinBox;
  // The box is disabled for the user, but code can still set its value, as the next lines do.
  EXPECT_FALSE(euclidean->isEnabled());
  EXPECT_DOUBLE_EQ(euclidean->value(), 1000.0);
  euclidean->setValue(1000000.0);
  EXPECT_DOUBLE_EQ(euclidean->value(), 1000000.0);
  // Twice the maximum is brought back to 1000000, the value that was accepted just before.
  euclidean->setValue(2000000.0);
  EXPECT_DOUBLE_EQ(euclidean->value(), 1000000.0);
}

TEST(FormTest, SecondRetranslateKeepsExactlyThreeDisplayModes) {
  Form f;
  // setupUi has already put the texts in once, so this is the second time. If retranslating added
  // entries instead of renaming them, the list would now hold 6.
  f.ui.retranslateUi(&f.window);
  const QComboBox* modes = f.ui.displaycomboBox;
  ASSERT_EQ(modes->count(), 3);
  EXPECT_EQ(modes->itemText(0), QStringLiteral("Fit-to-Window"));
  EXPECT_EQ(modes->itemText(1), QStringLiteral("100%"));
  EXPECT_EQ(modes->itemText(2), QStringLiteral("50%"));
  // The selection must survive the new texts and stay on the first mode.
  EXPECT_EQ(modes->currentIndex(), 0);
}

TEST(FormTest, MenusHoldTheirEntriesInOrder) {
  Form f;
  const QList<QAction*> bar = f.ui.menuBar->actions();
  ASSERT_EQ(bar.size(), 2);
  // A menu bar holds actions, and a menu stands in it through its menuAction, so that is what can
  // be compared.
  EXPECT_EQ(bar[0], f.ui.menuSettings->menuAction());
  EXPECT_EQ(bar[1], f.ui.menuCamera->menuAction());
  EXPECT_EQ(f.ui.menuSettings->title(), QStringLiteral("Settings"));
  EXPECT_EQ(f.ui.menuCamera->title(), QStringLiteral("Camera"));
  EXPECT_EQ(f.window.menuBar(), f.ui.menuBar);
  EXPECT_EQ(f.window.statusBar(), f.ui.statusBar);

  const QList<QAction*> settings = f.ui.menuSettings->actions();
  // Four actions and two separators make six entries. The size is asserted first because the lines
  // below use fixed positions.
  ASSERT_EQ(settings.size(), 6);
  EXPECT_EQ(settings[0], f.ui.actionLoad_Settings);
  EXPECT_EQ(settings[1], f.ui.actionLoad_Defaults);
  EXPECT_TRUE(settings[2]->isSeparator());
  EXPECT_EQ(settings[3], f.ui.actionSave_All);
  EXPECT_TRUE(settings[4]->isSeparator());
  EXPECT_EQ(settings[5], f.ui.actionLink_Identities);
  EXPECT_EQ(f.ui.actionLink_Identities->text(), QStringLiteral("Link Identities"));
  // The action starts disabled in the form itself, so the window has to enable it once there are
  // tracks to link.
  EXPECT_FALSE(f.ui.actionLink_Identities->isEnabled()) << "until a run has tracks";
  EXPECT_EQ(f.ui.actionLoad_Settings->text(), QStringLiteral("Load Settings"));
  EXPECT_EQ(f.ui.actionLoad_Defaults->text(), QStringLiteral("Load Defaults"));
  EXPECT_EQ(f.ui.actionSave_All->text(), QStringLiteral("Save Settings"));

  const QList<QAction*> camera = f.ui.menuCamera->actions();
  ASSERT_EQ(camera.size(), 1);
  EXPECT_EQ(camera[0], f.ui.actionLive_Preview);
  EXPECT_EQ(f.ui.actionLive_Preview->text(), QStringLiteral("Live Preview"));
  EXPECT_TRUE(f.ui.actionLive_Preview->isCheckable());
  EXPECT_FALSE(f.ui.actionLive_Preview->isChecked());
  // Live Preview can be checked in principle, but the form starts it unchecked and disabled, so a
  // click on the entry does nothing.
  EXPECT_FALSE(f.ui.actionLive_Preview->isEnabled());
}

TEST(FormTest, OpenAndCloseActionsExistInNoMenu) {
  Form f;
  for (const char* name : {"actionClose", "actionOpen", "actionOpen_2"}) {
    SCOPED_TRACE(name);
    // The actions are children of the window, so they can be found by name although no menu shows
    // them.
    const auto* action = f.window.findChild<QAction*>(QString::fromLatin1(name));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->parent(), &f.window);
    // associatedObjects lists the menus and widgets an action was added to; an empty list means
    // that the user has no entry or button to reach it by.
    EXPECT_TRUE(action->associatedObjects().isEmpty());
  }
  EXPECT_EQ(f.ui.actionClose->text(), QStringLiteral("Close"));
  EXPECT_EQ(f.ui.actionOpen->text(), QStringLiteral("Open"));
  EXPECT_EQ(f.ui.actionOpen_2->text(), QStringLiteral("Open"));
}

TEST(FormTest, TrackingControlsPageIsShownFirst) {
  Form f;
  const QTabWidget* tabs = f.ui.toolbartabWidget;
  ASSERT_EQ(tabs->count(), 3);
  // The page order matters to code that goes by index: 0 is Files, 1 is Tracking Controls and 2 is
  // Filters.
  EXPECT_EQ(tabs->widget(0), f.ui.filesTabWidget);
  EXPECT_EQ(tabs->widget(1), f.ui.controlsTabWidget);
  EXPECT_EQ(tabs->widget(2), f.ui.filtersTabWidget);
  EXPECT_EQ(tabs->tabText(0), QStringLiteral("Files"));
  EXPECT_EQ(tabs->tabText(1), QStringLiteral("Tracking Controls"));
  EXPECT_EQ(tabs->tabText(2), QStringLiteral("Filters"));
  // The starting page is the second tab, not the first. The index and the page are both checked,
  // so swapping two pages cannot go unnoticed.
  EXPECT_EQ(tabs->currentIndex(), 1);
  EXPECT_EQ(tabs->currentWidget(), f.ui.controlsTabWidget);
}

TEST(FormTest, OnlyAnUnnamedWindowIsNamed) {
  struct Case {
    QString given;
    QString expected;
  };
  const Case cases[] = {
      {QString(), QStringLiteral("VantrelClass")},
      {QStringLiteral("Vantrel"), QStringLiteral("Vantrel")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given.toStdString());
    // Form cannot be used here, as its constructor runs setupUi at once and the name has to be
    // given before that.
    Ui::VantrelClass ui;
    QMainWindow window;
    window.setObjectName(c.given);
    ui.setupUi(&window);
    // setupUi fills in its own name only where the window has none, so a name set earlier by the
    // caller stays. The title is set in both cases.
    EXPECT_EQ(window.objectName(), c.expected);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Vantrel 1.1"));
  }
}

// The window raises or lowers the overlay label over the video image; it starts on top.
TEST(FormTest, OverlayLabelLiesAboveTheVideoImage) {
  Form f;
  // Showing the window lays out the labels, which gives childAt below real positions and sizes to
  // work with.
  f.window.show();
  // Qt draws sibling widgets in the order of this list, the last one on top, so a higher index
  // means nearer to the user.
  const QObjectList& stack = f.ui.scrollAreaWidgetContents->children();
  const qsizetype image = stack.indexOf(f.ui.imageLabel);
  const qsizetype overlay = stack.indexOf(f.ui.visualizationLabel);
  ASSERT_GE(image, 0);
  ASSERT_GE(overlay, 0);
  EXPECT_LT(image, overlay);
  // childAt returns the topmost visible child at a point, which confirms the order by what a click
  // there would meet.
  EXPECT_EQ(f.ui.scrollAreaWidgetContents->childAt(10, 10), f.ui.visualizationLabel);
  EXPECT_EQ(f.ui.imageLabel->text(), QStringLiteral("No video loaded"));
}

// uic 6 ignores the old numeric weight; the bold check boxes need the bold flag itself.
TEST(FormTest, FontsKeepTheirSizeAndWeight) {
  // Size and weight are separate columns, since a font can keep one and lose the other.
  struct Case {
    const char* name;
    int pointSize;
    bool bold;
  };
  const Case cases[] = {
      {"visualizationcheckBox", 10, true}, {"ThreeDcheckBox", 10, true},
      {"textCheckBox", 8, false},          {"previewtrackingButton", 9, false},
      {"controlsgroupbox", 11, false},     {"colorRegSpinBox", 11, false},
  };
  Form f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows name check boxes, a button, a group box and a spin box, so the search is for their
    // common base class.
    const auto* widget = f.window.findChild<QWidget*>(QString::fromLatin1(c.name));
    ASSERT_NE(widget, nullptr);
    // font() is the font in effect, so a size taken over from a parent widget counts as well as
    // one set on the widget itself.
    EXPECT_EQ(widget->font().pointSize(), c.pointSize);
    EXPECT_EQ(widget->font().bold(), c.bold);
  }
}

TEST(FormTest, ColourFactorLabelHasTwoLines) {
  Form f;
  // The space that ends the first line and the one that starts the second belong to the caption
  // and are compared too.
  EXPECT_EQ(f.ui.label_7->text().split(QLatin1Char('\n')),
            QStringList({QStringLiteral("Color Registration Factor "),
                         QStringLiteral(" (Pixels Distance / Hue Space)")}));
}

TEST(FormTest, IconResourceIsATransparentBlackImage) {
  // The leading ":/" makes Qt read the image from the resources built into the program, not from
  // the disk.
  const QImage icon(QStringLiteral(":/Vantrel/Vantrel.png"));
  ASSERT_FALSE(icon.isNull()) << "the resource collection is not registered or lacks the icon";
  EXPECT_EQ(icon.size(), QSize(407, 353));
  EXPECT_TRUE(icon.hasAlphaChannel());

  // Outside the hexagon the background is fully transparent; the frame itself is opaque black.
  for (const QPoint corner : {QPoint(0, 0), QPoint(406, 0), QPoint(0, 352), QPoint(406, 352)}) {
    EXPECT_EQ(qAlpha(icon.pixel(corner)), 0);
  }
  const QRgb frame = icon.pixel(203, 10);
  // The opacity has to be checked along with the colour: a fully transparent black pixel would
  // also have a grey value of 0.
  EXPECT_EQ(qAlpha(frame), 255);
  EXPECT_EQ(qGray(frame), 0);

  Form f;
  // A wrong resource path in the form gives an empty icon without any error, so both uses of an
  // icon are checked here.
  EXPECT_FALSE(f.window.windowIcon().isNull());
  EXPECT_FALSE(f.ui.videoButton->icon().isNull());
}

}  // namespace
