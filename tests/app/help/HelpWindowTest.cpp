// The program's own help: its window, its pages and the links between them.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>

#include "help/HelpWindow.h"

namespace {

const char* const kFolder = ":/somnivex/help/";

QString PageText(const QString& name) {
  QFile file(kFolder + name);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

QStringList Pages() { return QDir(kFolder).entryList({"*.html"}, QDir::Files, QDir::Name); }

// Every value of `attribute` in the page's markup.
QStringList Attributes(const QString& html, const QString& attribute) {
  QStringList values;
  QRegularExpression pattern(attribute + "=\"([^\"]*)\"");
  for (const QRegularExpressionMatch& m : pattern.globalMatch(html)) values << m.captured(1);
  return values;
}

}  // namespace

class HelpWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { help = std::make_unique<THelpWindow>(); }
  QTextBrowser& Browser() { return *help->Browser(); }
  QToolButton* Tool(const char* name) { return help->findChild<QToolButton*>(name); }
  std::unique_ptr<THelpWindow> help;
};

// Every link of every page leads to a shipped page, and to an anchor that page has;
// every page can be reached from the contents.
TEST_F(HelpWindowTest, EveryLinkLeadsSomewhere) {
  const QStringList pages = Pages();
  ASSERT_GE(pages.size(), 7) << pages.join(' ').toStdString();
  QSet<QString> reached{"index.html"};
  for (const QString& page : pages) {
    const QString html = PageText(page);
    EXPECT_TRUE(html.contains("<title>")) << page.toStdString();
    for (const QString& href : Attributes(html, "href")) {
      if (href.startsWith("http")) continue;
      const QString file = href.section('#', 0, 0).isEmpty() ? page : href.section('#', 0, 0);
      const QString anchor = href.section('#', 1);
      ASSERT_TRUE(pages.contains(file)) << page.toStdString() << " links to " << href.toStdString();
      reached << file;
      if (!anchor.isEmpty()) {
        EXPECT_TRUE(Attributes(PageText(file), "name").contains(anchor))
            << page.toStdString() << " links to " << href.toStdString();
      }
    }
  }
  EXPECT_EQ(reached.size(), pages.size());
}

// The browser follows links: from the keyboard to the first link of the contents page,
// Back and Forward, Contents, and a link to an anchor of another page.
TEST_F(HelpWindowTest, LinksBackForwardAndContents) {
  help->ShowPage(THelpWindow::Page("index.html"));
  EXPECT_EQ(help->windowTitle(), "Somnivex Help");
  EXPECT_FALSE(Tool("btnBack")->isEnabled());
  Browser().setFocus();
  QTest::keyClick(&Browser(), Qt::Key_Tab);
  QTest::keyClick(&Browser(), Qt::Key_Return);
  EXPECT_EQ(Browser().source(), THelpWindow::Page("photosensitivity.html"));
  ASSERT_TRUE(Tool("btnBack")->isEnabled());
  QTest::mouseClick(Tool("btnBack"), Qt::LeftButton);
  EXPECT_EQ(Browser().source(), THelpWindow::Page("index.html"));
  QTest::mouseClick(Tool("btnForward"), Qt::LeftButton);
  EXPECT_EQ(Browser().source(), THelpWindow::Page("photosensitivity.html"));

  help->resize(500, 300);
  help->ShowPage(THelpWindow::Page("program.html#keys"));
  QApplication::processEvents();
  EXPECT_EQ(Browser().source().fileName(), "program.html");
  EXPECT_GT(Browser().verticalScrollBar()->value(), 0);  // scrolled down to the keys
  QTest::mouseClick(Tool("btnContents"), Qt::LeftButton);
  EXPECT_EQ(Browser().source(), THelpWindow::Page("index.html"));
}

// The photosensitivity warning comes first on the contents page, before anything about
// the patterns.
TEST_F(HelpWindowTest, TheWarningComesFirst) {
  help->ShowPage(THelpWindow::Page("index.html"));
  const QString text = Browser().toPlainText();
  const qsizetype warning = text.indexOf("Photosensitivity warning");
  ASSERT_GE(warning, 0);
  EXPECT_LT(warning, text.indexOf("What Somnivex is"));
  EXPECT_LT(warning, 40);
}

// Esc and Ctrl+W close the help, wherever the focus is in it; it shows again on the
// next request.
TEST_F(HelpWindowTest, EscAndCtrlWClose) {
  struct Case {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  };
  const Case cases[] = {
      {"Esc", Qt::Key_Escape, Qt::NoModifier},
      {"Ctrl+W", Qt::Key_W, Qt::ControlModifier},
  };
  for (const Case& c : cases) {
    for (QWidget* focus : std::initializer_list<QWidget*>{&Browser(), Tool("btnContents")}) {
      help->ShowPage(THelpWindow::Page("index.html"));
      ASSERT_TRUE(QTest::qWaitForWindowExposed(help.get())) << c.name;
      help->activateWindow();
      focus->setFocus();
      QApplication::processEvents();
      QTest::keyClick(focus, c.key, c.modifiers);
      EXPECT_FALSE(help->isVisible()) << c.name << " with the focus on " << focus->objectName().toStdString();
    }
  }
  // W alone leaves it open.
  help->ShowPage(THelpWindow::Page("index.html"));
  QTest::keyClick(&Browser(), Qt::Key_W);
  EXPECT_TRUE(help->isVisible());
}
