// Text that comes from files (a session's title, file names, messages naming lines)
// is shown as it is, never as rich text: a title of <img src="..."> neither shows an
// image nor opens the file it names.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>

#include "SessionFile.h"
#include "WindowFixture.h"
#include "session/SessionWindow.h"
#include "sitting/PreferencesDialog.h"

namespace {

class PlainTextTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_TRUE(dir.isValid());
    // A tall picture: shown as rich text, it would make its label as tall.
    photo = dir.filePath("photo.png");
    QImage picture(40, 600, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(photo));
    html = QString("<img src=\"%1\"><b>bold</b>").arg(photo);
  }
  QTemporaryDir dir;
  QString photo, html;
};

TEST_F(PlainTextTest, TheSessionWindowShowsTitleAndFileNameAsTheyAre) {
  auto session = std::make_shared<TSession>();
  session->Title = html.toStdString();
  session->Length = 60;
  const QString fileName = dir.filePath("<img src=\"photo.png\">.zsession");
  TSessionWindow window;
  window.SetSession(session, fileName);
  window.show();
  QApplication::processEvents();
  for (const char* name : {"lblSessionTitle", "lblSessionFile"}) {
    SCOPED_TRACE(name);
    auto* label = window.findChild<QLabel*>(name);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(label->text().contains("<img src=")) << label->text().toStdString();
    EXPECT_LT(label->sizeHint().height(), 200) << "the picture is not shown";
  }

  // A pipe with no writer, named by a tag: a rich-text label would wait on it for ever
  // when drawn.
  const QString fifo = dir.filePath("fifo");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  auto piped = std::make_shared<TSession>(*session);
  piped->Title = QString("<img src=\"%1\">").arg(fifo).toStdString();
  window.SetSession(piped, fileName);
  EXPECT_FALSE(window.grab().isNull());
}

TEST_F(PlainTextTest, MessagesAndTheirPreferencesProblemsAreShownAsTheyAre) {
  window->Services().Tell(html);
  QApplication::processEvents();
  QMessageBox* box = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* found = qobject_cast<QMessageBox*>(widget); found && found->text() == html) box = found;
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  box->close();

  // A session file whose faulty line is a tag: the dialog names it under OK.
  const QString session = dir.filePath("tag.zsession");
  QFile file(session);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QString("length 60\n<img/src=\"%1\">\n").arg(photo).toUtf8());
  file.close();
  TPreferencesDialog dialog;
  TPreferences values;
  values.Session = session;
  dialog.SetValues(values);
  dialog.Confirm();
  auto* problem = dialog.findChild<QLabel*>("problem");
  ASSERT_NE(problem, nullptr);
  EXPECT_EQ(problem->textFormat(), Qt::PlainText);
  EXPECT_TRUE(dialog.Problem().contains(":2: unknown statement '<img/src=")) << dialog.Problem().toStdString();
  EXPECT_LT(problem->sizeHint().height(), 200) << "the picture is not shown";
}

}  // namespace
