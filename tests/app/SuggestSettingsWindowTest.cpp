// Settings -> Suggest Settings in the window: it asks before a run not saved yet is discarded,
// and explains each suggested value under the name of its control.

#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QTextBrowser>

#include "Questions.h"
#include "WindowFixtures.h"

using namespace windowtest;

namespace {

// Answers the window's questions with a fixed answer and counts them.
class QuestionAnswers {
 public:
  // The installed function holds a pointer to this object, so it must not outlive it. The
  // destructor clears whatever is installed; two of these objects therefore must not overlap, and
  // the test keeps them in separate blocks.
  explicit QuestionAnswers(bool answer) {
    setQuestionFunction([this, answer](QWidget*, const QString&, const QString& question) {
      questions << question;
      return answer;
    });
  }
  ~QuestionAnswers() { setQuestionFunction({}); }
  QStringList questions;
};

class SuggestSettingsWindowTest : public WindowTest {
 protected:
  // findChild returns null when no action has this object name, so renaming the action in the form
  // breaks the test.
  QAction* suggestAction(Vantrel& window) {
    return window.findChild<QAction*>(QStringLiteral("actionSuggest_Settings"));
  }
};

TEST_F(SuggestSettingsWindowTest, AsksBeforeDiscardingAnUnsavedRunAndExplainsTheValues) {
  TempDir dir;
  const ArenaFiles files = writeArena(dir.file("arena"), 8);
  auto window = makeWindow();
  useInputs(*window, files);
  window->toggleTracking();
  tick(*window);
  tick(*window);
  window->toggleTracking();
  // Kept for comparison only; after the run is discarded the pointer must not be followed.
  ICPTracker* const run = window->currentTracker();

  {
    QuestionAnswers keep(false);
    suggestAction(*window)->trigger();
    EXPECT_EQ(keep.questions.size(), 1);
    EXPECT_EQ(window->currentTracker(), run) << "the run is kept when the user says no";
    EXPECT_EQ(window->findChild<QDialog*>("suggestionReasonsDialog"), nullptr);
  }
  {
    QuestionAnswers discard(true);
    suggestAction(*window)->trigger();
    EXPECT_EQ(discard.questions.size(), 1);
  }
  EXPECT_NE(window->currentTracker(), run);
  auto* dialog = window->findChild<QDialog*>("suggestionReasonsDialog");
  ASSERT_NE(dialog, nullptr);
  const QString reasons = dialog->findChild<QTextBrowser*>("suggestionReasons")->toPlainText();
  EXPECT_TRUE(reasons.contains("Track Search Distance")) << reasons.toStdString();
  EXPECT_TRUE(reasons.contains("Lost Track Life")) << reasons.toStdString();

  // A fresh run (nothing tracked yet) has nothing to lose: no question.
  QuestionAnswers none(false);
  // The prepared answer is never asked for, because the tracker that replaced the run has not
  // tracked a frame.
  suggestAction(*window)->trigger();
  EXPECT_TRUE(none.questions.isEmpty());
}

// A line is split into key, value and reason: trackdist=35 appears as the control's name and 35,
// with the reason below. A line without a key becomes a paragraph. The angle brackets around 12 px
// must be escaped, or the text browser would take them for a tag.
TEST(SuggestionReasons, EachReasonStandsUnderItsControlsName) {
  const QString html =
      suggestionReasonsHtml({"trackdist=35: 95th percentile of blob motion <12 px> plus 2n",
                             "stitchgap=0: off", "note: the video is short"});
  EXPECT_TRUE(
      html.contains("<b>Track Search Distance</b> = 35<br>95th percentile of blob "
                    "motion &lt;12 px&gt; plus 2n"))
      << html.toStdString();
  EXPECT_TRUE(html.contains("<b>stitchgap</b> = 0<br>off")) << "a key without a control";
  EXPECT_TRUE(html.contains("<p>note: the video is short</p>"));
}

}  // namespace
