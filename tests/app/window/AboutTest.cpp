// The About window: its layout, how it is shown and hidden, where it goes, and its link.

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <QTextBrowser>

#include "WindowFixture.h"
#include "help/HelpWindow.h"
#include "window/Unit5.h"

namespace {

struct LabelCase {
  const char* name;
  int left, top;
  const char* text;
  QColor colour;
  const char* family;
  int pixels;
  bool bold, underline;
  int width;  // as laid out, for the texts the layout was made for; 0 where ours differs
};

const LabelCase kLabels[] = {
    {"Label1", 99, 16, "Somnivex ", QColor(255, 255, 0), "AvantGarde Md BT", 35, false, true, 0},
    {"Label2", 58, 60, "Deep Induction Hypnosis Software", QColor(255, 255, 255), "Tahoma", 16, true, false, 280},
    {"Label3", 123, 85, nullptr, QColor(192, 192, 192), "Tahoma", 12, false, false, 151},
    {"Label4", 76, 146, "For more information - click here", QColor(0, 255, 255), "Tahoma", 15, true, true, 245},
};

// The help page the link shows.
const QUrl kAboutPage("qrc:/somnivex/help/about.html");

}  // namespace

class AboutTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    about = std::make_unique<TfmAbout>();
    help = std::make_unique<THelpWindow>();
    about->SetHelpWindow(help.get());
    window->SetAboutWindow(about.get());
  }
  void TearDown() override {
    about.reset();
    help.reset();
    WindowTest::TearDown();
  }
  template <typename T = QWidget>
  T* AboutControl(const char* name) {
    T* control = about->findChild<T*>(name);
    EXPECT_NE(control, nullptr) << name;
    return control;
  }

  std::unique_ptr<TfmAbout> about;
  std::unique_ptr<THelpWindow> help;
};

TEST_F(AboutTest, Layout) {
  EXPECT_EQ(about->objectName(), "fmAbout");
  EXPECT_EQ(about->windowTitle(), "About Somnivex");
  EXPECT_EQ(about->size(), QSize(396, 229));
  EXPECT_EQ(about->minimumSize(), QSize(396, 229));
  EXPECT_EQ(about->maximumSize(), QSize(396, 229));
  Qt::WindowFlags flags = about->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowTitleHint);
  EXPECT_TRUE(flags & Qt::CustomizeWindowHint) << "only the hints given, not the defaults of a dialog";
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(about->palette().color(QPalette::Window), QColor(0, 0, 128));
  EXPECT_TRUE(about->autoFillBackground());
  EXPECT_EQ(about->windowIcon().availableSizes().value(0), QSize(32, 32));

  for (const LabelCase& c : kLabels) {
    auto* label = AboutControl<QLabel>(c.name);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->pos(), QPoint(c.left, c.top)) << c.name;
    if (c.text) {
      EXPECT_EQ(label->text(), c.text) << c.name;
    }
    EXPECT_EQ(label->palette().color(QPalette::WindowText), c.colour) << c.name;
    EXPECT_EQ(label->font().family(), c.family) << c.name;
    EXPECT_EQ(label->font().pixelSize(), c.pixels) << c.name;
    EXPECT_EQ(label->font().bold(), c.bold) << c.name;
    EXPECT_EQ(label->font().underline(), c.underline) << c.name;
    // Sized to the text, which it shows whole.
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << c.name;
  }
  EXPECT_FALSE(AboutControl<QLabel>("Label3")->text().isEmpty());
  EXPECT_EQ(AboutControl<QLabel>("Label4")->cursor().shape(), Qt::ArrowCursor);

  auto* image = AboutControl<QLabel>("Image1");
  EXPECT_EQ(image->geometry(), QRect(181, 105, 33, 30));
  EXPECT_EQ(image->pixmap().size(), QSize(32, 32));
  EXPECT_FALSE(image->hasScaledContents());
  EXPECT_EQ(image->alignment(), Qt::AlignLeft | Qt::AlignTop);
  EXPECT_EQ(image->pixmap().toImage(), window->windowIcon().pixmap(32, 32).toImage());

  auto* close = AboutControl<QPushButton>("btnClose");
  EXPECT_EQ(close->geometry(), QRect(156, 190, 75, 25));
  EXPECT_EQ(close->text(), "Close");
  EXPECT_EQ(about->Address(), kAboutPage);

  // The version from the build, centred under the link.
  auto* version = AboutControl<QLabel>("lblVersion");
  EXPECT_EQ(version->text(), QString("Version ") + SOMNIVEX_EXPECTED_VERSION);
  EXPECT_EQ(version->geometry(), QRect(0, 168, 396, 14));
  EXPECT_EQ(version->alignment(), Qt::AlignHCenter | Qt::AlignTop);
  EXPECT_EQ(version->font().pixelSize(), 11);
  EXPECT_EQ(version->palette().color(QPalette::WindowText), QColor(192, 192, 192));
  EXPECT_LE(version->fontMetrics().horizontalAdvance(version->text()), version->width());
  EXPECT_LE(version->geometry().bottom(), AboutControl<QPushButton>("btnClose")->geometry().top());
  EXPECT_GE(version->geometry().top(), AboutControl<QLabel>("Label4")->geometry().bottom());
}

