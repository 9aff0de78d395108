#pragma once

// A main window under test: a recording sound output installed before it exists, and
// its drawing surface, pause, event handling, outer size, desktop and termination
// replaced by recorders that log every step in one sequence. A test can act at any
// event-handling point or pause (press Stop, click another button, close the window).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QUrl>

#include "RecordingOutput.h"
#include "drawing/DrawingSurface.h"
#include "sitting/Sitting.h"
#include "window/Unit1.h"

// One thing an animation did, with the pen and brush it did it with.
struct TStep {
  enum TKind { Ellipse, Line, Fill, Pause, Events } kind;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // Ellipse, Line, Fill (Fill: x2, y2 exclusive)
  int ms = 0;                          // Pause
  TColor pen = 0;
  int width = 0;
  TColor brush = 0;
};

// A surface that draws nothing and logs each primitive with its pen and brush.
class TRecordingSurface final : public TDrawingSurface {
 public:
  TRecordingSurface(std::vector<TStep>& log, QRect clip) : FLog(log), FClip(clip) {}
  void SetPenColor(TColor color) override { FPen = color; }
  void SetPenWidth(int width) override { FWidth = width; }
  void SetBrushColor(TColor color) override { FBrush = color; }
  void Ellipse(int x1, int y1, int x2, int y2) override { Add(TStep::Ellipse, x1, y1, x2, y2); }
  void Line(int x1, int y1, int x2, int y2) override { Add(TStep::Line, x1, y1, x2, y2); }
  QRect ClipRect() const override { return FClip; }
  void FillRect(const QRect& r) override { Add(TStep::Fill, r.left(), r.top(), r.right() + 1, r.bottom() + 1); }

 private:
  void Add(TStep::TKind kind, int x1, int y1, int x2, int y2) {
    TStep step{kind, x1, y1, x2, y2};
    step.pen = FPen;
    step.width = FWidth;
    step.brush = FBrush;
    FLog.push_back(step);
  }
  std::vector<TStep>& FLog;
  QRect FClip;
  TColor FPen = 0;
  int FWidth = 1;
  TColor FBrush = 0;
};

class WindowTest : public ::testing::Test {
 protected:
  // More steps than any test needs: a run that does not end is stopped and reported.
  static constexpr size_t kStepLimit = 200000;

  void SetUp() override {
    output = std::make_unique<TRecordingOutput>();
    output->volume = 0x80004000;
    window = std::make_unique<Tfm1>();
    sitting = std::make_unique<TSitting>(*window);
    ReplaceServices(*window);
    window->show();
    QApplication::processEvents();
    log.clear();
  }

  void TearDown() override {
    sitting.reset();
    window.reset();
    output.reset();
  }

  void ReplaceServices(Tfm1& w) {
    recording = std::make_unique<TRecordingSurface>(log, QRect(0, 0, 935, 505));
    if (recordDrawing) w.SetSurface(recording.get());
    TWindowServices& s = w.Services();
    s.Pause = [this](int ms) {
      TStep step{TStep::Pause};
      step.ms = ms;
      log.push_back(step);
      ++pauses;
      if (onPause) onPause(pauses);
      Guard();
    };
    s.HandleEvents = [this] {
      log.push_back(TStep{TStep::Events});
      ++eventPoints;
      if (onEvents) onEvents(eventPoints);
      Guard();
    };
    s.OuterSize = [this] { return outerSize; };
    s.AskPhotosensitivity = [this] {
      ++warningsShown;
      if (onWarning) onWarning();
      return warningAnswer;
    };
    s.OpenUrl = [this](const QUrl& url) { opened.push_back(url); };
    s.Terminate = [this] {
      ++terminations;
      depthAtTermination.push_back(window ? window->RunDepth() : -1);
    };
  }

  // A control of the window by its layout name.
  template <typename T = QPushButton>
  T* Control(const char* name) {
    T* control = window->findChild<T*>(name);
    EXPECT_NE(control, nullptr) << name;
    return control;
  }
  QPushButton* Button(const char* name) { return Control<QPushButton>(name); }
  QSlider* Speed() { return Control<QSlider>("tbSpeed"); }

  void Click(const char* name) { QTest::mouseClick(Button(name), Qt::LeftButton); }

  // The logged steps of one kind.
  std::vector<TStep> Steps(TStep::TKind kind) const {
    std::vector<TStep> found;
    for (const TStep& s : log)
      if (s.kind == kind) found.push_back(s);
    return found;
  }

  // Radii of the circles logged (ellipses whose box is square around `centre`).
  std::vector<int> CircleRadii(QPoint centre) const {
    std::vector<int> radii;
    for (const TStep& s : log) {
      if (s.kind != TStep::Ellipse) continue;
      int r = centre.x() - s.x1;
      EXPECT_EQ(s.x2, centre.x() + r);
      EXPECT_EQ(s.y1, centre.y() - r);
      EXPECT_EQ(s.y2, centre.y() + r);
      radii.push_back(r);
    }
    return radii;
  }

  void Guard() {
    if (log.size() > kStepLimit && !guarded) {
      guarded = true;
      ADD_FAILURE() << "the run did not end; stopped after " << log.size() << " steps";
      window->btnStopClick();
    }
  }

  bool recordDrawing = true;
  std::unique_ptr<TRecordingOutput> output;
  std::unique_ptr<Tfm1> window;
  std::unique_ptr<TSitting> sitting;  // goes before the window it drives
  std::unique_ptr<TRecordingSurface> recording;
  std::vector<TStep> log;
  QSize outerSize{935, 746};
  int pauses = 0;
  int eventPoints = 0;
  std::function<void(int)> onPause;   // called with the pause's number, from 1
  std::function<void(int)> onEvents;  // called with the event point's number, from 1
  std::vector<QUrl> opened;
  // The photosensitivity warning: how often shown, what it answers (closed without a
  // choice unless a test says otherwise), and what a test does while it is shown.
  int warningsShown = 0;
  TPhotosensitivityWarning::TChoice warningAnswer = TPhotosensitivityWarning::pcNone;
  std::function<void()> onWarning;
  int terminations = 0;
  std::vector<int> depthAtTermination;
  bool guarded = false;
};
