// The photosensitivity warning: its choices, its default, and closing it without one.

#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "safety/PhotosensitivityWarning.h"

namespace {

// Runs `act` on the warning once it is shown and modal, then returns what Ask returned.
TPhotosensitivityWarning::TChoice AskAnd(TPhotosensitivityWarning& warning,
                                          std::function<void(TPhotosensitivityWarning&)> act) {
  bool acted = false;
  QTimer::singleShot(0, &warning, [&] {
    EXPECT_TRUE(warning.isVisible());
    EXPECT_TRUE(warning.isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), &warning);
    acted = true;
    act(warning);
  });
  TPhotosensitivityWarning::TChoice choice = warning.Ask();
  EXPECT_TRUE(acted);
  EXPECT_FALSE(warning.isVisible());
  return choice;
}

}  // namespace

TEST(PhotosensitivityWarningTest, ButtonsAndText) {
  TPhotosensitivityWarning warning;
  EXPECT_EQ(warning.btnReducedFlashing->text(), "Reduced flashing");
  EXPECT_EQ(warning.btnFullPatterns->text(), "Full patterns");
  EXPECT_TRUE(warning.btnReducedFlashing->isDefault());
  EXPECT_FALSE(warning.btnFullPatterns->isDefault());
  auto* text = warning.findChild<QLabel*>("lblWarning");
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->text().contains("seizure"));
  EXPECT_EQ(warning.Choice(), TPhotosensitivityWarning::pcNone);
}

// The warning wears the program's icon, in its frame and beside the text, not a
// generic one: the same picture as the main window's.
TEST(PhotosensitivityWarningTest, TheProgramsIcon) {
  TPhotosensitivityWarning warning;
  const QImage program = QIcon(":/somnivex/somnivex.png").pixmap(64, 64).toImage();
  ASSERT_FALSE(program.isNull());
  ASSERT_FALSE(warning.windowIcon().isNull());
  EXPECT_EQ(warning.windowIcon().pixmap(64, 64).toImage(), program);
  auto* picture = warning.findChild<QLabel*>("lblIcon");
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->pixmap().toImage(), program);
}

TEST(PhotosensitivityWarningTest, Choices) {
  using C = TPhotosensitivityWarning;
  struct Case {
    const char* what;
    std::function<void(C&)> act;
    C::TChoice choice;
  };
  const Case cases[] = {
      {"click Reduced flashing", [](C& w) { QTest::mouseClick(w.btnReducedFlashing, Qt::LeftButton); },
       C::pcReducedFlashing},
      {"click Full patterns", [](C& w) { QTest::mouseClick(w.btnFullPatterns, Qt::LeftButton); }, C::pcFullPatterns},
      {"Enter takes the default", [](C& w) { QTest::keyClick(&w, Qt::Key_Return); }, C::pcReducedFlashing},
      {"Escape closes without a choice", [](C& w) { QTest::keyClick(&w, Qt::Key_Escape); }, C::pcNone},
      {"the close box too", [](C& w) { w.close(); }, C::pcNone},
  };
  for (const Case& c : cases) {
    TPhotosensitivityWarning warning;
    EXPECT_EQ(AskAnd(warning, c.act), c.choice) << c.what;
    EXPECT_EQ(warning.Choice(), c.choice) << c.what;
  }
  // Asked again, an earlier choice does not stand for the new answer.
  TPhotosensitivityWarning warning;
  AskAnd(warning, [](C& w) { QTest::mouseClick(w.btnFullPatterns, Qt::LeftButton); });
  EXPECT_EQ(AskAnd(warning, [](C& w) { QTest::keyClick(&w, Qt::Key_Escape); }), C::pcNone);
}

// Start-up: the warning until accepted, its choice remembered; afterwards the
// command line for one start, else the stored choice.
TEST(PhotosensitivityWarningTest, ChoiceAtStart) {
  using C = TPhotosensitivityWarning;
  struct Case {
    const char* what;
    bool accepted, storedReduced;
    std::optional<bool> option;
    C::TChoice answer;  // pcNone also when not asked
    bool asked, reduced, remember;
  };
  const Case cases[] = {
      {"first start, reduced", false, false, std::nullopt, C::pcReducedFlashing, true, true, true},
      {"first start, full", false, true, std::nullopt, C::pcFullPatterns, true, false, true},
      {"first start, closed", false, false, std::nullopt, C::pcNone, true, true, false},
      {"first start with --full-patterns, closed", false, false, false, C::pcNone, true, true, false},
      {"first start with --reduced-flashing, full chosen", false, false, true, C::pcFullPatterns, true, false, true},
      {"accepted, stored full", true, false, std::nullopt, C::pcNone, false, false, false},
      {"accepted, stored reduced", true, true, std::nullopt, C::pcNone, false, true, false},
      {"accepted, --full-patterns", true, true, false, C::pcNone, false, false, false},
      {"accepted, --reduced-flashing", true, false, true, C::pcNone, false, true, false},
  };
  for (const Case& c : cases) {
    bool asked = false;
    TFlashingAtStart start = ChooseFlashingAtStart(c.accepted, c.storedReduced, c.option, [&] {
      asked = true;
      return c.answer;
    });
    EXPECT_EQ(asked, c.asked) << c.what;
    EXPECT_EQ(start.Reduced, c.reduced) << c.what;
    EXPECT_EQ(start.Remember, c.remember) << c.what;
  }
}