// With the faces the layouts were made for (Tahoma, or Wine's metric twin), each label
// takes the width the layout gives it, give or take a few pixels of hinting, so the
// texts sit centred as laid out.
TEST_F(AboutTest, LabelsTakeTheirLaidOutWidths) {
  if (QFontInfo(AboutControl<QLabel>("Label2")->font()).family() != "Tahoma")
    GTEST_SKIP() << "no Tahoma on this system";
  for (const LabelCase& c : kLabels) {
    if (c.width == 0) continue;
    auto* label = AboutControl<QLabel>(c.name);
    EXPECT_NEAR(label->width(), c.width, 4) << c.name;
    EXPECT_NEAR(label->geometry().center().x(), 396 / 2, 3) << c.name;
  }
}

TEST_F(AboutTest, HiddenUntilAboutIsClicked) {
  EXPECT_FALSE(about->isVisible());
  Click("btnAbout");
  EXPECT_TRUE(about->isVisible());
  EXPECT_FALSE(about->isModal());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // The main window stays usable.
  Click("btnSnd");
  EXPECT_EQ(Button("btnSnd")->text(), "Sound Off");
}

TEST_F(AboutTest, AboutAgainOnlyBringsItToTheFront) {
  Click("btnAbout");
  QApplication::processEvents();
  window->activateWindow();
  QApplication::processEvents();
  ASSERT_TRUE(window->isActiveWindow());
  QPoint place = about->pos();
  Click("btnAbout");
  QApplication::processEvents();
  EXPECT_TRUE(about->isVisible());
  EXPECT_TRUE(about->isActiveWindow());
  EXPECT_EQ(about->pos(), place);
  EXPECT_EQ(about->findChildren<QWidget*>().size(), 7);  // one window, its seven controls
}

// A dialog of the main window, and About brings it back from wherever it went:
// hidden, minimised, or behind the main window.
TEST_F(AboutTest, AboutBringsTheDialogBackFromAnyState) {
  EXPECT_EQ(about->windowType(), Qt::Dialog);
  Click("btnAbout");
  QApplication::processEvents();
  ASSERT_NE(about->windowHandle(), nullptr);
  EXPECT_EQ(about->windowHandle()->transientParent(), window->windowHandle());
  EXPECT_EQ(about->parentWidget(), nullptr) << "its life is its own, as before";

  about->showMinimized();
  QApplication::processEvents();
  ASSERT_TRUE(about->isMinimized());
  window->activateWindow();
  QApplication::processEvents();
  Click("btnAbout");
  QApplication::processEvents();
  EXPECT_FALSE(about->isMinimized());
  EXPECT_TRUE(about->isVisible());
  EXPECT_TRUE(about->isActiveWindow());
  // The native window is told too: the window system maps it again in its normal state.
  EXPECT_EQ(about->windowHandle()->windowStates(), Qt::WindowNoState);
  EXPECT_TRUE(about->windowHandle()->isExposed());

  // Behind the main window.
  window->raise();
  window->activateWindow();
  QApplication::processEvents();
  ASSERT_TRUE(window->isActiveWindow());
  Click("btnAbout");
  QApplication::processEvents();
  EXPECT_TRUE(about->isActiveWindow());

  // Minimised and hidden both (About is pressed on the main window, which is then
  // the active one).
  about->showMinimized();
  about->hide();
  window->activateWindow();
  QApplication::processEvents();
  Click("btnAbout");
  QApplication::processEvents();
  EXPECT_TRUE(about->isVisible());
  EXPECT_FALSE(about->isMinimized());
  EXPECT_TRUE(about->isActiveWindow());
}

// Centred on the screen the first time; after that where the user left it.
TEST_F(AboutTest, CentredFirstThenWhereItWasLeft) {
  Click("btnAbout");
  QApplication::processEvents();
  QRect area = about->screen()->availableGeometry();
  QPoint centre = about->geometry().center();
  EXPECT_LE(std::abs(centre.x() - area.center().x()), 10);
  EXPECT_LE(std::abs(centre.y() - area.center().y()), 20);

  about->move(40, 50);
  QApplication::processEvents();
  QPoint left = about->pos();
  QTest::mouseClick(AboutControl<QPushButton>("btnClose"), Qt::LeftButton);
  EXPECT_FALSE(about->isVisible());
  Click("btnAbout");
  QApplication::processEvents();
  EXPECT_EQ(about->pos(), left);
}

