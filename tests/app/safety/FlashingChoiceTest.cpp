// The choice between reduced flashing and full patterns, wired: the warning at the
// first start before any pattern can be drawn, the remembered answer, the options
// for one start, the context menu's entry and the Preferences checkbox.

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>

#include "WindowFixture.h"
#include "sitting/CommandLine.h"
#include "sitting/ContextMenu.h"
#include "sitting/Preferences.h"
#include "sitting/PreferencesDialog.h"
#include "sitting/StartUp.h"

namespace {

using C = TPhotosensitivityWarning;

class FlashingChoiceTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_TRUE(dir.isValid());
    sitting->SetPreferencesFile(dir.filePath("Somnivex/Somnivex.conf"));
    window->Services().Tell = [this](const QString& text) { told << text; };
  }
  void TearDown() override {
    // A pattern the start-up began runs until stopped.
    window->btnStopClick();
    WindowTest::TearDown();
  }
  TPreferences Stored() { return ReadPreferences(sitting->PreferencesFile()).Values; }
  void Store(bool accepted, bool reduced) {
    TPreferences p;
    p.WarningAccepted = accepted;
    p.ReducedFlashing = reduced;
    ASSERT_TRUE(WritePreferences(p, sitting->PreferencesFile()));
  }
  void Start(const QStringList& arguments) {
    TCommandLine line = ParseCommandLine(arguments);
    ASSERT_EQ(line.Action, TCommandLine::Run) << line.Message.toStdString();
    problems = StartSitting(*sitting, line);
  }

  QTemporaryDir dir;
  QStringList told;
  QStringList problems;
};

}  // namespace

// The first start asks before anything is drawn, --pattern or not, and remembers the
// answer; the window then draws as chosen.
TEST_F(FlashingChoiceTest, FirstStartAsksBeforeAnyPattern) {
  struct Case {
    C::TChoice answer;
    bool reduced;
  };
  for (Case c : {Case{C::pcReducedFlashing, true}, Case{C::pcFullPatterns, false}}) {
    QFile::remove(sitting->PreferencesFile());
    warningsShown = 0;
    warningAnswer = c.answer;
    onWarning = [this] {
      EXPECT_EQ(window->RunDepth(), 0);
      EXPECT_TRUE(Steps(TStep::Ellipse).empty() && Steps(TStep::Line).empty()) << "drawn before the warning";
    };
    log.clear();
    onEvents = [this](int) { Click("btnStop"); };
    Start({"--pattern", "d-izozid", "--speed", "0"});
    EXPECT_EQ(warningsShown, 1);
    EXPECT_TRUE(problems.isEmpty()) << problems.join("\n").toStdString();
    EXPECT_EQ(window->ReducedFlashing(), c.reduced);
    EXPECT_TRUE(Stored().WarningAccepted);
    EXPECT_EQ(Stored().ReducedFlashing, c.reduced);
    // The pattern starts afterwards, drawn as chosen.
    QApplication::processEvents();
    std::vector<TStep> grid = Steps(TStep::Line);
    ASSERT_FALSE(grid.empty());
    EXPECT_EQ(grid[0].pen, c.reduced ? SofterColor(clWhite) : clWhite);
  }
}

// Closed without a choice: reduced flashing this time, nothing remembered, and the
// warning comes again at the next start, whatever the options say.
TEST_F(FlashingChoiceTest, ClosedWithoutAChoice) {
  Start({"--full-patterns"});
  EXPECT_EQ(warningsShown, 1);
  EXPECT_TRUE(window->ReducedFlashing());
  EXPECT_FALSE(QFile::exists(sitting->PreferencesFile()));
  Start({});
  EXPECT_EQ(warningsShown, 2);
}

// Once answered, no warning; the stored choice holds, and an option changes it for
// one start only.
TEST_F(FlashingChoiceTest, AnsweredBeforeTheOptionsHoldForOneStart) {
  struct Case {
    bool storedReduced;
    QStringList arguments;
    bool reduced;
  };
  const Case cases[] = {
      {false, {}, false},
      {true, {}, true},
      {true, {"--full-patterns"}, false},
      {false, {"--reduced-flashing"}, true},
      {false, {"--reduced-flashing", "--full-patterns"}, false},
  };
  for (const Case& c : cases) {
    Store(true, c.storedReduced);
    Start(c.arguments);
    EXPECT_EQ(window->ReducedFlashing(), c.reduced) << c.arguments.join(" ").toStdString();
    EXPECT_EQ(Stored().ReducedFlashing, c.storedReduced) << "options are not saved";
  }
  EXPECT_EQ(warningsShown, 0);
}

