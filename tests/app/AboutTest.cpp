// The About window: its layout, how it is shown and hidden, where it goes, and its link.

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QScreen>
#include <QWindow>

#include "Unit5.h"
#include "WindowFixture.h"

namespace {

struct LabelCase {
  const char* name;
  int left, top;
  const char* text;
  QColor colour;
  const char* family;
  int points;
  bool bold, underline;
};

const LabelCase kLabels[] = {
    {"Label1", 99, 16, "Somnivex ", QColor(255, 255, 0), "AvantGarde Md BT", 26, false, true},
    {"Label2", 58, 60, "Deep Induction Hypnosis Software", QColor(255, 255, 255), "Tahoma", 12, true, false},
    {"Label3", 123, 85, nullptr, QColor(192, 192, 192), "Tahoma", 9, false, false},
    {"Label4", 76, 146, "For more information - click here", QColor(0, 255, 255), "Tahoma", 11, true, true},
};

}  // namespace

class AboutTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    about = std::make_unique<TfmAbout>();
    about->OpenUrl = [this](const QUrl& url) { aboutOpened.push_back(url); };
    window->SetAboutWindow(about.get());
  }
  void TearDown() override {
    about.reset();
    WindowTest::TearDown();
  }
  template <typename T = QWidget>
  T* AboutControl(const char* name) {
    T* control = about->findChild<T*>(name);
    EXPECT_NE(control, nullptr) << name;
    return control;
  }

  std::unique_ptr<TfmAbout> about;
  std::vector<QUrl> aboutOpened;
};

TEST_F(AboutTest, Layout) {
  EXPECT_EQ(about->objectName(), "fmAbout");
  EXPECT_EQ(about->windowTitle(), "About Somnivex");
  EXPECT_EQ(about->size(), QSize(396, 229));
  EXPECT_EQ(about->minimumSize(), QSize(396, 229));
  EXPECT_EQ(about->maximumSize(), QSize(396, 229));
  Qt::WindowFlags flags = about->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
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
    EXPECT_EQ(label->font().pointSize(), c.points) << c.name;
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
  EXPECT_EQ(about->Address(), QUrl("https://somnivex.example.org/"));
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
  EXPECT_EQ(about->findChildren<QWidget*>().size(), 6);  // one window, its six controls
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

// A click on the link asks the desktop to open the address; the About window stays
// open and the main window is as it was.
TEST_F(AboutTest, LinkOpensTheAddress) {
  Click("btnAbout");
  auto* link = AboutControl<QLabel>("Label4");
  QTest::mouseClick(link, Qt::LeftButton);
  ASSERT_EQ(aboutOpened.size(), 1u);
  EXPECT_EQ(aboutOpened[0], QUrl("https://somnivex.example.org/"));
  EXPECT_TRUE(about->isVisible());
  EXPECT_EQ(Button("btnSnd")->text(), "Sound On");
  EXPECT_FALSE(Button("btnStop")->isEnabled());
  EXPECT_TRUE(opened.empty());  // not the main window's Help

  // Other buttons, and a release away from the label, open nothing.
  QTest::mouseClick(link, Qt::RightButton);
  QTest::mousePress(link, Qt::LeftButton);
  QTest::mouseRelease(link, Qt::LeftButton, {}, QPoint(-5, -5));
  EXPECT_EQ(aboutOpened.size(), 1u);
  QTest::mouseClick(AboutControl<QLabel>("Label2"), Qt::LeftButton);
  EXPECT_EQ(aboutOpened.size(), 1u);
}

// Opened before a run, the About window stays usable during it, and coming back to
// the main window changes neither Stop nor the sound switch.
TEST_F(AboutTest, UsableDuringARunAndComingBackChangesNothing) {
  Click("btnAbout");
  Click("btnSnd");
  Speed()->setValue(0);
  std::string stop;
  onEvents = [&](int k) {
    if (k == 2) QTest::mouseClick(AboutControl<QLabel>("Label4"), Qt::LeftButton);
    if (k == 3) {
      QTest::mouseClick(AboutControl<QPushButton>("btnClose"), Qt::LeftButton);
      window->activateWindow();
      QApplication::processEvents();
      stop = Button("btnStop")->isEnabled() ? "enabled" : "disabled";
    }
    if (k == 4) Click("btnStop");
  };
  Click("btnCom");
  EXPECT_EQ(aboutOpened.size(), 1u);
  EXPECT_FALSE(about->isVisible());
  EXPECT_TRUE(window->isActiveWindow());
  EXPECT_EQ(stop, "enabled");
  EXPECT_EQ(window->SoundOn(), 1);
  EXPECT_EQ(Button("btnSnd")->text(), "Sound Off");
  Click("btnSnd");  // one click silences it
  EXPECT_EQ(window->SoundOn(), 0);
  EXPECT_EQ(output->calls.back().kind, TOutputCall::Stop);
}

// Where a font the layouts name is missing, the system's sans font stands in.
TEST_F(AboutTest, MissingFontsFallBackToTheSystemSans) {
  const QString sans = QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family();
  for (const char* name : {"Label1", "Label2"}) {
    QFont font = AboutControl<QLabel>(name)->font();
    if (QFontDatabase::hasFamily(font.family())) continue;
    EXPECT_EQ(QFontInfo(font).family(), sans) << name << " asks for " << font.family().toStdString();
  }
  EXPECT_FALSE(QFontDatabase::hasFamily("AvantGarde Md BT"));
}