TEST_F(AboutTest, CloseAndTheCloseBoxHide) {
  QPointer<TfmAbout> guard(about.get());
  Click("btnAbout");
  QTest::mouseClick(AboutControl<QPushButton>("btnClose"), Qt::LeftButton);
  EXPECT_FALSE(about->isVisible());
  Click("btnAbout");
  EXPECT_TRUE(about->close());  // the close box
  EXPECT_FALSE(about->isVisible());
  QApplication::processEvents();
  EXPECT_TRUE(guard);  // hidden, not destroyed
  EXPECT_EQ(terminations, 0);
  Click("btnAbout");
  EXPECT_TRUE(about->isVisible());
}

// A click on the link shows the help's page about the program in the help window;
// the About window stays open and the main window is as it was.
TEST_F(AboutTest, LinkShowsTheHelpAboutTheProgram) {
  Click("btnAbout");
  auto* link = AboutControl<QLabel>("Label4");
  QTest::mouseClick(link, Qt::LeftButton);
  ASSERT_TRUE(help->isVisible());
  EXPECT_EQ(help->Browser()->source(), kAboutPage);
  EXPECT_TRUE(help->Browser()->toPlainText().startsWith("Contents\nAbout Somnivex"));
  EXPECT_TRUE(about->isVisible());
  EXPECT_EQ(Button("btnSnd")->text(), "Sound On");
  EXPECT_FALSE(Button("btnStop")->isEnabled());
  EXPECT_TRUE(opened.empty());  // not the main window's Help

  // Other buttons, and a release away from the label, show nothing.
  help->hide();
  QTest::mouseClick(link, Qt::RightButton);
  QTest::mousePress(link, Qt::LeftButton);
  QTest::mouseRelease(link, Qt::LeftButton, {}, QPoint(-5, -5));
  QTest::mouseClick(AboutControl<QLabel>("Label2"), Qt::LeftButton);
  EXPECT_FALSE(help->isVisible());
}

// Opened before a run, the About window stays usable during it, and coming back to
// the main window changes neither Stop nor the sound switch.
TEST_F(AboutTest, UsableDuringARunAndComingBackChangesNothing) {
  Click("btnAbout");
  Click("btnSnd");
  Speed()->setValue(0);
  std::string stop;
  bool helpShown = false;
  onEvents = [&](int k) {
    if (k == 2) {
      QTest::mouseClick(AboutControl<QLabel>("Label4"), Qt::LeftButton);
      helpShown = help->isVisible();
      help->close();
    }
    if (k == 3) {
      QTest::mouseClick(AboutControl<QPushButton>("btnClose"), Qt::LeftButton);
      window->activateWindow();
      QApplication::processEvents();
      stop = Button("btnStop")->isEnabled() ? "enabled" : "disabled";
    }
    if (k == 4) Click("btnStop");
  };
  Click("btnCom");
  EXPECT_TRUE(helpShown);
  EXPECT_FALSE(about->isVisible());
  EXPECT_TRUE(window->isActiveWindow());
  EXPECT_EQ(stop, "enabled");
  EXPECT_EQ(window->SoundOn(), 1);
  EXPECT_EQ(Button("btnSnd")->text(), "Sound Off");
  Click("btnSnd");  // one click silences it
  EXPECT_EQ(window->SoundOn(), 0);
  EXPECT_EQ(output->calls.back().kind, TOutputCall::Stop);
}

// Bold text is drawn heavier than regular text in the same face and size (Wine's Tahoma
// Bold alone has outlines hardly heavier than the regular face's).
TEST_F(AboutTest, BoldLabelsLookBold) {
  auto ink = [](const QFont& font, const QString& text) {
    QImage image(400, 40, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(4, 30, text);
    painter.end();
    long sum = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) sum += 255 - qGray(image.pixel(x, y));
    return sum;
  };
  for (const char* name : {"Label2", "Label4"}) {
    auto* label = AboutControl<QLabel>(name);
    QFont bold = label->font();
    bold.setUnderline(false);
    QFont regular = bold;
    regular.setBold(false);
    EXPECT_GT(ink(bold, label->text()), ink(regular, label->text()) * 5 / 4) << name;
  }
}

// Where a font the layouts name is missing, the face with its metrics stands in (URW
// Gothic for the title's face, Wine's Tahoma for Tahoma), and the system's sans font
// where that is missing too.
TEST_F(AboutTest, MissingFontsFallBackToALookAlikeOrTheSystemSans) {
  const QString sans = QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family();
  struct FaceCase {
    const char* label;
    const char* lookAlike;
  };
  for (const FaceCase& c : {FaceCase{"Label1", "URW Gothic"}, FaceCase{"Label2", "Tahoma"}}) {
    const QString shown = QFontInfo(AboutControl<QLabel>(c.label)->font()).family();
    if (QFontDatabase::hasFamily(c.lookAlike)) {
      EXPECT_TRUE(shown.startsWith(c.lookAlike)) << c.label << " shows " << shown.toStdString();
    } else {
      EXPECT_EQ(shown, sans) << c.label;
    }
  }
  EXPECT_FALSE(QFontDatabase::hasFamily("AvantGarde Md BT"));
}