TEST_F(FlashingChoiceTest, OptionsTakeNoValue) {
  for (const char* option : {"--reduced-flashing=yes", "--full-patterns=1"}) {
    TCommandLine line = ParseCommandLine({option});
    EXPECT_EQ(line.Action, TCommandLine::Error) << option;
    EXPECT_TRUE(line.Message.contains("takes no value")) << line.Message.toStdString();
  }
  EXPECT_TRUE(Usage().contains("--reduced-flashing"));
  EXPECT_TRUE(Usage().contains("--full-patterns"));
  EXPECT_TRUE(Usage().contains("seizures"));
}

// An answer that cannot be written is told; the choice still holds for this start.
TEST_F(FlashingChoiceTest, AnAnswerThatCannotBeWritten) {
  ASSERT_TRUE(QDir().mkpath(sitting->PreferencesFile()));  // a folder where the file should be
  warningAnswer = C::pcFullPatterns;
  Start({});
  EXPECT_FALSE(window->ReducedFlashing());
  // The file could not be read either: that is told first.
  ASSERT_EQ(problems.size(), 2);
  EXPECT_TRUE(problems[1].contains("cannot be written")) << problems[1].toStdString();
  EXPECT_TRUE(problems[1].contains("warning will come again")) << problems[1].toStdString();
}

// The context menu's entry switches at once and remembers; the other preferences stay.
TEST_F(FlashingChoiceTest, ContextMenuEntry) {
  TPreferences stored;
  stored.FadeSeconds = 42;
  stored.WarningAccepted = true;
  stored.ReducedFlashing = true;
  ASSERT_TRUE(WritePreferences(stored, sitting->PreferencesFile()));
  window->SetReducedFlashing(true);
  QMenu& menu = sitting->Menu().Menu();
  QAction* entry = menu.findChild<QAction*>("actReducedFlashing");
  if (!entry)
    for (QAction* a : menu.actions())
      if (a->objectName() == "actReducedFlashing") entry = a;
  ASSERT_NE(entry, nullptr);
  sitting->Menu().Refresh();
  EXPECT_TRUE(entry->isChecked());
  entry->trigger();
  QApplication::processEvents();
  EXPECT_FALSE(window->ReducedFlashing());
  TPreferences want = stored;
  want.ReducedFlashing = false;
  EXPECT_EQ(Stored(), want);
  entry->trigger();
  QApplication::processEvents();
  EXPECT_TRUE(window->ReducedFlashing());
  EXPECT_TRUE(Stored().ReducedFlashing);
  EXPECT_TRUE(told.isEmpty());
}

// The Preferences checkbox shows, saves and applies the choice; confirming the dialog
// keeps the warning answered.
TEST_F(FlashingChoiceTest, PreferencesCheckbox) {
  Store(true, true);
  window->SetReducedFlashing(true);
  sitting->ShowPreferences();
  auto* dialog = window->findChild<TPreferencesDialog*>();
  ASSERT_NE(dialog, nullptr);
  auto* box = dialog->findChild<QCheckBox*>("reducedFlashing");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isChecked());
  box->setChecked(false);
  dialog->Confirm();
  EXPECT_FALSE(window->ReducedFlashing());
  EXPECT_FALSE(Stored().ReducedFlashing);
  EXPECT_TRUE(Stored().WarningAccepted);

  // Confirmed unchanged, the dialog leaves this start's choice (an option's, say) alone.
  window->SetReducedFlashing(true);
  sitting->ShowPreferences();
  dialog->Confirm();
  EXPECT_TRUE(window->ReducedFlashing());
}

// The stored keys: read back as written; a bad value falls back to the safe default.
TEST_F(FlashingChoiceTest, StoredKeys) {
  ASSERT_TRUE(WriteFlashingChoice(false, sitting->PreferencesFile()));
  EXPECT_TRUE(Stored().WarningAccepted);
  EXPECT_FALSE(Stored().ReducedFlashing);
  QFile file(sitting->PreferencesFile());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("[General]\nwarningAccepted=perhaps\nreducedFlashing=often\n");
  file.close();
  TPreferencesRead read = ReadPreferences(sitting->PreferencesFile());
  EXPECT_FALSE(read.Values.WarningAccepted);
  EXPECT_TRUE(read.Values.ReducedFlashing);
  EXPECT_EQ(read.Problems.size(), 2);
}
